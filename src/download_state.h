#pragma once
// The download feature's managed states, registered empty at start-up.

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "locked.h"
#include "quillpost/platform/url.h"

namespace quillpost {

/// Where one download in progress is written, and where it goes when it succeeds.
struct DownloadTarget {
  std::filesystem::path path;
  std::optional<std::filesystem::path> move_to;
};

/// The downloads in progress, by the full text of their URL, in the order they were requested.
struct InFlight : Locked<std::map<std::string, std::vector<DownloadTarget>>> {};

/// A save path the user picked for a URL; expired once `expires` is not later than now.
struct ChosenPath {
  std::filesystem::path path;
  std::chrono::steady_clock::time_point expires;
};

/// One attachment of a batch: a hosted-origin URL and the safe file name it is saved under.
struct BatchEntry {
  platform::Url url;
  std::string file_name;
};

/// A folder picked for a set of attachments, in the order the page listed them.
struct PendingBatch {
  std::filesystem::path folder;
  std::vector<BatchEntry> files;
  std::chrono::steady_clock::time_point expires;
};

/// The download mode, the picked save paths and the one pending batch.
struct DownloadChoices {
  /// True in the download mode "ask", false in the mode "downloads".
  bool ask = false;
  /// Picked save paths by the full text of their URL, oldest first; no queue is empty.
  std::map<std::string, std::deque<ChosenPath>> chosen;
  std::optional<PendingBatch> batch;
};
struct Choices : Locked<DownloadChoices> {};

/// Set while a save or folder picker is open, so only one opens at a time.
struct PickerBusy {
  PickerBusy() = default;
  /// Moves the flag's value; used while the state is registered.
  PickerBusy(PickerBusy&& other) noexcept : busy(other.busy.load()) {}
  std::atomic<bool> busy{false};
};

}  // namespace quillpost
