#include "quillpost/platform/tray.h"

#include <set>
#include <utility>

namespace quillpost::platform {

Result<MenuEntry> make_menu_item(std::string id, std::string text) {
  if (id.empty()) return error("a menu item needs an id");
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::Item;
  entry.id = std::move(id);
  entry.text = std::move(text);
  return entry;
}

Result<MenuEntry> make_menu_separator() {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::Separator;
  return entry;
}

Result<Menu> make_menu(std::vector<MenuEntry> entries) {
  // A picked entry is reported by its id, so two items with one id could not be told apart.
  std::set<std::string> ids;
  for (const MenuEntry& entry : entries) {
    if (entry.kind != MenuEntry::Kind::Item) continue;
    if (!ids.insert(entry.id).second) return error("menu item id '" + entry.id + "' is used twice");
  }
  return Menu{std::move(entries)};
}

}  // namespace quillpost::platform
