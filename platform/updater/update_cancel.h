#pragma once
// The end of every update activity when the program quits.

#include <string_view>

namespace quillpost::platform::updater {

/// The failure text of whatever cancel_updates cut short.
inline constexpr std::string_view kCancelledText =
    "The update was cancelled because Quillpost is quitting";

/// Makes every request, download, verification and installation under way give up, and keeps
/// any from starting, for the rest of the process; an installation that is already replacing
/// files finishes. Any thread.
void cancel_updates();

/// Whether cancel_updates was called. Any thread.
bool updates_cancelled();

}  // namespace quillpost::platform::updater
