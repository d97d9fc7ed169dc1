/*
 * Keeps remembered window sizes, positions and modes in a JSON object keyed by window label.
 * parse_window_state_file and write_window_state_file convert between that text and the map, and
 * observed_window_state merges one observation into a label's previous state. WindowStateBook
 * loads the file when it is constructed. Each record call updates one label and marks the book
 * unsaved only on a real change, and save writes the whole map back.
 */
#include "window_state_file.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "quillpost/platform/files.h"
#include "quillpost/platform/json.h"

namespace quillpost::platform {

namespace {

// Visibility is left out, so masking removes it.
constexpr unsigned kTrackable = kWindowStateSize | kWindowStatePosition | kWindowStateMaximized |
                                kWindowStateDecorations | kWindowStateFullscreen;

// A whole number that fits an int; larger ones would wrap into a wrong size or place.
bool read_int(const Json& entry, const char* key, int& out) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_number_integer()) return false;
  // Unsigned values are checked first, since one above the int64 range could not be read as
  // signed.
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return false;
    out = static_cast<int>(value);
    return true;
  }
  auto value = it->get<std::int64_t>();
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    return false;
  }
  out = static_cast<int>(value);
  return true;
}

bool read_bool(const Json& entry, const char* key, bool& out) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

bool read_state(const Json& entry, SavedWindowState& state) {
  if (!entry.is_object()) return false;
  if (!read_int(entry, "width", state.width) || !read_int(entry, "height", state.height) ||
      !read_bool(entry, "maximized", state.maximized) ||
      !read_bool(entry, "decorated", state.decorated) ||
      !read_bool(entry, "fullscreen", state.fullscreen)) {
    return false;
  }
  // A lone "x" may already be stored in state.x, but without has_position it is neither used nor
  // written.
  state.has_position = read_int(entry, "x", state.x) && read_int(entry, "y", state.y);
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

unsigned trackable_window_properties(unsigned mask) {
  return mask & kTrackable;
}

SavedWindowStates parse_window_state_file(std::string_view text) {
  SavedWindowStates states;
  // Parses without exceptions; text that is not JSON becomes a discarded value.
  Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return states;
  for (const auto& [label, entry] : document.items()) {
    SavedWindowState state;
    if (read_state(entry, state)) states[label] = state;
  }
  return states;
}

std::string write_window_state_file(const SavedWindowStates& states) {
  Json document = Json::object();
  for (const auto& [label, state] : states) document[label] = write_state(state);
  // Indented by two spaces per level.
  return document.dump(2);
}

SavedWindowState observed_window_state(const SavedWindowState& previous,
                                       const ObservedWindow& now) {
  SavedWindowState state = previous;
  state.decorated = now.decorated;
  // Window managers drop the maximised and full-screen states of a window that is hidden (to
  // the tray, or for the quit handshake); they are still the user's choice for the next show.
  if (now.visible) {
    state.maximized = now.maximized;
    state.fullscreen = now.fullscreen;
  }
  // While maximised or full screen, the earlier normal geometry is kept; for example, a window
  // maximised to 1920 x 1080 still remembers 800 x 600.
  if (!state.maximized && !state.fullscreen) {
    if (now.width > 0 && now.height > 0) {
      state.width = now.width;
      state.height = now.height;
    }
    if (now.visible) {
      state.x = now.x;
      state.y = now.y;
      state.has_position = true;
    }
  }
  // A new entry starts at 0 x 0; with no observed size and a default of 0, it becomes 1 x 1.
  if (state.width <= 0 || state.height <= 0) {
    state.width = now.default_width > 0 ? now.default_width : 1;
    state.height = now.default_height > 0 ? now.default_height : 1;
  }
  return state;
}

WindowStateBook::WindowStateBook(std::filesystem::path file, unsigned mask,
                                 WindowStateFilter filter)
    : file_(std::move(file)), mask_(trackable_window_properties(mask)), filter_(std::move(filter)) {
  remove_leftover_temporaries(file_);
  if (auto text = read_whole_file(file_)) states_ = parse_window_state_file(*text);
}

bool WindowStateBook::tracks(std::string_view label) const {
  // A mask of 0 tracks nothing; an empty filter accepts every label.
  return mask_ != 0 && (!filter_ || filter_(label));
}

const SavedWindowState* WindowStateBook::find(std::string_view label) const {
  if (!tracks(label)) return nullptr;
  auto it = states_.find(std::string(label));
  return it == states_.end() ? nullptr : &it->second;
}

bool WindowStateBook::record(const std::string& label, const ObservedWindow& now) {
  if (!tracks(label)) return false;
  // Inserts a default 0 x 0 entry for a new label; the fallback in observed_window_state makes its
  // size at least 1 x 1, so a label's first record always counts as a change.
  SavedWindowState& state = states_[label];
  SavedWindowState next = observed_window_state(state, now);
  // An unchanged state leaves the unsaved flag alone, so no write is needed.
  if (next == state) return false;
  state = next;
  unsaved_ = true;
  return true;
}

Status WindowStateBook::save() {
  if (!unsaved_) return {};
  // A failure returns before the flag is cleared, so a later save tries again.
  if (auto folder = create_folder_tree(file_.parent_path()); !folder) return folder;
  if (auto written = write_whole_file(file_, write_window_state_file(states_)); !written) {
    return written;
  }
  unsaved_ = false;
  return {};
}

}  // namespace quillpost::platform
