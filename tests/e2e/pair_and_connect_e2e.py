#!/usr/bin/env python3
"""A tablet that asks for a session the moment the host has claimed its code gets that session,
round after round: each round starts a new headless host (a new device, secrets in memory), has
it claim a new connection code as soon as it shows its first status and, as soon as the claim is
seen, asks the service for a session every 20 ms until the service takes the request (it answers
409 until the host's presence socket is open). The invitation must start a session on the host
(its status says session=active), and the host's log must show that presence, once open, stayed
open until the invitation was accepted. The host's first seconds are busy (its readiness runs,
its media session being made), which is where presence used to close and open again, and an
invitation sent meanwhile was lost.

usage: pair_and_connect_e2e.py [--rounds N] FAKE_CLOUD_BINARY VESK_HOST_BINARY
Exits 77 (skipped) without an X display.
"""
import argparse
import os
import sys
import tempfile
import time
import urllib.error

from e2e_processes import Host, call, host_settings, skip_without_display, start_service

PAD_DEVICE = "3C9E5A71-8B2D-4E6F-9A0B-1C2D3E4F5A6B"


def ask_for_session(base, pad, claimed, timeout):
    """The tablet's request for a session, repeated every 20 ms while the service answers 409 (no
    claim yet, or the host's presence socket not open yet); the answer and the seconds since the
    claim was seen."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return call(base, "POST", "/v1/pad/sessions", {}, pad), time.monotonic() - claimed
        except urllib.error.HTTPError as error:
            if error.code != 409 or time.monotonic() > deadline:
                raise
            time.sleep(0.02)


def presence_records(log):
    """The host's presence records, in order, without their level and category."""
    tag = "[Presence] "
    return [line.split(tag, 1)[1] for line in log.splitlines()
            if tag in line and line.split(tag, 1)[1].startswith("presence_")]


def one_round(number, fake_base, vesk_host, pad, work):
    config = host_settings(os.path.join(work, "host-%d" % number), fake_base)
    host = Host(vesk_host, config)
    try:
        # As soon as the host shows itself: its readiness runs and its media session are still on
        # their way while it claims the code.
        host.wait_for("paired=false")
        pairing = call(fake_base, "POST", "/v1/pad/pairings", {}, pad)
        host.send("pair " + pairing["shortCode"])
        # As a tablet does: it watches its pairing and asks to connect once it is claimed.
        deadline = time.monotonic() + 30
        while not call(fake_base, "GET", "/v1/pad/pairings/" + pairing["pairingID"], None, pad)["claimed"]:
            assert time.monotonic() < deadline, "the host never claimed the code"
            time.sleep(0.01)
        session, waited = ask_for_session(fake_base, pad, time.monotonic(), timeout=30)
        assert session["sessionID"], session
        try:
            host.wait_for("session=active", timeout=20)
        except AssertionError:
            print("round %d: the invitation of session %s (asked %.3f s after the claim) started no session"
                  % (number, session["sessionID"], waited), file=sys.stderr)
            raise
        host.send("quit")
        status = host.process.wait(timeout=20)
        assert status == 0, "the host exited with %d" % status
        records = presence_records(host.log_tail(characters=10 ** 7))
        # From its start to the invitation presence stayed open: nothing but the accepted session
        # (active_session=true) closed it, so no invitation could have gone to a socket being closed.
        before = records[:records.index("presence_invitation_accepted")]
        closed = [r for r in before if r.startswith(("presence_rearm", "presence_retry")) or
                  (r.startswith("presence_stop") and "active_session=true" not in r)]
        assert before.count("presence_start") == 1 and not closed, \
            "round %d: presence closed before the session began: %s" % (number, before)
        return waited
    finally:
        host.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=40)
    parser.add_argument("fake_cloud")
    parser.add_argument("vesk_host")
    options = parser.parse_args()
    if skip_without_display():
        return 77
    cloud, base = start_service(options.fake_cloud)
    try:
        pad = call(base, "POST", "/v1/pad/devices", {"deviceID": PAD_DEVICE})["accessToken"]
        waits = []
        with tempfile.TemporaryDirectory() as work:
            for number in range(1, options.rounds + 1):
                waits.append(one_round(number, base, options.vesk_host, pad, work))
        print("pair and connect at once: %d of %d rounds got their session (asked %.3f-%.3f s after the claim)"
              % (len(waits), options.rounds, min(waits), max(waits)))
        return 0
    finally:
        cloud.kill()
        cloud.wait()


if __name__ == "__main__":
    sys.exit(main())
