#!/usr/bin/env python3
"""The detail plane on the real stack, over real processes on 127.0.0.1 and the test's X display:
the fake service (turning fast lane, RetinaFlow and the detail plane on), the headless host and the
simulated tablet offering the detail plane (sim-pad --detail-plane), with a terminal full of text
on the display.

Run 1, the test host (vesk-test-host) with its release policy opened (--open-detail-plane) and a
thermal-zone folder of the test's own (--thermal-zones): the tablet announces its viewport and asks for
the retina profile; once the link has been healthy long enough, adaptive fusion grants RetinaFlow's
active mode, the still text reaches detail refinement and a detail generation is announced,
acknowledged and submitted whole, and the tablet admits every tile and decodes each to the very
pixels of the host's snapshot (the host's detail-tile trace, written only by the test host, gives
each tile's checksum of its raw pixels). Then the tablet's pointer
moves reach RetinaFlow as input activity and take the plane down, and the zone heating past its
"hot" trip point reaches adaptive fusion as thermal pressure. The host's log proves each step.

Run 2, the installed host (vesk-host, which takes no test switch): RetinaFlow is not active, the
plane stays closed (the host neither announces nor negotiates it) and the log has no detail record.

usage: detail_plane_e2e.py FAKE_CLOUD_BINARY VESK_HOST_BINARY SIM_PAD_BINARY VESK_TEST_HOST_BINARY
Exits 77 (skipped) without an X display or without xterm. The test reads the host's log from its
standard error, where the headless host writes it on every machine.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from e2e_processes import (Host, PadLog, as_outside_user, connection_code, free_port, host_settings, report_failure,
                           start_fake_cloud, stop_processes)

FEATURES = "fastLaneEnabled,retinaFlowEnabled,detailEnabled"
# Adaptive fusion grants the active mode after 15 s of a healthy link; the first generation follows.
GENERATION_TIMEOUT = 90
COMPLETE = re.compile(r"\[DetailFusion\] generation_submission_complete=true target_tiles=(\d+) "
                      r"target_pixels=(\d+) target_bytes=(\d+) elapsed_ms=([0-9.]+)")
ACTIVITIES = re.compile(r"\[RetinaFlow\] c1_timing .* activities=(\d+) ")
HOT = re.compile(r"\[AdaptiveFusionShadow\] event=decision .* thermal=serious .*fallback=[^ ]*thermalPressure")
ANY_DETAIL = re.compile(r"\[DetailFusion\]|retina_flow_mode=active|authority_mode=active|requested=active")


def write_zone(folder, millidegrees):
    """One thermal zone whose "passive" trip point is 70 °C and "hot" one 90 °C."""
    zone = os.path.join(folder, "thermal_zone0")
    os.makedirs(zone, exist_ok=True)
    for name, value in (("trip_point_0_type", "passive"), ("trip_point_0_temp", "70000"),
                        ("trip_point_1_type", "hot"), ("trip_point_1_temp", "90000")):
        with open(os.path.join(zone, name), "w") as f:
            f.write(value + "\n")
    with open(os.path.join(zone, "temp.new"), "w") as f:
        f.write("%d\n" % millidegrees)
    os.replace(os.path.join(zone, "temp.new"), os.path.join(zone, "temp"))


def wait_in_log(host, pattern, after=0, timeout=30, what=""):
    """The first match of `pattern` in the host's log past character `after`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        text = host.log_tail(10 ** 8)
        match = pattern.search(text, after)
        if match:
            return match
        if host.process.poll() is not None:
            break
        time.sleep(0.2)
    raise AssertionError("the host's log never showed %s:\n%s" % (what or pattern.pattern, host.log_tail()))


def start_pad(sim_pad, base, work, name, seconds):
    code_file = os.path.join(work, name + ".code")
    report_file = os.path.join(work, name + ".json")
    log = PadLog(os.path.join(work, name + ".log"))
    pad = subprocess.Popen([sim_pad, "--api-base-url", base, "--code-file", code_file, "--seconds", str(seconds),
                            "--report", report_file, "--detail-plane", "--input-stream", "10",
                            # A tablet's hardware decoder takes level 5.2; the stock decoder's 3.1
                            # would cap the video at 10 Mbit/s, a link the plane counts as constrained.
                            "--h264-level", "5.2"],
                           stdout=log, stderr=subprocess.STDOUT)
    return pad, log, code_file, report_file


def finish_pad(pad, log, report_file):
    status = pad.wait(timeout=150)
    assert status == 0, "sim-pad exited with %d: %s" % (status, log.text()[-3000:])
    with open(report_file) as f:
        return json.load(f)


def opened_run(fake_cloud, test_host, sim_pad, work):
    port = free_port()
    base = "http://localhost:%d" % port
    zones = os.path.join(work, "thermal")
    write_zone(zones, 40000)
    cloud = start_fake_cloud(fake_cloud, port, ("--retina-fusion", FEATURES))
    host = pad = log = None
    try:
        # The tablet streams input for 25 s after its generation is sharp: time enough, on a busy
        # machine, for the activity and the thermal steps below to happen while it is connected.
        pad, log, code_file, report_file = start_pad(sim_pad, base, work, "opened", 25)
        code = connection_code(pad, code_file, lambda: log.text()[-2000:])
        host_tiles = os.path.join(work, "host-tiles.txt")
        host = Host(test_host, host_settings(os.path.join(work, "host-opened"), base),
                    arguments=("--open-detail-plane", "--thermal-zones", zones, "--detail-tile-trace", host_tiles))
        host.wait_for("phase=ready", "paired=false")
        host.send("pair " + code)
        host.wait_for("phase=connected", "session=active")
        connected = time.monotonic()
        assert "test run: the detail plane is open" in host.log_tail(10 ** 8), host.log_tail()

        # A generation completes for the tablet's viewport (the tablet has announced epoch 1).
        complete = wait_in_log(host, COMPLETE, timeout=GENERATION_TIMEOUT, what="a completed detail generation")
        generation_seconds = time.monotonic() - connected
        tiles, pixels, size, elapsed = complete.groups()
        assert 1 <= int(tiles) <= 32 and int(pixels) >= 1 and 1 <= int(size) <= 50000, complete.group(0)

        # The tablet's pointer moves (its input stream follows its sharp generation) reach RetinaFlow.
        activity = wait_in_log(host, ACTIVITIES, after=complete.end(), what="input activity counted by RetinaFlow")
        while int(activity.group(1)) == 0:
            activity = wait_in_log(host, ACTIVITIES, after=activity.end(), what="a nonzero activity count")

        # The machine heats up past its "hot" trip point: adaptive fusion sees serious thermal pressure.
        heated = len(host.log_tail(10 ** 8))
        write_zone(zones, 95000)
        hot = wait_in_log(host, HOT, after=heated, timeout=20, what="serious thermal pressure")

        report = finish_pad(pad, log, report_file)
        assert report["retinaProfileStatus"] in ("applied", "fallback"), report
        assert report["detailPlaneNegotiated"], report
        assert report["detailGenerationsSharp"] >= 1 and report["detailTilesRefused"] == 0, report
        assert report["detailWithdrawals"] >= 1, report
        # Every tile the tablet admitted decoded, to exactly the pixels the host cut from its snapshot.
        assert report["detailTilesUndecodable"] == 0, report
        assert report["detailTilesDecoded"] == report["detailTilesAccepted"] >= 1, report
        with open(host_tiles) as f:
            cut = set(line.strip() for line in f if line.strip())
        differing = [t for t in report["detailDecodedTiles"] if t not in cut]
        assert report["detailDecodedTiles"] and not differing, \
            "tiles that did not decode to the host's pixels (generation x y width height crc): %s; the host cut: %s" \
            % (differing[:5], sorted(cut)[:5])
        print("opened run: first generation %s tiles, %s bytes, submitted in %s ms, logged %.1f s after connecting; "
              "tablet: %d tiles decoded to the host's pixels, sharp %.1f ms after connecting, time to sharp %.1f ms; "
              "activity: %s; thermal: %s"
              % (tiles, size, elapsed, generation_seconds, report["detailTilesDecoded"],
                 report["firstDetailGenerationMillis"],
                 report["detailTimeToSharpMillis"], activity.group(0).split("] ")[1][:60] + "...",
                 hot.group(0).split("] ")[1]))
    except AssertionError:
        report_failure(log, host, 20000)
        raise
    finally:
        stop_processes(pad, host, cloud)


def released_run(fake_cloud, vesk_host, sim_pad, work):
    port = free_port()
    base = "http://localhost:%d" % port
    cloud = start_fake_cloud(fake_cloud, port, ("--retina-fusion", FEATURES))
    host = pad = log = None
    try:
        pad, log, code_file, report_file = start_pad(sim_pad, base, work, "released", 20)
        code = connection_code(pad, code_file, lambda: log.text()[-2000:])
        host = Host(vesk_host, host_settings(os.path.join(work, "host-released"), base))
        host.wait_for("phase=ready", "paired=false")
        host.send("pair " + code)
        host.wait_for("phase=connected", "session=active")
        report = finish_pad(pad, log, report_file)
        host.wait_for("phase=ready", timeout=30)
        text = host.log_tail(10 ** 8)
        assert "test run" not in text, text[-4000:]
        assert not ANY_DETAIL.search(text), ANY_DETAIL.search(text).group(0)
        assert not report["detailPlaneNegotiated"] and report["detailGenerationsAccepted"] == 0, report
        assert report["detailTilesAccepted"] == 0 and report["framesDecoded"] >= 1, report
        decisions = re.findall(r"\[AdaptiveFusionShadow\] event=decision .*", text)
        assert decisions and all("retina_flow=active" not in d and "detail=true" not in d for d in decisions), \
            decisions
        print("released run: %d adaptive-fusion decisions, none active, no detail record, plane not negotiated"
              % len(decisions))
    except AssertionError:
        report_failure(log, host, 20000)
        raise
    finally:
        stop_processes(pad, host, cloud)


def main():
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY; skipping", file=sys.stderr)
        return 77
    if not shutil.which("xterm"):
        print("no xterm; skipping", file=sys.stderr)
        return 77
    fake_cloud, vesk_host, sim_pad, test_host = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    with tempfile.TemporaryDirectory() as work:
        # Still text for the detail plane to sharpen, filling most of the display.
        text_file = os.path.join(work, "text")
        with open(text_file, "w") as f:
            for line in range(60):
                f.write("%03d The quick brown fox jumps over the lazy dog; 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ\n"
                        % line)
        # Its slowly blinking cursor makes a new picture every 1.5 s (on an idle X display the
        # capture reports nothing, and the host only gives the stream its last picture again each
        # second), while the picture as a whole stays still. Each blink is a new picture that ends a generation being
        # cut from the one before, so the blink leaves a generation time to complete.
        terminal = subprocess.Popen([*as_outside_user(), "xterm", "-geometry", "140x60+0+0", "-bc", "-bcn", "1500", "-bcf", "1500",
                                     "-e", "sh", "-c", 'cat "$0"; exec sleep 100000', text_file],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(1.5)
            opened_run(fake_cloud, test_host, sim_pad, work)
            released_run(fake_cloud, vesk_host, sim_pad, work)
        finally:
            terminal.kill()
            terminal.wait()
    print("detail plane end to end: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
