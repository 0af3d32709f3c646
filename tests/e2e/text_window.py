#!/usr/bin/env python3
"""A plain X window of text for the end-to-end tests: no terminal, no shell and no privileges, so it
starts in the user namespace a normal user's test runs in (a terminal cannot set its child's groups
there). It shows a text file in a fixed font at the top left of the screen, and then, by its mode:

  still     nothing moves;
  blinking  a block cursor after the text turns on and off every 1.5 s;
  typing    about six characters a second are added after the text, in lines of 60;
  scrolling random lines are added without pause, the newest at the bottom.

It draws with Tk where the interpreter has it, else with GTK 3 (python3-gi).

usage: text_window.py MODE TEXT_FILE
Ends on SIGTERM or SIGINT (or when its display goes). Exits 3 when neither toolkit is there.
"""
import base64
import os
import signal
import sys

MODES = ("still", "blinking", "typing", "scrolling")
MAXIMUM_LINES = 2000


class TkView:
    def __init__(self, text):
        import tkinter
        self.root = tkinter.Tk()
        self.root.geometry("+0+0")
        self.view = tkinter.Text(self.root, width=140, height=60, font=("Courier", 10), borderwidth=0,
                                 highlightthickness=0, insertwidth=0, wrap="none")
        self.view.pack()
        self.view.insert("end", text)
        self.view.tag_configure("cursor", background="white")

        # Python sees a signal only when Tk returns to the interpreter now and then.
        def keep_signals():
            self.root.after(200, keep_signals)

        keep_signals()

    def append(self, text, cursor=False):
        self.view.insert("end", text, ("cursor",) if cursor else ())
        if int(self.view.index("end").split(".")[0]) > MAXIMUM_LINES:
            self.view.delete("1.0", "%d.0" % (MAXIMUM_LINES // 2))

    def show_cursor(self, shown):
        self.view.tag_configure("cursor", background="black" if shown else "white")

    def scroll_to_end(self):
        self.view.see("end")

    def every(self, milliseconds, job):
        def tick():
            job()
            self.root.after(milliseconds, tick)

        self.root.after(milliseconds, tick)

    def run(self):
        self.root.mainloop()

    def quit(self):
        self.root.quit()


class GtkView:
    def __init__(self, text):
        import gi
        gi.require_version("Gtk", "3.0")
        from gi.repository import GLib, Gtk
        self.glib, self.gtk = GLib, Gtk
        window = Gtk.Window()
        window.move(0, 0)
        window.set_default_size(1100, 900)
        window.connect("destroy", lambda *_: Gtk.main_quit())
        self.view = Gtk.TextView(editable=False, cursor_visible=False, monospace=True)
        self.buffer = self.view.get_buffer()
        self.cursor = self.buffer.create_tag("cursor", background="white")
        self.buffer.set_text(text)
        scrolled = Gtk.ScrolledWindow()
        scrolled.add(self.view)
        window.add(scrolled)
        window.show_all()
        for number in (signal.SIGTERM, signal.SIGINT):
            GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, number, self.quit)

    def append(self, text, cursor=False):
        end = self.buffer.get_end_iter()
        if cursor:
            self.buffer.insert_with_tags(end, text, self.cursor)
        else:
            self.buffer.insert(end, text)
        if self.buffer.get_line_count() > MAXIMUM_LINES:
            self.buffer.delete(self.buffer.get_start_iter(), self.buffer.get_iter_at_line(MAXIMUM_LINES // 2))

    def show_cursor(self, shown):
        self.cursor.set_property("background", "black" if shown else "white")

    def scroll_to_end(self):
        self.view.scroll_to_mark(self.buffer.get_insert(), 0.0, False, 0.0, 1.0)
        self.buffer.place_cursor(self.buffer.get_end_iter())

    def every(self, milliseconds, job):
        self.glib.timeout_add(milliseconds, lambda: job() or True)

    def run(self):
        self.gtk.main()

    def quit(self):
        self.gtk.main_quit()
        return False


def make_view(text):
    try:
        return TkView(text)
    except ImportError:
        pass
    try:
        return GtkView(text)
    except (ImportError, ValueError):
        return None


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in MODES:
        print(__doc__, file=sys.stderr)
        return 2
    mode, text_file = sys.argv[1], sys.argv[2]
    with open(text_file, encoding="utf-8", errors="replace") as f:
        text = f.read(64 * 1024)
    view = make_view(text)
    if view is None:
        print("text_window: neither Tk nor GTK 3 is there", file=sys.stderr)
        return 3
    if isinstance(view, TkView):
        signal.signal(signal.SIGTERM, lambda *_: view.quit())
        signal.signal(signal.SIGINT, lambda *_: view.quit())

    if mode == "blinking":
        view.append(" ", cursor=True)
        shown = [False]

        def blink():
            shown[0] = not shown[0]
            view.show_cursor(shown[0])

        blink()
        view.every(1500, blink)
    elif mode == "typing":
        typed = [0]

        def type_one():
            typed[0] += 1
            view.append("x\n" if typed[0] % 60 == 0 else "x")
            view.scroll_to_end()

        view.every(160, type_one)
    elif mode == "scrolling":
        def scroll():
            view.append("".join(base64.b64encode(os.urandom(103)).decode() + "\n" for _ in range(4)))
            view.scroll_to_end()

        view.every(16, scroll)
    view.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
