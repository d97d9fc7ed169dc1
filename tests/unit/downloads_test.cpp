/*
 * Tests where downloads go and what happens when they finish, against a private home folder. A
 * requested download goes to the XDG downloads folder under a cleaned, unique name, to a path the
 * user picked, or to a batch folder. Finishing may move the file over the picked path or remove
 * it, and a notification reports the outcome. Picks and batches live in the Choices state and
 * expire on the fake runtime's monotonic clock. Each download given a destination stays in the
 * InFlight state until its finish event. The picker tests drive choose_save_path and
 * begin_download_batch through the dispatcher and answer the fake file dialogs, checking the
 * PickerBusy flag that lets one picker open at a time.
 */
#include "downloads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dispatch.h"
#include "navigation.h"
#include "quit.h"
#include "shell_fixture.h"

namespace quillpost {
namespace {

namespace fs = std::filesystem;
using platform::Json;
using testing::ShownNotification;

// Points HOME and the XDG configuration at a private folder for the life of the object.
class PrivateHome {
 public:
  PrivateHome() {
    std::string pattern = (fs::path(::testing::TempDir()) / "downloads_test.XXXXXX").string();
    // A failed mkdtemp records a test failure but goes on, so the rest of the test runs against an
    // empty root.
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "no temporary folder";
    root = pattern;
    // Each variable's previous value is saved before it is overwritten, so the destructor can put
    // it back.
    save("HOME", root.string());
    save("XDG_CONFIG_HOME", (root / "config").string());
    fs::create_directories(root / "config");
    // The downloads folder starts as $HOME/Downloads inside the private root.
    set_downloads("$HOME/Downloads");
  }
  ~PrivateHome() {
    // Restores each saved variable, unsetting those that had no value before, and only then
    // removes the temporary folder.
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    fs::remove_all(root);
  }
  void set_downloads(const std::string& value) {
    // Rewrites the user-dirs file at any time; the tests repoint the downloads folder mid-test, as
    // NoDownloadsFolderRefusesAndUsesNothingUp does.
    std::ofstream(root / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << value << "\"\n";
  }

  fs::path root;

 private:
  void save(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    // A null getenv result is kept as nullopt, which tells the destructor to unset rather than
    // set.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Two URLs of one origin with different hrefs, so picks and batch entries for one never serve the
// other.
constexpr const char* kReport = "https://app.quillpost.com/files/report";
constexpr const char* kOther = "https://app.quillpost.com/files/other";

class DownloadsTest : public testing::ShellTest {
 protected:
  DownloadsTest() {
    // home is a member built before this body runs, so home.root already names the private folder
    // here.
    app.set_command_handler(
        [this](platform::PageCommand& command) { return dispatch_command(app, command); });
    downloads = home.root / "Downloads";
    picked = home.root / "picked";
    fs::create_directories(downloads);
    fs::create_directories(picked);
  }

  // A requested download: the destination the hook set, or none when it refused.
  std::optional<fs::path> request(const std::string& url, std::string suggested = "report.pdf") {
    platform::DownloadEvent event =
        platform::DownloadRequested{testing::url_of(url), fs::path(std::move(suggested))};
    // A refused download returns false and leaves no destination.
    if (!handle_download(app, event)) return std::nullopt;
    // On success the hook writes the chosen destination back into the event it was given.
    return std::get<platform::DownloadRequested>(event).destination;
  }

  // A finished download as the webview reports it, having written `path` itself.
  void finish(const std::string& url, std::optional<fs::path> path, bool success,
              bool created = true) {
    platform::DownloadEvent event =
        platform::DownloadFinished{testing::url_of(url), std::move(path), success, created};
    // Every finished event is handled, whether or not any download in flight matches it.
    EXPECT_TRUE(handle_download(app, event));
  }

  // What the webview does: the file appears at the destination.
  std::optional<fs::path> request_and_write(const std::string& url, std::string suggested,
                                            std::string_view contents) {
    auto path = request(url, std::move(suggested));
    if (path) write(*path, contents);
    return path;
  }

  void pick(const std::string& url, const fs::path& path) {
    auto choices = app.managed_state<Choices>().lock();
    // Queues a pick under the URL's href, as the save picker does, with the same expiry
    // kChoiceLifetime after now.
    choices->chosen[testing::url_of(url).href()].push_back(
        ChosenPath{path, app.fake_runtime.monotonic_now() + kChoiceLifetime});
  }

  void set_batch(std::vector<std::pair<std::string, std::string>> files) {
    // A batch saving into the picked folder, with its entries kept in the given order.
    PendingBatch batch{picked, {}, app.fake_runtime.monotonic_now() + kChoiceLifetime};
    for (auto& [url, name] : files) batch.files.push_back({testing::url_of(url), name});
    app.managed_state<Choices>().lock()->batch = std::move(batch);
  }

  void set_ask(bool ask) { app.managed_state<Choices>().lock()->ask = ask; }
  bool has_batch() { return app.managed_state<Choices>().lock()->batch.has_value(); }
  std::size_t in_flight() {
    std::size_t count = 0;
    // Counts every destination over all URLs, since one URL can have several downloads under way.
    for (const auto& [url, targets] : *app.managed_state<InFlight>().lock()) {
      count += targets.size();
    }
    return count;
  }
  std::vector<ShownNotification>& notes() { return app.fake_notifications.attempts; }

  PrivateHome home;
  fs::path downloads;
  fs::path picked;
};

TEST_F(DownloadsTest, SetDownloadModeAcceptsExactlyTwoTexts) {
  const std::vector<std::tuple<std::string, std::optional<bool>>> cases = {
      {"ask", true},      {"downloads", false},   {"Ask", std::nullopt},
      {"", std::nullopt}, {"ask ", std::nullopt}, {"DOWNLOADS", std::nullopt}};
  // Starting from ask, the cases first confirm "ask", then switch to downloads; each refused text
  // leaves the previous mode unchanged.
  set_ask(true);
  for (const auto& [mode, expected] : cases) {
    const bool before = app.managed_state<Choices>().lock()->ask;
    testing::CommandCall sent = app.send_command("set_download_mode", Json{{"mode", mode}});
    if (expected) {
      EXPECT_EQ(sent.json(), Json(nullptr)) << mode;
      EXPECT_EQ(app.managed_state<Choices>().lock()->ask, *expected) << mode;
    } else {
      EXPECT_EQ(sent.error(), "Unknown download mode: " + mode);
      EXPECT_EQ(app.managed_state<Choices>().lock()->ask, before) << mode;
    }
  }
}

TEST_F(DownloadsTest, DownloadsFolderUnderSafeUniqueNames) {
  write(downloads / "keep.txt", "mine");
  // Path parts of the suggested name are dropped, so "../../report.pdf" lands as report.pdf inside
  // the folder.
  EXPECT_EQ(request(kReport, "../../report.pdf"), downloads / "report.pdf");
  // In flight with no file yet: the next one of that name is numbered.
  EXPECT_EQ(request(kOther, "report.pdf"), downloads / "report (1).pdf");
  EXPECT_EQ(request(kOther, "keep.txt"), downloads / "keep (1).txt");
  // A reserved device name gets an underscore in front; invalid UTF-8 with separators falls back
  // to "attachment"; a direction control is removed.
  EXPECT_EQ(request(kOther, "CON.txt"), downloads / "_CON.txt");
  EXPECT_EQ(request(kOther, std::string("bad\xFF/\\")), downloads / "attachment");
  EXPECT_EQ(request(kOther, "evil\u202Etxt.exe"), downloads / "eviltxt.exe");
  // The webview's partial file of a name makes it taken too.
  write(platform::download_partial_path(downloads / "partial.bin"), "x");
  // A partial file alone makes its final name taken.
  EXPECT_EQ(request(kOther, "partial.bin"), downloads / "partial (1).bin");
  EXPECT_EQ(read(downloads / "keep.txt"), "mine");
  // Seven requests, each given a destination, are all in flight.
  EXPECT_EQ(in_flight(), 7u);
}

TEST_F(DownloadsTest, AskModeUsesPicksOldestFirstThenFallsBack) {
  set_ask(true);
  pick(kReport, picked / "first.pdf");
  pick(kReport, picked / "second.pdf");
  set_batch({{kReport, "from-batch.pdf"}});
  // In ask mode a URL's picks are used oldest first, then its batch entry, then the downloads
  // folder; report (1) follows because report.pdf from kOther is still in flight.
  EXPECT_EQ(request(kReport), picked / "first.pdf");
  EXPECT_EQ(request(kOther), downloads / "report.pdf") << "another URL takes no pick";
  EXPECT_EQ(request(kReport), picked / "second.pdf");
  EXPECT_TRUE(has_batch()) << "a pick wins over the batch entry, which stays";
  EXPECT_EQ(request(kReport), picked / "from-batch.pdf");
  EXPECT_FALSE(has_batch()) << "its last entry ends the batch";
  EXPECT_EQ(request(kReport), downloads / "report (1).pdf");
}

TEST_F(DownloadsTest, DownloadsModeNeverUsesPicksAndTheyExpire) {
  pick(kReport, picked / "first.pdf");
  // Downloads mode ignores the pick but keeps it.
  EXPECT_EQ(request(kReport), downloads / "report.pdf");
  EXPECT_EQ(app.managed_state<Choices>().lock()->chosen.size(), 1u);
  // The advance reaches the expiry exactly, and an expiry at now already counts as expired, so the
  // pick is dropped.
  app.fake_runtime.advance(kChoiceLifetime);  // the expiry is exactly now
  set_ask(true);
  EXPECT_EQ(request(kReport), downloads / "report (1).pdf");
  EXPECT_TRUE(app.managed_state<Choices>().lock()->chosen.empty());
}

TEST_F(DownloadsTest, BatchServesListedUrlsInOrderUntilItExpires) {
  // A batch is used even in downloads mode; the kOther entry is skipped for kReport, and the
  // entries for kReport come out in order.
  set_batch({{kReport, "one.pdf"}, {kOther, "other.pdf"}, {kReport, "two.pdf"}});
  EXPECT_EQ(request(kReport), picked / "one.pdf");
  EXPECT_EQ(request(kReport), picked / "two.pdf");
  EXPECT_EQ(request("https://app.quillpost.com/unlisted"), downloads / "report.pdf");
  EXPECT_TRUE(has_batch()) << "an unlisted URL before expiry leaves the batch";
  app.fake_runtime.advance(kChoiceLifetime - std::chrono::nanoseconds(1));
  EXPECT_TRUE(has_batch());
  app.fake_runtime.advance(std::chrono::nanoseconds(1));
  // After the last nanosecond passes, the request drops the whole batch, so the kOther entry no
  // longer applies either.
  EXPECT_EQ(request("https://app.quillpost.com/unlisted"), downloads / "report (1).pdf");
  EXPECT_FALSE(has_batch()) << "any request at or after expiry drops it";
  EXPECT_EQ(request(kOther), downloads / "report (2).pdf");
}

TEST_F(DownloadsTest, NoDownloadsFolderRefusesAndUsesNothingUp) {
  // The downloads path names a plain file, so the request is refused.
  write(home.root / "plain", "a file, not a folder");
  home.set_downloads("$HOME/plain");
  set_ask(true);
  pick(kReport, picked / "first.pdf");
  set_batch({{kReport, "one.pdf"}});
  // The refusal consumes neither the pick nor the batch entry: once the folder is valid again they
  // serve the next requests.
  EXPECT_EQ(request(kReport), std::nullopt);
  EXPECT_EQ(in_flight(), 0u);
  EXPECT_TRUE(notes().empty());
  home.set_downloads("$HOME/Downloads");
  EXPECT_EQ(request(kReport), picked / "first.pdf");
  EXPECT_EQ(request(kReport), picked / "one.pdf");
}

TEST_F(DownloadsTest, MissingDownloadsFolderIsCreated) {
  home.set_downloads("$HOME/Fresh/Downloads");
  // A missing downloads folder is created with its parents before the destination is returned.
  EXPECT_EQ(request(kReport), home.root / "Fresh" / "Downloads" / "report.pdf");
  EXPECT_TRUE(fs::is_directory(home.root / "Fresh" / "Downloads"));
}

TEST_F(DownloadsTest, PickedExistingFileIsReplacedOnlyAfterSuccess) {
  set_ask(true);
  const fs::path target = picked / "report.pdf";
  write(target, "old");
  pick(kReport, target);
  // The picked file exists, so the download is written beside it under a numbered name and only
  // moved over the target on success.
  auto written = request_and_write(kReport, "x", "new");
  ASSERT_EQ(written, picked / "report (1).pdf");
  EXPECT_EQ(read(target), "old") << "nothing replaced while it runs";
  finish(kReport, written, true);
  EXPECT_EQ(read(target), "new");
  EXPECT_FALSE(fs::exists(*written));
  // The notification names the picked file and the last component of its folder.
  EXPECT_THAT(notes(),
              ::testing::ElementsAre(ShownNotification{"Downloaded", "report.pdf, in picked"}));

  pick(kReport, target);
  written = request_and_write(kReport, "x", "partial");
  // A failure removes the numbered partial file and leaves the picked file as it was.
  finish(kReport, written, false);
  EXPECT_EQ(read(target), "new") << "a failure keeps the picked file";
  EXPECT_FALSE(fs::exists(*written)) << "and removes the partial one";
  EXPECT_EQ(notes().back(), (ShownNotification{"Download failed", "The file could not be saved."}));
  EXPECT_EQ(in_flight(), 0u);
}

TEST_F(DownloadsTest, FailureLeavesAFileTheDownloadDidNotWrite) {
  set_ask(true);
  write(picked / "report.pdf", "old");
  pick(kReport, picked / "report.pdf");
  auto path = request(kReport);
  ASSERT_EQ(path, picked / "report (1).pdf");
  write(*path, "appeared before the webview wrote");
  // created=false says the webview did not create the file, so the failure leaves it untouched.
  finish(kReport, path, false, /*created=*/false);
  EXPECT_EQ(read(*path), "appeared before the webview wrote");
  EXPECT_EQ(read(picked / "report.pdf"), "old");
}

TEST_F(DownloadsTest, FreePickedPathIsWrittenDirectlyAndKeptOnFailure) {
  set_ask(true);
  pick(kReport, picked / "new.pdf");
  auto written = request_and_write(kReport, "x", "partial");
  ASSERT_EQ(written, picked / "new.pdf");
  // A picked path that was free is written in place; with nothing to move, a failure deletes
  // nothing.
  finish(kReport, written, false);
  EXPECT_TRUE(fs::exists(*written)) << "nothing is deleted when nothing was to be moved";
}

TEST_F(DownloadsTest, FailedMoveNamesWhereTheFileIs) {
  set_ask(true);
  write(picked / "report.pdf", "old");
  pick(kReport, picked / "gone" / "report.pdf");
  fs::create_directories(picked / "gone");
  write(picked / "gone" / "report.pdf", "old");
  auto written = request_and_write(kReport, "x", "new");
  ASSERT_EQ(written, picked / "gone" / "report (1).pdf");
  fs::remove(picked / "gone" / "report.pdf");
  // Replacing the target with a folder makes the final move fail, so the file stays at its
  // numbered name, which the notification then names.
  fs::create_directory(picked / "gone" / "report.pdf");  // a folder cannot be replaced by a file
  finish(kReport, written, true);
  EXPECT_EQ(read(*written), "new");
  EXPECT_EQ(notes().back(), (ShownNotification{"Downloaded", "report (1).pdf, in gone"}));
}

TEST_F(DownloadsTest, FinishWithoutPathCancelsTheMovesOfAllOfItsUrl) {
  set_ask(true);
  write(picked / "a.pdf", "old a");
  write(picked / "b.pdf", "old b");
  pick(kReport, picked / "a.pdf");
  pick(kReport, picked / "b.pdf");
  auto first = request_and_write(kReport, "x", "new a");
  auto second = request_and_write(kReport, "x", "new b");
  ASSERT_EQ(first, picked / "a (1).pdf");
  ASSERT_EQ(second, picked / "b (1).pdf");
  // A finish with no path is reported as the first download of the URL, a (1).pdf. It cancels the
  // pending replacement of every download of that URL, so neither picked file is replaced and b
  // (1).pdf keeps its new text.
  finish(kReport, std::nullopt, true);
  EXPECT_EQ(notes().back(), (ShownNotification{"Downloaded", "a (1).pdf, in picked"}));
  finish(kReport, second, true);
  EXPECT_EQ(read(picked / "a.pdf"), "old a");
  EXPECT_EQ(read(picked / "b.pdf"), "old b");
  EXPECT_EQ(read(*second), "new b");
  EXPECT_EQ(in_flight(), 0u);
}

TEST_F(DownloadsTest, FinishedEventsOfUnknownDownloads) {
  struct Case {
    std::optional<fs::path> path;
    bool success;
    ShownNotification expected;
  };
  // Unknown finishes still notify, with text built from the reported path: folder name when there
  // is one, file name alone at the root, and a generic text with no file name or on failure.
  const std::vector<Case> cases = {
      {downloads / "x.pdf", true, {"Downloaded", "x.pdf, in Downloads"}},
      {fs::path("/x.pdf"), true, {"Downloaded", "x.pdf"}},
      {fs::path("/"), true, {"Downloaded", "The file was saved."}},
      {std::nullopt, true, {"Downloaded", "The file was saved."}},
      {downloads / "x.pdf", false, {"Download failed", "The file could not be saved."}},
      {fs::path(std::string("/t/bad\xFF.pdf")), true, {"Downloaded", "bad\xEF\xBF\xBD.pdf, in t"}},
      // Direction controls in a name the webview reported, or in the folder's name, would make
      // it read as another name ("x\u202Efdp.exe" as "xexe.pdf").
      {fs::path("/t\u2067a\u2069/x\u202Efdp.exe"), true, {"Downloaded", "xfdp.exe, in ta"}},
  };
  for (const auto& c : cases) {
    finish(kReport, c.path, c.success);
    EXPECT_EQ(notes().back(), c.expected) << (c.path ? c.path->string() : "no path");
  }
  // A reported path that no download in flight has: not found, and the list is unchanged.
  ASSERT_TRUE(request(kReport));
  finish(kReport, downloads / "elsewhere.pdf", true);
  EXPECT_EQ(in_flight(), 1u);
}

TEST_F(DownloadsTest, UnknownFailureWithoutPathThrowsAPickAway) {
  set_ask(true);
  pick(kReport, picked / "first.pdf");
  pick(kReport, picked / "second.pdf");
  // An unknown failed finish with no path still throws away the oldest pick of its URL, so the
  // next request gets the second one.
  finish(kReport, std::nullopt, false);
  EXPECT_EQ(request(kReport), picked / "second.pdf");
}

TEST_F(DownloadsTest, NotificationFailureIsIgnored) {
  // The notification fails, yet it is attempted once and the download is still cleared from the
  // in-flight list.
  app.fake_notifications.failure = "no notification service";
  auto path = request_and_write(kReport, "report.pdf", "x");
  finish(kReport, path, true);
  EXPECT_EQ(notes().size(), 1u);
  EXPECT_EQ(in_flight(), 0u);
}

TEST_F(DownloadsTest, AttachedHookServesTheWindowsDownloads) {
  platform::WindowSpec spec;
  // attach_download_hook installs in spec.download_hook the same handling handle_download gives.
  attach_download_hook(spec, app);
  testing::FakeWindow window(app, spec);
  platform::DownloadEvent event =
      platform::DownloadRequested{testing::url_of(kReport), fs::path("report.pdf")};
  EXPECT_TRUE(spec.download_hook(window, event));
  EXPECT_EQ(std::get<platform::DownloadRequested>(event).destination, downloads / "report.pdf");
}

TEST_F(DownloadsTest, PopupWindowsDownloadThroughTheSameHook) {
  app.runtime().start_background_task(
      open_popup_window(app, hosted, accounts, testing::url_of("https://app.quillpost.com/a")));
  app.run_pending();
  ASSERT_EQ(app.windows.size(), 1u) << "the popup is built";
  testing::FakeWindow& popup = *app.windows[0];
  ASSERT_TRUE(popup.spec.download_hook);

  // The popup's download and one of another window share the one record of downloads.
  platform::DownloadEvent event =
      platform::DownloadRequested{testing::url_of(kReport), fs::path("report.pdf")};
  EXPECT_TRUE(popup.spec.download_hook(popup, event));
  const fs::path written = std::get<platform::DownloadRequested>(event).destination;
  EXPECT_EQ(written, downloads / "report.pdf");
  // The popup's download counts as in flight for the main hook too, so kOther is numbered.
  EXPECT_EQ(request(kOther), downloads / "report (1).pdf");
  write(written, "x");
  platform::DownloadEvent finished =
      platform::DownloadFinished{testing::url_of(kReport), written, true, true};
  EXPECT_TRUE(popup.spec.download_hook(popup, finished));
  EXPECT_EQ(notes().back(), (ShownNotification{"Downloaded", "report.pdf, in Downloads"}));
}

// The pickers, through the dispatch as the page calls them.
class PickersTest : public DownloadsTest {
 protected:
  testing::CommandCall save(const std::string& url, const std::string& filename) {
    testing::CommandCall sent =
        app.send_command("choose_save_path", Json{{"url", url}, {"filename", filename}});
    // Lets the dialog task run; the answer arrives only when the dialog is answered, at once when
    // the fake auto-answers.
    app.run_pending();
    return sent;
  }
  testing::CommandCall batch(Json files) {
    testing::CommandCall sent = app.send_command("begin_download_batch", Json{{"files", files}});
    app.run_pending();
    return sent;
  }
  // count entries, all for one URL, named f0, f1 and so on.
  static Json files_of(std::size_t count, const std::string& url = kReport) {
    Json files = Json::array();
    for (std::size_t i = 0; i < count; ++i) {
      files.push_back({{"url", url}, {"filename", "f" + std::to_string(i)}});
    }
    return files;
  }
  bool busy() { return app.managed_state<PickerBusy>().busy.load(); }
  std::deque<testing::FileDialogCall>& dialogs() { return app.fake_dialogs.file_dialogs; }
  std::vector<fs::path> picks(const std::string& url) {
    std::vector<fs::path> paths;
    auto choices = app.managed_state<Choices>().lock();
    // Picks are stored by the parsed URL's href, so spellings that parse to one URL share a queue.
    auto found = choices->chosen.find(testing::url_of(url).href());
    if (found != choices->chosen.end()) {
      for (const auto& chosen : found->second) paths.push_back(chosen.path);
    }
    return paths;
  }
};

TEST_F(PickersTest, SaveDialogRecordsThePickedPath) {
  testing::FakeWindow& main = app.add_window("main", "https://app.quillpost.com/");
  main.visible = false;
  // An explicit :443 parses to kReport's href, so the pick below is stored under kReport;
  // "../a<b>.pdf" is cleaned to "a_b_.pdf".
  testing::CommandCall sent = save("https://app.quillpost.com:443/files/report", "../a<b>.pdf");
  ASSERT_EQ(dialogs().size(), 1u);
  const platform::FileDialogSpec& spec = dialogs()[0].spec;
  EXPECT_EQ(spec.kind, platform::FileDialogKind::SaveFile);
  EXPECT_EQ(spec.title, "Save attachment");
  EXPECT_EQ(spec.suggested_name, "a_b_.pdf");
  EXPECT_EQ(spec.start_folder, downloads);
  EXPECT_EQ(spec.owner.get(), &main) << "a hidden main window still owns it";
  // No answer while the dialog is open, and the busy flag stays set until it closes.
  EXPECT_EQ(sent.answer_count(), 0u);
  EXPECT_TRUE(busy());

  dialogs()[0].answer(picked / "chosen.pdf");
  app.run_pending();
  EXPECT_EQ(sent.json(), Json(true));
  EXPECT_FALSE(busy());
  EXPECT_EQ(picks(kReport), std::vector<fs::path>{picked / "chosen.pdf"});

  // A second pick for the URL queues behind the first; without a main window, no owner.
  app.windows.clear();
  app.fake_dialogs.file_auto_answer = picked / "again.pdf";
  EXPECT_EQ(save(kReport, "").json(), Json(true));
  EXPECT_EQ(dialogs()[1].spec.suggested_name, "attachment");
  EXPECT_EQ(dialogs()[1].spec.owner, nullptr);
  EXPECT_EQ(picks(kReport), (std::vector<fs::path>{picked / "chosen.pdf", picked / "again.pdf"}));
}

TEST_F(PickersTest, AQuitClosesAnOpenPickerAsCancelled) {
  app.add_window("main", "https://app.quillpost.com/inbox");
  // With the run-event hook in place, an exit request hides the windows and closes the open
  // dialog, which answers false as a cancel and leaves no pick.
  app.run_event_hook = handle_run_event;
  testing::CommandCall sent = save(kReport, "a.pdf");
  ASSERT_TRUE(dialogs()[0].open());
  EXPECT_TRUE(app.request_exit(0)) << "the exit is held for the page";
  EXPECT_FALSE(app.fake_window("main")->visible);
  EXPECT_FALSE(dialogs()[0].open()) << "the dialog goes with the windows";
  app.run_pending();
  EXPECT_EQ(sent.json(), Json(false));
  EXPECT_FALSE(busy());
  EXPECT_TRUE(picks(kReport).empty());
}

TEST_F(PickersTest, PicksExpireAfterTwoMinutes) {
  set_ask(true);
  app.fake_dialogs.file_auto_answer = picked / "old.pdf";
  ASSERT_EQ(save(kReport, "r.pdf").json(), Json(true));
  // 121 seconds is one second past two minutes, so the pick has expired and the request falls back
  // to the downloads folder.
  app.fake_runtime.advance(std::chrono::seconds(121));
  EXPECT_EQ(request(kReport), downloads / "report.pdf");
  app.fake_dialogs.file_auto_answer = picked / "fresh.pdf";
  ASSERT_EQ(save(kReport, "r.pdf").json(), Json(true));
  // Saving again drops the expired pick, leaving only the fresh one.
  EXPECT_EQ(picks(kReport), std::vector<fs::path>{picked / "fresh.pdf"});
}

TEST_F(PickersTest, RefusalsAnswerFalseWithoutADialog) {
  // Another host, plain http, a relative path, a data URL and an empty string are all refused; one
  // such URL refuses a whole batch.
  const std::vector<std::string> urls = {"https://evil.example/files/1",
                                         "http://app.quillpost.com/files/1", "/files/1",
                                         "data:text/plain,x", ""};
  for (const auto& url : urls) {
    EXPECT_EQ(save(url, "x.pdf").json(), Json(false)) << url;
    EXPECT_EQ(batch(Json::array(
                        {{{"url", kReport}, {"filename", "a"}}, {{"url", url}, {"filename", "b"}}}))
                  .json(),
              Json(false))
        << url;
  }
  // An empty batch and one of 1001 files are refused too, and no refusal sets the busy flag.
  EXPECT_EQ(batch(Json::array()).json(), Json(false));
  EXPECT_EQ(batch(files_of(1001)).json(), Json(false));
  EXPECT_TRUE(dialogs().empty());
  EXPECT_FALSE(busy());
}

TEST_F(PickersTest, OnlyOnePickerOpensAtATime) {
  testing::CommandCall first =
      app.send_command("choose_save_path", Json{{"url", kReport}, {"filename", "a.pdf"}});
  testing::CommandCall second =
      app.send_command("choose_save_path", Json{{"url", kReport}, {"filename", "b.pdf"}});
  // Both sends are made before either task runs; only one task gets the flag and opens a dialog,
  // the other answers false.
  app.run_pending();
  EXPECT_EQ(dialogs().size(), 1u) << "of two concurrent requests exactly one opens a dialog";
  EXPECT_EQ(second.json(), Json(false));
  EXPECT_EQ(batch(files_of(2)).json(), Json(false));
  // A request of another origin is refused before it looks at the flag.
  EXPECT_EQ(save("https://evil.example/x", "x").json(), Json(false));
  EXPECT_TRUE(busy());
  EXPECT_TRUE(dialogs()[0].open());

  // Cancelling answers false, records no pick and clears the flag.
  dialogs()[0].answer(std::nullopt);  // cancelled
  app.run_pending();
  EXPECT_EQ(first.json(), Json(false));
  EXPECT_FALSE(busy());
  EXPECT_TRUE(picks(kReport).empty());

  // With the flag clear a batch opens a picker again.
  testing::CommandCall third = batch(files_of(1));
  EXPECT_EQ(dialogs().size(), 2u) << "after it closed, a picker opens again";
  dialogs()[1].answer(std::nullopt);
  app.run_pending();
  EXPECT_EQ(third.json(), Json(false));
}

TEST_F(PickersTest, PickersOpenWhileQuitting) {
  // The quit phase does not stop a picker from opening.
  set_phase(QuitPhase::WaitingForPage);
  app.fake_dialogs.file_auto_answer = picked / "x.pdf";
  EXPECT_EQ(save(kReport, "x.pdf").json(), Json(true));
}

TEST_F(PickersTest, BatchRecordsTheFolderAndReplacesAPendingOne) {
  // Elements may be objects or two-element arrays, and extra keys are ignored; ".. /x:y.pdf" is
  // cleaned to "x_y.pdf" and "" to "attachment".
  Json files = Json::array({{{"url", kReport}, {"filename", ".. /x:y.pdf"}},
                            Json::array({kOther, ""}),
                            {{"url", kReport}, {"filename", "b"}, {"extra", 5}}});
  testing::CommandCall sent = batch(files);
  ASSERT_EQ(dialogs().size(), 1u);
  EXPECT_EQ(dialogs()[0].spec.kind, platform::FileDialogKind::ChooseFolder);
  EXPECT_EQ(dialogs()[0].spec.title, "Choose a folder for these attachments");
  EXPECT_EQ(dialogs()[0].spec.start_folder, downloads);
  dialogs()[0].answer(picked);
  app.run_pending();
  EXPECT_EQ(sent.json(), Json(true));
  {
    auto choices = app.managed_state<Choices>().lock();
    ASSERT_TRUE(choices->batch);
    EXPECT_EQ(choices->batch->folder, picked);
    ASSERT_EQ(choices->batch->files.size(), 3u);
    EXPECT_EQ(choices->batch->files[0].file_name, "x_y.pdf");
    EXPECT_EQ(choices->batch->files[1].file_name, "attachment");
    EXPECT_EQ(choices->batch->files[1].url.href(), kOther);
    EXPECT_EQ(choices->batch->expires, app.fake_runtime.monotonic_now() + kChoiceLifetime);
  }
  // A second batch of the maximum size is accepted and replaces the pending one; the lock taken
  // below holds to the test's end.
  app.fake_dialogs.file_auto_answer = downloads;
  EXPECT_EQ(batch(files_of(kMaxBatchFiles)).json(), Json(true));
  auto choices = app.managed_state<Choices>().lock();
  EXPECT_EQ(choices->batch->folder, downloads);
  EXPECT_EQ(choices->batch->files.size(), kMaxBatchFiles);
}

TEST_F(PickersTest, MalformedBatchFilesAreRefusedWithTheReadersText) {
  const std::string prefix = "invalid args `files` for command `begin_download_batch`: ";
  // Each case's reason follows the common prefix word for word, and no refusal opens a dialog.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::object(), "invalid type: map, expected a sequence"},
      {Json("x"), "invalid type: string \"x\", expected a sequence"},
      {Json::array({5}), "invalid type: integer `5`, expected struct BatchFile"},
      {Json::array({Json::array({kReport})}),
       "invalid length 1, expected struct BatchFile with 2 elements"},
      {Json::array({Json::array({kReport, "a", "b"})}),
       "invalid length 3, expected fewer elements in array"},
      {Json::array({Json::array({kReport, 7})}), "invalid type: integer `7`, expected a string"},
      {Json::array({{{"url", kReport}}}), "missing field `filename`"},
      {Json::array({{{"filename", "a"}}}), "missing field `url`"},
      {Json::array({{{"url", nullptr}, {"filename", "a"}}}),
       "invalid type: null, expected a string"},
      // The first bad element decides, even after good ones.
      {Json::array({{{"url", kReport}, {"filename", "a"}}, true}),
       "invalid type: boolean `true`, expected struct BatchFile"},
  };
  for (const auto& [files, reason] : cases) {
    EXPECT_EQ(batch(files).error(), prefix + reason) << files.dump();
  }
  EXPECT_TRUE(dialogs().empty());
}

TEST_F(PickersTest, HandOffFailuresAnswerFalseAndClearTheFlag) {
  // Failing to post to the main thread answers false, clears the flag, opens no dialog and logs
  // the loss.
  app.post_failure = "the event loop has ended";
  EXPECT_EQ(save(kReport, "x").json(), Json(false));
  EXPECT_FALSE(busy());
  EXPECT_TRUE(dialogs().empty());
  EXPECT_THAT(app.log_lines,
              ::testing::Contains("[dialog] the main thread's queue could not be reached"));

  app.post_failure.reset();
  testing::CommandCall sent = batch(files_of(1));
  // Dropping the open dialog loses its reply, which also answers false, clears the flag and logs.
  app.fake_dialogs.drop_open_dialogs();
  app.run_pending();
  EXPECT_EQ(sent.json(), Json(false));
  EXPECT_FALSE(busy());
  EXPECT_THAT(app.log_lines,
              ::testing::Contains("[dialog] the main thread's reply was lost before it arrived"));
}

}  // namespace
}  // namespace quillpost
