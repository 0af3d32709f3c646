#!/usr/bin/env python3
"""End to end over real processes on 127.0.0.1: a host whose service is slow to answer is asked to
quit in several ways at once, and quits in order without waiting for the service.

The fake service answers GET /v1/config 8 s late, so the host's start-up readiness run is still
waiting for it when SIGTERM, the "quit" command and SIGTERM again arrive together. The shutdown
abandons the run, the host exits with 0 well before the service would have answered, and nothing
is started over a running task.

usage: slow_service_e2e.py FAKE_CLOUD_BINARY VESK_HOST_BINARY
"""
import os
import signal
import sys
import tempfile
import time

from e2e_processes import Host, host_settings, start_service


def main():
    fake_cloud, vesk_host = sys.argv[1], sys.argv[2]
    cloud, base = start_service(fake_cloud, ["--delay", "GET /v1/config=8000"])
    host = None
    try:
        with tempfile.TemporaryDirectory() as work:
            config_dir = host_settings(os.path.join(work, "host"), base, loopback_candidates=False)
            host = Host(vesk_host, config_dir, with_display=False)
            host.wait_for("phase=checking")
            # The readiness run waits for the configuration: no findings yet.
            time.sleep(1)
            assert "finding check=" not in "\n".join(host.history), host.history
            started = time.monotonic()
            host.process.send_signal(signal.SIGTERM)
            host.send("quit")
            host.process.send_signal(signal.SIGTERM)
            code = host.process.wait(timeout=15)
            log = host.log_tail()
            assert "vesk task misuse" not in log, log
            assert code == 0, "the host exited with %d: %s" % (code, log)
            assert time.monotonic() - started < 6, "the quit waited for the slow service"
            host.stop()
            host = None
            print("slow service end to end: passed")
            return 0
    finally:
        if host:
            host.stop()
        cloud.kill()
        cloud.wait()


if __name__ == "__main__":
    sys.exit(main())
