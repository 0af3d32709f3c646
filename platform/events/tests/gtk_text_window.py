#!/usr/bin/python3
"""A GTK 3 text window for the poster's tests: keeps the whole text of its view in OUT (replaced
after every change) and, once the window is mapped, prints its X window id on a line of its own.
usage: gtk_text_window.py OUT
Exits 77 without GTK 3 for this interpreter."""
import os
import sys

try:
    import gi

    gi.require_version("Gtk", "3.0")
    gi.require_version("GdkX11", "3.0")
    from gi.repository import GdkX11, Gtk  # noqa: F401
except (ImportError, ValueError):
    sys.exit(77)

out = sys.argv[1]
window = Gtk.Window(title="poster gtk text")
window.set_default_size(600, 250)
view = Gtk.TextView()
view.set_wrap_mode(Gtk.WrapMode.CHAR)
window.add(view)
buffer = view.get_buffer()


def changed(_):
    text = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
    with open(out + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(out + ".tmp", out)


def mapped(*_):
    print(window.get_window().get_xid(), flush=True)
    return False


buffer.connect("changed", changed)
changed(None)
window.connect("map-event", mapped)
window.connect("destroy", Gtk.main_quit)
window.show_all()
view.grab_focus()
Gtk.main()
