#pragma once
// "http://host[:port][/path]" (or https) split into what an HTTP client needs.

#include <optional>
#include <string>
#include <string_view>

namespace services {

struct HttpUrl {
  /// "http://host:port", the scheme, host and port only.
  std::string origin;
  /// "/path?query"; "/" when the address has none.
  std::string path;
};

/// Nothing when the text is not an http:// or https:// address with a host.
std::optional<HttpUrl> ParseHttpUrl(std::string_view url);

}  // namespace services
