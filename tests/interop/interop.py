"""What the interop scripts that drive a real watch share: their verdicts, free ports,
bounded waits, and watch's events as it says them."""
import json
import queue
import random
import socket
import threading
import time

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
