"""A private Xorg server on the dummy video driver for the end-to-end scripts: unlike Xvfb it has
sixteen RandR outputs (DUMMY0 .. DUMMY15), so a script can give the screen a second monitor, a
mirror, or take a monitor away. Its configuration and log sit in a temporary folder of its own; it
listens on no TCP port and is ended by its own process id."""
import os
import select
import shutil
import subprocess
import tempfile

from e2e_processes import free_display_number

XORG = "/usr/bin/Xorg"
DUMMY_DRIVER = "/usr/lib/xorg/modules/drivers/dummy_drv.so"

# The configuration the C++ tests' private Xorg uses too.
CONFIGURATION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "x11", "tests",
                             "xorg-dummy.conf")


def available():
    return os.access(XORG, os.X_OK) and os.path.exists(DUMMY_DRIVER) and shutil.which("xrandr") is not None


class XorgDummy:
    """The server, started at once; `name` is its display (":N")."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="vesk-xorg-")
        os.mkdir(os.path.join(self.folder, "conf.d"))
        config = os.path.join(self.folder, "xorg.conf")
        shutil.copyfile(CONFIGURATION, config)
        # Numbers far from the usual ones, tried at random: a server of another run keeps its own.
        self.process = None
        number = ""
        for _ in range(8):
            candidate = free_display_number(300, 899, at_random=True)
            if candidate is None:
                break
            number = self._start(candidate, config)
            if number:
                break
        if not number:
            self.stop()
            raise AssertionError("Xorg with the dummy driver did not start")
        self.name = ":" + number
        # A black screen reads as a capture that shows nothing: readiness would hold the host
        # back from sessions.
        subprocess.run(["xsetroot", "-display", self.name, "-solid", "#2f5573"], check=False)

    def _start(self, number, config):
        """Starts the server on `number`; the number once it takes connections, or ""."""
        read_end, write_end = os.pipe()
        # -displayfd: the server writes its number once it takes connections, nothing on failure.
        self.process = subprocess.Popen(
            [XORG, ":%d" % number, "-displayfd", str(write_end), "-config", config,
             "-configdir", os.path.join(self.folder, "conf.d"), "-logfile", os.path.join(self.folder, "Xorg.log"),
             "-nolisten", "tcp", "-noreset", "-novtswitch"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        text = b""
        with os.fdopen(read_end, "rb") as numbers:
            while select.select([numbers], [], [], 20)[0]:
                byte = numbers.read(1)
                if not byte or byte == b"\n":
                    break
                text += byte
        if text.strip():
            return text.decode().strip()
        self._end()
        return ""

    def xrandr(self, *arguments):
        """Runs xrandr, then polls the outputs: the dummy driver tells whether an output is connected
        only when polled (a real monitor's hotplug does that by itself)."""
        for command in (list(arguments), ["--query"]):
            subprocess.run(["xrandr", "-display", self.name] + command, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)

    def layout(self):
        """Each connected output that shows a picture: name -> (width, height, x, y)."""
        text = subprocess.run(["xrandr", "-display", self.name, "--query"], check=True, capture_output=True,
                              text=True).stdout
        shown = {}
        for line in text.splitlines():
            parts = line.split()
            if len(parts) < 3 or parts[1] != "connected":
                continue
            geometry = next((part for part in parts[2:] if "x" in part and "+" in part), None)
            if geometry:
                size, x, y = geometry.split("+")
                width, height = size.split("x")
                shown[parts[0]] = (int(width), int(height), int(x), int(y))
        return shown

    def _end(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def stop(self):
        self._end()
        shutil.rmtree(self.folder, ignore_errors=True)
