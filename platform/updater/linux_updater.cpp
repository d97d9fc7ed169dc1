/*
 * Implements the Linux self-updater: it asks the update endpoint for an offer, then downloads,
 * verifies and installs a signed package into the prefix of the running executable. LinuxUpdater
 * reads its settings from the application's context on each call. It runs each blocking step
 * through run_blocking_task on the application's runtime and gets the result back through a shared
 * pointer. Installation checks the prefix, the key and the signature's form before downloading
 * anything. It then streams the package into an unnamed file while hashing it, verifies that
 * digest against the signature, and only then hands the descriptor to install_package.
 */
#include "linux_updater.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "http_fetch.h"
#include "minisign.h"
#include "package_installer.h"
#include "server_text.h"
#include "update_offer.h"

namespace quillpost::platform::updater {

namespace {

// An offer answer is JSON and is capped at 65536 bytes; a larger body is refused through the
// request's max_body_bytes and reported with too_large_text.
constexpr std::size_t kMaxOfferBytes = 64 * 1024;

// The kernel's machine name as uname reports it. It is used both in the endpoint URL and as the
// architecture a package's manifest must declare. When uname fails it is "unknown", which a
// manifest then has to declare to match.
std::string machine_architecture() {
  utsname names{};
  if (uname(&names) != 0) return "unknown";
  return names.machine;
}

// The first endpoint and the public key of the "updater" settings. The key is empty when the
// setting is absent or not a string, and read_public_key_setting refuses an empty key.
struct Settings {
  std::string endpoint;
  std::string public_key;
};

// Only the first entry of "endpoints" is used. A missing updater object, a missing or empty array,
// or a first entry that is not a string is an error, not a default.
Result<Settings> read_settings(const AppContext& context) {
  const Json& all = context.config.component_settings;
  auto updater = all.find("updater");
  if (updater == all.end() || !updater->is_object()) return error("The updater is not configured");
  auto endpoints = updater->find("endpoints");
  if (endpoints == updater->end() || !endpoints->is_array() || endpoints->empty() ||
      !(*endpoints)[0].is_string()) {
    return error("The updater has no endpoint");
  }
  auto pubkey = updater->find("pubkey");
  Settings settings{
      (*endpoints)[0].get<std::string>(),
      pubkey != updater->end() && pubkey->is_string() ? pubkey->get<std::string>() : std::string()};
  return settings;
}

class LinuxUpdater final : public Updater {
 public:
  explicit LinuxUpdater(Application& app) : app_(app) {}

  // The settings are read again on each fetch, so a broken configuration shows up as this call's
  // error. The URL gets target "linux", this machine's architecture and the current version's
  // text. read_offer_answer then judges the status and body against the current version.
  Task<Result<std::optional<UpdateOffer>>> fetch_update_offer(
      std::chrono::seconds time_limit) override {
    auto settings = read_settings(app_.context());
    if (!settings) co_return Error{settings.error()};
    SemanticVersion current = app_.context().package.version;
    HttpRequest request{
        .url = fill_endpoint(settings->endpoint, "linux", machine_architecture(),
                             semantic_version_text(current)),
        .accept = "application/json",
        .time_limit = time_limit,
        .max_body_bytes = kMaxOfferBytes,
        .too_large_text = "The update server's answer is too large",
    };
    // GCC 12 destroys objects owned by a co_await expression twice, so the work refers to the
    // request held here, and its answer comes back behind a pointer.
    const auto work = [&request] {
      // The blocking HTTP call runs on the runtime's blocking pool. The request is captured by
      // reference, so it must stay in the coroutine frame until the awaited task completes.
      return std::make_shared<Result<HttpResponse>>(http_get(request));
    };
    std::shared_ptr<Result<HttpResponse>> answer = co_await run_blocking_task(app_.runtime(), work);
    Result<HttpResponse>& response = *answer;
    if (!response) co_return Error{response.error()};
    // The body is viewed, not copied. The view is valid only while `answer` holds the response,
    // which the frame keeps until co_return.
    std::string_view body(reinterpret_cast<const char*>(response->body.data()),
                          response->body.size());
    co_return read_offer_answer(response->status, body, current);
  }

  // The whole installation runs as one blocking task. `offer` is captured by reference, so the
  // caller's offer must outlive this task.
  Task<Status> download_and_install(const UpdateOffer& offer) override {
    const auto work = [this, &offer] { return std::make_shared<Status>(install(offer)); };
    std::shared_ptr<Status> status = co_await run_blocking_task(app_.runtime(), work);
    co_return *status;
  }

 private:
  // Cheap checks come first, so nothing is downloaded when the prefix, the settings, the key or
  // the signature's form already rules the update out. The signature's form and key id are checked
  // before the download, and the signature itself is checked against the digest after it.
  Status install(const UpdateOffer& offer) {
    const std::filesystem::path executable = app_.executable_path();
    auto prefix = install_prefix_of(executable);
    if (!prefix) return Error{prefix.error()};
    // A prefix left to the package manager is answered before anything is downloaded.
    if (auto writable = check_prefix_writable(*prefix); !writable) return writable;
    auto settings = read_settings(app_.context());
    if (!settings) return Error{settings.error()};
    // A build without a key, or with a damaged one, installs nothing.
    auto key = read_public_key_setting(settings->public_key);
    if (!key) return Error{key.error()};
    auto signature = decode_base64(offer.signature);
    if (!signature) return error("The update package's signature is not valid: not base64");
    std::string_view signature_file(reinterpret_cast<const char*>(signature->data()),
                                    signature->size());
    if (auto readable = check_minisign_signature(*key, signature_file); !readable) {
      return readable;
    }

    // The unnamed file is made in the prefix's bin folder, the folder check_prefix_writable just
    // found writable. download_package blocks until the whole body is stored.
    auto package = download_package(offer.package_url, *prefix / "bin");
    if (!package) return Error{package.error()};
    if (auto verified = verify_minisign_digest(*key, signature_file, package->digest());
        !verified) {
      return verified;
    }
    // Cancellation is checked once more, so run_exit_cleanup is called only when installation is
    // about to start.
    if (updates_cancelled()) return error(std::string(kCancelledText));
    app_.run_exit_cleanup();
    // The package must declare the offer's version, target "linux" and this machine's
    // architecture. It must also hold the running executable's file name under bin/.
    PackageIdentity expected{offer.version, "linux", machine_architecture(),
                             executable.filename().string()};
    return install_package(package->fd(), *prefix, expected);
  }

  Application& app_;
};

}  // namespace

// The source is left with -1, so only the new object closes the descriptor.
DownloadedPackage::DownloadedPackage(DownloadedPackage&& other) noexcept
    : fd_(other.fd_), digest_(other.digest_) {
  other.fd_ = -1;
}

DownloadedPackage::~DownloadedPackage() {
  if (fd_ >= 0) close(fd_);
}

// O_TMPFILE is tried first. When it is unsupported (EOPNOTSUPP or EISDIR), a mkostemp file is made
// and its name unlinked at once, which gives the same nameless file.
Result<DownloadedPackage> download_package(const std::string& url,
                                           const std::filesystem::path& folder) {
  // An unnamed file leaves nothing behind, also after a kill.
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
    std::string name = (folder / ".quillpost-download-XXXXXX").string();
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
  }
  if (fd < 0) {
    return error("The update package cannot be stored in " + folder.string() + ": " +
                 std::strerror(errno));
  }
  // `stored` owns the descriptor from here on, so every early return below closes it. On success,
  // release hands the descriptor to the returned package.
  DownloadedPackage stored(fd, {});
  PackageDigest digest;
  HttpRequest request{
      .url = url,
      .accept = "application/octet-stream",
      .time_limit = std::nullopt,
      .max_body_bytes = kMaxPackageBytes,
      .too_large_text = "The update package is larger than 512 MiB",
  };
  // Each piece is hashed before it is written, so the digest covers exactly the bytes in the file.
  // Partial writes loop, EINTR retries, and any other write error returns an error status to
  // http_get.
  BodySink store = [&digest, fd, &folder](std::span<const std::uint8_t> piece) -> Status {
    digest.add(piece);
    while (!piece.empty()) {
      ssize_t written = write(fd, piece.data(), piece.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) {
        return error("The update package cannot be stored in " + folder.string() + ": " +
                     std::strerror(errno));
      }
      piece = piece.subspan(static_cast<std::size_t>(written));
    }
    return {};
  };
  auto response = http_get(request, store);
  if (!response) return Error{response.error()};
  // Part of the body may already be written when a status outside 2xx arrives. In that case
  // `stored` closes the file and the error is returned.
  if (response->status < 200 || response->status > 299) {
    return error("`Download request failed with status: " + response->status_text + "`");
  }
  // finish is called once, after the whole body has been added.
  return DownloadedPackage(std::move(stored).release(), digest.finish());
}

std::unique_ptr<Updater> make_updater(Application& app) {
  return std::make_unique<LinuxUpdater>(app);
}

}  // namespace quillpost::platform::updater
