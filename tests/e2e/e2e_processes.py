"""The processes the end-to-end scripts drive: a free loopback port, the fake service, a private
Xvfb, the headless host with its status lines and commands, and what a running process writes
(the simulated tablet's output, the host's log)."""
import codecs
import json
import os
import queue
import socket
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_fake_cloud(binary, port, arguments=()):
    """The fake service on `port`; `arguments` adds options (a slow route: "--delay", "ROUTE=MS")."""
    cloud = subprocess.Popen([binary, "--port", str(port), *arguments], stdout=subprocess.PIPE, text=True)
    if "listening" not in cloud.stdout.readline():
        cloud.kill()
        cloud.wait()
        raise AssertionError("the fake service did not start")
    return cloud


def start_service(binary, arguments=(), port=None):
    """The fake service on a free loopback port (or `port`): its process and its base URL."""
    port = port or free_port()
    return start_fake_cloud(binary, port, arguments), "http://localhost:%d" % port


def skip_without_display():
    """True (after saying so) when the test's X display is missing: the run is then skipped."""
    if os.environ.get("DISPLAY"):
        return False
    print("no DISPLAY; skipping", file=sys.stderr)
    return True


FREE_DISPLAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "free-display")


def free_display_number(first, last, at_random=False):
    """A free X display number from `first` to `last` (in order, or at random), as
    scripts/free-display picks them for every script; None when all are taken."""
    picked = subprocess.run([FREE_DISPLAY] + (["--random"] if at_random else []) + [str(first), str(last)],
                            capture_output=True, text=True)
    return int(picked.stdout) if picked.returncode == 0 else None


def serves_display(server, number):
    """True when `server` (a process this run started) holds display `number`: the display's lock,
    which an X server takes atomically before it listens, names it. The number of another run's
    server, or the socket of a server that is gone, is not this run's display."""
    try:
        with open("/tmp/.X%d-lock" % number) as lock:
            return lock.read().strip() == str(server.pid) and server.poll() is None
    except OSError:
        return False


def start_xvfb(size, first=150, last=249, arguments=()):
    """A private Xvfb of `size` ("WxH") on a free display number, with `arguments` added to its
    command line (an extension left out: "-extension", "MIT-SHM"); its process and the display's
    name. The run talks to the display once the server holds its lock and answers: a number another
    run took in the meantime, or one a dead server's files still block, is passed over. Its screen
    is coloured: a black screen reads as a capture that shows nothing, and readiness would hold the
    host back from sessions (-noreset: the server keeps the colour)."""
    while (number := free_display_number(first, last)) is not None:
        first = number + 1
        name = ":%d" % number
        server = subprocess.Popen(["Xvfb", name, "-screen", "0", size + "x24", "-nolisten", "tcp", "-noreset",
                                   *arguments], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and server.poll() is None:
            # With the lock held, the server answering on the number is this one: another could
            # not have started there, and a client meets a dead server's socket only as refused.
            if serves_display(server, number) and subprocess.run(
                    ["xsetroot", "-display", name, "-solid", "#2f5573"], stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL).returncode == 0:
                return server, name
            time.sleep(0.05)
        # Ended in order, a server leaves no socket behind that would block the number.
        server.terminate()
        server.wait()
    raise AssertionError("no Xvfb could be started")


def as_outside_user():
    """The command prefix that runs a program as the user the run belongs to. For a user other than
    root, the loopback namespace is a user namespace in which that user is root, but without root's
    powers over anything outside it: a program that acts on being root there fails (xterm, root to
    its eyes, resets its groups, which the namespace forbids, and ends before it shows a window).
    Such a program runs in a user namespace of its own, as the user's own id. Nothing for root."""
    try:
        with open("/proc/self/uid_map") as users, open("/proc/self/gid_map") as groups:
            user, group = users.readline().split(), groups.readline().split()
    except OSError:
        return []
    if user[:2] == ["0", "0"] or user[0] != "0" or group[0] != "0":
        return []
    return ["unshare", "--user", "--map-user=" + user[1], "--map-group=" + group[1]]


def read_report(path):
    """The JSON report sim-pad wrote at `path`."""
    with open(path) as f:
        return json.load(f)


class ProcessOutput:
    """A file that a process writes its output to and the test reads while the process runs. The
    process appends through a descriptor of its own; the test reads through another, which keeps
    its own offset, and keeps what it has read, so each read takes only what came since the last.
    One descriptor for both would share one offset: what the process wrote while the test read
    from the start would land at the start of the file, over earlier lines. Hand the object (or
    fileno()) to subprocess.Popen as stdout or stderr; it may be read from any thread."""

    def __init__(self, path):
        self.path = path
        self._lock = threading.Lock()
        self._writer = open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_APPEND, 0o644), "ab",
                            buffering=0)
        self._reader = open(path, "rb", buffering=0)
        # A character the process has written only part of so far waits for its other bytes.
        self._decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")
        self._text = ""

    def fileno(self):
        """The process's descriptor, opened for appending."""
        return self._writer.fileno()

    def _take(self, final=False):
        # Up to the size the file has now: a process that writes faster than this reads does not
        # hold the reader here.
        left = os.fstat(self._reader.fileno()).st_size - self._reader.tell()
        parts = []
        while left > 0:
            data = self._reader.read(min(left, 1 << 20))
            if not data:
                break
            left -= len(data)
            parts.append(self._decoder.decode(data))
        if final:
            parts.append(self._decoder.decode(b"", final=True))
        if any(parts):
            self._text += "".join(parts)

    def text(self):
        """All the process has written so far, undecodable bytes replaced."""
        with self._lock:
            if not self._reader.closed:
                self._take()
            return self._text

    def tail(self, characters):
        return self.text()[-characters:]

    def close(self):
        """Reads what is left and closes both descriptors; text() then gives what was read."""
        with self._lock:
            if self._reader.closed:
                return
            self._writer.close()
            self._take(final=True)
            self._reader.close()


class PadLog(ProcessOutput):
    """sim-pad's output, read as it grows."""

    def wait_for(self, text, pad, timeout=30):
        deadline = time.monotonic() + timeout
        while text not in self.text():
            if pad.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("sim-pad never said %r:\n%s" % (text, self.text()[-2000:]))
            time.sleep(0.1)


def start_sim_pad(binary, base, work, *arguments):
    """sim-pad against the service at `base` with `arguments`, writing its connection code and its
    report to files in `work` and its output to a PadLog there: the process, the log, the code
    file and the report file."""
    code_file = os.path.join(work, "code")
    report_file = os.path.join(work, "report.json")
    log = PadLog(os.path.join(work, "sim-pad.log"))
    pad = subprocess.Popen([binary, "--api-base-url", base, "--code-file", code_file, "--report", report_file,
                            *arguments], stdout=log, stderr=subprocess.STDOUT)
    return pad, log, code_file, report_file


def call(base, method, path, body=None, token=None):
    """One JSON request to the fake service, as the tablet makes them; its JSON answer."""
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(base + path, data=data, method=method)
    request.add_header("content-type", "application/json")
    if token:
        request.add_header("authorization", "Bearer " + token)
    with urllib.request.urlopen(request, timeout=10) as reply:
        return json.loads(reply.read() or b"{}")


def invite(base, pad, timeout, interval):
    """The tablet's invitation of the paired host; the service answers 409 until the host's socket is
    open, which it may still be opening when the host says it listens. Its answer."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return call(base, "POST", "/v1/pad/sessions", {}, pad)
        except urllib.error.HTTPError as error:
            if error.code != 409 or time.monotonic() > deadline:
                raise
            time.sleep(interval)


def stop_processes(pad=None, host=None, cloud=None):
    """Ends what a run started, each by its own process: the tablet, the host, the service."""
    if pad and pad.poll() is None:
        pad.kill()
        pad.wait()
    if host:
        host.stop()
    if cloud:
        cloud.kill()
        cloud.wait()


def report_failure(pad_log=None, host=None, host_characters=6000):
    """What the tablet and the host wrote, on standard error, for a run that failed."""
    if pad_log:
        print("sim-pad's output:\n" + pad_log.text()[-4000:], file=sys.stderr)
    if host:
        print("host's log:\n" + host.log_tail(host_characters), file=sys.stderr)


def host_settings(config_dir, base, loopback_candidates=True, **more):
    """A new settings folder for the host: the fake service at `base`, secrets in memory and, since
    only loopback exists where the runs take place, loopback candidates for its sessions."""
    os.mkdir(config_dir, 0o700)
    settings = {"VeskAPIBaseURL": base, "vesk.secretStore": "memory"}
    if loopback_candidates:
        settings["vesk.allowLoopbackCandidates"] = True
    settings.update(more)
    with open(os.path.join(config_dir, "preferences.json"), "w") as f:
        json.dump(settings, f)
    return config_dir


def private_host_environment(work, **entries):
    """This process's environment for a desktop host with a home and XDG folders of its own under
    `work`, none of the caller's session or system bus, and `entries` on top (DISPLAY, the run's
    bus addresses and the like)."""
    environment = {key: value for key, value in os.environ.items()
                   if not key.startswith("XDG_") and not key.startswith("DBUS_")}
    home = os.path.join(work, "home")
    os.mkdir(home, 0o700)
    environment.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(work, "config"), "XDG_STATE_HOME": os.path.join(work, "state"),
        "XDG_DATA_HOME": os.path.join(work, "data"), "XDG_CACHE_HOME": os.path.join(work, "cache"),
    })
    environment.update(entries)
    return environment


def host_environment(display, work):
    """The test's environment on `display`, without an IBus daemon of the user's."""
    no_ibus = os.path.join(work, "no-ibus-config")
    os.makedirs(no_ibus, 0o700, exist_ok=True)
    environment = dict(os.environ, DISPLAY=display, XDG_CONFIG_HOME=no_ibus)
    environment.pop("IBUS_ADDRESS", None)
    return environment


def connection_code(pad, code_file, describe=lambda: "", timeout=20):
    """The connection code the simulated tablet writes to `code_file` once it has one."""
    deadline = time.monotonic() + timeout
    while not (os.path.exists(code_file) and os.path.getsize(code_file) > 0):
        if pad.poll() is not None or time.monotonic() > deadline:
            raise AssertionError("sim-pad made no connection code: %s" % describe())
        time.sleep(0.1)
    with open(code_file) as f:
        return f.readline().strip()


class Host:
    """`vesk-host --headless` on a settings folder; `with_display` False hides the test's X display
    from it, so that it cannot make a media session. `environment` replaces the test's own;
    `arguments` adds options (the test-only ones)."""

    def __init__(self, binary, config_dir, with_display=True, environment=None, arguments=()):
        environment = dict(os.environ if environment is None else environment)
        if not with_display:
            environment.pop("DISPLAY", None)
        # The host's log, for the report of a failed run.
        self.log = ProcessOutput(os.path.join(config_dir, "host.log"))
        self.process = subprocess.Popen([binary, "--headless", "--config-dir", config_dir, *arguments], stdin=subprocess.PIPE,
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
        return self.log.tail(characters)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.log.close()
