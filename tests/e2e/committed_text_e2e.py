#!/usr/bin/env python3
"""Committed text as a Japanese user types it, over real processes on a private Xvfb with openbox:
the simulated tablet clicks into a window and commits a text of more than 200 distinct characters
(kanji, kana, Latin, Greek, Cyrillic, symbols, an emoji, a combining mark) twice, while the test
keeps two cores busy. Every character arrives, in order, in
  - a GTK text window (python3-gi), and
  - an xterm running a reader that keeps every byte it receives,
under the server's default layout, under `setxkbmap jp` and under `setxkbmap de`.

usage: committed_text_e2e.py FAKE_CLOUD VESK_HOST SIM_PAD
Exits 77 (skipped) without Xvfb, openbox, xterm, setxkbmap or GTK for /usr/bin/python3.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from e2e_processes import (Host, connection_code, host_settings, start_service, start_sim_pad, start_xvfb,
                           stop_processes)

PAD_DEVICE = "3C2B1A09-8F7E-4D6C-9B5A-4F3E2D1C0B9A"
SYSTEM_PYTHON = "/usr/bin/python3"
WIDTH, HEIGHT = 1280, 800
# The client windows: where they sit, and the point the tablet clicks into.
WINDOW_X, WINDOW_Y, WINDOW_W, WINDOW_H = 100, 100, 700, 300
TITLE = "committed text"


def long_text():
    text = ("今日は良い天気ですね。明日も晴れるでしょう。東京駅で会いましょう！"
            "カタカナとひらがな、ΑΒΓαβγ、Привет мир, Grüße aus Köln: àéîõü ÀÉÎÕÜ ß ¿¡ €£¥ 😀 e\u0301 ")
    text += "".join(chr(c) for c in range(0x4E00, 0x4E00 + 150))
    text += " 0123456789 end."
    return text


GTK_WINDOW = r"""
import os, sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
out, x, y, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
window = Gtk.Window(title=sys.argv[6])
window.set_default_size(w, h)
window.move(x, y)
view = Gtk.TextView()
view.set_wrap_mode(Gtk.WrapMode.CHAR)
window.add(view)
buffer = view.get_buffer()
def changed(_):
    text = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
    with open(out + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(out + ".tmp", out)
buffer.connect("changed", changed)
changed(None)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""

# Runs inside the xterm: every byte the terminal sends, unchanged (raw mode), appended to a file.
TERMINAL_READER = r"""
import os, sys, tty
out = sys.argv[1]
tty.setraw(0)
with open(out, "ab", buffering=0) as f:
    while True:
        data = os.read(0, 4096)
        if not data:
            break
        f.write(data)
"""


def wait_until(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def window_shown():
    info = subprocess.run(["xwininfo", "-name", TITLE], capture_output=True, text=True).stdout
    return "IsViewable" in info


def read_file(path, binary=False):
    try:
        with open(path, "rb" if binary else "r", **({} if binary else {"encoding": "utf-8"})) as f:
            return f.read()
    except (FileNotFoundError, UnicodeDecodeError):
        return b"" if binary else ""


def start_client(kind, out):
    if kind == "gtk":
        return subprocess.Popen([SYSTEM_PYTHON, "-c", GTK_WINDOW, out, str(WINDOW_X), str(WINDOW_Y), str(WINDOW_W),
                                 str(WINDOW_H), TITLE], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    open(out, "wb").close()
    environment = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")
    return subprocess.Popen(["xterm", "-u8", "-title", TITLE, "-geometry", "80x16+%d+%d" % (WINDOW_X, WINDOW_Y), "-e",
                             SYSTEM_PYTHON, "-c", TERMINAL_READER, out],
                            env=environment, stdout=subprocess.DEVNULL, stderr=open(out + ".log", "w"))


def one_run(fake_cloud, vesk_host, sim_pad, work, kind, text):
    """One session: the tablet clicks into a fresh client window and commits the text twice."""
    out = os.path.join(work, kind + "-received")
    client = start_client(kind, out)
    cloud = host = pad = None
    try:
        wait_until(lambda: os.path.exists(out), 20, "the %s client" % kind)
        try:
            wait_until(window_shown, 30, "the %s window on screen" % kind)
        except AssertionError:
            tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
            raise AssertionError("no %s window (exit status %s); its output: %s; windows:\n%s"
                                 % (kind, client.poll(), read_file(out + ".log"), "\n".join(l for l in tree.splitlines() if "erm" in l or "ommit" in l or "python" in l)))
        time.sleep(0.5)  # placed and decorated by the window manager
        click = ((WINDOW_X + 150.0) / WIDTH, (WINDOW_Y + 60.0) / HEIGHT)
        cloud, base = start_service(fake_cloud)
        pad, pad_log, code_file, _ = start_sim_pad(
            sim_pad, base, work, "--seconds", "3", "--device-id", PAD_DEVICE, "--click", "%.4f,%.4f" % click,
            "--type", text, "--type-rounds", "2")
        code = connection_code(pad, code_file, pad_log.text)
        host = Host(vesk_host, host_settings(os.path.join(work, "host-" + kind), base))
        host.wait_for("phase=ready", "paired=false")
        host.send("pair " + code)
        host.wait_for("phase=connected", "session=active", timeout=60)
        status = pad.wait(timeout=120)
        assert status == 0, "sim-pad exited with %d:\n%s" % (status, pad_log.text()[-3000:])
        expected = text + text
        if kind == "gtk":
            received = lambda: read_file(out)
            want = expected
        else:
            received = lambda: read_file(out, binary=True)
            want = expected.encode("utf-8")
        try:
            wait_until(lambda: len(received()) >= len(want), 60, "the whole text in the %s window" % kind)
        except AssertionError:
            pass
        time.sleep(0.5)
        got = received()
        if got != want:
            shown = got if kind == "gtk" else got.decode("utf-8", "replace")
            first = next((i for i, (a, b) in enumerate(zip(shown, expected)) if a != b), min(len(shown), len(expected)))
            raise AssertionError("%s received %d characters, %d expected; first difference at %d: %r\nhost log:\n%s"
                                 % (kind, len(shown), len(expected), first, shown[max(0, first - 5):first + 20],
                                    host.log_tail()))
    finally:
        stop_processes(pad, host, cloud)
        if client.poll() is None:
            client.kill()
            client.wait()


def main():
    missing = [tool for tool in ("Xvfb", "openbox", "xterm", "setxkbmap", "xwininfo") if shutil.which(tool) is None]
    gtk = subprocess.run([SYSTEM_PYTHON, "-c", "import gi; gi.require_version('Gtk', '3.0'); "
                          "from gi.repository import Gtk"], capture_output=True).returncode == 0 \
        if os.path.exists(SYSTEM_PYTHON) else False
    if missing or not gtk:
        print("missing %s; skipping" % (", ".join(missing) or "GTK for " + SYSTEM_PYTHON), file=sys.stderr)
        return 77
    fake_cloud, vesk_host, sim_pad = sys.argv[1:4]
    text = long_text()
    assert len(set(text)) >= 200, len(set(text))
    # Two cores kept busy for the whole test: the machine is loaded.
    burners = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(2)]
    try:
        results = []
        for layout in (None, ["-model", "jp106", "-layout", "jp"], ["-layout", "de"]):
            for kind in ("gtk", "xterm"):
                # A server of its own for each client: nothing one run leaves behind meets the next.
                server, display = start_xvfb("%dx%d" % (WIDTH, HEIGHT))
                os.environ["DISPLAY"] = display
                openbox = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    time.sleep(1.0)
                    if layout:
                        subprocess.run(["setxkbmap", "-display", display] + layout, check=True)
                    with tempfile.TemporaryDirectory() as work:
                        started = time.monotonic()
                        one_run(fake_cloud, vesk_host, sim_pad, work, kind, text)
                        results.append("%s/%s %.1f s" % (" ".join(layout or ["default"]), kind,
                                                         time.monotonic() - started))
                finally:
                    openbox.kill()
                    openbox.wait()
                    server.kill()
                    server.wait()
        print("committed text end to end: passed (%d characters, %d distinct, twice; %s)"
              % (len(text), len(set(text)), ", ".join(results)))
        return 0
    finally:
        for process in burners:
            process.kill()
            process.wait()


if __name__ == "__main__":
    sys.exit(main())
