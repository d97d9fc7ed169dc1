#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "quillpost/platform/files.h"
#include "quillpost/platform/login_launch.h"

namespace quillpost::platform {

namespace {

// An entry larger than this is no autostart entry this program wrote or could read.
constexpr std::size_t kEntryLimit = 64 * 1024;

// The string escapes of a key file value.
void append_escaped_value(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Whether the [Desktop Entry] group switches the entry off.
bool switched_off(std::string_view entry) {
  bool in_main_group = false;
  while (!entry.empty()) {
    std::size_t end = entry.find('\n');
    std::string_view line = trimmed(entry.substr(0, end));
    entry.remove_prefix(end == std::string_view::npos ? entry.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = trimmed(line.substr(0, equals));
    std::string_view value = trimmed(line.substr(equals + 1));
    if (key == "Hidden" && value == "true") return true;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return true;
  }
  return false;
}

class AutostartEntry final : public LoginLaunch {
 public:
  AutostartEntry(std::optional<fs::path> path, std::string name, fs::path executable,
                 std::vector<std::string> arguments)
      : path_(std::move(path)), name_(std::move(name)) {
    argv_.push_back(executable.string());
    for (std::string& argument : arguments) argv_.push_back(std::move(argument));
  }

  Result<bool> login_launch_enabled() override {
    // No entry, or no autostart folder for one to be in: the program does not start.
    if (!path_ || type_of(*path_) == fs::file_type::not_found) return false;
    Result<std::string> entry = read_small_file(*path_, kEntryLimit);
    if (!entry) return error(entry.error());
    return !switched_off(*entry);
  }

  Status enable_login_launch() override {
    if (!path_) return error("No config folder to put the autostart entry in");
    if (Status made = create_folder_tree(path_->parent_path()); !made) return made;
    std::string entry = "[Desktop Entry]\nType=Application\nName=";
    append_escaped_value(entry, name_);
    entry += "\nExec=" + desktop_entry_exec(argv_) +
             "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    return write_whole_file(*path_, entry);
  }

  Status disable_login_launch() override {
    if (!path_) return {};
    switch (type_of(*path_)) {
      case fs::file_type::not_found:
        return {};
      case fs::file_type::directory:
        return error("remove " + path_->string() + ": a folder, not an autostart entry");
      default:
        return delete_file(*path_);
    }
  }

 private:
  // The type of what is at the path; not_found also when a folder on the way is a file.
  static fs::file_type type_of(const fs::path& path) {
    std::error_code code;
    fs::file_status status = fs::symlink_status(path, code);
    if (status.type() == fs::file_type::not_found || code == std::errc::no_such_file_or_directory ||
        code == std::errc::not_a_directory) {
      return fs::file_type::not_found;
    }
    return code ? fs::file_type::unknown : status.type();
  }

  std::optional<fs::path> path_;
  std::string name_;
  std::vector<std::string> argv_;
};

}  // namespace

std::string desktop_entry_exec(const std::vector<std::string>& argv) {
  std::string exec;
  for (const std::string& argument : argv) {
    if (!exec.empty()) exec += ' ';
    // The quoting rule first: inside double quotes, ", `, $ and \ take a backslash, and a
    // literal % is written %%, so no field code is read into the path.
    std::string quoted = "\"";
    for (char c : argument) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') {
        quoted += '\\';
        quoted += c;
      } else if (c == '%') {
        quoted += "%%";
      } else {
        quoted += c;
      }
    }
    quoted += '"';
    // Then the string escapes of the key file, which a reader undoes first.
    append_escaped_value(exec, quoted);
  }
  return exec;
}

std::optional<fs::path> autostart_entry_path(std::string_view identifier) {
  std::optional<fs::path> folder = find_config_folder("autostart");
  if (!folder) return std::nullopt;
  return *folder / (std::string(identifier) + ".desktop");
}

std::shared_ptr<LoginLaunch> make_autostart_login_launch(std::optional<fs::path> entry_path,
                                                         std::string name, fs::path executable,
                                                         std::vector<std::string> arguments) {
  return std::make_shared<AutostartEntry>(std::move(entry_path), std::move(name),
                                          std::move(executable), std::move(arguments));
}

}  // namespace quillpost::platform
