"""The processes the end-to-end scripts drive: a free loopback port, the fake service and the
headless host with its status lines and commands."""
import os
import queue
import socket
import subprocess
import threading
import time


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_fake_cloud(binary, port):
    cloud = subprocess.Popen([binary, "--port", str(port)], stdout=subprocess.PIPE, text=True)
    if "listening" not in cloud.stdout.readline():
        cloud.kill()
        cloud.wait()
        raise AssertionError("the fake service did not start")
    return cloud


class Host:
    """`vesk-host --headless` on a settings folder; `with_display` False hides the test's X display
    from it, so that it cannot make a media session. `environment` replaces the test's own."""

    def __init__(self, binary, config_dir, with_display=True, environment=None):
        environment = dict(os.environ if environment is None else environment)
        if not with_display:
            environment.pop("DISPLAY", None)
        # The host's log, for the report of a failed run.
        self.log = open(os.path.join(config_dir, "host.log"), "w+")
        self.process = subprocess.Popen([binary, "--headless", "--config-dir", config_dir], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=self.log, text=True,
                                        encoding="utf-8", env=environment)
        self.lines = queue.Queue()
        self.history = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def wait_for(self, *parts, timeout=30):
        """The next status line that holds every one of `parts`; earlier lines are passed over."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            self.history.append(line)
            if all(part in line for part in parts):
                return line
        raise AssertionError("host never reported %s; saw:\n%s\nits log ends:\n%s"
                             % (parts, "\n".join(self.history), self.log_tail()))

    def log_tail(self, characters=6000):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()[-characters:]

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
