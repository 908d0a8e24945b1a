/*
 * Splits an http or https address into origin and path by plain text search, without decoding or
 * normalising anything; the scheme must be lower case.
 */
#include "services/HttpUrl.h"

#include <algorithm>
#include <cctype>

namespace services {

std::optional<HttpUrl> ParseHttpUrl(std::string_view url) {
  std::size_t start = 0;
  if (url.rfind("http://", 0) == 0)
    start = 7;
  else if (url.rfind("https://", 0) == 0)
    start = 8;
  else
    return std::nullopt;
  const std::size_t slash = url.find('/', start);
  const std::string_view authority =
      url.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
  if (authority.empty() || authority.front() == ':') return std::nullopt;
  // Only what a host and port are made of: no user info, spaces or control characters.
  const bool clean = std::all_of(authority.begin(), authority.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
  });
  if (!clean) return std::nullopt;
  HttpUrl out;
  out.origin = std::string(url.substr(0, start)) + std::string(authority);
  out.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  return out;
}

}  // namespace services
