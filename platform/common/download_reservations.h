#pragma once
// The files that downloads in progress hold under their final names, recorded so that a start
// after a kill recognises and removes them.

#include <filesystem>
#include <optional>
#include <string>

namespace quillpost::platform {

/// While a download runs, the webview keeps an empty file under its final name and writes
/// beside it (download_partial_path). A kill of the program and its web processes leaves both.
/// Each such reservation is recorded in `folder` (one small file per download, named after the
/// reserved file's device and inode) from its creation to the download's end. Not thread-safe.
class DownloadReservations {
 public:
  explicit DownloadReservations(std::filesystem::path folder);

  /// Records the file just made at `path`; the record's name, or none when the file or the
  /// record cannot be made.
  std::optional<std::string> record(const std::filesystem::path& path);
  /// Drops a record: its download has ended.
  void forget(const std::string& record);
  /// Removes what killed downloads left: each recorded file that is still the empty file
  /// recorded (same device and inode), with its partial file; then every record. Only where no
  /// download of this program runs: at the start.
  void remove_leftovers();

 private:
  std::filesystem::path folder_;
};

}  // namespace quillpost::platform
