#!/usr/bin/python3
"""Plays the tray host against a StatusNotifierItem on the session bus.

Importable by the end-to-end tests, and usable from the command line:

    tray_host.py items                      registered items, as the watcher lists them
    tray_host.py props [ITEM]               the item's properties
    tray_host.py layout [ITEM]              the item's menu entries
    tray_host.py activate|context-menu|secondary-activate [ITEM]
    tray_host.py click LABEL [ITEM]         picks the menu entry with this label

ITEM defaults to the first item the watcher has registered. Answers are JSON on stdout.
An item is named as the watcher names it: a bus name (its object is /StatusNotifierItem), or
a bus name followed by an object path.
"""

import argparse
import json
import sys
import time

from gi.repository import Gio, GLib

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_PATH = "/StatusNotifierItem"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties"
CALL_TIMEOUT_MS = 5000


class HostError(Exception):
    """A call to the item, its menu or the watcher failed."""


def session_bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def _call(bus_name, path, interface, method, params=None, reply_type=None):
    try:
        reply = session_bus().call_sync(
            bus_name, path, interface, method, params,
            GLib.VariantType(reply_type) if reply_type else None,
            Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None
        )
    except GLib.Error as failure:
        raise HostError(f"{interface}.{method} on {bus_name}{path}: {failure.message}") from None
    return reply.unpack() if reply is not None else ()


def wait_for(condition, timeout=10.0, what="the condition"):
    """Answers the first true value of condition(), checked as the bus delivers events, or raises
    TimeoutError after `timeout` seconds."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(f"timed out after {timeout} s waiting for {what}")
        while context.pending():
            context.iteration(False)
        time.sleep(0.02)


def has_owner(bus_name):
    (owned,) = _call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "NameHasOwner", GLib.Variant("(s)", (bus_name,)), "(b)")
    return owned


def wait_for_watcher(timeout=10.0):
    wait_for(lambda: has_owner(WATCHER_NAME), timeout, f"{WATCHER_NAME} on the bus")


def registered_items():
    """The items the watcher has registered, in order; none while no watcher runs."""
    if not has_owner(WATCHER_NAME):
        return []
    (value,) = _call(WATCHER_NAME, WATCHER_PATH, PROPERTIES_INTERFACE, "Get",
                     GLib.Variant("(ss)", (WATCHER_NAME, "RegisteredStatusNotifierItems")), "(v)")
    return list(value)


def find_item(timeout=10.0):
    """The first item the watcher registers, waiting for it."""
    return wait_for(lambda: (registered_items() or [None])[0], timeout,
                    "a registered StatusNotifierItem")


def item_bus_names():
    """Bus names of StatusNotifierItems, whether registered or not."""
    (names,) = _call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "ListNames", None, "(as)")
    return sorted(n for n in names if n.startswith("org.kde.StatusNotifierItem-"))


def split_item(item):
    """(bus name, object path) of an item named as the watcher names it."""
    slash = item.find("/")
    if slash < 0:
        return item, ITEM_PATH
    return item[:slash], item[slash:]


def properties(item):
    """Every property of the item (org.freedesktop.DBus.Properties.GetAll), unpacked."""
    bus_name, path = split_item(item)
    (values,) = _call(bus_name, path, PROPERTIES_INTERFACE, "GetAll",
                      GLib.Variant("(s)", (ITEM_INTERFACE,)), "(a{sv})")
    return values


def tooltip_text(item):
    """The title of the item's ToolTip: the hover text."""
    return properties(item)["ToolTip"][2]


def status(item):
    return properties(item)["Status"]


def item_id(item):
    return properties(item)["Id"]


def menu_path(item):
    return properties(item)["Menu"]


def icon_pixmaps(item):
    """The IconPixmap entries as (width, height, ARGB32 bytes in network order)."""
    return [(w, h, bytes(data)) for w, h, data in properties(item)["IconPixmap"]]


def _item_method(item, method, x, y):
    bus_name, path = split_item(item)
    _call(bus_name, path, ITEM_INTERFACE, method, GLib.Variant("(ii)", (x, y)))


def activate(item, x=0, y=0):
    """What a host does on a left click."""
    _item_method(item, "Activate", x, y)


def context_menu(item, x=0, y=0):
    _item_method(item, "ContextMenu", x, y)


def secondary_activate(item, x=0, y=0):
    """What a host does on a middle click."""
    _item_method(item, "SecondaryActivate", x, y)


def plain_label(label):
    """A dbusmenu label as shown: '_' marks an access key and '__' stands for one underscore."""
    shown, at = [], 0
    while at < len(label):
        if label[at] == "_":
            at += 1
            if at < len(label) and label[at] == "_":
                shown.append("_")
                at += 1
            continue
        shown.append(label[at])
        at += 1
    return "".join(shown)


def _entry(node):
    entry_id, props, children = node
    return {
        "id": entry_id,
        "type": props.get("type", "standard"),
        "label": plain_label(props.get("label", "")),
        "enabled": props.get("enabled", True),
        "visible": props.get("visible", True),
        "children": [_entry(child) for child in children],
    }


def menu_layout(item):
    """The item's menu entries (com.canonical.dbusmenu GetLayout from the root), in order, each
    a dict of id, type ("standard" or "separator"), label, enabled, visible and children."""
    bus_name, _ = split_item(item)
    _revision, root = _call(bus_name, menu_path(item), MENU_INTERFACE, "GetLayout",
                            GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    return _entry(root)["children"]


def click_menu_entry(item, label=None, entry_id=None):
    """Sends the "clicked" event to the menu entry with this label or dbusmenu id, as a host does
    when the user picks it. Answers the entry's dbusmenu id."""
    if entry_id is None:
        matches = [e["id"] for e in menu_layout(item) if e["type"] != "separator" and
                   e["label"] == label]
        if len(matches) != 1:
            raise HostError(f"{len(matches)} menu entries are labelled {label!r}")
        entry_id = matches[0]
    bus_name, _ = split_item(item)
    _call(bus_name, menu_path(item), MENU_INTERFACE, "Event",
          GLib.Variant("(isvu)", (entry_id, "clicked", GLib.Variant("s", ""), 0)))
    return entry_id


def wait_for_tooltip(item, text, timeout=10.0):
    wait_for(lambda: tooltip_text(item) == text, timeout, f"the hover text {text!r}")


def wait_for_status(item, wanted, timeout=10.0):
    wait_for(lambda: status(item) == wanted, timeout, f"the status {wanted!r}")


def _jsonable(value):
    if isinstance(value, bytes):
        return len(value)
    if isinstance(value, (list, tuple)):
        return [_jsonable(v) for v in value]
    if isinstance(value, dict):
        return {k: _jsonable(v) for k, v in value.items()}
    return value


def main(argv):
    parser = argparse.ArgumentParser(description="Play the tray host against a tray icon.")
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("items")
    for name in ("props", "layout", "activate", "context-menu", "secondary-activate"):
        commands.add_parser(name).add_argument("item", nargs="?")
    click = commands.add_parser("click")
    click.add_argument("label")
    click.add_argument("item", nargs="?")
    args = parser.parse_args(argv)

    if args.command == "items":
        answer = registered_items()
    else:
        item = args.item or find_item()
        if args.command == "props":
            answer = properties(item)
        elif args.command == "layout":
            answer = menu_layout(item)
        elif args.command == "click":
            answer = click_menu_entry(item, label=args.label)
        else:
            {"activate": activate, "context-menu": context_menu,
             "secondary-activate": secondary_activate}[args.command](item)
            answer = None
    print(json.dumps(_jsonable(answer), ensure_ascii=False))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except (HostError, TimeoutError) as failure:
        print(f"tray_host: {failure}", file=sys.stderr)
        sys.exit(1)
