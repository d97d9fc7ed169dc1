/*
 * Checks the relative paths that a journal names. clean_relative_path strips leading "./" and
 * trailing slashes and refuses absolute or empty paths and any empty, "." or ".." part.
 * allowed_file and allowed_folder then test membership in kInstalledTrees through inside.
 */
#include "install_tree.h"

namespace quillpost::platform::updater {

namespace {

bool inside(std::string_view path, std::string_view folder) {
  // The slash check means "bin" contains "bin/x" but neither "binary" nor "bin" itself.
  return path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/';
}

}  // namespace

std::optional<std::string> clean_relative_path(std::string_view path) {
  while (path.starts_with("./")) path.remove_prefix(2);
  while (path.ends_with("/")) path.remove_suffix(1);
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::string_view rest = path;
  while (true) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::string(path);
}

bool allowed_folder(std::string_view path) {
  if (path == "share") return true;
  for (std::string_view tree : kInstalledTrees) {
    if (path == tree || inside(path, tree)) return true;
  }
  return false;
}

bool allowed_file(std::string_view path) {
  for (std::string_view tree : kInstalledTrees) {
    if (inside(path, tree)) return true;
  }
  return false;
}

}  // namespace quillpost::platform::updater
