#!/usr/bin/env python3
"""End to end over real processes on 127.0.0.1: the fake service, the headless host and the
tablet's side of the service (spoken here over HTTP).

Without an X display the host's readiness run says why no session can start (no picture, no
input, no display), so it claims a connection code but opens no presence. With the display it is
ready: it claims a code and opens presence, the tablet asks to connect, the host receives the
invitation and accepts it; no tablet answers on signaling, so the session times out, the host
returns to ready and presence opens again.

usage: presence_e2e.py FAKE_CLOUD_BINARY VESK_HOST_BINARY
"""
import os
import sys
import tempfile

from e2e_processes import Host, call, host_settings, invite, start_service

PAD_DEVICE = "9A3C2B1D-4E5F-4A6B-8C7D-0E1F2A3B4C5D"


def pair(base, host, pad):
    pairing = call(base, "POST", "/v1/pad/pairings", {}, pad)
    assert len(pairing["shortCode"]) == 6 and pairing["shortCode"].isdigit(), pairing
    host.send("pair " + pairing["shortCode"])
    return pairing


def main():
    fake_cloud, vesk_host = sys.argv[1], sys.argv[2]
    cloud, base = start_service(fake_cloud)
    host = None
    try:
        with tempfile.TemporaryDirectory() as work:
            config_dir = host_settings(os.path.join(work, "headless"), base, loopback_candidates=False)
            pad = call(base, "POST", "/v1/pad/devices", {"deviceID": PAD_DEVICE})["accessToken"]

            # Without a display, whatever display the test run has: the findings say why.
            host = Host(vesk_host, config_dir, with_display=False)
            host.wait_for("finding check=activeDisplay status=actionRequired")
            host.wait_for("phase=actionRequired", "paired=false")
            pairing = pair(base, host, pad)
            host.wait_for("phase=actionRequired", "paired=true", "presence=idle")
            assert call(base, "GET", "/v1/pad/pairings/" + pairing["pairingID"], None, pad)["claimed"]
            host.send("quit")
            code = host.process.wait(timeout=10)
            assert code == 0, "the host exited with %d: %s" % (code, host.log_tail(3000))
            host.stop()
            host = None

            if not os.environ.get("DISPLAY"):
                print("presence end to end: passed without a display (no X display for the invitation part)")
                return 0
            config_dir = host_settings(os.path.join(work, "desktop"), base)
            host = Host(vesk_host, config_dir)
            host.wait_for("phase=ready", "paired=false")
            pair(base, host, pad)
            host.wait_for("paired=true", "presence=listening")

            # "listening" is the host's decision; its socket may still be opening.
            session = invite(base, pad, timeout=10, interval=0.1)
            assert session["sessionID"], session
            host.wait_for("session=active", "presence=idle")
            # Nobody answers the signaling: the session ends when its connection times out.
            host.wait_for("phase=ready", "session=none", "ending=false", "presence=listening", timeout=60)

            host.send("quit")
            code = host.process.wait(timeout=10)
            assert code == 0, "the host exited with %d" % code
            print("presence end to end: passed")
            return 0
    finally:
        if host:
            host.stop()
        cloud.kill()
        cloud.wait()


if __name__ == "__main__":
    sys.exit(main())
