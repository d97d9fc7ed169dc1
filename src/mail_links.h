#pragma once
// Mail links from program arguments, the queue of mail requests the hosted page collects, and
// the files those requests share.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "locked.h"
#include "quillpost/platform/application.h"
#include "quillpost/platform/command.h"
#include "quillpost/platform/json.h"

namespace quillpost {

inline constexpr std::size_t MAX_WAITING_REQUESTS = 10;
/// Bytes of UTF-8 text, counted after trimming.
inline constexpr std::size_t MAX_MAIL_LINK_BYTES = 32768;

/// One file named by a mail request.
struct MailFile {
  std::string id;  // key in the shared-file map; the argument of read_mail_file
  std::string name;
  std::string type;
  std::uint64_t size = 0;
};

/// One request for the hosted page.
struct MailRequest {
  std::optional<std::string> link;  // the mail link, trimmed
  std::optional<std::string> subject;
  std::optional<std::string> body;
  std::vector<MailFile> files;
};

/// A file handed to the page, and the folder deleted once it has been read.
struct SharedFile {
  std::filesystem::path path;
  std::filesystem::path folder;
};

struct MailQueue {
  std::deque<MailRequest> requests;  // oldest first, never more than MAX_WAITING_REQUESTS
  std::unordered_map<std::string, SharedFile> shared;
};

/// The waiting mail requests, registered empty at start-up; memory only.
struct Waiting : Locked<MailQueue> {};

/// The argument trimmed of Unicode white space when it is a mailto link of at most
/// MAX_MAIL_LINK_BYTES bytes; none otherwise (also for text that is not valid UTF-8).
std::optional<std::string> mail_link(std::string_view argument);

/// Appends the request; a full queue first drops its oldest request and that request's files.
void queue_mail_request(MailQueue& queue, MailRequest request);

/// Queues the mail links among this launch's arguments (the program's path skipped) and
/// announces them. Event-loop thread.
void queue_launch_links(platform::Application& app);

/// The single-instance hook: a later launch handed over its arguments.
void on_second_instance(platform::Application& app, std::vector<std::string> arguments,
                        std::string working_folder);

/// Shows the main window, queues the later launch's mail links and announces them; the working
/// folder is not consulted. Event-loop thread.
void handle_second_launch(platform::Application& app, const std::vector<std::string>& arguments,
                          const std::string& working_folder);

/// Tells the hosted page that mail requests wait, when the main window shows the hosted origin
/// and no quit is under way. Event-loop thread.
void announce_mail_requests(platform::Application& app);

/// Takes every waiting request and answers them as JSON text, without white space.
std::string take_mail_requests(Waiting& waiting);

/// Reads the shared file with this id: its bytes, or "no shared file {id}", or the read's error.
/// The entry is consumed either way.
platform::Task<platform::CommandAnswer> read_mail_file(platform::Runtime& runtime, Waiting& waiting,
                                                       std::string id);

/// The settings page where the user picks the default mail program.
inline constexpr std::string_view kDefaultAppsSettingsAddress =
    "ms-settings:defaultapps?registeredAppUser=Quillpost";

/// The program a handler's executable names: itself when it holds a "/", else the first
/// executable regular file of that name in the folders of `search_path` (PATH's form; an empty
/// entry is the working folder); none when there is none.
std::optional<std::filesystem::path> resolve_handler_program(std::string_view executable,
                                                             std::string_view search_path);

/// Whether the handler's executable, without double quotes at its ends and resolved on
/// `search_path`, is the same file as `self`. Paths are compared as files, so case matters and
/// links lead to what they name.
bool handler_runs_program(std::string_view executable, const std::filesystem::path& self,
                          std::string_view search_path);

/// Whether the desktop's mailto handler runs this program (its path at the time of the call,
/// running_program_path): none when that path cannot be had; false when there is no handler or it
/// cannot be read. Blocking.
std::optional<bool> is_default_mail_app(platform::Application& app);

/// The body of default_mail_app: true, false, or null when is_default_mail_app has no answer
/// or the blocking work did not complete.
platform::Task<platform::Json> default_mail_app(platform::Application& app);

/// The body of make_default_mail_app: opens the settings page and answers "settings", or the
/// opener's error text. Nothing changes the association.
platform::CommandAnswer make_default_mail_app(platform::Application& app);

/// Reads the file's bytes and then deletes `folder` when given, whatever the read gave.
/// Blocking.
platform::Result<platform::Bytes> read_shared_file(
    const std::filesystem::path& path, const std::optional<std::filesystem::path>& folder);

}  // namespace quillpost
