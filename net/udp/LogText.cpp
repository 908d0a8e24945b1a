/*
 * Builds one quoted log value by cutting the raw text first and escaping what remains, so the
 * limit counts input bytes and the result can be longer.
 */
#include "net/udp/LogText.h"

#include <fmt/format.h>

namespace net::udp {

std::string Quoted(std::string_view text, std::size_t maxBytes) {
  bool cut = false;
  if (text.size() > maxBytes) {
    // With a limit of 2, "aé" (3 bytes) backs up to 1 and keeps "a".
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;  // not inside a character
    text = text.substr(0, end);
    cut = true;
  }
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char ch : text) {
    // Unsigned, so that UTF-8 bytes from 0x80 up don't compare as below 0x20.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\x{:02x}", c);
        else
          out += ch;
    }
  }
  if (cut) out += "...";
  out += '"';
  return out;
}

}  // namespace net::udp
