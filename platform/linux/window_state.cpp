#include "window_state.h"

#include <cstdio>

#include "quillpost/platform/files.h"
#include "quillpost/platform/json.h"

namespace quillpost::platform::linux_desktop {

namespace {

constexpr unsigned kTrackable = kWindowStateSize | kWindowStatePosition | kWindowStateMaximized |
                                kWindowStateDecorations | kWindowStateFullscreen;
constexpr guint kSaveDelayMs = 500;

bool read_state(const Json& entry, SavedWindowState& state) {
  if (!entry.is_object()) return false;
  auto int_field = [&](const char* key, int& out) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_number_integer()) return false;
    out = it->get<int>();
    return true;
  };
  auto bool_field = [&](const char* key, bool& out) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  if (!int_field("width", state.width) || !int_field("height", state.height) ||
      !bool_field("maximized", state.maximized) || !bool_field("decorated", state.decorated) ||
      !bool_field("fullscreen", state.fullscreen)) {
    return false;
  }
  state.has_position = int_field("x", state.x) && int_field("y", state.y);
  return state.width > 0 && state.height > 0;
}

Json write_state(const SavedWindowState& state) {
  Json entry = {{"width", state.width},
                {"height", state.height},
                {"maximized", state.maximized},
                {"decorated", state.decorated},
                {"fullscreen", state.fullscreen}};
  if (state.has_position) {
    entry["x"] = state.x;
    entry["y"] = state.y;
  }
  return entry;
}

}  // namespace

WindowStateStore::WindowStateStore(std::filesystem::path file, unsigned mask,
                                   WindowStateFilter filter)
    : file_(std::move(file)), mask_(mask & kTrackable), filter_(std::move(filter)) {
  auto text = read_whole_file(file_);
  if (!text) return;
  Json document = Json::parse(*text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return;
  for (const auto& [label, entry] : document.items()) {
    SavedWindowState state;
    if (read_state(entry, state)) states_[label] = state;
  }
}

WindowStateStore::~WindowStateStore() {
  if (pending_save_) g_source_remove(pending_save_);
}

bool WindowStateStore::tracks(const std::string& label) const {
  return mask_ != 0 && (!filter_ || filter_(label));
}

void WindowStateStore::restore(const std::string& label, GtkWindow* window) const {
  if (!tracks(label)) return;
  auto it = states_.find(label);
  if (it == states_.end()) return;
  const SavedWindowState& state = it->second;
  if (mask_ & kWindowStateSize) gtk_window_set_default_size(window, state.width, state.height);
  if ((mask_ & kWindowStatePosition) && state.has_position) {
    gtk_window_move(window, state.x, state.y);
  }
  if ((mask_ & kWindowStateMaximized) && state.maximized) gtk_window_maximize(window);
  if (mask_ & kWindowStateDecorations) gtk_window_set_decorated(window, state.decorated);
  if ((mask_ & kWindowStateFullscreen) && state.fullscreen) gtk_window_fullscreen(window);
}

void WindowStateStore::record(const std::string& label, GtkWindow* window) {
  if (!tracks(label)) return;
  SavedWindowState& state = states_[label];
  SavedWindowState before = state;
  state.maximized = gtk_window_is_maximized(window);
  state.decorated = gtk_window_get_decorated(window);
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  state.fullscreen = surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  // The size and place of a maximised or full-screen window are not its own: keep the last
  // normal ones so that un-maximising after a restart lands where the user left it.
  if (!state.maximized && !state.fullscreen) {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    if (width > 0 && height > 0) {
      state.width = width;
      state.height = height;
    }
    if (gtk_widget_get_visible(GTK_WIDGET(window))) {
      gtk_window_get_position(window, &state.x, &state.y);
      state.has_position = true;
    }
  }
  if (state.width <= 0 || state.height <= 0) {
    int width = 0, height = 0;
    gtk_window_get_default_size(window, &width, &height);
    state.width = width > 0 ? width : 1;
    state.height = height > 0 ? height : 1;
  }
  bool changed = before.width != state.width || before.height != state.height ||
                 before.x != state.x || before.y != state.y ||
                 before.has_position != state.has_position || before.maximized != state.maximized ||
                 before.decorated != state.decorated || before.fullscreen != state.fullscreen;
  if (!changed) return;
  dirty_ = true;
  if (!pending_save_) pending_save_ = g_timeout_add(kSaveDelayMs, save_later, this);
}

gboolean WindowStateStore::save_later(gpointer data) {
  auto* self = static_cast<WindowStateStore*>(data);
  self->pending_save_ = 0;
  self->save();
  return G_SOURCE_REMOVE;
}

void WindowStateStore::save() {
  if (pending_save_) {
    g_source_remove(pending_save_);
    pending_save_ = 0;
  }
  if (!dirty_) return;
  Json document = Json::object();
  for (const auto& [label, state] : states_) document[label] = write_state(state);
  auto folder = create_folder_tree(file_.parent_path());
  auto written = folder ? write_whole_file(file_, document.dump(2)) : folder;
  if (!written) {
    std::fprintf(stderr, "[quillpost] saving the window state: %s\n", written.error().c_str());
    return;
  }
  dirty_ = false;
}

}  // namespace quillpost::platform::linux_desktop
