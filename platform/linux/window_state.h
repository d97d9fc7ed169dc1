#pragma once
// The window-state component over GTK: restores and observes the windows its record tracks
// and writes ".window-state.json" shortly after a change.

#include <gtk/gtk.h>

#include <filesystem>
#include <string>

#include "quillpost/platform/application.h"
#include "window_state_file.h"

namespace quillpost::platform::linux_desktop {

/// Event-loop thread only.
class WindowStateStore {
 public:
  /// Reads the file now; a missing, unreadable or damaged file is ignored. `mask` selects the
  /// tracked properties (visibility is never tracked).
  WindowStateStore(std::filesystem::path file, unsigned mask, WindowStateFilter filter);
  ~WindowStateStore();
  WindowStateStore(const WindowStateStore&) = delete;
  WindowStateStore& operator=(const WindowStateStore&) = delete;

  /// True when windows with this label are tracked.
  bool tracks(const std::string& label) const;
  /// Applies the remembered state to a window not yet shown.
  void restore(const std::string& label, GtkWindow* window) const;
  /// Records the window's current state and schedules a save shortly after.
  void record(const std::string& label, GtkWindow* window);
  /// Writes the file now when something changed since the last write.
  void save();

 private:
  static gboolean save_later(gpointer data);

  WindowStateBook book_;
  guint pending_save_ = 0;
};

}  // namespace quillpost::platform::linux_desktop
