#pragma once
// Text handed to GTK and D-Bus, which take only valid UTF-8 strings ended by a NUL.

#include <string>

#include "quillpost/platform/utf8.h"

namespace quillpost::platform::linux_desktop {

/// The text with every malformed part and every NUL replaced by U+FFFD, so that none of it is
/// lost where GTK and D-Bus would end the string.
inline std::string replace_invalid_utf8_and_nul(const std::string& text) {
  std::string valid;
  for (const char c : replace_invalid_utf8(text)) {
    if (c == '\0') {
      append_utf8(valid, kReplacementCharacter);
    } else {
      valid += c;
    }
  }
  return valid;
}

}  // namespace quillpost::platform::linux_desktop
