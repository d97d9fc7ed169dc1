/*
 * Loads, validates, saves and applies the app's appearance record: icon, icon style and
 * transparency. A file's bytes go through a streaming JSON reader that fills a record starting
 * from default_appearance, then normalize_appearance replaces values outside the known tables; any
 * read or parse failure falls back to the defaults. set_app_icon saves a candidate record while
 * holding the Stored state's lock and replaces the stored record only after the write succeeded.
 * apply_app_icon then pushes the chosen image to the main window, the tray icon and notifications.
 * The transparency and theme commands touch no stored state.
 */
#include "appearance.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "context/app_icon_images.h"
#include "quillpost/platform/files.h"
#include "quillpost/platform/image.h"
#include "quillpost/platform/json.h"
#include "tray_menu.h"

namespace quillpost {

namespace {

using platform::Json;

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& table, std::string_view name) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

// Reads the record from parser events, refusing what the file format does not allow as soon
// as it is seen. Depth 1 is the inside of the top-level object or array.
class AppearanceReader final : public nlohmann::json_sax<Json> {
 public:
  // Starts from the defaults, so any field the file leaves out keeps its default value.
  Appearance result = default_appearance();

  // Non-string scalars pass no text: refused where a field value is expected, accepted under
  // unknown keys and deeper levels.
  bool null() override { return scalar(nullptr); }
  bool boolean(bool) override { return scalar(nullptr); }
  bool number_integer(number_integer_t) override { return scalar(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return scalar(nullptr); }
  bool string(string_t& text) override { return scalar(&text); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Top::Object); }
  bool start_array(std::size_t) override { return open(Top::Array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  // Only keys of the top-level object matter; a repeated known key fails the whole parse, while
  // unknown keys, repeated or not, are accepted.
  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    field_ = field_named(name);
    if (!field_) return true;
    if (seen_[*field_]) return false;  // a repeated known key
    seen_[*field_] = true;
    return true;
  }

  // Returning false makes sax_parse return false, which parse_appearance turns into no record.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Top { None, Object, Array };

  // The indices 0 to 2 are shared by field() and seen_.
  static std::optional<std::size_t> field_named(std::string_view name) {
    if (name == "icon") return 0;
    if (name == "iconStyle") return 1;
    if (name == "transparency") return 2;
    return std::nullopt;
  }

  // Any index other than 0 or 1 means transparency; field_named and the array count only produce 0
  // to 2.
  std::string& field(std::size_t index) {
    return index == 0 ? result.icon : index == 1 ? result.icon_style : result.transparency;
  }

  // A value directly inside the top-level container: in the object, what the last key takes;
  // in the array, the next element.
  bool element(const std::string* text) {
    if (top_ == Top::Object) {
      // Taking the pending key clears it, so each key is used for exactly one value.
      std::optional<std::size_t> target = std::exchange(field_, std::nullopt);
      if (!target) return true;  // an unknown key's value, whatever it is
      // A known key's value must be a string; a number, null, boolean, object or array fails the
      // parse.
      if (!text) return false;
      field(*target) = *text;
      return true;
    }
    // Array form: up to three strings in icon, style, transparency order. For example,
    // ["ocean","outline"] fills icon and iconStyle and leaves transparency at its default; a
    // fourth element or a non-string fails.
    if (!text || elements_ == 3) return false;
    field(elements_++) = *text;
    return true;
  }

  bool scalar(const std::string* text) {
    // Values nested deeper than depth 1 are ignored by the last return.
    if (depth_ == 0) return false;  // the file is a lone scalar
    if (depth_ == 1) return element(text);
    return true;
  }

  bool open(Top kind) {
    if (depth_ == 0) {
      top_ = kind;
    } else if (depth_ == 1 && !element(nullptr)) {
      return false;
    }
    ++depth_;
    return true;
  }

  bool close() {
    // No balance check here; the parser itself refuses a mismatched close.
    --depth_;
    return true;
  }

  Top top_ = Top::None;
  int depth_ = 0;
  std::optional<std::size_t> field_;
  bool seen_[3] = {false, false, false};
  std::size_t elements_ = 0;
};

// The image for an icon and style: the default window icon for the default pair and for a
// pair without an image of its own, else the decoded embedded image.
std::optional<platform::OwnedImage> icon_image(platform::Application& app, const std::string& icon,
                                               const std::string& style) {
  const auto default_icon = [&app]() -> std::optional<platform::OwnedImage> {
    const std::optional<platform::RgbaImage>& image = app.context().default_window_icon;
    if (!image) return std::nullopt;
    return owned_image(*image);
  };
  // The default pair always uses the window icon without looking in the table.
  if (icon == "quillpost" && style == "solid") return default_icon();
  const std::string name = icon + "-" + style;
  for (const context::IconImage& row : context::app_icon_images()) {
    if (row.name != name) continue;
    platform::Result<platform::OwnedImage> decoded = platform::decode_png(row.png);
    // A row whose PNG fails to decode gives no image, and apply_app_icon then changes nothing.
    if (!decoded) return std::nullopt;
    return std::move(decoded).value();
  }
  // A pair missing from the table falls back to the window icon.
  return default_icon();
}

}  // namespace

Appearance default_appearance() {
  return Appearance{"quillpost", "solid", "off"};
}

Appearance normalize_appearance(Appearance appearance) {
  // Unknown names fall back to the first table entry; transparency is reset to the first level
  // whatever was read.
  if (!is_one_of(kAppIcons, appearance.icon)) appearance.icon = kAppIcons[0];
  if (!is_one_of(kIconStyles, appearance.icon_style)) appearance.icon_style = kIconStyles[0];
  appearance.transparency = kTransparencyLevels[0];
  return appearance;
}

std::optional<Appearance> parse_appearance(std::string_view bytes) {
  // The parser would take a byte-order mark, and a zero byte as the end of the input; neither
  // is JSON.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
  AppearanceReader reader;
  // Strict parsing also fails when anything follows the top-level value.
  if (!Json::sax_parse(bytes.begin(), bytes.end(), &reader, nlohmann::detail::input_format_t::json,
                       /*strict=*/true)) {
    return std::nullopt;
  }
  return reader.result;
}

std::string appearance_json(const Appearance& appearance) {
  // Written by hand in a fixed key order, with each value quoted by write_json_string.
  return "{\n  \"icon\": " + platform::write_json_string(appearance.icon) +
         ",\n  \"iconStyle\": " + platform::write_json_string(appearance.icon_style) +
         ",\n  \"transparency\": " + platform::write_json_string(appearance.transparency) + "\n}";
}

std::optional<std::filesystem::path> appearance_file_path(platform::Application& app) {
  std::optional<std::filesystem::path> folder = app.config_folder();
  if (!folder) return std::nullopt;
  return *folder / "appearance.json";
}

Appearance load_appearance(platform::Application& app) {
  std::optional<std::filesystem::path> path = appearance_file_path(app);
  if (!path) return default_appearance();
  // A kill during an earlier save leaves its temporary file; nothing writes the file yet.
  platform::remove_leftover_temporaries(*path);
  platform::Result<std::string> bytes = platform::read_small_file(*path, kAppearanceFileLimit);
  if (!bytes) return default_appearance();
  // Any read failure, and any invalid content, gives the defaults instead of an error.
  return normalize_appearance(parse_appearance(*bytes).value_or(default_appearance()));
}

platform::Status save_appearance(const std::filesystem::path& path, const Appearance& appearance) {
  // A bare file name has no parent folder to create.
  if (path.has_parent_path()) {
    if (platform::Status made = platform::create_folder_tree(path.parent_path()); !made) {
      return made;
    }
  }
  return platform::write_whole_file(path, appearance_json(appearance));
}

platform::OwnedImage owned_image(const platform::RgbaImage& image) {
  return platform::OwnedImage{image.width, image.height,
                              std::vector<std::uint8_t>(image.pixels.begin(), image.pixels.end())};
}

void apply_app_icon(platform::Application& app) {
  std::string icon;
  std::string style;
  {
    // The two names are copied under the lock, which is released before decoding and before
    // touching the window, tray and notifications.
    auto stored = app.managed_state<Stored>().lock();
    icon = stored->icon;
    style = stored->icon_style;
  }
  std::optional<platform::OwnedImage> image = icon_image(app, icon, style);
  if (!image) return;
  if (std::shared_ptr<platform::Window> window = app.window_by_label("main")) {
    (void)window->set_icon(platform::image_view(*image));
  }
  if (std::shared_ptr<platform::TrayIcon> tray = find_tray_icon(app)) {
    (void)tray->set_image(*image);
  }
  // Toasts carry it too, for notification servers that show no desktop entry's icon.
  app.notifications().set_icon(*image);
}

platform::CommandAnswer set_app_icon(platform::Application& app, std::string_view icon,
                                     std::string_view style) {
  if (!is_one_of(kAppIcons, icon) || !is_one_of(kIconStyles, style)) {
    return platform::error("Unknown app icon: " + std::string(icon) + " " + std::string(style));
  }
  {
    // The lock is held across the save, so concurrent calls cannot interleave their writes and
    // stored updates.
    auto stored = app.managed_state<Stored>().lock();
    Appearance candidate = *stored;
    candidate.icon = icon;
    candidate.icon_style = style;
    candidate = normalize_appearance(std::move(candidate));
    std::optional<std::filesystem::path> path = appearance_file_path(app);
    if (!path) return platform::error("No config folder to save the app's appearance in");
    // The stored record changes only after the file was written, so a failed save leaves it
    // unchanged.
    if (platform::Status saved = save_appearance(*path, candidate); !saved) {
      return platform::error(saved.error());
    }
    *stored = std::move(candidate);
  }
  // apply_app_icon locks the state itself, so it runs only after the block above has released the
  // lock.
  apply_app_icon(app);
  return Json(nullptr);
}

platform::CommandAnswer set_window_transparency(std::string_view level) {
  // Known levels are refused too, only with a different text from unknown ones.
  if (is_one_of(kTransparencyLevels, level)) {
    return platform::error("Window transparency is not available on this system");
  }
  return platform::error("Unknown transparency: " + std::string(level));
}

platform::CommandAnswer set_window_theme(platform::Application& app, std::string_view theme) {
  std::optional<platform::WindowTheme> mapped;
  if (theme == "light") {
    mapped = platform::WindowTheme::Light;
  } else if (theme == "dark") {
    mapped = platform::WindowTheme::Dark;
  } else if (theme != "system") {
    return platform::error("Unknown theme: " + std::string(theme));
  }
  std::shared_ptr<platform::Window> window = app.window_by_label("main");
  // Without a main window the command succeeds and does nothing.
  if (!window) return Json(nullptr);
  if (platform::Status applied = window->apply_theme(mapped); !applied) {
    return platform::error(applied.error());
  }
  return Json(nullptr);
}

}  // namespace quillpost
