#!/usr/bin/python3
"""A StatusNotifierWatcher stand-in for the end-to-end tests.

Owns org.kde.StatusNotifierWatcher on the session bus and keeps the list of registered
items. Each registration is written to standard output as one line, the item's service name
(or, for an item that registered an object path, its sender's unique name followed by that
path), so a test can wait for it. An item is dropped when its bus name goes away.

With --no-host it says that no tray host is registered until it gets SIGUSR1, which registers
one (StatusNotifierHostRegistered); SIGUSR2 takes it away again (StatusNotifierHostUnregistered).

Writes "#owned" once it owns the watcher name. Exits 1 when the name is already owned.
"""

import signal
import sys

from gi.repository import Gio, GLib

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"

INTROSPECTION = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg name="service" type="s" direction="in"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered">
      <arg name="service" type="s"/>
    </signal>
    <signal name="StatusNotifierItemUnregistered">
      <arg name="service" type="s"/>
    </signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""


class Watcher:
    def __init__(self, loop, host=True):
        self.loop = loop
        self.host = host
        self.host_changes = 0
        self.items = []  # registered item names, in order
        self.name_watches = {}  # item name -> (bus name watched, watch id)
        self.connection = None
        self.exit_code = 0
        self.owned = False
        self.interface = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION).interfaces[0]

    def on_bus_acquired(self, connection, _name):
        self.connection = connection
        connection.register_object(
            WATCHER_PATH, self.interface, self.on_method_call, self.on_get_property, None
        )

    def on_name_acquired(self, _connection, _name):
        self.owned = True
        # Tells the harness the watcher answers on the bus.
        print("#owned", flush=True)

    def on_name_lost(self, _connection, name):
        # Losing the name after owning it means the bus went away: the session is over.
        if not self.owned:
            print(f"sni_watcher: unable to own {name}", file=sys.stderr, flush=True)
            self.exit_code = 1
        self.loop.quit()

    def on_method_call(self, connection, sender, _path, _interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            if service.startswith("/"):
                item, bus_name = sender + service, sender
            else:
                item, bus_name = service, service
            invocation.return_value(None)
            self.register(connection, item, bus_name)
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error(
                "org.freedesktop.DBus.Error.UnknownMethod", f"no method {method}"
            )

    def on_get_property(self, _connection, _sender, _path, _interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", self.host)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def register(self, connection, item, bus_name):
        if item in self.items:
            return
        self.items.append(item)
        watch = Gio.bus_watch_name_on_connection(
            connection, bus_name, Gio.BusNameWatcherFlags.NONE, None,
            lambda _c, _n: self.unregister(item)
        )
        self.name_watches[item] = watch
        print(item, flush=True)
        self.emit("StatusNotifierItemRegistered", item)

    def unregister(self, item):
        if item not in self.items:
            return
        self.items.remove(item)
        Gio.bus_unwatch_name(self.name_watches.pop(item))
        self.emit("StatusNotifierItemUnregistered", item)

    def emit(self, signal_name, item):
        if self.connection.is_closed():
            return
        self.connection.emit_signal(
            None, WATCHER_PATH, self.interface.name, signal_name, GLib.Variant("(s)", (item,))
        )

    def set_host(self, present):
        self.host = present
        if self.connection is not None and not self.connection.is_closed():
            name = "StatusNotifierHostRegistered" if present else "StatusNotifierHostUnregistered"
            self.connection.emit_signal(None, WATCHER_PATH, self.interface.name, name, None)
            self.connection.flush_sync(None)
        # Tells the harness the signal is on the bus ("#" lines are not item names).
        self.host_changes += 1
        print(f"#host {self.host_changes}", flush=True)
        return GLib.SOURCE_CONTINUE


def main():
    loop = GLib.MainLoop()
    watcher = Watcher(loop, host="--no-host" not in sys.argv[1:])
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, watcher.set_host, True)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, watcher.set_host, False)
    Gio.bus_own_name(
        Gio.BusType.SESSION, WATCHER_NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
        watcher.on_bus_acquired, watcher.on_name_acquired, watcher.on_name_lost
    )
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, loop.quit)
    loop.run()
    return watcher.exit_code


if __name__ == "__main__":
    sys.exit(main())
