/*
 * Takes mailto links from the program's arguments, at launch and from later launches, into the
 * shared Waiting queue, signals the hosted page by a window event that requests wait, and hands
 * them over as JSON when asked. Shared files attached to requests are taken out by id and read as
 * blocking work; their folder is deleted once no other waiting file lives in it. It also works out
 * whether the desktop's mailto handler runs this program, by resolving the handler's executable
 * along PATH, and opens the default-apps settings to change it. Each read or change of the queue
 * goes through Waiting's lock.
 */
#include "mail_links.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

#include "hosted_origin.h"
#include "quillpost/platform/files.h"
#include "quillpost/platform/json.h"
#include "quillpost/platform/url.h"
#include "quit.h"
#include "tray_menu.h"
#include "unicode_text.h"

namespace quillpost {

namespace {

// The event carries no data: the requests themselves are handed over only through
// take_mail_requests.
constexpr std::string_view kMailRequestScript =
    "window.dispatchEvent(new CustomEvent('quillpost:mail-request'));";

// Queues the links among the arguments under one lock; answers how many were queued.
std::size_t queue_links(platform::Application& app, const std::vector<std::string>& arguments,
                        std::size_t first) {
  std::size_t queued = 0;
  // One lock for the whole loop, so all links of one launch are queued together and in argument
  // order.
  auto queue = app.managed_state<Waiting>().lock();
  for (std::size_t i = first; i < arguments.size(); ++i) {
    std::optional<std::string> link = mail_link(arguments[i]);
    if (!link) continue;
    MailRequest request;
    request.link = std::move(link);
    queue_mail_request(*queue, std::move(request));
    ++queued;
  }
  return queued;
}

void post_announcement(platform::Application& app) {
  // The announcement runs later on the event loop; a failure to post is only logged, and the links
  // already queued stay queued.
  platform::Status posted = app.post_to_main_thread([&app] { announce_mail_requests(app); });
  if (!posted) app.log_to_stderr("[quillpost] receive mail request: " + posted.error());
}

void append_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    platform::append_json_string(out, *text);
  } else {
    out += "null";
  }
}

void append_member_key(std::string& out, std::string_view key) {
  platform::append_json_string(out, key);
  out += ':';
}

// Paths compared component by component, a trailing separator aside.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  // "/tmp/x/" has no filename but a relative path, so "/tmp/x" is compared instead; a bare root
  // "/" is kept as it is.
  const auto without_trailing_separator = [](const std::filesystem::path& path) {
    return path.has_filename() || !path.has_relative_path() ? path : path.parent_path();
  };
  return without_trailing_separator(a) == without_trailing_separator(b);
}

// A shared file taken out of the map, and the folder to delete once it has been read.
struct TakenFile {
  std::filesystem::path path;
  std::optional<std::filesystem::path> folder;
};

std::optional<TakenFile> take_shared_file(Waiting& waiting, const std::string& id) {
  auto queue = waiting.lock();
  auto found = queue->shared.find(id);
  if (found == queue->shared.end()) return std::nullopt;
  // The entry is moved out and erased, so a second read of the same id answers "no shared file".
  TakenFile taken{std::move(found->second.path), std::move(found->second.folder)};
  queue->shared.erase(found);
  // Another file still to be read lives in the same folder: keep it.
  for (const auto& [other_id, other] : queue->shared) {
    if (same_folder(other.folder, *taken.folder)) {
      taken.folder.reset();
      break;
    }
  }
  return taken;
}

// Blocking work: the file's bytes or the failure's text, also when reading it throws.
std::shared_ptr<platform::CommandAnswer> read_taken_file(const TakenFile& taken) {
  // Exceptions from the read become error answers instead of leaving the blocking task.
  try {
    platform::Result<platform::Bytes> read = read_shared_file(taken.path, taken.folder);
    if (!read) return std::make_shared<platform::CommandAnswer>(platform::error(read.error()));
    return std::make_shared<platform::CommandAnswer>(std::move(read).value());
  } catch (const std::exception& failure) {
    return std::make_shared<platform::CommandAnswer>(platform::error(failure.what()));
  }
}

}  // namespace

std::optional<std::string> mail_link(std::string_view argument) {
  std::optional<std::string_view> trimmed = trim_unicode_white_space(argument);
  // Refused before any parsing when trimming answers none or the trimmed text exceeds
  // MAX_MAIL_LINK_BYTES.
  if (!trimmed || trimmed->size() > MAX_MAIL_LINK_BYTES) return std::nullopt;
  platform::Result<platform::Url> url = platform::parse_url(*trimmed);
  // Only the mailto scheme counts; the trimmed text itself is kept, not a text rebuilt from the
  // parsed URL.
  if (!url || url->scheme != "mailto") return std::nullopt;
  return std::string(*trimmed);
}

void queue_mail_request(MailQueue& queue, MailRequest request) {
  // At capacity the oldest request goes, and with it the map entries of its files, so no entry
  // stays that no request names.
  if (queue.requests.size() >= MAX_WAITING_REQUESTS) {
    for (const MailFile& file : queue.requests.front().files) queue.shared.erase(file.id);
    queue.requests.pop_front();
  }
  queue.requests.push_back(std::move(request));
}

void queue_launch_links(platform::Application& app) {
  // The first argument is the program's own path.
  if (queue_links(app, app.process_arguments(), 1) > 0) post_announcement(app);
}

void on_second_instance(platform::Application& app, std::vector<std::string> arguments,
                        std::string working_folder) {
  handle_second_launch(app, arguments, working_folder);
}

void handle_second_launch(platform::Application& app, const std::vector<std::string>& arguments,
                          const std::string&) {
  // Shown even when no argument is a link, so a second launch without links still brings the
  // window forward.
  show_main_window(app);
  // Every argument is looked at: the later process's own path is never a mail link.
  if (queue_links(app, arguments, 0) > 0) post_announcement(app);
}

void announce_mail_requests(platform::Application& app) {
  // Nothing is announced while quitting.
  if (!not_quitting(app)) return;
  show_main_window(app);
  std::shared_ptr<platform::Window> window = app.window_by_label("main");
  if (!window) return;
  platform::Result<platform::Url> address = window->read_url();
  if (!address) {
    app.log_to_stderr("[quillpost] mail request window URL: " + address.error());
    return;
  }
  // Any page of the hosted origin listens, "/api/" pages included.
  if (!(platform::origin_of(*address) == platform::origin_of(app.managed_state<Origin>().url))) {
    return;
  }
  // A failed evaluation is only logged; the requests stay queued for the next announcement or
  // read.
  platform::Status evaluated = window->eval(std::string(kMailRequestScript));
  if (!evaluated) app.log_to_stderr("[quillpost] announce mail request: " + evaluated.error());
}

std::string take_mail_requests(Waiting& waiting) {
  std::deque<MailRequest> requests;
  {
    auto queue = waiting.lock();
    // The swap empties the queue under the lock and the JSON is built after release, so each
    // request is handed out once; the shared files stay in the map for read_mail_file. A result
    // looks like [{"link":"mailto:a@b","subject":null,"body":null,"files":[]}].
    requests.swap(queue->requests);
  }
  std::string out = "[";
  for (const MailRequest& request : requests) {
    // Anything past the opening bracket means an earlier request, so a comma goes before every
    // request but the first.
    if (out.size() > 1) out += ',';
    out += '{';
    append_member_key(out, "link");
    append_optional_text(out, request.link);
    out += ',';
    append_member_key(out, "subject");
    append_optional_text(out, request.subject);
    out += ',';
    append_member_key(out, "body");
    append_optional_text(out, request.body);
    out += ',';
    append_member_key(out, "files");
    out += '[';
    for (std::size_t i = 0; i < request.files.size(); ++i) {
      const MailFile& file = request.files[i];
      if (i > 0) out += ',';
      out += '{';
      append_member_key(out, "id");
      platform::append_json_string(out, file.id);
      out += ',';
      append_member_key(out, "name");
      platform::append_json_string(out, file.name);
      out += ',';
      append_member_key(out, "type");
      platform::append_json_string(out, file.type);
      out += ',';
      append_member_key(out, "size");
      // The size is written as a bare JSON number.
      out += std::to_string(file.size);
      out += '}';
    }
    out += "]}";
  }
  out += ']';
  return out;
}

platform::Task<platform::CommandAnswer> read_mail_file(platform::Runtime& runtime, Waiting& waiting,
                                                       std::string id) {
  std::optional<TakenFile> taken = take_shared_file(waiting, id);
  if (!taken) co_return platform::error("no shared file " + id);
  // GCC 12 destroys objects owned by a co_await expression twice, so the work refers to the
  // file held here, and its answer comes back behind a pointer.
  const TakenFile file = std::move(*taken);
  const auto work = [&file] { return read_taken_file(file); };
  std::shared_ptr<platform::CommandAnswer> answer =
      co_await platform::run_blocking_task(runtime, work);
  co_return std::move(*answer);
}

std::optional<std::filesystem::path> resolve_handler_program(std::string_view executable,
                                                             std::string_view search_path) {
  // An empty executable resolves to nothing, so it never matches.
  if (executable.empty()) return std::nullopt;
  // A name with a slash is taken as given, relative or absolute, without a search.
  if (executable.find('/') != std::string_view::npos) return std::filesystem::path(executable);
  while (true) {
    std::size_t end = search_path.find(':');
    std::string_view folder = search_path.substr(0, end);
    // An empty PATH element stands for the current folder: "/usr/bin::/bin" tries "./name" second.
    std::filesystem::path candidate =
        (folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder)) / executable;
    // A candidate counts only when it is a regular file this process may execute.
    if (platform::regular_file_exists(candidate) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    // The last element, with no ":" after it, ends the search.
    if (end == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(end + 1);
  }
}

bool handler_runs_program(std::string_view executable, const std::filesystem::path& self,
                          std::string_view search_path) {
  // Desktop entries often quote the program (Exec="/usr/bin/quillpost" %u).
  while (executable.starts_with('"')) executable.remove_prefix(1);
  while (executable.ends_with('"')) executable.remove_suffix(1);
  std::optional<std::filesystem::path> program = resolve_handler_program(executable, search_path);
  // Matches only when the resolved program is the same file as the running one.
  return program && platform::same_file(*program, self);
}

std::optional<bool> is_default_mail_app(platform::Application& app) {
  const std::filesystem::path self = app.running_program_path();
  // An unknown own path answers none, meaning unknown, rather than false.
  if (self.empty()) return std::nullopt;
  platform::Result<std::optional<std::string>> handler = app.default_scheme_handler("mailto");
  // A failed query or no registered handler both answer false.
  if (!handler || !*handler) return false;
  // execvp's search path when PATH is unset.
  const char* path = std::getenv("PATH");
  return handler_runs_program(**handler, self, path ? path : "/usr/local/bin:/usr/bin:/bin");
}

platform::Task<platform::Json> default_mail_app(platform::Application& app) {
  // The answer comes back behind a pointer, as in read_mail_file.
  const auto work = [&app] {
    return std::make_shared<std::optional<bool>>(is_default_mail_app(app));
  };
  std::shared_ptr<std::optional<bool>> answer;
  try {
    // The check touches the disk and the desktop's handler query, so it runs as blocking work; an
    // exception from it answers null like an unknown result.
    answer = co_await platform::run_blocking_task(app.runtime(), work);
  } catch (const std::exception&) {
    co_return platform::Json(nullptr);
  }
  if (!*answer) co_return platform::Json(nullptr);
  co_return platform::Json(**answer);
}

platform::CommandAnswer make_default_mail_app(platform::Application& app) {
  // Only the settings are opened; the page gets "settings" and the handler itself is not changed
  // here.
  platform::Status opened = app.open_externally(std::string(kDefaultAppsSettingsAddress));
  if (!opened) return platform::error(opened.error());
  return platform::Json("settings");
}

platform::Result<platform::Bytes> read_shared_file(
    const std::filesystem::path& path, const std::optional<std::filesystem::path>& folder) {
  platform::Result<std::string> contents = platform::read_whole_file(path);
  // The folder is deleted whether or not the read succeeded, and a failed deletion is ignored; the
  // read's result is judged afterwards.
  if (folder) (void)platform::delete_folder_tree(*folder);
  if (!contents) return platform::error(contents.error());
  return platform::Bytes(contents->begin(), contents->end());
}

}  // namespace quillpost
