#!/usr/bin/env python3
"""Committed text as a Japanese user types it, over real processes on a private Xvfb with openbox:
the simulated tablet clicks into a window, taps a key a few times, then commits a text of more
than 300 distinct characters of mixed scripts (kanji, kana, Hangul, Greek, Cyrillic, Arabic,
accented Latin, an emoji ZWJ sequence, a flag, a combining mark, a character beyond the BMP)
twice, while the test keeps every core busy. Every character arrives, in order, in
  - a GTK 3 text window (python3-gi) and
  - a Qt 6 text window (vesk-qt-text-target);
  - an xterm running a reader that keeps every byte it receives (xterm answers no ping, so it gets
    only what its share of the spare key codes carries: enough for this text),
under the server's default layout, under `setxkbmap jp` and under `setxkbmap de`. It prints, per
run, the characters a second and the time from each key message to the window's key press.
Then, under each layout, the same host types into an xterm a longer text than windows without
ping may hold slots for, and, in a second session, into a GTK window opened on top of it while
the xterm stays open: the xterm gets an exact beginning of its text (the host logs that it
dropped the rest), and the GTK window gets the whole text.

With --window-manager it measures the window manager instead, on a machine left as it is: after
that text arrived in a GTK window, a new window is on screen within 1 s, and openbox (the one the
test started) used under 1 s of CPU from the text's start to 7 s after its end (the host empties
the spare key codes again 5 s after the last key: one more mapping change), and to the new
window's appearance (with a mapping change per character it used about 5 s, and a new window took
up to a minute).

With --stopped-window RUNS it stops (SIGSTOP) a GTK window for 6 s in the middle of a text of 2,564
characters in eleven messages, and longer if the host has not given it up by then, RUNS times: the
window holds an exact beginning of the text, and the host's drop records account for the rest.
Each run stops the window once it holds a number of the text's characters drawn at random: in the
first message for the first run, in a later one for the others (VESK_E2E_SEED sets the draw; the
seed is printed).

With --no-load the text runs keep no core busy themselves (for figures on a quiet machine); with
--only KIND[,KIND...] they run only those clients (gtk, qt, xterm, xterm-then-gtk).

usage: committed_text_e2e.py [--window-manager | --stopped-window RUNS [--no-load] |
                              [--only KINDS] [--no-load]] FAKE_CLOUD VESK_HOST SIM_PAD QT_TEXT_TARGET TEXT_TARGET
Exits 77 (skipped) without Xvfb, openbox, xterm, setxkbmap or GTK for /usr/bin/python3.
"""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from e2e_processes import (Host, ProcessOutput, connection_code, host_settings, start_service, start_sim_pad,
                           start_xvfb, stop_processes)

PAD_DEVICE = "3C2B1A09-8F7E-4D6C-9B5A-4F3E2D1C0B9A"
SYSTEM_PYTHON = "/usr/bin/python3"
WIDTH, HEIGHT = 1280, 800
# The client windows: where they sit, and the point the tablet clicks into.
WINDOW_X, WINDOW_Y, WINDOW_W, WINDOW_H = 100, 100, 700, 300
TITLE = "committed text"
# Taps of A (usage 4) before the text: "a" under every layout the runs use.
KEY_TAPS = 8


def long_text():
    text = ("今日は良い天気ですね。明日も晴れるでしょう。東京駅で会いましょう！カタカナとひらがなを混ぜて書きます。"
            "𠮷野家で牛丼を食べた。 "
            "안녕하세요, 한국어 입력도 확인합니다. 가나다라마바사아자차카타파하. "
            "Καλημέρα κόσμε, ΑΒΓΔΕΖΗΘ αβγδεζηθ ξψω. "
            "Привет, мир! Съешь же ещё этих мягких французских булок. "
            "مرحبا بالعالم، هذا نص عربي. "
            "Grüße aus Köln: àéîõü ÀÉÎÕÜ çÇ ñÑ ß œŒ æÆ øØ åÅ ¿¡ €£¥ čšž łńś ő ű. "
            "\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 \U0001F1EF\U0001F1F5 😀 e\u0301 ")
    text += "".join(chr(c) for c in range(0x4E00, 0x4E00 + 100))
    text += " 0123456789 end."
    return text


GTK_WINDOW = r"""
import os, sys, time
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk
out, x, y, w, h, title, presses = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), \
    int(sys.argv[5]), sys.argv[6], open(sys.argv[7], "w")
window = Gtk.Window(title=title)
window.set_default_size(w, h)
window.move(x, y)
view = Gtk.TextView()
view.set_wrap_mode(Gtk.WrapMode.CHAR)
window.add(view)
buffer = view.get_buffer()
def pressed(_, event):
    character = Gdk.keyval_to_unicode(event.keyval)
    presses.write("%d %s\n" % (time.monotonic_ns() // 1000, chr(character).encode().hex() if character else "-"))
    presses.flush()
    return False
def changed(_):
    text = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
    with open(out + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(out + ".tmp", out)
window.connect("key-press-event", pressed)
buffer.connect("changed", changed)
changed(None)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""

# Runs inside the xterm: every byte the terminal sends, unchanged (raw mode), appended to a file,
# and the time and size of each read to another.
TERMINAL_READER = r"""
import os, sys, time, tty
out, reads = sys.argv[1], sys.argv[2]
tty.setraw(0)
with open(out, "ab", buffering=0) as f, open(reads, "w") as r:
    while True:
        data = os.read(0, 4096)
        if not data:
            break
        r.write("%d %s\n" % (time.monotonic_ns() // 1000, data.hex()))
        r.flush()
        f.write(data)
"""


def wait_until(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def window_shown(title=TITLE):
    info = subprocess.run(["xwininfo", "-name", title], capture_output=True, text=True).stdout
    return "IsViewable" in info


def read_file(path, binary=False):
    try:
        with open(path, "rb" if binary else "r", **({} if binary else {"encoding": "utf-8"})) as f:
            return f.read()
    except (FileNotFoundError, UnicodeDecodeError):
        return b"" if binary else ""


def as_a_normal_user(command):
    """`command` as a user who is not root would run it. Root of a user namespace whose group list
    cannot be set (unshare --map-root-user, as the tests' wrapper does for a user who is not root)
    is root only in name: xterm, seeing uid 0, gives its terminal to group tty and drops its
    groups, which the kernel refuses there, and it shows no window. Under a user namespace of
    its own in which it is an ordinary user, it runs as it does for anyone."""
    if os.getuid() != 0:
        return command
    try:
        with open("/proc/self/setgroups") as f:
            if f.read().strip() != "deny":
                return command
    except OSError:
        return command
    return ["unshare", "--user", "--map-user=1000", "--map-group=1000"] + command


def start_client(kind, out, presses, qt_target, title=TITLE):
    """The client window's process; its standard error is its `output`."""
    open(out, "wb").close()
    log = ProcessOutput(out + ".log")
    if kind == "gtk":
        client = subprocess.Popen([SYSTEM_PYTHON, "-c", GTK_WINDOW, out, str(WINDOW_X), str(WINDOW_Y), str(WINDOW_W),
                                   str(WINDOW_H), title, presses], stdout=subprocess.DEVNULL, stderr=log)
    elif kind == "qt":
        client = subprocess.Popen([qt_target, "--out", out, "--presses", presses, "--title", TITLE, "--x",
                                   str(WINDOW_X), "--y", str(WINDOW_Y), "--width", str(WINDOW_W), "--height",
                                   str(WINDOW_H)],
                                  env=dict(os.environ, QT_QPA_PLATFORM="xcb"), stdout=subprocess.DEVNULL, stderr=log)
    else:
        environment = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")
        client = subprocess.Popen(as_a_normal_user(
            ["xterm", "-u8", "-title", TITLE, "-geometry", "80x16+%d+%d" % (WINDOW_X, WINDOW_Y), "-e",
             SYSTEM_PYTHON, "-c", TERMINAL_READER, out, presses]), env=environment, stdout=subprocess.DEVNULL,
            stderr=log)
    client.output = log
    return client


def press_times(presses):
    """(monotonic microseconds, characters) per key press the client saw (per read for xterm)."""
    records = []
    for line in read_file(presses).splitlines():
        stamp, _, data = line.partition(" ")
        text = "" if data in ("", "-") else bytes.fromhex(data).decode("utf-8", "replace")
        records.append((int(stamp), text))
    return records


def figures(presses, sent, text_length):
    """The key taps' delays (from the tablet's send to the window's key press) and the text's rate
    in characters a second, from the client's own records."""
    records = press_times(presses)
    taps, rest = [], []
    for stamp, characters in records:
        for character in characters:
            (taps if len(taps) < len(sent) and character == "a" and not rest else rest).append(stamp)
    delays = sorted((arrived - sent_at) / 1000.0 for arrived, sent_at in zip(taps, sent))
    rate = None
    if len(rest) >= 2 and rest[-1] > rest[0]:
        rate = (text_length - 1) / ((rest[-1] - rest[0]) / 1e6)
    return delays, rate


def percentile(values, fraction):
    return values[min(len(values) - 1, int(round(fraction * (len(values) - 1))))] if values else float("nan")


def cpu_seconds(pid):
    """User and system CPU time of process `pid` so far, from /proc/<pid>/stat."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def time_new_window(text_target, work, name):
    """Seconds from starting a new window to it being on screen; the window is closed again."""
    title = "new window " + name
    started = time.monotonic()
    window = subprocess.Popen([text_target, "--out", os.path.join(work, name + ".txt"), "--x", "300", "--y", "300"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_until(lambda: window_shown("vesk-text-target"), 60, "the %s" % title)
        return time.monotonic() - started
    finally:
        window.terminate()
        window.wait()
        wait_until(lambda: not window_shown("vesk-text-target"), 10, "the %s to close" % title)


def settled(read, quiet=1.0, limit=60):
    """What `read` gives once it has not changed for `quiet` seconds (a loaded window may still be
    working through the keys it was sent), at most `limit` seconds from now."""
    deadline = time.monotonic() + limit
    value, since = read(), time.monotonic()
    while time.monotonic() < deadline and time.monotonic() - since < quiet:
        time.sleep(0.1)
        now = read()
        if now != value:
            value, since = now, time.monotonic()
    return value


def dropped_records(log):
    """(reason, typed, dropped) of every committed_text_dropped record in `log`."""
    records = []
    for line in log.splitlines():
        at = line.find("committed_text_dropped ")
        if at < 0:
            continue
        fields = dict(part.split("=", 1) for part in line[at:].split()[1:] if "=" in part)
        records.append((fields.get("reason"), int(fields.get("typed", "0")), int(fields.get("dropped", "0"))))
    return records


def check_exact_beginning(received, expected, log, reason, what):
    """`received` is `expected`, or an exact beginning of it when the host gave the window up for
    `reason` (and for nothing else): the records of the drops account for every character that did
    not arrive."""
    records = dropped_records(log)
    if received == expected and not records:
        return
    first = next((i for i, (a, b) in enumerate(zip(received, expected)) if a != b), min(len(received), len(expected)))
    shown = "%s received %d characters, %d expected; first difference at %d: %r for %r; it ends %r\n" \
        "host's drop records: %s" % (what, len(received), len(expected), first, received[max(0, first - 5):first + 10],
                                      expected[max(0, first - 5):first + 10], received[-20:], records[-12:])
    assert received == expected[:len(received)], "not an exact beginning: " + shown
    assert records and all(r[0] == reason for r in records), "dropped for another reason: " + shown
    assert sum(r[2] for r in records) == len(expected) - len(received), "the records do not add up: " + shown


class Session:
    """The tablet and the host for one client window: click, taps, the text twice."""

    def __init__(self, programs, work, kind, text):
        self.programs, self.work, self.kind, self.text = programs, work, kind, text
        self.out = os.path.join(work, kind + "-received")
        self.presses = os.path.join(work, kind + "-presses")
        self.client = start_client(kind, self.out, self.presses, programs["qt"])
        self.cloud = self.host = self.pad = None

    def start(self):
        try:
            wait_until(lambda: window_shown(), 30, "the %s window on screen" % self.kind)
        except AssertionError:
            raise AssertionError("no %s window (exit status %s); its output: %s"
                                 % (self.kind, self.client.poll(), self.client.output.text()))
        time.sleep(0.5)  # placed and decorated by the window manager
        click = ((WINDOW_X + 150.0) / WIDTH, (WINDOW_Y + 60.0) / HEIGHT)
        self.cloud, base = start_service(self.programs["cloud"])
        self.pad, self.pad_log, code_file, self.report = start_sim_pad(
            self.programs["pad"], base, self.work, "--seconds", "600", "--device-id", PAD_DEVICE,
            "--click", "%.4f,%.4f" % click, "--key-taps", str(KEY_TAPS), "--type", self.text, "--type-rounds", "2")
        code = connection_code(self.pad, code_file, self.pad_log.text)
        self.host = Host(self.programs["host"], host_settings(os.path.join(self.work, "host-" + self.kind), base))
        self.host.wait_for("phase=ready", "paired=false")
        self.host.send("pair " + code)
        self.host.wait_for("phase=connected", "session=active", timeout=60)

    def received(self):
        if self.kind == "xterm":
            return read_file(self.out, binary=True).decode("utf-8", "replace")
        return read_file(self.out)

    def finish(self):
        """Waits for the whole text, with the session open (its end drops what is left of the text),
        and checks it; the figures of the run."""
        expected = "a" * KEY_TAPS + self.text + self.text
        # The host says when it drops or refuses a text: no point waiting for the rest then.
        given_up = lambda: any(record in self.host.log_tail(20000)
                               for record in ("committed_text_dropped", "committed_text_refused"))
        try:
            wait_until(lambda: len(self.received()) >= len(expected) or self.pad.poll() is not None or given_up(),
                       240, "the whole text in the %s window" % self.kind)
        except AssertionError:
            pass
        time.sleep(0.5)  # anything beyond would show as extra characters
        got = self.received()
        if got != expected:
            first = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
            raise AssertionError("%s received %d characters, %d expected; first difference at %d: %r for %r\n"
                                 "sim-pad (exit status %s):\n%s\nhost log:\n%s"
                                 % (self.kind, len(got), len(expected), first, got[max(0, first - 5):first + 20],
                                    expected[max(0, first - 5):first + 20], self.pad.poll(),
                                    self.pad_log.text()[-2000:], self.host.log_tail()))
        sent = [int(line.rsplit(" ", 1)[1]) for line in self.pad_log.text().splitlines()
                if line.startswith("key tap sent at ")]
        return figures(self.presses, sent, 2 * len(self.text))

    def stop(self):
        stop_processes(self.pad, self.host, self.cloud)
        if self.client.poll() is None:
            self.client.kill()
            self.client.wait()


class Desktop:
    """A private Xvfb with openbox, both started here and stopped by their own processes."""

    def __init__(self, layout):
        self.server, self.display = start_xvfb("%dx%d" % (WIDTH, HEIGHT))
        os.environ["DISPLAY"] = self.display
        self.openbox = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: "= " in subprocess.run(["xprop", "-root", "_NET_NUMBER_OF_DESKTOPS"], capture_output=True,
                                                  text=True).stdout, 20, "openbox")
        if layout:
            subprocess.run(["setxkbmap", "-display", self.display] + layout, check=True)

    def stop(self):
        for process in (self.openbox, self.server):
            process.kill()
            process.wait()


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def describe(delays, rate):
    return "key p50 %.1f ms p90 %.1f ms, %s chars/s" % (percentile(delays, 0.5), percentile(delays, 0.9),
                                                       "%.0f" % rate if rate else "?")


def text_runs(programs, text, busy=True, kinds=("gtk", "qt", "xterm", "xterm-then-gtk")):
    """Every client (of `kinds`) under every layout, each on a server of its own, with every core busy."""
    cores = len(os.sched_getaffinity(0))
    burners = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(cores if busy else 0)]
    results, failures = [], []
    try:
        for layout in (None, ["-model", "jp106", "-layout", "jp"], ["-layout", "de"]):
            for kind in kinds:
                name = "%s/%s" % (" ".join(layout or ["default"]), kind)
                desktop = Desktop(layout)
                try:
                    with tempfile.TemporaryDirectory() as work:
                        started = time.monotonic()
                        if kind == "xterm-then-gtk":
                            longer = text + "".join(chr(c) for c in range(0x5000, 0x5000 + XTERM_FIRST_EXTRA))
                            xterm_chars, (delays, rate) = xterm_then_gtk_run(programs, work, longer)
                            results.append("%s %.1f s, xterm %d of %d characters, then GTK %s"
                                           % (name, time.monotonic() - started, xterm_chars - KEY_TAPS, len(longer),
                                              describe(delays, rate)))
                            print(results[-1], flush=True)
                            continue
                        session = Session(programs, work, kind, text)
                        try:
                            session.start()
                            delays, rate = session.finish()
                        finally:
                            session.stop()
                        results.append("%s %.1f s, %s" % (name, time.monotonic() - started, describe(delays, rate)))
                        print(results[-1], flush=True)
                except AssertionError as failure:
                    # Every run is made, so that one failure does not hide how the others went.
                    failures.append("%s: %s" % (name, failure))
                    print("%s FAILED: %s" % (name, str(failure)[:300]), flush=True)
                finally:
                    desktop.stop()
    finally:
        for process in burners:
            process.kill()
            process.wait()
    if failures:
        raise AssertionError("%d of %d runs failed (load average %s):\n%s"
                             % (len(failures), len(failures) + len(results), load_average(), "\n\n".join(failures)))
    print("committed text end to end: passed (%d characters, %d distinct, twice, %d busy processes on %d cores, "
          "load average %s; %s)" % (len(text), len(set(text)), len(burners), cores, load_average(), "; ".join(results)))


# The xterm's text in the xterm-then-GTK runs: the long text, then more ideographs than the share
# of the slots windows without ping may hold leaves room for.
XTERM_FIRST_EXTRA = 400
# How long the tablet keeps the xterm's session open: the text, and the GTK window's start (the
# next session, the GTK window's, lasts until the test ends it).
XTERM_SESSION_SECONDS = 40


def xterm_then_gtk_run(programs, work, text):
    """One host, two sessions: an xterm takes `text` (more distinct characters than windows
    without ping may hold slots for) and keeps its window; a GTK window opened on top of it takes
    the same text in the next session. Checks both; the GTK window's figures."""
    xterm_out, gtk_out = os.path.join(work, "xterm-received"), os.path.join(work, "gtk-received")
    gtk_title = TITLE + " after xterm"
    xterm = start_client("xterm", xterm_out, os.path.join(work, "xterm-presses"), programs["qt"])
    gtk = cloud = pad = host = None
    try:
        wait_until(lambda: window_shown(), 30, "the xterm window on screen")
        time.sleep(0.5)
        click = ((WINDOW_X + 150.0) / WIDTH, (WINDOW_Y + 60.0) / HEIGHT)
        cloud, base = start_service(programs["cloud"])
        pad, pad_log, code_file, _ = start_sim_pad(
            programs["pad"], base, work, "--seconds", str(XTERM_SESSION_SECONDS), "--device-id", PAD_DEVICE,
            "--click", "%.4f,%.4f" % click, "--key-taps", str(KEY_TAPS), "--type", text, "--type-rounds", "1",
            "--end-by", "pad,host")  # the second session lasts as long as the text takes (up to 120 s)
        code = connection_code(pad, code_file, pad_log.text)
        host = Host(programs["host"], host_settings(os.path.join(work, "host"), base))
        host.wait_for("phase=ready", "paired=false")
        host.send("pair " + code)
        host.wait_for("phase=connected", "session=active", timeout=60)
        expected = "a" * KEY_TAPS + text
        xterm_got = lambda: read_file(xterm_out, binary=True).decode("utf-8", "replace")
        wait_until(lambda: "committed_text_dropped reason=client_without_proof" in host.log_tail(10 ** 7), 120,
                   "the host to drop what the xterm's share does not hold")
        size = -1
        while size != len(xterm_got()):
            size = len(xterm_got())
            time.sleep(0.5)
        got = xterm_got()
        assert len(expected) - len(text) + len(text) // 2 < len(got) < len(expected) \
            and got == expected[:len(got)], \
            "the xterm received %d characters, not an exact beginning of %d: %r" % (len(got), len(expected), got[-40:])
        # The user opens a GTK window where the xterm is; the next session clicks into it.
        gtk_presses = os.path.join(work, "gtk-presses")
        log_before_gtk = len(host.log_tail(10 ** 7))
        gtk = start_client("gtk", gtk_out, gtk_presses, programs["qt"], gtk_title)
        wait_until(lambda: window_shown(gtk_title), 30, "the GTK window on screen")
        assert xterm.poll() is None, "the xterm went away"
        gtk_log = lambda: host.log_tail(10 ** 7)[log_before_gtk:]
        # A window that answers no ping for 5 s (a loaded machine's GTK) is given up: the rest of
        # the text is dropped, and the records say how much.
        given_up = lambda: sum(r[2] for r in dropped_records(gtk_log())) + len(read_file(gtk_out)) >= len(expected)
        wait_until(lambda: len(read_file(gtk_out)) >= len(expected) or pad.poll() is not None or given_up(), 240,
                   "the whole text in the GTK window")
        received = settled(lambda: read_file(gtk_out))
        check_exact_beginning(received, expected, gtk_log(), "client_not_answering", "the GTK window after the xterm")
        if received != expected:
            print("the GTK window after the xterm was given up: %d of %d characters (load average %s)"
                  % (len(received), len(expected), load_average()), flush=True)
        sent = [int(line.rsplit(" ", 1)[1]) for line in pad_log.text().splitlines()
                if line.startswith("key tap sent at ")][KEY_TAPS:]
        return len(got), figures(gtk_presses, sent, len(text))
    finally:
        stop_processes(pad, host, cloud)
        for client in (gtk, xterm):
            if client is not None and client.poll() is None:
                client.kill()
                client.wait()


# How long the window is stopped at least: past the 5 s the host waits for a ping's answer.
STOP_SECONDS = 6
# Characters of one committed-text message: the tablet splits a longer text into messages of this.
MESSAGE_UNITS = 256


def stopped_window_text():
    """2,564 characters in eleven messages of 256: each group begins with characters of the layout
    (which need no slot of the spare codes, so they would go out at once after a cut), then runs
    of ideographs (2,160 distinct, several times what the slots hold, so that the text goes out in
    batches, each of which needs the window's proof of the one before) between more of the
    layout's."""
    return "".join("n%03d " % i + "".join(chr(0x4E00 + 27 * i + j) for j in range(27)) for i in range(80)) + "end."


# The window is stopped before it has read this many of the text's characters, so that at least
# one batch of the text (about 720 characters each on a US layout) is still to go out after the
# batch it reads: the host then waits for the stopped window's proof and gives it up.
STOP_BEFORE = 1400


def stop_points(runs, length, seed):
    """How many of the text's characters the window holds when each run stops it: drawn in the
    first message for the first run, in one of the later messages for the others, and short of
    `STOP_BEFORE` (and so of the text's last batch)."""
    draw = random.Random(seed)
    last_point = min(STOP_BEFORE, length - 100)
    messages = (last_point + MESSAGE_UNITS - 1) // MESSAGE_UNITS
    points = []
    for run in range(runs):
        message = 0 if run == 0 else draw.randrange(1, messages)
        first = message * MESSAGE_UNITS + 1
        last = min((message + 1) * MESSAGE_UNITS, last_point)
        points.append(draw.randint(first, last))
    return points


def stopped_window_runs(programs, runs, stop_seconds, busy=True):
    """A GTK window stopped (SIGSTOP) in the middle of a long text of several messages, for
    `stop_seconds` and until the host has given it up (it answers no ping), then resumed: it holds
    an exact beginning of the text and the records of the drops account for the rest. Each run
    stops it at a point of its own (`stop_points`)."""
    text = stopped_window_text()
    expected = "a" * KEY_TAPS + text
    seed = int(os.environ.get("VESK_E2E_SEED") or time.time_ns() % 1000000007)
    points = stop_points(runs, len(text), seed)
    print("stopped window: seed %d, stops after %s characters" % (seed, points), flush=True)
    cores = len(os.sched_getaffinity(0))
    burners = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(cores if busy else 0)]
    results = []
    try:
        for run in range(runs):
            desktop = Desktop(None)
            gtk = cloud = pad = host = None
            try:
                with tempfile.TemporaryDirectory() as work:
                    out = os.path.join(work, "gtk-received")
                    gtk = start_client("gtk", out, os.path.join(work, "gtk-presses"), programs["qt"])
                    wait_until(lambda: window_shown(), 30, "the GTK window on screen")
                    time.sleep(0.5)  # placed and decorated by the window manager
                    click = ((WINDOW_X + 150.0) / WIDTH, (WINDOW_Y + 60.0) / HEIGHT)
                    cloud, base = start_service(programs["cloud"])
                    pad, pad_log, code_file, _ = start_sim_pad(
                        programs["pad"], base, work, "--seconds", "300", "--device-id", PAD_DEVICE,
                        "--click", "%.4f,%.4f" % click, "--key-taps", str(KEY_TAPS), "--type", text,
                        "--type-rounds", "1")
                    code = connection_code(pad, code_file, pad_log.text)
                    host = Host(programs["host"], host_settings(os.path.join(work, "host"), base))
                    host.wait_for("phase=ready", "paired=false")
                    host.send("pair " + code)
                    host.wait_for("phase=connected", "session=active", timeout=60)
                    wait_until(lambda: len(read_file(out)) >= KEY_TAPS + points[run], 180,
                               "the window to hold %d of the text's characters" % points[run])
                    os.kill(gtk.pid, signal.SIGSTOP)
                    stopped = time.monotonic()
                    at_stop = len(read_file(out))
                    assert at_stop < len(expected), "the whole text arrived before the window was stopped"
                    time.sleep(stop_seconds)
                    log = lambda: host.log_tail(10 ** 7)
                    wait_until(lambda: "committed_text_dropped" in log(), 60, "the host to give the window up")
                    os.kill(gtk.pid, signal.SIGCONT)
                    stopped_for = time.monotonic() - stopped
                    wait_until(lambda: len(read_file(out)) + sum(r[2] for r in dropped_records(log())) >= len(expected),
                               120, "the window to read what it was sent")
                    received = settled(lambda: read_file(out))
                    check_exact_beginning(received, expected, log(), "client_not_answering", "the stopped GTK window")
                    records = dropped_records(log())
                    results.append("run %d: meant to stop at %d, stopped %.1f s at %d characters; holds %d of %d, "
                                   "%d dropped in %d records %s; load average %s"
                                   % (run + 1, points[run], stopped_for, at_stop - KEY_TAPS, len(received) - KEY_TAPS,
                                      len(text), sum(r[2] for r in records), len(records), [r[1:] for r in records],
                                      load_average()))
                    print(results[-1], flush=True)
            finally:
                if gtk is not None and gtk.poll() is None:
                    os.kill(gtk.pid, signal.SIGCONT)
                stop_processes(pad, host, cloud)
                if gtk is not None and gtk.poll() is None:
                    gtk.kill()
                    gtk.wait()
                desktop.stop()
    finally:
        for process in burners:
            process.kill()
            process.wait()
    print("stopped window: passed, %d of %d runs an exact beginning (%d busy processes on %d cores)"
          % (len(results), runs, len(burners), cores))


def window_manager_run(programs, text):
    """The window manager stays quick after the text: a new window within 1 s, openbox under 1 s
    of CPU from the text's start to 7 s after its end, the emptying of the spare codes included."""
    desktop = Desktop(None)
    try:
        with tempfile.TemporaryDirectory() as work:
            before = time_new_window(programs["target"], work, "before")
            session = Session(programs, work, "gtk", text)
            try:
                session.start()
                cpu_at_start = cpu_seconds(desktop.openbox.pid)
                delays, rate = session.finish()
                time.sleep(7)
                cpu = cpu_seconds(desktop.openbox.pid) - cpu_at_start
                after = time_new_window(programs["target"], work, "after")
                cpu_total = cpu_seconds(desktop.openbox.pid) - cpu_at_start
            finally:
                session.stop()
    finally:
        desktop.stop()
    print("window manager after committed text: new window %.2f s before, %.2f s after; openbox CPU %.2f s over "
          "the text and 7 s after (%.2f s with the new window); %s; load average %s"
          % (before, after, cpu, cpu_total, describe(delays, rate), load_average()))
    assert after < 1.0, "a new window took %.2f s to appear after the text (%.2f s before it)" % (after, before)
    assert cpu < 1.0, "openbox used %.2f s of CPU over the text and 7 s after it" % cpu
    assert cpu_total < 1.0, "openbox used %.2f s of CPU from the text's start to the new window" % cpu_total


def main():
    arguments = sys.argv[1:]
    window_manager = no_load = False
    stopped_runs = None
    kinds = ("gtk", "qt", "xterm", "xterm-then-gtk")
    while arguments and arguments[0].startswith("--"):
        flag, arguments = arguments[0], arguments[1:]
        if flag == "--window-manager":
            window_manager = True
        elif flag == "--no-load":
            no_load = True
        elif flag == "--stopped-window":
            stopped_runs, arguments = int(arguments[0]), arguments[1:]
        elif flag == "--only":
            kinds, arguments = tuple(arguments[0].split(",")), arguments[1:]
        else:
            print(__doc__, file=sys.stderr)
            return 2
    missing = [tool for tool in ("Xvfb", "openbox", "xterm", "setxkbmap", "xwininfo", "xprop", "unshare")
               if shutil.which(tool) is None]
    gtk = subprocess.run([SYSTEM_PYTHON, "-c", "import gi; gi.require_version('Gtk', '3.0'); "
                          "from gi.repository import Gtk"], capture_output=True).returncode == 0 \
        if os.path.exists(SYSTEM_PYTHON) else False
    if missing or not gtk:
        print("missing %s; skipping" % (", ".join(missing) or "GTK for " + SYSTEM_PYTHON), file=sys.stderr)
        return 77
    programs = dict(zip(("cloud", "host", "pad", "qt", "target"), arguments[:5]))
    text = long_text()
    assert len(set(text)) >= 300, len(set(text))
    if stopped_runs is not None:
        stopped_window_runs(programs, stopped_runs, STOP_SECONDS, busy=not no_load)
    elif window_manager:
        window_manager_run(programs, text)
    else:
        text_runs(programs, text, busy=not no_load, kinds=kinds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
