#!/usr/bin/env python3
"""A GTK 3 window for the accessibility tests: a one-line entry, a multi-line text view, a link
button and a plain button, one below the other. Once the window is on screen it prints one line
per widget, "<name> <x> <y> <width> <height>" in root-window pixels, then "ready", and runs until
it is ended. GTK registers it on the session's accessibility bus by itself.

usage: accessible_window.py TITLE [X Y]
With X and Y the window asks to be placed there.
Exits 77 when GTK 3 cannot be loaded or no display can be opened.
"""
import sys

try:
    import gi
    gi.require_version("Gtk", "3.0")
    gi.require_version("Atk", "1.0")
    from gi.repository import Atk, GLib, Gtk
except (ImportError, ValueError):
    sys.exit(77)


def main():
    if not Gtk.init_check(sys.argv)[0]:
        return 77
    window = Gtk.Window(title=sys.argv[1] if len(sys.argv) > 1 else "accessible")
    window.set_default_size(360, 320)
    if len(sys.argv) > 3:
        window.move(int(sys.argv[2]), int(sys.argv[3]))
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=8)
    box.set_border_width(10)
    widgets = {
        "entry": Gtk.Entry(),
        "textview": Gtk.TextView(),
        "link": Gtk.LinkButton.new_with_label("http://localhost/", "a link"),
        "button": Gtk.Button(label="a button"),
    }
    widgets["textview"].set_size_request(-1, 120)
    # GTK 3 gives its link button the role of a button; the link role that browsers give their
    # links is set here, as such an application would.
    widgets["link"].get_accessible().set_role(Atk.Role.LINK)
    for widget in widgets.values():
        box.pack_start(widget, widget is widgets["textview"], True, 0)
    window.add(box)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()

    def report():
        _, left, top = window.get_window().get_origin()
        for name, widget in widgets.items():
            x, y = widget.translate_coordinates(window, 0, 0)
            allocation = widget.get_allocation()
            print(name, left + x, top + y, allocation.width, allocation.height, flush=True)
        print("ready", flush=True)
        return False

    # The window manager places and maps the window first; its place is read once that settled.
    GLib.timeout_add(700, report)
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
