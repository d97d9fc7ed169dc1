#pragma once
// The self-update component over libcurl, libsodium and libarchive.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "quillpost/platform/application.h"
#include "quillpost/platform/updater.h"

namespace quillpost::platform::updater {

/// The largest package the updater downloads.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t(512) << 20;

/// A downloaded package: an unnamed file, removed when it is closed, and the BLAKE2b-512 digest
/// of its bytes, computed as they arrived.
class DownloadedPackage {
 public:
  DownloadedPackage(int fd, const std::array<std::uint8_t, 64>& digest)
      : fd_(fd), digest_(digest) {}
  DownloadedPackage(DownloadedPackage&& other) noexcept;
  DownloadedPackage& operator=(DownloadedPackage&&) = delete;
  ~DownloadedPackage();

  int fd() const { return fd_; }
  /// Gives the file up to the caller, who closes it.
  int release() && {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  const std::array<std::uint8_t, 64>& digest() const { return digest_; }

 private:
  int fd_;
  std::array<std::uint8_t, 64> digest_;
};

/// Downloads a package (Accept "application/octet-stream", no time limit, at most 512 MiB) into
/// an unnamed file in `folder`, so that memory does not grow with its size. A status outside
/// 200 to 299 fails with "`Download request failed with status: {status}`", the status being its
/// number and reason phrase. Gives up once cancel_updates is called. Blocks; call it on the
/// blocking pool.
Result<DownloadedPackage> download_package(const std::string& url,
                                           const std::filesystem::path& folder);

/// The updater of `app`: it reads the "updater" settings and the package version of the
/// application's context, asks the endpoint for target "linux" and this machine's architecture,
/// and installs into the prefix of the running executable.
std::unique_ptr<Updater> make_updater(Application& app);

}  // namespace quillpost::platform::updater
