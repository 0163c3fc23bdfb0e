#!/usr/bin/env bash
# Measures how well a bandwidth cap holds: mpget against aria2c and axel on a local server
# (bench/cap_server.py, 127.0.0.1 only) where every fourth connection trickles at 16 KiB/s, so
# that an even split of the cap over the connections would fall short of it.
#   bench/cap.sh [SIZE_MIB]      default 32
# Counted at the server, per second, from the bytes each connection hands to the network (a
# client that holds back stops reading and TCP holds the server back).
# Targets: after the first 2 s every 1-s window within +-10 % of the cap, the whole (from 2 s to
# the last full second) within +-3 %; mpget's change of the cap (--limit-rate-after) honoured
# within 1 s.
set -euo pipefail
cd "$(dirname "$0")/.."
SIZE_MIB=${1:-32}
CAP=$((2 * 1048576))      # bytes per second
LATER_CAP=$((1048576))    # mpget's cap after CHANGE_AT seconds in the change run
CHANGE_AT=6
PARTS=20
TOOL_TIMEOUT=${TOOL_TIMEOUT:-240}   # seconds a tool may take before it is killed

command -v aria2c >/dev/null && command -v axel >/dev/null || bash scripts/setup >/dev/null
if [ -z "${MPGET:-}" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target mpget >/dev/null
  MPGET=$PWD/build/release/tools/mpget/mpget
fi

WORK=$(mktemp -d /tmp/vorlek-cap-XXXXXX)
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www" "$WORK/out"
head -c $((SIZE_MIB * 1048576)) /dev/urandom > "$WORK/www/img.gho"
SRC_SHA=$(sha256sum "$WORK/www/img.gho" | cut -d' ' -f1)
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
LOG=$WORK/sent.log
# The server stops by itself after half an hour at the latest.
timeout 1800 python3 bench/cap_server.py "$WORK/www" "$PORT" "$LOG" --slow-every 4 --slow-kb 16 &
SERVER_PID=$!
for _ in $(seq 50); do curl -s -o /dev/null -r 0-0 "http://127.0.0.1:$PORT/img.gho" && break; sleep 0.1; done
URL="http://127.0.0.1:$PORT/img.gho"

# run NAME COMMAND... : one download; appends "name start end sha_ok" to runs
run() {
  local name=$1; shift
  local out="$WORK/out/$name"
  rm -f "$out" "$out".*
  local start end
  start=$(date +%s.%N)
  # A tool that hangs is killed (axel ignores SIGTERM); its file then fails the check.
  timeout -s KILL "$TOOL_TIMEOUT" "$@" >/dev/null 2>"$WORK/stderr-$name" || true
  end=$(date +%s.%N)
  local ok=no
  [ "$(sha256sum "$out" 2>/dev/null | cut -d' ' -f1)" = "$SRC_SHA" ] && ok=yes
  rm -f "$out" "$out".*
  echo "$name $start $end $ok" >> "$WORK/runs"
  sleep 1  # a quiet second between runs in the log
}

run mpget "$MPGET" --parts $PARTS --limit-rate $CAP "$URL" "$WORK/out/mpget"
run aria2c aria2c -q -x16 -s$PARTS -k1M --max-overall-download-limit=$CAP --allow-overwrite=true \
  --file-allocation=none --auto-file-renaming=false -d "$WORK/out" -o aria2c "$URL"
run axel axel -q -n $PARTS --max-speed=$CAP -o "$WORK/out/axel" "$URL"
run mpget-change "$MPGET" --parts $PARTS --limit-rate $CAP --limit-rate-after $CHANGE_AT $LATER_CAP \
  "$URL" "$WORK/out/mpget-change"

printf "file: %d MiB; cap %.1f MiB/s; every 4th connection at 16 KiB/s (5 of the first 20); %d parts\n" \
  "$SIZE_MIB" "$(awk -v c=$CAP 'BEGIN{print c/1048576}')" "$PARTS"
printf "machine: %s cores, load average %s\n" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$LOG" "$WORK/runs" "$CAP" "$LATER_CAP" "$CHANGE_AT" <<'PY'
import sys

log, runs, cap, later, change_at = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
sent = [tuple(map(float, line.split())) for line in open(log) if line.strip()]

def between(a, b):
    return sum(n for t, n in sent if a <= t < b)

def windows(t0, t_end, rate):
    """Ratios to `rate` of the 1-s windows from t0 + 2 s up to t_end."""
    out, k = [], 2
    while t0 + k + 1 <= t_end:
        out.append(between(t0 + k, t0 + k + 1) / rate)
        k += 1
    return out

def verdict(ok):
    return "met" if ok else "MISSED"

print("%-13s %7s %8s %9s %9s %9s %7s %7s %6s  %s" % (
    "tool", "windows", "in_10%", "min", "max", "whole", "wall_s", "MiB/s", "sha_ok", "targets"))
change_line = None
for line in open(runs):
    name, start, end, ok = line.split()
    start, end = float(start), float(end)
    times = [t for t, n in sent if start <= t <= end]
    if not times:
        print("%-13s no bytes" % name)
        continue
    t0, last = times[0], times[-1]
    t_end = start + change_at if name == "mpget-change" else last - 0.5
    w = windows(t0, t_end, cap)
    inside = sum(1 for r in w if abs(r - 1) <= 0.10)
    span = len(w)
    whole = between(t0 + 2, t0 + 2 + span) / (span * cap) if span else 0
    total = between(start, end + 0.5)
    print("%-13s %7d %4d/%-3d %9.3f %9.3f %9.3f %7.2f %7.2f %6s  %s %s" % (
        name, span, inside, span, min(w) if w else 0, max(w) if w else 0, whole, end - start,
        total / 1048576 / (end - start), ok,
        verdict(span > 0 and inside == span), verdict(span > 0 and abs(whole - 1) <= 0.03)))
    if name == "mpget-change":
        tc = start + change_at
        delay = None
        s = tc
        while s + 1 + 3 <= last:
            ok3 = all(abs(between(s + d / 10, s + d / 10 + 1) / later - 1) <= 0.10 for d in range(0, 31))
            if ok3:
                delay = s - tc
                break
            s += 0.1
        after = windows(tc - 2 + 1, last - 0.5, later)  # whole seconds from 1 s after the change
        change_line = ("mpget-change: cap %.1f -> %.1f MiB/s at %.0f s: every 1-s window from %s s "
                       "after the change on within +-10 %% of the new cap (target <= 1 s: %s); "
                       "whole seconds after the change: %s" % (
                           cap / 1048576, later / 1048576, change_at,
                           "%.1f" % delay if delay is not None else "never",
                           verdict(delay is not None and delay <= 1.0),
                           " ".join("%.3f" % r for r in after)))
print("columns: 1-s windows after the first 2 s; how many within +-10 % of the cap; the lowest and")
print("highest window / cap; the whole (2 s to the last full second) / cap; wall time; size / wall;")
print("targets: every window within +-10 %, the whole within +-3 %.")
print("mpget-change: its windows are counted up to the change only.")
if change_line:
    print(change_line)
PY
