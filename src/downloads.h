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
#include "quillpost/platform/one_shot.h"
#include "quillpost/platform/runtime.h"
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

/// One element of `begin_download_batch`'s `files`, as the page sent it.
struct BatchFile {
  std::string url;
  std::string filename;
};

/// Reads `files`: an array whose elements are objects with the string members `url` and
/// `filename` (other members ignored) or arrays of exactly those two strings. On a fault,
/// the JSON reader's text ("invalid type: ...", "invalid length ...", "missing field `...`").
platform::Result<std::vector<BatchFile>> read_batch_files(const platform::Json& files);

/// The batch entry of a file: its URL when it is on the hosted origin, its name made safe;
/// none for another origin or a URL that does not parse.
std::optional<BatchEntry> accept_batch_file(const BatchFile& file, const platform::Url& hosted);

/// The body of `choose_save_path`: for a URL of the hosted origin, and while no other picker
/// is open, asks for a file with the save dialog (the safe file name suggested, the Downloads
/// folder to start in) and records the chosen path for the URL for 120 seconds. True when a
/// path was recorded; false for every refusal, a busy picker, a cancelled dialog or one that
/// could not be shown. Worker task.
platform::Task<bool> choose_save_path(platform::Application& app, std::string url,
                                      std::string filename);

/// The body of `begin_download_batch`: for 1 to 1000 files all on the hosted origin, and while
/// no other picker is open, asks for a folder and makes it, with the files' safe names, the
/// pending batch for 120 seconds (replacing any earlier one). True when recorded; false
/// otherwise. Worker task.
platform::Task<bool> begin_download_batch(platform::Application& app, std::vector<BatchFile> files);

/// Starts the save dialog titled "Save attachment" on the event-loop thread and returns at
/// once; the chosen path, or none when cancelled, goes through `reply`. The main window, when
/// there is one, owns the dialog. Event-loop thread: the closure given to on_main_thread.
void open_save_dialog(platform::Application& app, std::string suggested_name,
                      std::optional<std::filesystem::path> start_folder,
                      platform::OneShotSender<std::optional<std::filesystem::path>> reply);

/// The same for the folder chooser titled "Choose a folder for these attachments".
void open_folder_dialog(platform::Application& app,
                        std::optional<std::filesystem::path> start_folder,
                        platform::OneShotSender<std::optional<std::filesystem::path>> reply);

}  // namespace quillpost
