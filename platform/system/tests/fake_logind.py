#!/usr/bin/python3
"""A logind stand-in of a test's own, in a process of its own so that the test can freeze it.

Owns org.freedesktop.login1 on the bus at argv[1] and answers the manager's Inhibit with the write
end of a fresh pipe, and GetSessionByPID with one session. Prints one line per event on stdout:
"ready" once the name is owned, "inhibit N WHY" for the Nth inhibitor, "released N" when every
copy of its descriptor is closed. A line "active" on stdin makes it tell that the session became
active (the session's PropertiesChanged)."""

import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="h" direction="out"/>
    </method>
    <method name="GetSessionByPID">
      <arg type="u" direction="in"/><arg type="o" direction="out"/>
    </method>
  </interface>
</node>
"""

count = 0


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def watch_release(number, read_end):
    def gone(fd, condition):
        say("released %d" % number)
        os.close(fd)
        return False

    GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, read_end, GLib.IOCondition.HUP | GLib.IOCondition.IN, gone)


def on_call(connection, sender, path, interface, method, parameters, invocation):
    global count
    if method == "Inhibit":
        count += 1
        read_end, write_end = os.pipe()
        fds = Gio.UnixFDList.new()
        index = fds.append(write_end)
        os.close(write_end)
        say("inhibit %d %s" % (count, parameters.unpack()[2]))
        watch_release(count, read_end)
        invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (index,)), fds)
    elif method == "GetSessionByPID":
        invocation.return_value(GLib.Variant("(o)", ("/org/freedesktop/login1/session/_32",)))


def main():
    bus = Gio.DBusConnection.new_for_address_sync(
        sys.argv[1],
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    bus.register_object("/org/freedesktop/login1", node.interfaces[0], on_call, None, None)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", ("org.freedesktop.login1", 4)), GLib.VariantType("(u)"),
                          Gio.DBusCallFlags.NONE, 5000, None)
    if reply.unpack()[0] != 1:
        say("name taken")
        return 1
    def command(fd, condition):
        line = os.read(fd, 256)
        if not line:
            return False
        if b"active" in line:
            bus.emit_signal(None, "/org/freedesktop/login1/session/_32", "org.freedesktop.DBus.Properties",
                            "PropertiesChanged",
                            GLib.Variant("(sa{sv}as)", ("org.freedesktop.login1.Session",
                                                        {"Active": GLib.Variant("b", True)}, [])))
        return True

    GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, 0, GLib.IOCondition.IN | GLib.IOCondition.HUP, command)
    say("ready")
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
