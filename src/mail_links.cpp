#include "mail_links.h"

#include <exception>
#include <memory>
#include <utility>

#include "hosted_origin.h"
#include "quillpost/platform/files.h"
#include "quillpost/platform/json.h"
#include "quillpost/platform/url.h"
#include "quit.h"
#include "tray_menu.h"

namespace quillpost {

namespace {

constexpr std::string_view kMailRequestScript =
    "window.dispatchEvent(new CustomEvent('quillpost:mail-request'));";

// One decoded code point and the bytes it took.
struct CodePoint {
  char32_t value;
  std::size_t size;
};

// Decodes the code point starting at `at`; none for a malformed, overlong or surrogate sequence.
std::optional<CodePoint> decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return CodePoint{lead, 1};
  std::size_t size = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    size = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    size = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    size = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (at + size > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < size; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return CodePoint{value, size};
}

// The White_Space property of Unicode.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The text without Unicode white space at either end; none when it is not valid UTF-8.
std::optional<std::string_view> trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool seen_content = false;
  for (std::size_t at = 0; at < text.size();) {
    std::optional<CodePoint> point = decode_at(text, at);
    if (!point) return std::nullopt;
    if (!is_white_space(point->value)) {
      if (!seen_content) begin = at;
      seen_content = true;
      end = at + point->size;
    }
    at += point->size;
  }
  return text.substr(begin, end - begin);
}

// Queues the links among the arguments under one lock; answers how many were queued.
std::size_t queue_links(platform::Application& app, const std::vector<std::string>& arguments,
                        std::size_t first) {
  std::size_t queued = 0;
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
  if (!trimmed || trimmed->size() > MAX_MAIL_LINK_BYTES) return std::nullopt;
  platform::Result<platform::Url> url = platform::parse_url(*trimmed);
  if (!url || url->scheme != "mailto") return std::nullopt;
  return std::string(*trimmed);
}

void queue_mail_request(MailQueue& queue, MailRequest request) {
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
  show_main_window(app);
  // Every argument is looked at: the later process's own path is never a mail link.
  if (queue_links(app, arguments, 0) > 0) post_announcement(app);
}

void announce_mail_requests(platform::Application& app) {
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
  platform::Status evaluated = window->eval(std::string(kMailRequestScript));
  if (!evaluated) app.log_to_stderr("[quillpost] announce mail request: " + evaluated.error());
}

std::string take_mail_requests(Waiting& waiting) {
  std::deque<MailRequest> requests;
  {
    auto queue = waiting.lock();
    requests.swap(queue->requests);
  }
  std::string out = "[";
  for (const MailRequest& request : requests) {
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

platform::Result<platform::Bytes> read_shared_file(
    const std::filesystem::path& path, const std::optional<std::filesystem::path>& folder) {
  platform::Result<std::string> contents = platform::read_whole_file(path);
  if (folder) (void)platform::delete_folder_tree(*folder);
  if (!contents) return platform::error(contents.error());
  return platform::Bytes(contents->begin(), contents->end());
}

}  // namespace quillpost
