#pragma once
// The window-state component: remembered size, position, maximised, decorations and full
// screen of the windows a filter accepts, kept in ".window-state.json".

#include <gtk/gtk.h>

#include <filesystem>
#include <map>
#include <string>

#include "quillpost/platform/application.h"

namespace quillpost::platform::linux_desktop {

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
};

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

  std::filesystem::path file_;
  unsigned mask_;
  WindowStateFilter filter_;
  std::map<std::string, SavedWindowState> states_;
  bool dirty_ = false;
  guint pending_save_ = 0;
};

}  // namespace quillpost::platform::linux_desktop
