#pragma once
// The download feature's managed states, registered empty at start-up.

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "locked.h"

namespace quillpost {

/// Where one download in progress is written, and where it goes when it succeeds.
struct DownloadTarget {
  std::filesystem::path path;
  std::optional<std::filesystem::path> move_to;
};

/// The downloads in progress, by the full text of their URL, in the order they were requested.
struct InFlight : Locked<std::map<std::string, std::vector<DownloadTarget>>> {};

/// The download choices; the save paths and the batch the pickers record join them.
struct DownloadChoices {
  /// True in the download mode "ask", false in the mode "downloads".
  bool ask = false;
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
