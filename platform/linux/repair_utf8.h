#pragma once
// Text handed to GTK and D-Bus, which take only valid UTF-8 strings ended by a NUL.

#include <glib.h>

#include <string>

namespace quillpost::platform::linux_desktop {

/// The text with every invalid byte sequence replaced by U+FFFD, cut at its first NUL, where
/// GTK and D-Bus would end it anyway.
inline std::string repair_utf8_cut_at_nul(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

}  // namespace quillpost::platform::linux_desktop
