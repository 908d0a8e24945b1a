#pragma once
// Values in the servers' key=value log lines.

#include <cstddef>
#include <string>
#include <string_view>

namespace net::udp {

/// `text` as a double-quoted log value: `"` and `\` are escaped with a backslash, newline,
/// carriage return and tab as \n, \r, \t, other control bytes and DEL as \xNN, so that a value
/// never ends its field or its line early. Longer texts are cut at `maxBytes` bytes (whole
/// UTF-8 sequences) and marked with "...".
std::string Quoted(std::string_view text, std::size_t maxBytes = 256);

}  // namespace net::udp
