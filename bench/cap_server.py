#!/usr/bin/env python3
"""The server of the bandwidth-cap benchmark, on 127.0.0.1.

Serves one folder like bench/far_mirror.py does (HTTP/1.1, keep-alive, single ranges), with no
delay, except that every SLOW_EVERY-th connection trickles at SLOW_KB per second while the
others send as fast as the client reads. Every block handed to the network is logged as
"seconds bytes" (time.time()) to SENT_LOG, so that the benchmark can count what each second carried:
a client that holds back stops reading, and TCP stops the server.

usage: cap_server.py ROOT PORT SENT_LOG [--slow-every 4] [--slow-kb 16]
"""
import argparse
import asyncio
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from far_mirror import Mirror  # noqa: E402


class CapBench(Mirror):
    def __init__(self, args, log):
        super().__init__(args)
        self.sent = log

    async def send_body(self, writer, f, first, count, conn):
        # The base class marks every pause_every-th connection: here those are the slow ones.
        slow = conn["pause"]
        rate = self.args.slow_kb * 1024
        block = max(1024, rate // 20) if slow else 16 * 1024
        # Small buffers on the server's side, so that what is logged as sent is what the client
        # reads within a fraction of a second, not megabytes parked in the kernel.
        writer.get_extra_info("socket").setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 16384)
        writer.transport.set_write_buffer_limits(high=16384)
        start = time.monotonic()
        sent = 0
        f.seek(first)
        while sent < count:
            data = f.read(min(block, count - sent))
            if not data:
                return False
            writer.write(data)
            await writer.drain()
            sent += len(data)
            self.sent.write("%.4f %d\n" % (time.time(), len(data)))
            if slow:
                wait = start + sent / rate - time.monotonic()
                if wait > 0:
                    await asyncio.sleep(wait)
        return True


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("root")
    p.add_argument("port", type=int)
    p.add_argument("sent_log")
    p.add_argument("--slow-every", type=int, default=4)
    p.add_argument("--slow-kb", type=int, default=16)
    args = p.parse_args()
    args.delay_ms, args.pause_every, args.pause_after_kb, args.pause_ms = 0, args.slow_every, 0, 0
    args.corrupt_at, args.log = None, None
    args.stall_every, args.spread, args.tail_after_pct = 0, False, 0
    with open(args.sent_log, "a", buffering=1) as log:
        server = await asyncio.start_server(CapBench(args, log).handle, "127.0.0.1", args.port,
                                            backlog=256)
        async with server:
            await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
