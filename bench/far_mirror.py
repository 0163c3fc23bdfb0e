#!/usr/bin/env python3
"""A mirror across the world, on 127.0.0.1 (or --host), for the engine benchmark.

Serves one folder over HTTP/1.1 with keep-alive and single byte ranges, and behaves like a
distant, busy mirror: every answer waits DELAY_MS before its head (the round trip), every
connection is limited to RATE_KB per second, and every PAUSE_EVERY-th connection stops sending
for PAUSE_MS once it has sent PAUSE_AFTER_KB on that connection.

Harder mirrors: with --stall-every N, every N-th connection holds the head of its first answer
for STALL_MS more (a worker that hangs before its first byte). With --spread, connection k runs
at RATE_KB times 0.25, 1.75, 0.5, 1.5, 1.0 (by k mod 5: any five connections in a row average
RATE_KB). With --tail-after-pct P, once the mirror has sent P % of a file's size in all, every
connection runs at TAIL_FACTOR of its rate (a mirror that slows at the end).

With --corrupt-at BYTE, the first answer that carries BYTE sends the 64 KiB from there with
every bit flipped (once: later answers are right). With --log FILE, the body bytes of every
answer are appended to FILE, one number a line, so that a benchmark can count what was fetched.
With --stats FILE, the body bytes handed to the network so far (counted as they are written,
also on connections the client cuts) are written to FILE ten times a second.

usage: far_mirror.py ROOT PORT [--delay-ms 300] [--rate-kb 1024] [--pause-every 3]
                     [--pause-after-kb 1536] [--pause-ms 8000] [--corrupt-at BYTE] [--log FILE]
                     [--stall-every 0] [--stall-ms 5000] [--spread]
                     [--tail-after-pct 0] [--tail-factor 0.5] [--stats FILE]
                     [--host 127.0.0.1]
"""
import argparse
import asyncio
import itertools
import os
import time
from email.utils import formatdate


def parse_range(value, length):
    if not value or not value.startswith("bytes=") or "," in value:
        return None
    first, _, last = value[6:].partition("-")
    if not first:
        n = int(last)
        return (max(0, length - n), length - 1) if n > 0 else "bad"
    first = int(first)
    last = int(last) if last else length - 1
    if first >= length or last < first:
        return "bad"
    return first, min(last, length - 1)


SPREAD = (0.25, 1.75, 0.5, 1.5, 1.0)


class Mirror:
    def __init__(self, args):
        self.args = args
        self.connections = itertools.count()
        self.corrupt_at = args.corrupt_at  # None once used
        self.sent = 0  # body bytes handed to the network, all connections

    def on_sent(self, count):
        self.sent += count

    def rate(self, conn, length):
        rate = self.args.rate_kb * 1024
        if self.args.spread:
            rate *= SPREAD[conn["number"] % len(SPREAD)]
        if self.args.tail_after_pct and self.sent * 100 >= self.args.tail_after_pct * length:
            rate *= self.args.tail_factor
        return rate

    def corrupt(self, data, at):
        c = self.corrupt_at
        if c is None or at > c or at + len(data) <= c:
            return data
        self.corrupt_at = None
        lo, hi = c - at, min(len(data), c - at + 65536)
        return data[:lo] + bytes(b ^ 0xFF for b in data[lo:hi]) + data[hi:]

    def log(self, count):
        if self.args.log:
            with open(self.args.log, "a") as f:
                f.write("%d\n" % count)

    async def send_body(self, writer, f, first, count, conn):
        block = min(1 << 20, max(4096, self.args.rate_kb * 1024 // 20))
        f.seek(first)
        try:
            return await self.send_blocks(writer, f, first, count, conn, block)
        finally:
            self.log(conn["answer"])

    async def send_blocks(self, writer, f, first, count, conn, block):
        length = os.fstat(f.fileno()).st_size
        sent = 0
        due = time.monotonic()
        while sent < count:
            # A connection the client (or the server) has closed carries nothing more: what
            # would be written now must not be counted as fetched.
            if writer.transport.is_closing():
                return False
            data = self.corrupt(f.read(min(block, count - sent)), first + sent)
            if not data:
                return False
            conn["answer"] += len(data)
            writer.write(data)
            self.on_sent(len(data))
            await writer.drain()
            sent += len(data)
            conn["sent"] += len(data)
            if conn["pause"] and conn["sent"] >= self.args.pause_after_kb * 1024:
                conn["pause"] = False
                await asyncio.sleep(self.args.pause_ms / 1000)
                due = time.monotonic()
            # Paced block by block, so that a change of the rate (the tail) takes effect at once.
            due += len(data) / self.rate(conn, length)
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
        return True

    async def handle(self, reader, writer):
        number = next(self.connections)
        conn = {"sent": 0, "number": number,
                "pause": self.args.pause_every > 0 and number % self.args.pause_every == 1,
                "stall": self.args.stall_every > 0 and number % self.args.stall_every == 2}
        try:
            while True:
                try:
                    head = await reader.readuntil(b"\r\n\r\n")
                except (asyncio.IncompleteReadError, ConnectionError):
                    return
                lines = head.decode("latin-1").split("\r\n")
                method, target, _ = lines[0].split(" ", 2)
                headers = {}
                for line in lines[1:]:
                    if ":" in line:
                        k, v = line.split(":", 1)
                        headers[k.strip().lower()] = v.strip()
                await asyncio.sleep(self.args.delay_ms / 1000)
                if conn["stall"]:
                    conn["stall"] = False
                    await asyncio.sleep(self.args.stall_ms / 1000)
                path = os.path.join(self.args.root, target.split("?")[0].lstrip("/"))
                if not os.path.isfile(path):
                    writer.write(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                    await writer.drain()
                    continue
                st = os.stat(path)
                length = st.st_size
                rng = parse_range(headers.get("range"), length)
                common = ("ETag: \"%x-%x\"\r\nLast-Modified: %s\r\nAccept-Ranges: bytes\r\n"
                          % (st.st_mtime_ns, length, formatdate(st.st_mtime, usegmt=True)))
                if rng == "bad":
                    writer.write(("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */%d"
                                  "\r\nContent-Length: 0\r\n\r\n" % length).encode())
                    await writer.drain()
                    continue
                if rng is None:
                    first, last, status = 0, length - 1, "200 OK"
                    extra = ""
                else:
                    first, last = rng
                    status = "206 Partial Content"
                    extra = "Content-Range: bytes %d-%d/%d\r\n" % (first, last, length)
                count = last - first + 1
                writer.write(("HTTP/1.1 %s\r\n%s%sContent-Length: %d\r\n\r\n"
                              % (status, common, extra, count)).encode())
                await writer.drain()
                if method == "HEAD":
                    continue
                conn["answer"] = 0
                with open(path, "rb") as f:
                    if not await self.send_body(writer, f, first, count, conn):
                        return
        except (ConnectionError, asyncio.CancelledError):
            pass
        finally:
            writer.close()


async def write_stats(path, line):
    """Writes line() to path ten times a second (replaced whole, never half written)."""
    while True:
        with open(path + ".new", "w") as f:
            f.write(line() + "\n")
        os.replace(path + ".new", path)
        await asyncio.sleep(0.1)


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("root")
    p.add_argument("port", type=int)
    p.add_argument("--delay-ms", type=int, default=300)
    p.add_argument("--rate-kb", type=int, default=1024)
    p.add_argument("--pause-every", type=int, default=3)
    p.add_argument("--pause-after-kb", type=int, default=1536)
    p.add_argument("--pause-ms", type=int, default=8000)
    p.add_argument("--corrupt-at", type=int, default=None)
    p.add_argument("--log", default=None)
    p.add_argument("--stall-every", type=int, default=0)
    p.add_argument("--stall-ms", type=int, default=5000)
    p.add_argument("--spread", action="store_true")
    p.add_argument("--tail-after-pct", type=float, default=0)
    p.add_argument("--tail-factor", type=float, default=0.5)
    p.add_argument("--stats", default=None)
    # Only an address of a network namespace the benchmark made, never a public one.
    p.add_argument("--host", default="127.0.0.1")
    args = p.parse_args()
    mirror = Mirror(args)
    if args.stats:
        stats = asyncio.get_running_loop().create_task(  # noqa: F841 (kept while serving)
            write_stats(args.stats, lambda: str(mirror.sent)))
    server = await asyncio.start_server(mirror.handle, args.host, args.port, backlog=256)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
