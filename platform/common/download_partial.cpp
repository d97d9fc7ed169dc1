#include "download_partial.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "quillpost/platform/files.h"
#include "quillpost/platform/window.h"

namespace quillpost::platform {

namespace fs = std::filesystem;

namespace {

fs::path staging_candidate(const fs::path& folder, std::mt19937_64& random) {
  constexpr const char* kDigits = "0123456789abcdef";
  std::string name = ".quillpost-download-";
  std::uint64_t bits = random();
  for (int i = 0; i < 16; ++i, bits >>= 4) name += kDigits[bits & 0xF];
  return folder / name;
}

Error move_failure(const fs::path& staged, const fs::path& destination, int code) {
  return error("move " + staged.string() + " to " + destination.string() + ": " +
               std::strerror(code));
}

}  // namespace

std::size_t longest_file_name(const fs::path& folder) {
  const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

fs::path download_partial_path(const fs::path& destination) {
  // WebKitGTK writes beside the destination under this suffix and renames at the end.
  fs::path partial = destination;
  partial += ".wkdownload";
  return partial;
}

std::optional<fs::path> staging_path_for(const fs::path& destination) {
  const fs::path folder = destination.parent_path();
  if (download_partial_path(destination).filename().native().size() <= longest_file_name(folder)) {
    return std::nullopt;
  }
  std::mt19937_64 random{std::random_device{}()};
  fs::path candidate = staging_candidate(folder, random);
  // A taken name is all but impossible; another one is drawn until both paths are free.
  while (entry_exists(candidate) || entry_exists(download_partial_path(candidate))) {
    candidate = staging_candidate(folder, random);
  }
  return candidate;
}

Status move_staged_download(const fs::path& staged, const fs::path& destination) {
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
    return {};
  }
  if (errno != EINVAL) return move_failure(staged, destination, errno);
  // A file system without the flag: a new link fails just as well on an existing entry.
  if (::link(staged.c_str(), destination.c_str()) != 0) {
    return move_failure(staged, destination, errno);
  }
  (void)::unlink(staged.c_str());
  return {};
}

}  // namespace quillpost::platform
