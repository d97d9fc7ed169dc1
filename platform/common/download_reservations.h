#pragma once
// The files that downloads in progress hold under their final names, recorded so that a start
// after a kill recognises and removes them.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace quillpost::platform {

/// While a download runs, the webview keeps an empty file under its final name and writes
/// beside it (download_partial_path). A kill of the program and its web processes leaves both.
/// Each such reservation is recorded in `folder` (one small file per download, holding the
/// reserved file's device, inode and path) from its creation to the download's end. The handle
/// that made a record holds an exclusive lock on it until then, so that a program of another
/// login session sharing the folder tells the records of live downloads from those that killed
/// ones left. Not thread-safe.
class DownloadReservations {
 public:
  explicit DownloadReservations(std::filesystem::path folder);
  /// Lets go of the records still held; they stay for the next start to clear.
  ~DownloadReservations();
  DownloadReservations(const DownloadReservations&) = delete;
  DownloadReservations& operator=(const DownloadReservations&) = delete;

  /// Records the file just made at `path` and holds the record; the record's name, or none
  /// when the file or the record cannot be made.
  std::optional<std::string> record(const std::filesystem::path& path);
  /// Drops a record: its download has ended.
  void forget(const std::string& record);
  /// Removes what killed downloads left: each record no handle holds, and the recorded file
  /// with its partial file when it is still the empty file recorded (same device and inode).
  /// Records that a running program holds stay. At the start, before this program records.
  void remove_leftovers();

 private:
  std::filesystem::path folder_;
  std::map<std::string, int> held_;  // record name -> its locked descriptor
};

}  // namespace quillpost::platform
