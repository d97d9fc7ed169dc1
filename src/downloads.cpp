/*
 * Decides where each browser download is written, and on finish moves or removes the file and
 * shows a desktop notification. On a request, Choices is searched under its lock for a picked save
 * path (mode "ask"), then the pending batch, and otherwise the Downloads folder is used; the
 * target is recorded in InFlight under its URL. The finish event takes that target back out and
 * settles it. choose_save_path and begin_download_batch check the URL against the hosted origin,
 * take PickerBusy, show a picker through on_main_thread, and store the answer for kChoiceLifetime.
 */
#include "downloads.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <variant>

#include "dialog.h"
#include "file_names.h"
#include "hosted_origin.h"
#include "quillpost/platform/files.h"

namespace quillpost {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Where a requested download goes, as decided from the choices.
struct ToDownloads {
  fs::path folder;
};
struct ToBatch {
  fs::path folder;
  std::string file_name;
};
struct ToChosen {
  fs::path path;
};
using SaveChoice = std::variant<ToDownloads, ToBatch, ToChosen>;

// The first match wins: a picked path (mode "ask"), a batch entry, the Downloads folder.
SaveChoice decide(DownloadChoices& choices, const std::string& url, const fs::path& downloads,
                  Clock::time_point now) {
  // A pick counts only while ask is true; picks queued while it is false are left in place.
  if (choices.ask) {
    if (auto picked = take_chosen(choices, url)) return ToChosen{std::move(*picked)};
  }
  if (!choices.batch) return ToDownloads{downloads};
  PendingBatch& batch = *choices.batch;
  // An expired batch is dropped by the first request that sees it, and that request goes to
  // Downloads.
  if (batch.expires <= now) {
    choices.batch.reset();
    return ToDownloads{downloads};
  }
  // Only the first entry with a matching href is used and removed. A URL listed twice therefore
  // serves two requests, in listing order.
  for (auto entry = batch.files.begin(); entry != batch.files.end(); ++entry) {
    if (entry->url.href() != url) continue;
    ToBatch choice{batch.folder, std::move(entry->file_name)};
    batch.files.erase(entry);
    // The batch ends once its last entry has been used.
    if (batch.files.empty()) choices.batch.reset();
    return choice;
  }
  return ToDownloads{downloads};
}

// Every path still being written counts as taken, so unique_target does not give two running
// downloads the same path.
std::vector<fs::path> reserved_paths(
    const std::map<std::string, std::vector<DownloadTarget>>& in_flight) {
  std::vector<fs::path> paths;
  for (const auto& [url, targets] : in_flight) {
    for (const DownloadTarget& target : targets) paths.push_back(target.path);
  }
  return paths;
}

DownloadTarget build_target(const SaveChoice& choice, const fs::path& proposed,
                            const std::vector<fs::path>& reserved,
                            std::chrono::system_clock::time_point wall_now) {
  if (const auto* downloads = std::get_if<ToDownloads>(&choice)) {
    // The browser's proposed name is sanitized before it is placed in the Downloads folder.
    const std::string name = sanitize_file_name(path_text(proposed));
    return {unique_target(downloads->folder, name, reserved, wall_now), std::nullopt};
  }
  if (const auto* batch = std::get_if<ToBatch>(&choice)) {
    return {unique_target(batch->folder, batch->file_name, reserved, wall_now), std::nullopt};
  }
  const fs::path& picked = std::get<ToChosen>(choice).path;
  const fs::path parent = picked.parent_path();
  // A picked path without a parent folder is used as it stands, with no uniqueness check and no
  // move afterwards.
  if (parent.empty()) return {picked, std::nullopt};
  const fs::path name = picked.has_filename() ? picked.filename() : fs::path("download");
  // The file is written to a path unique_target derives in the picked folder, and move_to records
  // the picked path. For a pick of /home/u/report.pdf, the name is based on report.pdf in /home/u,
  // and settle moves the file there when the two paths differ.
  return {unique_target(parent, name, reserved, wall_now), picked};
}

bool handle_requested(platform::Application& app, InFlight& in_flight,
                      platform::DownloadRequested& event) {
  platform::Result<fs::path> downloads = platform::downloads_folder();
  // Without a Downloads folder the hook returns false and records nothing.
  if (!downloads) return false;

  const std::string url = event.url.href();
  // The Choices lock lives only inside this lambda and is released before InFlight is locked.
  // handle_finished takes both, InFlight first.
  SaveChoice choice = [&] {
    auto choices = app.managed_state<Choices>().lock();
    const Clock::time_point now = app.runtime().monotonic_now();
    prune_chosen(*choices, now);
    return decide(*choices, url, *downloads, now);
  }();

  auto targets = in_flight.lock();
  DownloadTarget target = build_target(choice, event.destination, reserved_paths(*targets),
                                       app.runtime().wall_clock_now());
  // Rewriting the event's destination is what sends the browser's write to the decided target.
  event.destination = target.path;
  (*targets)[url].push_back(std::move(target));
  return true;
}

// Takes the finished download's target out of its URL's list; none when it is not there.
std::optional<DownloadTarget> take_target(std::map<std::string, std::vector<DownloadTarget>>& map,
                                          const std::string& url,
                                          const std::optional<fs::path>& reported) {
  auto found = map.find(url);
  if (found == map.end()) return std::nullopt;
  std::vector<DownloadTarget>& targets = found->second;
  auto taken = targets.begin();
  // With no reported path the first target is taken. If two or more were pending, every one of
  // them loses move_to; for example, two downloads of one URL both stay where they were written.
  if (!reported) {
    // Which of several it was cannot be told, so none of them is moved later.
    if (targets.size() >= 2) {
      for (DownloadTarget& target : targets) target.move_to.reset();
    }
  } else {
    // With a reported path, only the target whose path is the same file is taken; none matches
    // gives no target.
    taken = std::find_if(targets.begin(), targets.end(), [&](const DownloadTarget& target) {
      return same_path(target.path, *reported);
    });
    if (taken == targets.end()) return std::nullopt;
  }
  DownloadTarget target = std::move(*taken);
  targets.erase(taken);
  // Removing the emptied list keeps the map free of URLs with no targets.
  if (targets.empty()) map.erase(found);
  return target;
}

// The path the notification names; moves or removes files as the outcome asks.
std::optional<fs::path> settle(DownloadChoices& choices, const std::string& url,
                               const std::optional<DownloadTarget>& target,
                               const platform::DownloadFinished& event) {
  // With no tracked target, a success reports the event's own path. A failure that reports no path
  // also discards the oldest pick queued for the URL.
  if (!target) {
    if (event.success) return event.path;
    if (!event.path) (void)take_chosen(choices, url);
    return std::nullopt;
  }
  // A move is needed only when move_to is set and names a different file from the written one.
  const bool moves = target->move_to && !same_path(*target->move_to, target->path);
  if (event.success) {
    if (!moves) return target->path;
    // If the move fails, the file stays at the written path, and the notification names that path.
    if (platform::move_file(target->path, *target->move_to)) return *target->move_to;
    return target->path;
  }
  // Only what the download itself wrote there is removed.
  if (moves && event.created_destination) (void)platform::delete_file(target->path);
  return std::nullopt;
}

std::string success_body(const std::optional<fs::path>& result) {
  // Otherwise the body is the file's shown name, then ", in " and the folder's shown name. The
  // folder part is left out when the parent is empty or has no file name, as for a root.
  if (!result || !result->has_filename()) return "The file was saved.";
  std::string body = shown_file_name(*result);
  const fs::path folder = result->parent_path();
  if (!folder.empty() && folder.has_filename()) body += ", in " + shown_file_name(folder);
  return body;
}

bool handle_finished(platform::Application& app, InFlight& in_flight,
                     const platform::DownloadFinished& event) {
  Choices& choices_state = app.managed_state<Choices>();
  const std::string url = event.url.href();
  std::optional<fs::path> result;
  {
    // Both locks are held together, InFlight before Choices, and both are released before the
    // notification is shown.
    auto targets = in_flight.lock();
    auto choices = choices_state.lock();
    std::optional<DownloadTarget> target = take_target(*targets, url, event.path);
    result = settle(*choices, url, target, event);
  }
  if (event.success) {
    (void)app.notifications().show_desktop_notification("Downloaded", success_body(result));
  } else {
    (void)app.notifications().show_desktop_notification("Download failed",
                                                        "The file could not be saved.");
  }
  // A finish is always reported as handled, whatever its outcome.
  return true;
}

using ChosenFile = std::optional<fs::path>;

// The JSON reader's words for a value of the wrong kind.
std::string invalid_type_text(const platform::Json& value, std::string_view expected) {
  // The text reads like "invalid type: <value>, expected a string".
  return "invalid type: " + platform::unexpected_json_value(value) + ", expected " +
         std::string(expected);
}

// Holds PickerBusy from the moment a request took it; clears it on every way out.
class BusyGuard {
 public:
  explicit BusyGuard(PickerBusy& flag) : flag_(flag) {}
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  // The flag is cleared when the guard dies. In the pickers the guard lives in the coroutine
  // frame, so the flag stays set until the dialog has answered or the task ends.
  ~BusyGuard() { flag_.busy.store(false); }

 private:
  PickerBusy& flag_;
};

// Takes the flag when no other picker holds it; null when one does.
std::unique_ptr<BusyGuard> take_picker(platform::Application& app) {
  PickerBusy& flag = app.managed_state<PickerBusy>();
  // exchange sets the flag and returns its old value; true means another picker is open, and the
  // caller gets no guard.
  if (flag.busy.exchange(true)) return nullptr;
  return std::make_unique<BusyGuard>(flag);
}

std::optional<fs::path> start_folder() {
  platform::Result<fs::path> folder = platform::downloads_folder();
  if (!folder) return std::nullopt;
  return std::move(folder).value();
}

platform::FileDialogDone relay(platform::OneShotSender<ChosenFile> reply) {
  // The dialog's answer callback must be copyable; the sending end rides behind a pointer.
  auto sender = std::make_shared<platform::OneShotSender<ChosenFile>>(std::move(reply));
  // Each copy of the callback shares one sender; a second call finds it already used.
  return [sender](ChosenFile chosen) {
    // Nobody waits any more: the answer is dropped.
    (void)sender->send(std::move(chosen));
  };
}

// Runs only after batch_file_of has rejected the element, and rebuilds the reason. An array whose
// first two elements are strings must be longer than two, so ["u","f","x"] gives "invalid length
// 3, expected fewer elements in array". In an object, a wrongly typed url or filename is reported
// first, in items() order, then a missing url before a missing filename.
std::string element_fault(const platform::Json& element) {
  if (element.is_array()) {
    if (element.size() < 2) {
      return "invalid length " + std::to_string(element.size()) +
             ", expected struct BatchFile with 2 elements";
    }
    for (std::size_t i = 0; i < 2; ++i) {
      if (!element[i].is_string()) return invalid_type_text(element[i], "a string");
    }
    return "invalid length " + std::to_string(element.size()) +
           ", expected fewer elements in array";
  }
  if (!element.is_object()) return invalid_type_text(element, "struct BatchFile");
  for (const auto& [key, value] : element.items()) {
    if ((key == "url" || key == "filename") && !value.is_string()) {
      return invalid_type_text(value, "a string");
    }
  }
  if (!element.contains("url")) return "missing field `url`";
  return "missing field `filename`";
}

std::optional<BatchFile> batch_file_of(const platform::Json& element) {
  // Two forms are accepted: an array of exactly two strings, url first, or an object whose url and
  // filename are strings. Any other keys in the object are ignored.
  if (element.is_array() && element.size() == 2 && element[0].is_string() &&
      element[1].is_string()) {
    return BatchFile{element[0].get<std::string>(), element[1].get<std::string>()};
  }
  if (!element.is_object()) return std::nullopt;
  auto url = element.find("url");
  auto filename = element.find("filename");
  if (url == element.end() || filename == element.end() || !url->is_string() ||
      !filename->is_string()) {
    return std::nullopt;
  }
  return BatchFile{url->get<std::string>(), filename->get<std::string>()};
}

}  // namespace

platform::CommandAnswer set_download_mode(Choices& choices, std::string_view mode) {
  bool ask = false;
  // Only "ask" and "downloads" are known; any other mode leaves ask unchanged and is answered with
  // an error.
  if (mode == "ask") {
    ask = true;
  } else if (mode != "downloads") {
    return platform::error("Unknown download mode: " + std::string(mode));
  }
  choices.lock()->ask = ask;
  return platform::Json(nullptr);
}

// Returns the oldest pick for the URL and removes the URL's queue once it is empty; an empty queue
// found here gives no path and is removed.
std::optional<fs::path> take_chosen(DownloadChoices& choices, const std::string& url) {
  auto found = choices.chosen.find(url);
  if (found == choices.chosen.end()) return std::nullopt;
  std::optional<fs::path> path;
  if (!found->second.empty()) {
    path = std::move(found->second.front().path);
    found->second.pop_front();
  }
  if (found->second.empty()) choices.chosen.erase(found);
  return path;
}

void prune_chosen(DownloadChoices& choices, Clock::time_point now) {
  for (auto queue = choices.chosen.begin(); queue != choices.chosen.end();) {
    // An entry expires once expires is not later than now. A queue left empty is erased, and erase
    // returns the next position, so no queue is skipped.
    std::erase_if(queue->second, [now](const ChosenPath& chosen) { return chosen.expires <= now; });
    queue = queue->second.empty() ? choices.chosen.erase(queue) : std::next(queue);
  }
}

bool handle_download(platform::Application& app, platform::DownloadEvent& event) {
  InFlight& in_flight = app.managed_state<InFlight>();
  if (auto* requested = std::get_if<platform::DownloadRequested>(&event)) {
    return handle_requested(app, in_flight, *requested);
  }
  // Any event that is not a request is handled as a finish.
  return handle_finished(app, in_flight, std::get<platform::DownloadFinished>(event));
}

void attach_download_hook(platform::WindowSpec& spec, platform::Application& app) {
  // The hook keeps a plain pointer to app, so the Application must outlive every window built from
  // this spec.
  platform::Application* handle = &app;
  spec.download_hook = [handle](platform::Window&, platform::DownloadEvent& event) {
    return handle_download(*handle, event);
  };
}

platform::Result<std::vector<BatchFile>> read_batch_files(const platform::Json& files) {
  // A non-array gives, for example, "invalid type: ..., expected a sequence". The first bad
  // element stops the read, with element_fault's reason.
  if (!files.is_array()) return platform::error(invalid_type_text(files, "a sequence"));
  std::vector<BatchFile> read;
  read.reserve(files.size());
  for (const platform::Json& element : files) {
    std::optional<BatchFile> file = batch_file_of(element);
    if (!file) return platform::error(element_fault(element));
    read.push_back(std::move(*file));
  }
  return read;
}

std::optional<BatchEntry> accept_batch_file(const BatchFile& file, const platform::Url& hosted) {
  // A URL outside the hosted origin rejects the file; the file name is sanitized on acceptance.
  std::optional<platform::Url> url = same_origin_url(file.url, hosted);
  if (!url) return std::nullopt;
  return BatchEntry{std::move(*url), sanitize_file_name(file.filename)};
}

platform::Task<bool> choose_save_path(platform::Application& app, std::string url,
                                      std::string filename) {
  // The origin check comes before the picker flag, so a foreign URL never holds the flag.
  std::optional<platform::Url> parsed = same_origin_url(url, app.managed_state<Origin>().url);
  if (!parsed) co_return false;
  std::unique_ptr<BusyGuard> busy = take_picker(app);
  if (!busy) co_return false;

  // The name and start folder are worked out on the worker before the closure is queued. show is a
  // named std::function, as on_main_thread requires.
  std::function<void(platform::OneShotSender<ChosenFile>)> show =
      [&app, name = sanitize_file_name(filename),
       folder = start_folder()](platform::OneShotSender<ChosenFile> reply) {
        open_save_dialog(app, name, folder, std::move(reply));
      };
  std::optional<ChosenFile> answer = co_await on_main_thread<ChosenFile>(app, show);
  // false covers an unreachable queue, a lost reply and a cancelled picker (no path).
  if (!answer || !*answer) co_return false;
  {
    auto choices = app.managed_state<Choices>().lock();
    const Clock::time_point now = app.runtime().monotonic_now();
    prune_chosen(*choices, now);
    // Picks are keyed by the parsed URL's href, which is the text decide compares with
    // event.url.href().
    choices->chosen[parsed->href()].push_back(
        ChosenPath{std::move(**answer), now + kChoiceLifetime});
  }
  co_return true;
}

platform::Task<bool> begin_download_batch(platform::Application& app,
                                          std::vector<BatchFile> files) {
  // An empty batch, or one over kMaxBatchFiles, is refused before any picker opens. One entry from
  // another origin refuses the whole batch.
  if (files.empty() || files.size() > kMaxBatchFiles) co_return false;
  const platform::Url& hosted = app.managed_state<Origin>().url;
  std::vector<BatchEntry> entries;
  entries.reserve(files.size());
  for (const BatchFile& file : files) {
    std::optional<BatchEntry> entry = accept_batch_file(file, hosted);
    if (!entry) co_return false;
    entries.push_back(std::move(*entry));
  }
  std::unique_ptr<BusyGuard> busy = take_picker(app);
  if (!busy) co_return false;

  std::function<void(platform::OneShotSender<ChosenFile>)> show =
      [&app, folder = start_folder()](platform::OneShotSender<ChosenFile> reply) {
        open_folder_dialog(app, folder, std::move(reply));
      };
  std::optional<ChosenFile> answer = co_await on_main_thread<ChosenFile>(app, show);
  if (!answer || !*answer) co_return false;
  // The batch's lifetime counts from when the folder was picked, not from the request.
  const Clock::time_point expires = app.runtime().monotonic_now() + kChoiceLifetime;
  {
    auto choices = app.managed_state<Choices>().lock();
    // A new batch replaces any batch still pending.
    choices->batch = PendingBatch{std::move(**answer), std::move(entries), expires};
  }
  co_return true;
}

void open_save_dialog(platform::Application& app, std::string suggested_name,
                      std::optional<fs::path> start_folder,
                      platform::OneShotSender<ChosenFile> reply) {
  platform::FileDialogSpec spec;
  spec.kind = platform::FileDialogKind::SaveFile;
  spec.title = "Save attachment";
  spec.suggested_name = std::move(suggested_name);
  spec.start_folder = std::move(start_folder);
  spec.owner = app.window_by_label("main");
  // relay turns the one-shot sender into the copyable callback the file dialog takes.
  app.dialogs().show_file_dialog(std::move(spec), relay(std::move(reply)));
}

void open_folder_dialog(platform::Application& app, std::optional<fs::path> start_folder,
                        platform::OneShotSender<ChosenFile> reply) {
  platform::FileDialogSpec spec;
  spec.kind = platform::FileDialogKind::ChooseFolder;
  spec.title = "Choose a folder for these attachments";
  spec.start_folder = std::move(start_folder);
  spec.owner = app.window_by_label("main");
  app.dialogs().show_file_dialog(std::move(spec), relay(std::move(reply)));
}

}  // namespace quillpost
