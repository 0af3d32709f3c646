#!/usr/bin/env python3
"""A plain X window of text for the end-to-end tests: no terminal, no shell and no privileges, so it
starts in the user namespace a normal user's test runs in (a terminal cannot set its child's groups
there). It shows a text file in a fixed font at the top left of the screen, and then, by its mode:

  still     nothing moves;
  blinking  a block cursor after the text turns on and off every 1.5 s;
  typing    about six characters a second are added after the text, in lines of 60;
  scrolling random lines are added without pause, the newest at the bottom.

usage: text_window.py MODE TEXT_FILE
Ends on SIGTERM or SIGINT (or when its display goes).
"""
import base64
import os
import signal
import sys
import tkinter

MODES = ("still", "blinking", "typing", "scrolling")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in MODES:
        print(__doc__, file=sys.stderr)
        return 2
    mode, text_file = sys.argv[1], sys.argv[2]
    with open(text_file, encoding="utf-8", errors="replace") as f:
        text = f.read(64 * 1024)

    root = tkinter.Tk()
    signal.signal(signal.SIGTERM, lambda *_: root.quit())
    signal.signal(signal.SIGINT, lambda *_: root.quit())
    root.geometry("+0+0")
    view = tkinter.Text(root, width=140, height=60, font=("Courier", 10), borderwidth=0, highlightthickness=0,
                        insertwidth=0, wrap="none")
    view.pack()
    view.insert("end", text)
    view.see("1.0")

    # Python sees a signal only when Tk returns to the interpreter now and then.
    def keep_signals():
        root.after(200, keep_signals)

    keep_signals()

    if mode == "blinking":
        view.insert("end", " ", ("cursor",))
        shown = [True]

        def blink():
            shown[0] = not shown[0]
            view.tag_configure("cursor", background="black" if shown[0] else "white")
            root.after(1500, blink)

        view.tag_configure("cursor", background="black")
        root.after(1500, blink)
    elif mode == "typing":
        typed = [0]

        def type_one():
            view.insert("end", "x")
            typed[0] += 1
            if typed[0] % 60 == 0:
                view.insert("end", "\n")
            view.see("end")
            root.after(160, type_one)

        root.after(160, type_one)
    elif mode == "scrolling":
        def scroll():
            for _ in range(4):
                view.insert("end", base64.b64encode(os.urandom(103)).decode() + "\n")
            if int(view.index("end").split(".")[0]) > 2000:
                view.delete("1.0", "1000.0")
            view.see("end")
            root.after(16, scroll)

        root.after(16, scroll)
    root.mainloop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
