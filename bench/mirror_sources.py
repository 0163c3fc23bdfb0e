#!/usr/bin/env python3
"""Three sources of one folder on 127.0.0.1, for the mirror benchmark (bench/mirrors.sh).

- refusing: nothing listens on its port (connections are refused);
- trickling: every connection sends TRICKLE_KB per second;
- healthy: at most HEALTHY_CONNS connections at a time (a further one waits for a free slot
  before its request is read), each sending HEALTHY_KB per second.

With --die-half-way, once the three together have sent half of the largest file in the folder,
the healthy source drops its connections and from then on accepts new ones but never answers
them, and the refusing source starts listening and serves like the healthy one did.

The body bytes each source has handed to the network (counted as written, also on connections
that are cut later) are written to STATS ten times a second as "refusing trickling healthy".
Every source answers like bench/far_mirror.py (HTTP/1.1, keep-alive, single ranges, no delay).

usage: mirror_sources.py ROOT STATS REFUSING_PORT TRICKLING_PORT HEALTHY_PORT
                         [--trickle-kb 16] [--healthy-kb 2048] [--healthy-conns 20]
                         [--die-half-way]
"""
import argparse
import asyncio
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from far_mirror import Mirror, write_stats  # noqa: E402

def source_args(root, rate_kb):
    return argparse.Namespace(root=root, delay_ms=0, rate_kb=rate_kb, pause_every=0, stall_every=0,
                              spread=False, tail_after_pct=0, corrupt_at=None, log=None)


class Source(Mirror):
    def __init__(self, rate_kb, slots, sources):
        super().__init__(source_args(sources.args.root, rate_kb))
        self.slots = asyncio.Semaphore(slots)
        self.sources = sources
        self.writers = set()
        self.dead = False

    def on_sent(self, count):
        super().on_sent(count)
        self.sources.sent_by_any(count)

    async def handle(self, reader, writer):
        async with self.slots:
            if not self.dead:
                self.writers.add(writer)
                try:
                    await super().handle(reader, writer)
                finally:
                    self.writers.discard(writer)
                return
        # A dead source: the connection is taken, the request never answered.
        try:
            while await reader.read(65536):
                pass
        except ConnectionError:
            pass
        writer.close()

    def die(self):
        self.dead = True
        for w in list(self.writers):
            w.transport.abort()


class Sources:
    def __init__(self, args):
        self.args = args
        self.total = 0
        self.half = max(os.path.getsize(os.path.join(args.root, n)) for n in os.listdir(args.root)
                        if os.path.isfile(os.path.join(args.root, n))) // 2
        self.refusing = Source(args.healthy_kb, args.healthy_conns, self)
        self.trickling = Source(args.trickle_kb, 1 << 16, self)
        self.healthy = Source(args.healthy_kb, args.healthy_conns, self)
        self.turned = False
        self.servers = []

    def sent_by_any(self, count):
        self.total += count
        if self.args.die_half_way and not self.turned and self.total >= self.half:
            self.turned = True
            self.healthy.die()
            asyncio.get_running_loop().create_task(self.listen(self.refusing, self.args.refusing_port))

    async def listen(self, source, port):
        self.servers.append(await asyncio.start_server(source.handle, "127.0.0.1", port, backlog=256))

    def line(self):
        return " ".join(str(s.sent) for s in (self.refusing, self.trickling, self.healthy))


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("root")
    p.add_argument("stats")
    p.add_argument("refusing_port", type=int)
    p.add_argument("trickling_port", type=int)
    p.add_argument("healthy_port", type=int)
    p.add_argument("--trickle-kb", type=int, default=16)
    p.add_argument("--healthy-kb", type=int, default=2048)
    p.add_argument("--healthy-conns", type=int, default=20)
    p.add_argument("--die-half-way", action="store_true")
    args = p.parse_args()
    sources = Sources(args)
    await sources.listen(sources.trickling, args.trickling_port)
    await sources.listen(sources.healthy, args.healthy_port)
    await write_stats(args.stats, sources.line)


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
