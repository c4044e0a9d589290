"""What the interop scripts that drive a real watch share: the companion they run
(this build, or the Windows build under wine64), their verdicts, free ports, bounded
waits, and watch's events as it says them."""
import json
import os
import queue
import random
import signal
import socket
import threading
import time

WINE_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine", "wine-run")


class Companion:
    """The companion the script was given: QUORVEL_SDP, or --wine QUORVEL_SDP_EXE for the
    Windows build, each run under wine64 in a prefix of its own."""

    def __init__(self, argv):
        self.wine = len(argv) > 2 and argv[1] == "--wine"
        self.exe = os.path.abspath(argv[2] if self.wine else argv[1])

    def command(self, *arguments):
        return ([WINE_RUN, self.exe] if self.wine else [self.exe]) + [str(a) for a in arguments]

    def path(self, unix):
        """A file's path as the program says it: Wine's drive Z: is the machine's root."""
        return "Z:" + unix.replace("/", "\\") if self.wine else unix

    def stop(self, process):
        """Asks a running command to end as its users would: SIGTERM here; on Windows a
        console's Ctrl+C, which Wine gives a Windows program for SIGINT. The Windows
        program is a process below wine-run's, found by its name."""
        if not self.wine:
            process.send_signal(signal.SIGTERM)
            return
        name = os.path.basename(self.exe)
        for pid in _descendants(process.pid):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as line:
                    if name.encode() in line.read().split(b"\0")[0]:
                        os.kill(pid, signal.SIGINT)
            except OSError:
                pass


def _descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except OSError:
                pass
    found, queue_ = [], [pid]
    while queue_:
        for child in children.get(queue_.pop(), []):
            found.append(child)
            queue_.append(child)
    return found

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def free_tcp_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_udp_ports(count):
    """The first of count UDP ports in a row on 127.0.0.1 that nothing holds."""
    for _ in range(200):
        base = random.randrange(20000, 60000, 2)
        sockets = []
        try:
            for p in range(base, base + count):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                sockets.append(s)
                s.bind(("127.0.0.1", p))
            return base
        except OSError:
            pass
        finally:
            for s in sockets:
                s.close()
    raise SystemExit("no free ports")


def udp_port_bound(port):
    """Whether some socket holds the UDP port, from the kernel's table: asking takes nothing."""
    wanted = f":{port:04X}"
    with open("/proc/net/udp") as table:
        return any(line.split()[1].endswith(wanted) for line in table.readlines()[1:])


def wait_for(condition, seconds, step=0.5):
    """The condition's first true value within the seconds, or None."""
    end = time.time() + seconds
    while time.time() < end:
        try:
            value = condition()
            if value:
                return value
        except Exception:
            pass
        time.sleep(step)
    return None


def utc(text):
    """Unix time of "2026-12-17T06:30:36.123Z"."""
    import calendar
    return calendar.timegm(time.strptime(text[:19], "%Y-%m-%dT%H:%M:%S")) + float(text[19:-1])


class Events:
    """watch --json's events, read on a thread of their own: a pipe's buffer may hold
    lines a poll cannot see."""

    def __init__(self, stream):
        self.said = []
        self._lines = queue.Queue()
        threading.Thread(target=lambda: [self._lines.put(line) for line in stream], daemon=True).start()

    def read(self, seconds, condition):
        """Until the condition holds of what was said, or for the seconds."""
        end = time.time() + seconds
        while time.time() < end and not condition():
            try:
                self.said.append(json.loads(self._lines.get(timeout=0.2)))
            except queue.Empty:
                pass

    def of(self, port, event):
        return [e for e in self.said if e["port"] == port and e["event"] == event]
