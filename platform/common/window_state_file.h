#pragma once
// The window-state component's record of remembered windows and its ".window-state.json"
// file, apart from the toolkit that observes and restores the windows.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "quillpost/platform/application.h"
#include "quillpost/platform/result.h"

namespace quillpost::platform {

/// What is remembered of one window.
struct SavedWindowState {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool has_position = false;
  bool maximized = false;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const SavedWindowState&) const = default;
};

/// Remembered windows by label.
using SavedWindowStates = std::map<std::string, SavedWindowState>;

/// A window as the toolkit reports it at one moment.
struct ObservedWindow {
  int width = 0;  // current size; 0 when not known
  int height = 0;
  int x = 0;  // current position, read only while the window is visible
  int y = 0;
  bool visible = false;
  bool maximized = false;
  bool decorated = true;
  bool fullscreen = false;
  int default_width = 0;  // the size the window opens at
  int default_height = 0;
};

/// The properties of `mask` the component can track: size, position, maximised, decorations
/// and full screen. Visibility is never tracked.
unsigned trackable_window_properties(unsigned mask);

/// Reads the file's text: an object of entries by label, each with "width" and "height" (both
/// above 0), "maximized", "decorated" and "fullscreen", and optionally "x" and "y" together.
/// Text that is no JSON object gives nothing; an entry with a missing, mistyped or out-of-range
/// field is dropped alone.
SavedWindowStates parse_window_state_file(std::string_view text);
/// The file's text for `states`, in the form parse_window_state_file reads.
std::string write_window_state_file(const SavedWindowStates& states);

/// The state to remember after observing a window whose last remembered state was `previous`.
/// A maximised or full-screen window keeps its last normal size and position, so that
/// un-maximising after a restart lands where the user left it; a hidden window keeps its last
/// position and its maximised and full-screen states (window managers clear those when a
/// window is hidden); a window with no size yet takes its default size (at least 1 x 1).
SavedWindowState observed_window_state(const SavedWindowState& previous, const ObservedWindow& now);

/// The remembered states of the windows a filter accepts, and whether they changed since they
/// were last written to their file. Not thread-safe.
class WindowStateBook {
 public:
  /// Reads `file` now; a missing, unreadable or damaged file gives an empty book. `mask`
  /// selects the tracked properties (see trackable_window_properties); no filter tracks every
  /// window.
  WindowStateBook(std::filesystem::path file, unsigned mask, WindowStateFilter filter);

  /// The tracked properties.
  unsigned mask() const { return mask_; }
  /// True when windows with this label are tracked: some property is, and the filter accepts
  /// the label.
  bool tracks(std::string_view label) const;
  /// The remembered state of a tracked window; none for an untracked or unknown label.
  const SavedWindowState* find(std::string_view label) const;
  /// Remembers what was observed of a tracked window; true when that changed its state.
  bool record(const std::string& label, const ObservedWindow& now);
  /// True when a change has not been written yet.
  bool unsaved() const { return unsaved_; }
  /// Writes the file, creating its folder, when a change has not been written yet. On a
  /// failure the change stays unsaved.
  Status save();

 private:
  std::filesystem::path file_;
  unsigned mask_;
  WindowStateFilter filter_;
  SavedWindowStates states_;
  bool unsaved_ = false;
};

}  // namespace quillpost::platform
