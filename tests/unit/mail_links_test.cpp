/*
 * Checks how mail requests reach the page. mail_link picks a mailto link out of a command-line
 * argument, and the queue in Waiting keeps the newest requests and the shared files they name.
 * First and later launches fill that queue and announce it to a window at the hosted origin.
 * take_mail_requests empties it as JSON, and read_mail_file hands over a shared file once and
 * cleans up its folder, run here through the app's background task runner.
 */
#include "mail_links.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "quillpost/platform/files.h"
#include "shell_fixture.h"

namespace quillpost {
namespace {

using ::testing::ElementsAre;
using testing::ShellTest;

class MailLinksTest : public ShellTest {
 protected:
  // Drains the Waiting queue and returns it as the JSON text the page receives.
  std::string take() { return take_mail_requests(app.managed_state<Waiting>()); }
  // Starts read_mail_file as a background task and runs pending work until it is done; if the task
  // did not finish, the failure is recorded and a null JSON answer is returned so the caller can
  // go on.
  platform::CommandAnswer read_file(std::string id) {
    std::optional<platform::CommandAnswer> answer;
    // The result is written through out, a reference to answer, which stays alive until
    // run_pending has run the task.
    auto body = [](platform::Runtime& runtime, Waiting& waiting, std::string file_id,
                   std::optional<platform::CommandAnswer>& out) -> platform::Task<void> {
      out = co_await read_mail_file(runtime, waiting, std::move(file_id));
    };
    app.runtime().start_background_task(
        body(app.runtime(), app.managed_state<Waiting>(), std::move(id), answer));
    app.run_pending();
    EXPECT_TRUE(answer.has_value());
    return answer ? *answer : platform::CommandAnswer(platform::Json());
  }
};

TEST(MailLink, RecognisesMailtoLinks) {
  // "mailto:" plus this tail is exactly 32768 characters, the longest link accepted; one more
  // character is refused.
  const std::string long_tail(32768 - std::string("mailto:").size(), 'a');
  struct Case {
    std::string argument;
    std::optional<std::string> link;
  };
  // Surrounding whitespace, including no-break, ideographic and line-separator spaces, is trimmed
  // before the length check, while inner spaces are kept; the scheme matches in any case and keeps
  // its case. Other schemes, paths, flags, empty or blank arguments and invalid UTF-8 yield
  // nothing.
  const Case cases[] = {
      {"mailto:a@example.com", "mailto:a@example.com"},
      {"  mailto:a@example.com\t\n", "mailto:a@example.com"},
      {"\u00a0\u3000mailto:a@example.com\u2028", "mailto:a@example.com"},
      {"MAILTO:A@Example.com?Subject=Hi", "MAILTO:A@Example.com?Subject=Hi"},
      {"mailto:a@example.com is it", "mailto:a@example.com is it"},
      {"mailto:" + long_tail, "mailto:" + long_tail},
      {" mailto:" + long_tail + " ", "mailto:" + long_tail},
      {"mailto:" + long_tail + "a", std::nullopt},
      {"https://example.com/", std::nullopt},
      {"mailtox:a@example.com", std::nullopt},
      {"com.quillpost.desktop.share:0f8fad5b-d9cb-469f-a165-70867728950e", std::nullopt},
      {"/tmp/message.eml", std::nullopt},
      {"--hidden", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"mailto:a@example.com\xff", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mail_link(c.argument), c.link) << c.argument.substr(0, 60);
  }
}

// Eleven requests into a queue of MAX_WAITING_REQUESTS drop the first; the shared-file entry named
// by the dropped request leaves shared too, while those of kept requests stay.
TEST(MailQueue, HoldsTheLastTenAndDropsThePushedOutFilesFromMemory) {
  MailQueue queue;
  for (int i = 0; i < 11; ++i) {
    MailRequest request;
    request.link = "mailto:" + std::to_string(i) + "@example.com";
    request.files.push_back(MailFile{"file-" + std::to_string(i), "n", "t", 1});
    queue.shared["file-" + std::to_string(i)] = SharedFile{"/tmp/f", "/tmp"};
    queue_mail_request(queue, std::move(request));
  }
  ASSERT_EQ(queue.requests.size(), MAX_WAITING_REQUESTS);
  EXPECT_EQ(queue.requests.front().link, "mailto:1@example.com");
  EXPECT_EQ(queue.requests.back().link, "mailto:10@example.com");
  EXPECT_FALSE(queue.shared.contains("file-0"));
  EXPECT_TRUE(queue.shared.contains("file-1"));
}

TEST_F(MailLinksTest, FirstLaunchSkipsTheProgramPathAndKeepsTheLastTen) {
  // The first argument is the program's path and is skipped even though it reads as a link; the
  // eleven links after it overfill the queue, so the first of them goes, and the https argument is
  // ignored.
  app.arguments = {"mailto:self@example.com"};
  for (int i = 0; i < 11; ++i) app.arguments.push_back(" mailto:" + std::to_string(i) + "@x.com");
  app.arguments.push_back("https://example.com/");
  queue_launch_links(app);
  EXPECT_EQ(waiting_count(), 10u);
  const platform::Json taken = platform::Json::parse(take());
  EXPECT_EQ(taken.front()["link"], "mailto:1@x.com");
  EXPECT_EQ(taken.back()["link"], "mailto:10@x.com");
}

TEST_F(MailLinksTest, LaterLaunchShowsTheWindowAndAnnouncesInTheHostedPage) {
  testing::FakeWindow& window = app.add_window("main", "https://app.quillpost.com/api/x");
  window.visible = false;
  // On a later launch the first argument is not skipped. The hidden window is shown, and a page at
  // the hosted origin, here even under its api path, gets an event telling it to take the
  // requests.
  on_second_instance(app, {"mailto:a@example.com", "--x"}, "/home/someone");
  EXPECT_EQ(waiting_count(), 1u);
  EXPECT_TRUE(window.visible);
  EXPECT_THAT(window.scripts,
              ElementsAre("window.dispatchEvent(new CustomEvent('quillpost:mail-request'));"));
}

TEST_F(MailLinksTest, LaterLaunchWithoutLinksShowsTheWindowAndAnnouncesNothing) {
  testing::FakeWindow& window = app.add_window("main", "https://app.quillpost.com/");
  window.visible = false;
  // With no mail link among the arguments the window is still shown, but nothing is queued or
  // announced.
  handle_second_launch(app, {"/usr/bin/quillpost", "https://example.com/"}, "/");
  EXPECT_TRUE(window.visible);
  EXPECT_TRUE(window.scripts.empty());
  EXPECT_EQ(waiting_count(), 0u);
}

TEST_F(MailLinksTest, AnnouncesOnlyAtTheHostedOriginAndNotWhileQuitting) {
  // For the program's own scheme, the sign-in origin and the hosted host on another port, the
  // request is queued but no event is sent. Each address gets a fresh application with its own
  // states, so the queues do not add up.
  for (std::string_view address :
       {"quillpost://localhost/index.html", "https://accounts.quillpost.com/signin",
        "https://app.quillpost.com:8443/"}) {
    testing::FakeApplication fresh;
    fresh.register_managed_state(Quitting{});
    fresh.register_managed_state(Waiting{});
    fresh.register_managed_state(Origin{hosted});
    testing::FakeWindow& window = fresh.add_window("main", address);
    handle_second_launch(fresh, {"mailto:a@example.com"}, "/");
    EXPECT_TRUE(window.scripts.empty()) << address;
    EXPECT_EQ(fresh.managed_state<Waiting>().lock()->requests.size(), 1u);
  }

  testing::FakeWindow& window = app.add_window("main", "https://app.quillpost.com/");
  window.visible = false;
  // While the quit waits for the page, a new request is still queued, but the window stays hidden
  // and is not told.
  set_phase(QuitPhase::WaitingForPage);
  handle_second_launch(app, {"mailto:a@example.com"}, "/");
  EXPECT_EQ(waiting_count(), 1u);
  EXPECT_FALSE(window.visible);
  EXPECT_TRUE(window.scripts.empty());
}

TEST_F(MailLinksTest, AnnouncementFailuresAreLogged) {
  testing::FakeWindow& window = app.add_window("main", "https://app.quillpost.com/");
  // A failing script evaluation and a window without an address are each logged on a line of their
  // own, and neither stops the call.
  window.failing.insert("eval");
  announce_mail_requests(app);
  window.set_url(std::nullopt);
  announce_mail_requests(app);
  EXPECT_THAT(app.log_lines, ElementsAre("[quillpost] announce mail request: eval failed",
                                         "[quillpost] mail request window URL: the page has no "
                                         "address"));
}

// An empty queue gives "[]". Fields come in the order link, subject, body, files, with absent ones
// written as null; quotes, backslashes and newlines are escaped, non-ASCII text stays as UTF-8,
// and the largest 64-bit size is written in full. Taking empties the queue.
TEST_F(MailLinksTest, TakeMailRequestsWritesCompactJsonInFieldOrder) {
  EXPECT_EQ(take(), "[]");
  {
    // The lock is held only inside this block, so take() below runs with it released.
    auto queue = app.managed_state<Waiting>().lock();
    MailRequest plain;
    plain.link = "mailto:a@example.com?subject=\"hi\"\\";
    queue_mail_request(*queue, plain);
    MailRequest full;
    full.subject = "Re: ü";
    full.body = "line\nnext";
    full.files = {MailFile{"f1", "a.pdf", "application/pdf", 18446744073709551615ull},
                  MailFile{"f2", "b", "text/plain", 0}};
    queue_mail_request(*queue, full);
  }
  EXPECT_EQ(take(),
            "[{\"link\":\"mailto:a@example.com?subject=\\\"hi\\\"\\\\\",\"subject\":null,\"body\":"
            "null,\"files\":[]},{\"link\":null,\"subject\":\"Re: ü\",\"body\":\"line\\nnext\","
            "\"files\":[{\"id\":\"f1\",\"name\":\"a.pdf\",\"type\":\"application/pdf\",\"size\":"
            "18446744073709551615},{\"id\":\"f2\",\"name\":\"b\",\"type\":\"text/plain\",\"size\":"
            "0}]}]");
  EXPECT_EQ(take(), "[]");
}

// An unknown id answers an error naming the id in full, however long.
TEST_F(MailLinksTest, ReadMailFileWithoutSuchFile) {
  const platform::CommandAnswer answer = read_file("x");
  ASSERT_TRUE(std::holds_alternative<platform::Error>(answer));
  EXPECT_EQ(std::get<platform::Error>(answer).text, "no shared file x");
  const std::string long_id(100, 'z');
  EXPECT_EQ(std::get<platform::Error>(read_file(long_id)).text, "no shared file " + long_id);
}

TEST_F(MailLinksTest, ReadMailFileConsumesTheEntryAndDeletesAFolderNoOtherEntryNames) {
  // The folder name carries the process id so that concurrent runs do not share it.
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("quillpost-mail-" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "one");
  std::filesystem::create_directories(root / "two");
  std::ofstream(root / "one" / "a.txt") << "alpha";
  std::ofstream(root / "two" / "b.txt") << "beta";
  std::ofstream(root / "two" / "c.txt") << "gamma";
  {
    auto queue = app.managed_state<Waiting>().lock();
    queue->shared["a"] = SharedFile{root / "one" / "a.txt", root / "one"};
    queue->shared["b"] = SharedFile{root / "two" / "b.txt", root / "two"};
    // "c" names the same folder as "b", written with a trailing slash; the kept folder below shows
    // that both spellings count as one.
    queue->shared["c"] = SharedFile{root / "two" / "c.txt", root / "two/"};
  }
  // Reading returns the file's bytes, and since no other entry names folder "one", the folder goes
  // with it.
  const platform::CommandAnswer a = read_file("a");
  ASSERT_TRUE(std::holds_alternative<platform::Bytes>(a));
  EXPECT_EQ(std::get<platform::Bytes>(a), platform::Bytes({'a', 'l', 'p', 'h', 'a'}));
  EXPECT_FALSE(std::filesystem::exists(root / "one"));

  // Folder "two" stays because "c" still names it, and a second read of "b" fails: each entry is
  // consumed by its read.
  ASSERT_TRUE(std::holds_alternative<platform::Bytes>(read_file("b")));
  EXPECT_TRUE(std::filesystem::exists(root / "two" / "c.txt"));  // "c" still names the folder
  EXPECT_EQ(std::get<platform::Error>(read_file("b")).text, "no shared file b");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace quillpost
