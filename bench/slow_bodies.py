"""Hostile request bodies against a running zarn on loopback; called by slow_bodies.sh.

stalled: after a few complete near-limit bodies (a server that has served large bodies before,
         which is what moves glibc's mmap threshold up), connections declare a body just under
         the 8 MiB limit, send all of it but the last KiB and stall; then they leave and the
         process is watched for a minute.
trickle: connections declare a 1 MiB body and send one byte of it a second.

Every loop is bounded in time; every socket is closed before the script ends.
"""
import argparse
import selectors
import socket
import time

BODY_LIMIT = 8 * 1024 * 1024
HEADER = "POST /api/v1/auth/login HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n"


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise RuntimeError("no VmRSS")


class Client:
    """One connection that sends `payload` as fast as the server takes it, then holds still."""

    def __init__(self, port, payload):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setblocking(False)
        self.pending = memoryview(payload)
        self.reply = b""
        self.closed_at = None

    def status(self):
        parts = self.reply.split(b" ", 2)
        return parts[1].decode() if len(parts) > 1 else ""

    def send(self, now):
        try:
            sent = self.sock.send(self.pending[:256 * 1024])
            self.pending = self.pending[sent:]
        except BlockingIOError:
            pass
        except OSError:
            self.closed_at = now

    def receive(self, now):
        try:
            data = self.sock.recv(65536)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if data:
            self.reply += data
        else:
            self.closed_at = now

    def close(self):
        self.sock.close()


def pump(clients, sel, now, want_write):
    """One round of the event loop: reads every answer or close, writes what is pending."""
    for client in clients:
        if client.closed_at is None:
            events = selectors.EVENT_READ | (selectors.EVENT_WRITE if want_write and client.pending else 0)
            sel.modify(client.sock, events, client)
    for key, events in sel.select(timeout=0.1):
        client = key.data
        if client.closed_at is not None:
            continue
        if events & selectors.EVENT_READ:
            client.receive(now)
        if events & selectors.EVENT_WRITE and client.closed_at is None:
            client.send(now)
    for client in clients:
        if client.closed_at is not None and client.sock.fileno() >= 0:
            sel.unregister(client.sock)
            client.close()


def open_clients(port, count, payload, sel):
    clients = [Client(port, payload) for _ in range(count)]
    for client in clients:
        sel.register(client.sock, selectors.EVENT_READ, client)
    return clients


def close_all(clients, sel):
    for client in clients:
        if client.sock.fileno() >= 0:
            sel.unregister(client.sock)
            client.close()


def complete_bodies(port, count, length):
    payload = HEADER.format(length).encode() + b"x" * length
    for _ in range(count):
        with socket.create_connection(("127.0.0.1", port), timeout=30) as sock:
            sock.sendall(payload)
            sock.recv(4096)


def stalled(pid, port, count, hold, idle):
    length = BODY_LIMIT - 1
    complete_bodies(port, 3, length)
    payload = HEADER.format(length).encode() + b"x" * (length - 1024)
    sel = selectors.DefaultSelector()
    began = time.monotonic()
    clients = open_clients(port, count, payload, sel)
    peak = rss_mib(pid)
    stall_began = None
    while time.monotonic() - began < hold + 60:
        now = time.monotonic()
        pump(clients, sel, now, want_write=True)
        peak = max(peak, rss_mib(pid))
        open_left = [c for c in clients if c.closed_at is None]
        if stall_began is None and all(not c.pending for c in open_left):
            stall_began = now
        if not open_left or (stall_began is not None and now - stall_began >= hold):
            break
    stall_began = stall_began or time.monotonic()
    closed = [c for c in clients if c.closed_at is not None]
    refused = sum(1 for c in clients if c.status() == "503")
    last_close = max((c.closed_at - stall_began for c in closed), default=float("nan"))
    close_all(clients, sel)
    left = time.monotonic()
    while time.monotonic() - left < 60:
        time.sleep(1)
    after = rss_mib(pid)
    print(f"RESULT workload=stalled conns={count} idle_mib={idle:.1f} peak_mib={peak:.1f} "
          f"closed_by_server={len(closed)} answered_503={refused} last_close_after_stall_s={last_close:.1f} "
          f"rss_60s_after_mib={after:.1f} above_idle_mib={after - idle:.1f}", flush=True)


def trickle(pid, port, count, limit):
    sel = selectors.DefaultSelector()
    clients = open_clients(port, count, HEADER.format(1024 * 1024).encode(), sel)
    began = time.monotonic()
    peak = rss_mib(pid)
    next_byte = began
    while time.monotonic() - began < limit:
        now = time.monotonic()
        if now >= next_byte and all(not c.pending for c in clients if c.closed_at is None):
            for client in clients:
                client.pending = memoryview(b"x")
            next_byte = now + 1
        pump(clients, sel, now, want_write=True)
        peak = max(peak, rss_mib(pid))
        if all(c.closed_at is not None for c in clients):
            break
    closed = [c.closed_at - began for c in clients if c.closed_at is not None]
    close_all(clients, sel)
    last_close = max(closed, default=float("nan"))
    print(f"RESULT workload=trickle conns={count} limit_s={limit} peak_mib={peak:.1f} "
          f"closed_by_server={len(closed)} last_close_s={last_close:.1f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pid", type=int)
    parser.add_argument("port", type=int)
    parser.add_argument("--hold", type=float, default=30, help="seconds the stalled clients wait for a close")
    parser.add_argument("--trickle", type=float, default=90, help="seconds the trickling clients run")
    args = parser.parse_args()
    time.sleep(5)
    idle = rss_mib(args.pid)
    stalled(args.pid, args.port, 40, args.hold, idle)
    trickle(args.pid, args.port, 1000, args.trickle)


if __name__ == "__main__":
    main()
