#!/usr/bin/env python3
"""The helpers of the end-to-end runs:

What a running process writes is read whole while it writes: a stand-in for sim-pad and one for
the host write tens of thousands of numbered lines, each flushed on its own, while two threads
read the output through the helper that the scripts use (sim-pad's log, the host's log) as fast
as they can. Every read is a beginning of what the process wrote, from its first line on, and the
file ends with every line once, in order. Needs no X display.

The private Xvfb is the run's own: when the picked number is held by a server of another run (two
runs that picked the same free number at once), the run passes it over and starts its server on
another number, whose lock names the run's server; it never hands back the display of a server it
did not start.

usage: e2e_processes_test.py
"""
import os
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_processes  # noqa: E402

LINES = 40000
# Each helper's run, at most: the stand-in writes its lines in well under a second.
SECONDS = 20
# Characters of two, three and four bytes: a read that ends inside one must not garble it.
LINE = "%d: grüße 日本語 𠮷\n"

# Ignores the arguments it is started with, as sim-pad's or the host's, and writes LINES lines
# to its standard output or error.
STAND_IN = """#!%(python)s
import sys
out = sys.%(stream)s.buffer
for number in range(%(lines)d):
    out.write((%(line)r %% number).encode())
    out.flush()
"""


def start_pad(stand_in, work):
    """sim-pad's output: the process, the reading the scripts do, the file and the helper's end."""
    pad, log, _, _ = e2e_processes.start_sim_pad(stand_in, "http://127.0.0.1:1", work)
    return pad, log.text, os.path.join(work, "sim-pad.log"), lambda: None


def start_host(stand_in, work):
    config_dir = os.path.join(work, "host")
    os.mkdir(config_dir)
    host = e2e_processes.Host(stand_in, config_dir)
    return host.process, lambda: host.log_tail(10 ** 9), os.path.join(config_dir, "host.log"), host.stop


OUTPUTS = (
    ("sim-pad's output (PadLog)", "stdout", start_pad),
    ("the host's log (Host)", "stderr", start_host),
)


def read_while_written(name, stream, start, work):
    """Failures of the run of one helper: reads that were not a beginning of the output, and a file
    that is not the whole of it."""
    expected = "".join(LINE % number for number in range(LINES))
    stand_in = os.path.join(work, "stand-in")
    with open(stand_in, "w", encoding="utf-8") as f:
        f.write(STAND_IN % {"python": sys.executable, "stream": stream, "lines": LINES, "line": LINE})
    os.chmod(stand_in, stat.S_IRWXU)
    process, read, path, end = start(stand_in, work)
    counts = {"reads": 0, "not a beginning": 0, "without line 0": 0}
    errors = []
    lock = threading.Lock()

    def checked_read():
        """What the helper read; None, with the error kept, when it could not read (bytes that a
        write over earlier ones left undecodable)."""
        try:
            return read()
        except Exception as error:
            with lock:
                errors.append(error)
            return None

    deadline = time.monotonic() + SECONDS

    def reader():
        while process.poll() is None and time.monotonic() < deadline:
            text = checked_read()
            with lock:
                counts["reads"] += 1
                if text is None or not expected.startswith(text):
                    counts["not a beginning"] += 1
                    counts["without line 0"] += bool(text) and not text.startswith(LINE % 0)

    try:
        readers = [threading.Thread(target=reader) for _ in range(2)]
        for thread in readers:
            thread.start()
        for thread in readers:
            thread.join()
        try:
            status = process.wait(timeout=max(0.1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            status = None
        last = checked_read()
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        end()
    with open(path, encoding="utf-8", errors="replace") as f:
        written = f.read()
    kept = len(set(written.splitlines()) & set(expected.splitlines()))
    print("%s: %d reads while %d lines were written, %d not a beginning of the output (%d without line 0, "
          "%d failed); the file holds %d of the lines" % (name, counts["reads"], LINES, counts["not a beginning"],
                                                         counts["without line 0"], len(errors), kept))
    failures = []
    if status is None:
        failures.append("%s: the stand-in did not finish within %d s" % (name, SECONDS))
    elif status != 0:
        failures.append("%s: the stand-in exited with %d" % (name, status))
    if counts["not a beginning"]:
        failures.append("%s: %d of %d reads were not a beginning of the output%s"
                        % (name, counts["not a beginning"], counts["reads"],
                           "; the first that failed: %s" % str(errors[0])[:200] if errors else ""))
    if written != expected:
        failures.append("%s: the file holds %d of %d lines (%d characters, %d expected), or not in order"
                        % (name, kept, LINES, len(written), len(expected)))
    if last != written:
        failures.append("%s: the last read is not the file" % name)
    return failures


def output_read_while_written():
    failures = []
    for name, stream, start in OUTPUTS:
        with tempfile.TemporaryDirectory() as work:
            failures += read_while_written(name, stream, start, work)
    assert not failures, "\n".join(failures)


def private_xvfb_is_the_runs_own():
    other, other_name = e2e_processes.start_xvfb("640x480")
    mine = None
    try:
        taken = int(other_name[1:])
        picker = e2e_processes.free_display_number
        answers = [taken]

        # The picker calls `taken` free once, as it did for a run that started its server on the
        # number just after the picker looked.
        def racing_picker(first, last, at_random=False):
            return answers.pop() if answers else picker(first, last, at_random)

        e2e_processes.free_display_number = racing_picker
        try:
            mine, name = e2e_processes.start_xvfb("640x480")
        finally:
            e2e_processes.free_display_number = picker
        assert name != other_name, "the run took %s, the display of a server it did not start" % name
        assert e2e_processes.serves_display(mine, int(name[1:])), "%s is not held by the run's server" % name
        assert other.poll() is None, "the other run's server ended"
        print("the run passed over %s (another run's) and started its own server on %s" % (other_name, name))
    finally:
        for server in (mine, other):
            if server and server.poll() is None:
                server.terminate()  # in order: it takes its lock and socket with it
                server.wait()


def main():
    output_read_while_written()
    private_xvfb_is_the_runs_own()
    return 0


if __name__ == "__main__":
    sys.exit(main())
