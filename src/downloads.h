#pragma once
// Attachment downloads: the download mode, where each download goes and what is said when it
// ends, and the save and folder pickers that choose destinations beforehand.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download_state.h"
#include "quillpost/platform/application.h"
#include "quillpost/platform/command.h"
#include "quillpost/platform/window.h"

namespace quillpost {

/// How long a picked save path or folder waits for its download.
inline constexpr std::chrono::seconds kChoiceLifetime{120};
/// How many attachments one batch may name.
inline constexpr std::size_t kMaxBatchFiles = 1000;

/// The body of `set_download_mode`: "ask" or "downloads" (exact, case-sensitive) sets the
/// mode and answers null; anything else answers "Unknown download mode: {mode}" and changes
/// nothing. Any thread.
platform::CommandAnswer set_download_mode(Choices& choices, std::string_view mode);

/// Removes and answers the oldest picked save path of the URL (its full text); the URL's
/// queue goes once it is empty.
std::optional<std::filesystem::path> take_chosen(DownloadChoices& choices, const std::string& url);

/// Drops every picked save path whose expiry is not later than `now`; the batch is left alone.
void prune_chosen(DownloadChoices& choices, std::chrono::steady_clock::time_point now);

/// The download hook of every window. A requested download is written to a free path: the
/// path picked for its URL (mode "ask"), else the pending batch's folder under the entry's
/// name, else the Downloads folder under its safe suggested name; a picked path that is taken
/// is written beside it and moved over it only once the download succeeded. Refused (false)
/// only when there is no Downloads folder. A finished download is moved into place or its
/// partial file removed, and a desktop notification says where it went or that it failed.
/// Answers true otherwise. Event-loop thread.
bool handle_download(platform::Application& app, platform::DownloadEvent& event);

/// Sets the window description's download hook to handle_download, holding only the app.
void attach_download_hook(platform::WindowSpec& spec, platform::Application& app);

}  // namespace quillpost
