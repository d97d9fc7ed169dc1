// The updater's HTTP requests against a loopback server that answers what each test scripts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_application.h"
#include "http_fetch.h"
#include "linux_updater.h"
#include "minisign.h"
#include "update_cancel.h"

namespace quillpost::platform::updater {
namespace {

// Answers each connection with what `respond` writes for the request's path, then closes it.
class ScriptedServer {
 public:
  using Responder = std::function<void(int socket, const std::string& path)>;

  // Binds to port zero on loopback so the kernel picks a free port, reads that port back with
  // getsockname, then starts the thread that serves one connection at a time.
  explicit ScriptedServer(Responder respond) : respond_(std::move(respond)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 8);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // stopping_ is set first so the serve loop and any responder polling stopping() end; shutting
  // down the listener wakes a blocked accept, which then fails and lets the thread be joined.
  ~ScriptedServer() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Returns a copy under the lock, because the serving thread appends while the test reads.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool stopping() const { return stopping_; }

 private:
  // Reads until the blank line that ends the headers, or until the peer closes or fails, records
  // the raw request, hands the path to the responder and closes the connection; a request body is
  // not read past what arrived with the headers.
  void serve() {
    while (!stopping_) {
      int client = accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t count = recv(client, buffer, sizeof buffer, 0);
        if (count <= 0) break;
        request.append(buffer, static_cast<std::size_t>(count));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      // The path is the text between the first and second spaces of the request line, so GET
      // /p.tar HTTP/1.1 gives /p.tar.
      auto start = request.find(' ') + 1;
      // The responder runs on the server thread, so a responder that waits holds up every later
      // connection until it returns.
      respond_(client, request.substr(start, request.find(' ', start) - start));
      close(client);
    }
  }

  Responder respond_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// Loops because send may take only part of the text; MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE, which would end the test process, and on an error the rest is dropped.
void send_text(int socket, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    ssize_t count = send(socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) return;
    sent += static_cast<std::size_t>(count);
  }
}

// A responder that sends the same full response whatever the path.
ScriptedServer::Responder canned(std::string response) {
  return [response](int socket, const std::string&) { send_text(socket, response); };
}

// Every download in these tests goes to the test temporary folder.
Result<DownloadedPackage> download(const std::string& url) {
  return download_package(url, ::testing::TempDir());
}

// pread from an explicit offset reads the whole package without using or moving the descriptor's
// own position, stopping at end of file or on an error.
std::string contents_of(const DownloadedPackage& package) {
  std::string contents;
  char buffer[65536];
  off_t offset = 0;
  for (ssize_t count; (count = pread(package.fd(), buffer, sizeof buffer, offset)) > 0;) {
    contents.append(buffer, static_cast<std::size_t>(count));
    offset += count;
  }
  return contents;
}

TEST(HttpFetchTest, APackageIsStoredInAnUnnamedFileAndHashedAsItArrives) {
  // Three MiB of varied bytes, enough to need many reads; with no Content-Length, the client must
  // read until the server closes.
  std::string body(3 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7919 >> 3);
  ScriptedServer server(canned("HTTP/1.1 200 OK\r\n\r\n" + body));  // no length announced
  auto package = download(server.url("/p.tar"));
  ASSERT_TRUE(package.ok()) << package.error();
  EXPECT_EQ(contents_of(*package), body);
  PackageDigest digest;
  digest.add(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  // The digest kept while the bytes arrived must equal one computed over the whole body at once.
  EXPECT_EQ(package->digest(), digest.finish());
  // No entry with the download's name prefix remains in the folder, so the package's file has no
  // name there.
  for (const auto& entry : std::filesystem::directory_iterator(::testing::TempDir())) {
    EXPECT_EQ(entry.path().filename().string().find("quillpost-download"), std::string::npos);
  }
}

// A quit ends a download that would otherwise run for days. The cancellation lasts for the
// rest of the process, so it runs in a child process of its own.
TEST(HttpFetchDeathTest, CancellingEndsAStalledDownload) {
  // The threadsafe style re-runs the test binary for the child instead of forking a process that
  // already has threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child prints the download's result and exits 0 only if the download failed; the death test
  // then matches the printed text against the quitting message.
  EXPECT_EXIT(
      {
        ScriptedServer* self = nullptr;
        ScriptedServer server([&self](int socket, const std::string&) {
          // Announces a million bytes but sends one, then holds the connection open until the
          // server stops, so only cancellation can end the download.
          send_text(socket, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nx");
          // self is set before the download starts, and no request arrives before then, so this
          // loop sees it set.
          while (self && !self->stopping()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        });
        self = &server;
        std::thread quit([&server] {
          // Cancels only once the request has arrived, so the cancellation hits a download in
          // progress rather than one not yet started.
          while (server.requests().empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
          cancel_updates();
        });
        auto package = download(server.url("/slow.tar"));
        quit.join();
        std::fprintf(stderr, "%s\n", package.ok() ? "downloaded" : package.error().c_str());
        std::fflush(stderr);
        std::_Exit(package.ok() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "cancelled because Quillpost is quitting");
}

// Any status outside the 2xx range fails, with the code and the reason phrase as sent, inside
// backticks.
TEST(HttpFetchTest, ADownloadStatusOutsideTwoHundredsIsTheExactText) {
  ScriptedServer server(canned("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope"));
  auto package = download(server.url("/p.tar"));
  ASSERT_FALSE(package.ok());
  EXPECT_EQ(package.error(), "`Download request failed with status: 404 Not Found`");
  ASSERT_EQ(server.requests().size(), 1u);
  // The request must ask for application/octet-stream, a header line between two CRLFs.
  EXPECT_NE(server.requests()[0].find("\r\nAccept: application/octet-stream\r\n"),
            std::string::npos)
      << server.requests()[0];
}

TEST(HttpFetchTest, AReasonPhraseKeepsPrintableCharactersOnly) {
  // The control byte and the 0xff byte are dropped from the reason phrase; letters and spaces are
  // kept.
  ScriptedServer server(canned("HTTP/1.1 503 Away\x01\xff Now\r\nContent-Length: 0\r\n\r\n"));
  auto package = download(server.url("/p.tar"));
  ASSERT_FALSE(package.ok());
  EXPECT_EQ(package.error(), "`Download request failed with status: 503 Away Now`");
}

// A relative Location is resolved against the same server and followed; a file URL is refused, so
// that download fails.
TEST(HttpFetchTest, RedirectsAreFollowedToHttpOnly) {
  ScriptedServer server([](int socket, const std::string& path) {
    if (path == "/to-file") {
      send_text(socket, "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\n\r\n");
    } else if (path == "/to-here") {
      send_text(socket, "HTTP/1.1 302 Found\r\nLocation: /package\r\nContent-Length: 0\r\n\r\n");
    } else {
      send_text(socket, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nbytes");
    }
  });
  auto followed = download(server.url("/to-here"));
  ASSERT_TRUE(followed.ok()) << followed.error();
  EXPECT_EQ(contents_of(*followed), "bytes");
  EXPECT_FALSE(download(server.url("/to-file")).ok());
}

TEST(HttpFetchTest, BodiesOverTheLimitAreRefused) {
  ScriptedServer server([](int socket, const std::string& path) {
    if (path == "/announced") {
      // 900000000 bytes exceeds the 512 MiB package limit, so the announced length alone ends the
      // download.
      send_text(socket, "HTTP/1.1 200 OK\r\nContent-Length: 900000000\r\n\r\n");
    } else {  // no length: the body runs until the connection closes
      send_text(socket, "HTTP/1.1 200 OK\r\n\r\n" + std::string(5000, 'x'));
    }
  });
  auto announced = download(server.url("/announced"));
  ASSERT_FALSE(announced.ok());
  EXPECT_EQ(announced.error(), "The update package is larger than 512 MiB");
  // A request with its own limit of 1000 bytes; the 5000-byte body with no announced length passes
  // it partway through, and the caller's too_large_text becomes the error.
  HttpRequest request{.url = server.url("/streamed"),
                      .accept = "application/json",
                      .time_limit = std::chrono::seconds(10),
                      .max_body_bytes = 1000,
                      .too_large_text = "too large"};
  auto streamed = http_get(request);
  ASSERT_FALSE(streamed.ok());
  EXPECT_EQ(streamed.error(), "too large");
}

TEST(HttpFetchTest, TheTimeLimitEndsASilentServer) {
  ScriptedServer* self = nullptr;
  // This responder never answers and holds the connection until the server stops, so only the time
  // limit can end the request.
  ScriptedServer server([&self](int, const std::string&) {
    while (self && !self->stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  self = &server;
  HttpRequest request{.url = server.url("/api"),
                      .accept = "application/json",
                      .time_limit = std::chrono::seconds(1),
                      .max_body_bytes = 1000,
                      .too_large_text = "too large"};
  auto started = std::chrono::steady_clock::now();
  auto answer = http_get(request);
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error().find("timed out after 1 seconds"), std::string::npos) << answer.error();
  // Five seconds allows for a slow machine while still proving that the one-second limit ended the
  // call.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// A server that trickles a byte now and then, just above what a "no data at all" guard
// would catch, is given up once the average stays below the stall guard's rate.
TEST(HttpFetchTest, ADownloadThatTricklesIsGivenUp) {
  ScriptedServer* self = nullptr;
  ScriptedServer server([&self](int socket, const std::string&) {
    send_text(socket, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
    while (self && !self->stopping()) {
      send_text(socket, "x");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  self = &server;
  // One byte every 100 ms is about 10 bytes a second, below the 100 bytes a second set here, so
  // after the 2-second window the guard ends the download; time_limit is left unset so that
  // nothing else can.
  HttpRequest request{.url = server.url("/package.tar"),
                      .accept = "application/octet-stream",
                      .time_limit = std::nullopt,
                      .max_body_bytes = 1000000,
                      .too_large_text = "too large",
                      .stall_bytes_per_second = 100,
                      .stall_time = std::chrono::seconds(2)};
  auto started = std::chrono::steady_clock::now();
  // Each body chunk goes to the callback, and an ok Status for every chunk keeps the download
  // going.
  auto answer = http_get(request, [](std::span<const std::uint8_t>) { return Status(); });
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "The download from \"" + server.url("/package.tar") +
                                "\" stalled: less than 100 bytes a second arrived over 2 seconds");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// Whether this process may make a mount namespace of its own, tried in a child.
bool mount_namespaces_work() {
  // The forked child tries to unshare the mount namespace and reports through its exit code, so
  // the parent's own namespace is never changed; without that right the test below skips.
  pid_t child = fork();
  if (child == 0) _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A prefix on a read-only file system is answered before the package is asked for: the
// download would only end in the same answer, later.
TEST(HttpFetchDeathTest, AReadOnlyPrefixIsLeftToThePackageManagerBeforeDownloading) {
  if (!mount_namespaces_work()) GTEST_SKIP() << "no mount namespace for a read-only prefix";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child makes its mount table private and recursively private, so the bind mounts don't
  // reach the host, then remounts prefix/bin read-only onto itself; it exits 0 only when
  // installing failed and the server got no request at all.
  EXPECT_EXIT(
      {
        ScriptedServer server(canned("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndata"));
        std::string folder = (std::filesystem::path(::testing::TempDir()) / "ro.XXXXXX").string();
        if (!mkdtemp(folder.data())) std::_Exit(2);
        const std::filesystem::path bin = std::filesystem::path(folder) / "prefix/bin";
        std::filesystem::create_directories(bin);
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(bin.c_str(), bin.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, bin.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
          // Exit code 2 marks a setup failure, kept apart from the 0 and 1 outcomes below.
          std::_Exit(2);
        }
        quillpost::testing::FakeApplication app;
        app.executable = bin / "quillpost";
        UpdateOffer offer;
        offer.version = "0.9.0";
        offer.package_url = server.url("/package.tar");
        auto updater = make_updater(app);
        Status installed = error("not run");
        auto run = [](Updater& component, const UpdateOffer& accepted, Status& out) -> Task<void> {
          // Stores the updater's Status into installed, through the reference, once the awaited
          // call completes.
          out = co_await component.download_and_install(accepted);
        };
        app.fake_runtime.start_background_task(run(*updater, offer, installed));
        app.run_pending();
        std::fprintf(stderr, "%s\n", installed.ok() ? "installed" : installed.error().c_str());
        std::fflush(stderr);
        std::_Exit(!installed.ok() && server.requests().empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "ro\\.[A-Za-z0-9]+/prefix, which this account cannot change\\. Update it through the "
      "system's package manager\\.");
}

}  // namespace
}  // namespace quillpost::platform::updater
