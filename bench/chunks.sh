#!/usr/bin/env bash
# Chunk lists: no wait after the last byte, and what a repair costs, on 127.0.0.1 only.
#   bench/chunks.sh [SIZE_MIB]      default 1024
# 1. verdict: mpget --chunks against plain mpget and against mpget followed by sha256sum, from
#    a local nginx (best of two runs each).
# 2. damage on disk: a download paused part way, 10 bytes flipped at random offsets in what is
#    done, then resumed; bytes fetched by the resume against what was left.
# 3. a server that corrupts one range once (bench/far_mirror.py --corrupt-at): bytes fetched
#    against the size, and against a run on the same server without the corruption (a request
#    cut short still leaves a server's socket buffers sent: that is no repair cost).
# aria2c with only a whole-file --checksum does 2 and 3 for comparison.
set -euo pipefail
cd "$(dirname "$0")/.."
SIZE_MIB=${1:-1024}
CHUNK=$((4 << 20))
SIZE=$((SIZE_MIB * 1048576))

bash scripts/setup >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release --target mpget catalogue-server >/dev/null
MPGET=$PWD/build/release/tools/mpget/mpget
CATSRV=$PWD/build/release/tools/catalogue-server/catalogue-server

WORK=$(mktemp -d /tmp/vorlek-bench-chunks-XXXXXX)
NGINX_PID=""
MIRROR_PID=""
stop_mirror() {
  if [ -n "$MIRROR_PID" ]; then kill "$MIRROR_PID" 2>/dev/null || true; wait "$MIRROR_PID" 2>/dev/null || true; fi
  MIRROR_PID=""
}
cleanup() {
  if [ -n "$NGINX_PID" ]; then kill -QUIT "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi
  stop_mirror
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www" "$WORK/out" "$WORK/tmp"
head -c "$SIZE" /dev/urandom > "$WORK/www/img.gho"
SRC_SHA=$(sha256sum "$WORK/www/img.gho" | cut -d' ' -f1)
"$CATSRV" chunks "$WORK/www/img.gho" --chunk-size "$CHUNK" >/dev/null
LIST=$WORK/www/img.gho.chunks

source bench/local_nginx.sh
P_FAST=$(free_port); P_SLOW=$(free_port)
start_nginx "$WORK" "  log_format bytes '\$body_bytes_sent';
  access_log $WORK/access.log bytes;
  sendfile on;
  client_body_temp_path $WORK/tmp;
  server { listen 127.0.0.1:$P_FAST; root $WORK/www; }
  server { listen 127.0.0.1:$P_SLOW; root $WORK/www; limit_rate 8m; }" "http://127.0.0.1:$P_FAST/"
FAST=http://127.0.0.1:$P_FAST/img.gho
SLOW=http://127.0.0.1:$P_SLOW/img.gho

# Body bytes nginx sent since line `from` of its log (the log is written at each answer's end).
sent_since() { sleep 0.3; tail -n +"$(($1 + 1))" "$WORK/access.log" | awk '{s += $1} END {print s + 0}'; }
log_lines() { wc -l < "$WORK/access.log"; }
wall() { /usr/bin/time -f "%e" -o "$WORK/time" "$@" >"$WORK/stdout" 2>"$WORK/stderr" || true; cat "$WORK/time"; }
best() { awk -v a="$1" -v b="$2" 'BEGIN{print (a < b ? a : b)}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.3f", (b > 0 ? a / b : 99)}'; }
verdict() { if awk -v a="$1" -v b="$2" 'BEGIN{exit !(a <= b)}'; then echo met; else echo MISSED; fi; }
same() { [ "$(sha256sum "$1" | cut -d' ' -f1)" = "$SRC_SHA" ] && echo yes || echo no; }
mib() { awk -v b="$1" 'BEGIN{printf "%.1f", b / 1048576}'; }

# Flips `count` bytes at random offsets of `file` inside `ranges` ("first-last" lines).
flip() {
  python3 - "$1" "$2" <<'PY'
import random, sys
path, ranges = sys.argv[1], [tuple(map(int, l.split("-"))) for l in sys.argv[2].split()]
total = sum(b - a + 1 for a, b in ranges)
with open(path, "r+b") as f:
    for _ in range(10):
        at = random.randrange(total)
        for a, b in ranges:
            if at <= b - a:
                at += a
                break
            at -= b - a + 1
        f.seek(at); c = f.read(1)[0]; f.seek(at); f.write(bytes([c ^ 0x5A]))
PY
}

printf "file: %d MiB, chunks of %d MiB; machine: %s cores, load average %s\n" "$SIZE_MIB" \
  $((CHUNK >> 20)) "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "1. verdict after the last byte (fast nginx, best of two)"
W_PLAIN=99999; W_CHUNKS=99999; W_SUM=99999; T=99999
for _ in 1 2; do
  rm -f "$WORK/out/"*
  w=$(wall "$MPGET" "$FAST" "$WORK/out/plain"); W_PLAIN=$(best "$W_PLAIN" "$w")
  s=$(wall sha256sum "$WORK/out/plain"); W_SUM=$(best "$W_SUM" "$(awk -v a="$w" -v b="$s" 'BEGIN{print a + b}')")
  rm -f "$WORK/out/"*
  w=$(wall "$MPGET" --chunks "$LIST" "$FAST" "$WORK/out/chunks"); W_CHUNKS=$(best "$W_CHUNKS" "$w")
  line=$(grep '^chunks:' "$WORK/stdout" || echo "chunks: none")
  t=$(echo "$line" | sed -n 's/.*verdict \([0-9]*\) ms.*/\1/p'); T=$(best "$T" "${t:-99999}")
  ok=$(same "$WORK/out/chunks")
done
echo "   $line (sha ok: $ok)"
printf "   %-28s %8s s\n" "mpget" "$W_PLAIN" "mpget --chunks" "$W_CHUNKS" "mpget then sha256sum" "$W_SUM"
r=$(ratio "$W_CHUNKS" "$W_PLAIN")
echo "   wall: mpget --chunks / mpget = $r <= 1.05: $(verdict "$r" 1.05)"
echo "   verdict: $T ms after the last byte <= 500 ms: $(verdict "$T" 500)"
echo "   mpget then sha256sum / mpget --chunks = $(ratio "$W_SUM" "$W_CHUNKS")"

echo
echo "2. 10 bytes flipped in the done part of a paused download, then resumed"
rm -f "$WORK/out/"*
"$MPGET" --chunks "$LIST" --pause-after 2 "$SLOW" "$WORK/out/m" >/dev/null 2>&1 || true
ranges=$(awk -F= '/^StartOffset/{s=$2} /^DataCount/{if ($2 > 0) print s "-" s + $2 - 1}' "$WORK/out/m.Status")
done_bytes=$(awk -F= '/^DataCount/{s += $2} END {print s}' "$WORK/out/m.Status")
flip "$WORK/out/m" "$ranges"
from=$(log_lines)
"$MPGET" --resume "$WORK/out/m.Status" "$WORK/out/m" >"$WORK/stdout" 2>/dev/null || true
fetched=$(sent_since "$from"); left=$((SIZE - done_bytes))
echo "   mpget:  $(grep '^chunks:' "$WORK/stdout" || echo 'no chunks line') (sha ok: $(same "$WORK/out/m"))"
echo "   mpget:  done $(mib "$done_bytes") MiB, left $(mib "$left") MiB, resume fetched $(mib "$fetched") MiB <= left + 10 chunks $(mib $((left + 10 * CHUNK))) MiB: $(verdict "$fetched" $((left + 10 * CHUNK)))"
rm -f "$WORK/out/"*
timeout -s INT 2 aria2c -q -x16 -s20 -k1M --file-allocation=none --auto-file-renaming=false \
  -d "$WORK/out" -o a "$SLOW" >/dev/null 2>&1 || true
# aria2c's done regions: the bytes that already equal the source's.
ranges=$(python3 - "$WORK/out/a" "$WORK/www/img.gho" <<'PY'
import sys
a, s, step = open(sys.argv[1], "rb"), open(sys.argv[2], "rb"), 1 << 20
at, runs, start = 0, [], None
while True:
    x, y = a.read(step), s.read(step)
    if not y: break
    good = x == y
    if good and start is None: start = at
    if not good and start is not None: runs.append((start, at - 1)); start = None
    at += len(y)
if start is not None: runs.append((start, at - 1))
print(" ".join("%d-%d" % r for r in runs))
PY
)
done_a=$(echo "$ranges" | tr ' ' '\n' | awk -F- 'NF == 2 {s += $2 - $1 + 1} END {print s + 0}')
[ -n "$ranges" ] && flip "$WORK/out/a" "$ranges"
from=$(log_lines)
aria2c -q -c -x16 -s20 -k1M --file-allocation=none --auto-file-renaming=false \
  --checksum=sha-256="$SRC_SHA" -d "$WORK/out" -o a "$FAST" >/dev/null 2>&1 && rc=0 || rc=$?
fetched=$(sent_since "$from")
echo "   aria2c: done about $(mib "$done_a") MiB, resume with --checksum fetched $(mib "$fetched") MiB, exit $rc (sha ok: $(same "$WORK/out/a"))"

echo
echo "3. a server that corrupts one range once (64 KiB at the middle of the file)"
mirror() {
  MIRROR_LOG=$WORK/mirror-$1.log; : > "$MIRROR_LOG"
  P_MIRROR=$(free_port)
  local corrupt=(--corrupt-at $((SIZE / 2 + 12345)))
  [ "$1" = clean ] && corrupt=()
  timeout 3600 python3 bench/far_mirror.py "$WORK/www" "$P_MIRROR" --delay-ms 0 --rate-kb 4000000 \
    --pause-every 0 "${corrupt[@]}" --log "$MIRROR_LOG" &
  MIRROR_PID=$!
  for _ in $(seq 50); do curl -s -o /dev/null -r 0-0 "http://127.0.0.1:$P_MIRROR/img.gho" && break; sleep 0.1; done
  : > "$MIRROR_LOG"
}
mirror_sent() { sleep 0.3; awk '{s += $1} END {print s + 0}' "$MIRROR_LOG"; }
rm -f "$WORK/out/"*
mirror clean
"$MPGET" --chunks "$LIST" "http://127.0.0.1:$P_MIRROR/img.gho" "$WORK/out/m" >/dev/null 2>&1 || true
clean=$(mirror_sent); stop_mirror
rm -f "$WORK/out/"*
mirror mpget
"$MPGET" --chunks "$LIST" "http://127.0.0.1:$P_MIRROR/img.gho" "$WORK/out/m" >"$WORK/stdout" 2>/dev/null && rc=0 || rc=$?
fetched=$(mirror_sent); stop_mirror
echo "   mpget:  $(grep '^chunks:' "$WORK/stdout" || echo 'no chunks line'), exit $rc (sha ok: $(same "$WORK/out/m"))"
echo "   mpget:  fetched $(mib "$fetched") MiB <= size + 2 chunks $(mib $((SIZE + 2 * CHUNK))) MiB: $(verdict "$fetched" $((SIZE + 2 * CHUNK)))"
echo "   mpget:  the same server without the corruption: $(mib "$clean") MiB; repair cost $(mib $((fetched - clean))) MiB <= 2 chunks: $(verdict $((fetched - clean)) $((2 * CHUNK)))"
rm -f "$WORK/out/"*
mirror aria2c
aria2c -q -x16 -s20 -k1M --file-allocation=none --auto-file-renaming=false \
  --checksum=sha-256="$SRC_SHA" -d "$WORK/out" -o a "http://127.0.0.1:$P_MIRROR/img.gho" >/dev/null 2>&1 && rc=0 || rc=$?
fetched=$(mirror_sent); stop_mirror
echo "   aria2c: with --checksum fetched $(mib "$fetched") MiB, exit $rc (sha ok: $(same "$WORK/out/a" 2>/dev/null || echo no))"
