#pragma once
// Texts that come from the update server or its package, made fit for a failure text.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillpost::platform::updater {

/// The longest server text a failure text quotes, in bytes, before it is cut.
inline constexpr std::size_t kMaxServerTextBytes = 200;

/// The text in double quotes, with control characters and bytes outside printable ASCII written
/// as escapes ("\n", "\x1b"), cut after kMaxServerTextBytes with "..." appended.
std::string server_text(std::string_view text);

}  // namespace quillpost::platform::updater
