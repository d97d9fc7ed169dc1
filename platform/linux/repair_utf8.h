#pragma once
// Text handed to GTK and D-Bus, which take only valid UTF-8 strings ended by a NUL.

#include <string>

#include "quillpost/platform/utf8.h"

namespace quillpost::platform::linux_desktop {

/// The text with every malformed part replaced by U+FFFD (replace_invalid_utf8), cut at its
/// first NUL, where GTK and D-Bus would end it anyway.
inline std::string repair_utf8_cut_at_nul(const std::string& text) {
  std::string valid = replace_invalid_utf8(text);
  if (const std::size_t nul = valid.find('\0'); nul != std::string::npos) valid.resize(nul);
  return valid;
}

}  // namespace quillpost::platform::linux_desktop
