#!/usr/bin/python3
"""A settings portal stand-in for the end-to-end tests.

Owns org.freedesktop.portal.Desktop on the session bus and serves the one setting the program
reads, org.freedesktop.appearance color-scheme (0 no preference, 1 dark, 2 light), through
org.freedesktop.portal.Settings ReadOne and Read. The tests change it with the extra method
org.quillpost.test.SettingsPortal.SetColorScheme(u), which answers once the SettingChanged
signal is sent. Prints "ready" once the name is owned; exits 1 when it is already owned.

Usage: settings_portal.py [INITIAL_SCHEME]
"""

import sys

from gi.repository import Gio, GLib

PORTAL_NAME = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"

INTROSPECTION = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne">
      <arg name="namespace" type="s" direction="in"/>
      <arg name="key" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Read">
      <arg name="namespace" type="s" direction="in"/>
      <arg name="key" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg name="namespace" type="s"/>
      <arg name="key" type="s"/>
      <arg name="value" type="v"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.quillpost.test.SettingsPortal">
    <method name="SetColorScheme">
      <arg name="scheme" type="u" direction="in"/>
    </method>
  </interface>
</node>
"""


class Portal:
    def __init__(self, loop, scheme):
        self.loop = loop
        self.scheme = scheme
        self.owned = False
        self.exit_code = 0
        self.node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)

    def on_bus_acquired(self, connection, _name):
        for interface in self.node.interfaces:
            connection.register_object(PORTAL_PATH, interface, self.on_call, self.on_property,
                                       None)

    def on_name_acquired(self, _connection, _name):
        self.owned = True
        print("ready", flush=True)

    def on_name_lost(self, _connection, name):
        if not self.owned:
            print(f"settings_portal: unable to own {name}", file=sys.stderr, flush=True)
            self.exit_code = 1
        self.loop.quit()

    def on_property(self, _connection, _sender, _path, _interface, name):
        return GLib.Variant("u", 2) if name == "version" else None

    def on_call(self, connection, _sender, _path, interface, method, params, invocation):
        if method in ("ReadOne", "Read"):
            namespace, key = params.unpack()
            if (namespace, key) != ("org.freedesktop.appearance", "color-scheme"):
                invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound",
                                             "Requested setting not found")
                return
            value = GLib.Variant("u", self.scheme)
            if method == "Read":
                value = GLib.Variant("v", value)  # the older method wraps the value once more
            invocation.return_value(GLib.Variant("(v)", (value,)))
        elif method == "SetColorScheme":
            (self.scheme,) = params.unpack()
            connection.emit_signal(None, PORTAL_PATH, "org.freedesktop.portal.Settings",
                                   "SettingChanged",
                                   GLib.Variant("(ssv)", ("org.freedesktop.appearance",
                                                          "color-scheme",
                                                          GLib.Variant("u", self.scheme))))
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def main(argv):
    loop = GLib.MainLoop()
    portal = Portal(loop, int(argv[1]) if len(argv) > 1 else 0)
    Gio.bus_own_name(Gio.BusType.SESSION, PORTAL_NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                     portal.on_bus_acquired, portal.on_name_acquired, portal.on_name_lost)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    return portal.exit_code


if __name__ == "__main__":
    sys.exit(main(sys.argv))
