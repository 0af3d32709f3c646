#!/usr/bin/env python3
"""The headless host quits while its X server accepts connections and answers nothing, once its
media session's connections to that server are open, over real processes on 127.0.0.1: a private
Xvfb (stopped with SIGSTOP and let go on with SIGCONT by its process id, never the test's own
display) and the fake service. The host starts with the server answering and makes its session
stack; the server is stopped; "quit" ends the host in order within 2 s while the server stays
stopped (it stays so for up to 10 s: a host that waits for it cannot pass).

usage: frozen_display_quit_e2e.py FAKE_CLOUD_BINARY VESK_HOST_BINARY
Exits 77 (skipped) without Xvfb.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from e2e_processes import Host, host_settings, start_service, start_xvfb, stop_processes
from frozen_display_start_e2e import host_environment

QUIT_LIMIT = 2.0
# Long enough that a host which waits for the server cannot pass for one that does not.
STOPPED_FOR = 10.0
STACK_MADE = "sessions are available"


def wait_for_log(host, text, timeout=60):
    """Until the host's log holds `text` (polled; the host writes it once)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if text in host.log_tail(1 << 20):
            return
        assert host.process.poll() is None, "the host ended:\n" + host.log_tail()
        time.sleep(0.05)
    raise AssertionError("the host's log never said %r:\n%s" % (text, host.log_tail()))


def main():
    if shutil.which("Xvfb") is None:
        print("no Xvfb; skipping", file=sys.stderr)
        return 77
    fake_cloud, vesk_host = sys.argv[1], sys.argv[2]
    server, display = start_xvfb("1024x768")
    cloud, base = start_service(fake_cloud)
    host = None
    stopped = False
    try:
        with tempfile.TemporaryDirectory() as work:
            host = Host(vesk_host, host_settings(os.path.join(work, "host"), base),
                        environment=host_environment(display, work))
            host.wait_for("display=available", timeout=30)
            wait_for_log(host, STACK_MADE)

            os.kill(server.pid, signal.SIGSTOP)
            stopped = True
            began = time.monotonic()
            host.send("quit")
            try:
                code = host.process.wait(timeout=STOPPED_FOR)
            except subprocess.TimeoutExpired:
                raise AssertionError("the host did not quit in %.0f s with the X server stopped:\n%s"
                                     % (STOPPED_FOR, host.log_tail()))
            took = time.monotonic() - began
            print("quit in %.2f s with the X server stopped" % took, flush=True)
            assert took < QUIT_LIMIT, "the quit took %.2f s:\n%s" % (took, host.log_tail())
            assert code == 0, "the host exited with %d:\n%s" % (code, host.log_tail())
            os.kill(server.pid, signal.SIGCONT)
            stopped = False
            print("quit with a stopped X server: passed", flush=True)
            return 0
    except AssertionError:
        if host:
            print("host's log:\n" + host.log_tail(), file=sys.stderr)
        raise
    finally:
        if stopped:
            os.kill(server.pid, signal.SIGCONT)
        stop_processes(None, host, cloud)
        server.terminate()
        server.wait()


if __name__ == "__main__":
    sys.exit(main())
