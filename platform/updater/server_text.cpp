/*
 * Quotes a text from the update server for use in a failure message, escaping each byte that is
 * not printable ASCII and cutting the text after kMaxServerTextBytes.
 */
#include "server_text.h"

#include <cstdio>

namespace quillpost::platform::updater {

std::string server_text(std::string_view text) {
  std::string quoted = "\"";
  const bool cut = text.size() > kMaxServerTextBytes;
  // Iterating as unsigned char keeps bytes above 0x7f positive, so they reach the hex escape.
  for (unsigned char c : text.substr(0, kMaxServerTextBytes)) {
    switch (c) {
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          quoted.push_back(static_cast<char>(c));
        } else {
          // Four characters for "\x" and two hex digits, plus the terminating zero.
          char escape[5];
          std::snprintf(escape, sizeof escape, "\\x%02x", c);
          quoted += escape;
        }
    }
  }
  quoted += cut ? "...\"" : "\"";
  return quoted;
}

}  // namespace quillpost::platform::updater
