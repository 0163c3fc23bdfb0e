#!/usr/bin/env bash
# Measures mpget against aria2c, axel and curl on a local nginx (127.0.0.1 only).
#   bench/engine.sh [SIZE_MIB]      default 512
# Scenarios: fast (unthrottled loopback), slow (limit_rate per connection),
# uneven (the range starting at byte 0 is 16 times slower than the others),
# far (a mirror across the world, bench/far_mirror.py: FAR_DELAY_MS before every answer,
# FAR_RATE_KB per connection, and every third connection stops for FAR_PAUSE_MS mid-body),
# far-stall (a farther mirror: STALL_DELAY_MS before every answer, and every STALL_EVERY-th
# connection holds its first answer STALL_MS more), far-spread (connections from a quarter to
# 1.75 times FAR_RATE_KB, and once 90 % of the file has been sent every one at half its rate).
# The far mirrors start afresh for every run. Bytes fetched are counted at the servers: nginx's
# $body_bytes_sent, the far mirrors' count of what they wrote. MPGET=path skips the build.
# A tool is killed after TOOL_TIMEOUT seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
SIZE_MIB=${1:-512}
SLOW_RATE_KB=${SLOW_RATE_KB:-2048}   # per connection in the slow scenario
FAR_DELAY_MS=${FAR_DELAY_MS:-300}
FAR_RATE_KB=${FAR_RATE_KB:-1024}
FAR_PAUSE_MS=${FAR_PAUSE_MS:-8000}
STALL_DELAY_MS=${STALL_DELAY_MS:-800}
STALL_EVERY=${STALL_EVERY:-4}
STALL_MS=${STALL_MS:-6000}
TOOL_TIMEOUT=${TOOL_TIMEOUT:-600}
PARTS=20
SIZE=$((SIZE_MIB * 1048576))
SCENARIOS="fast slow uneven far far-stall far-spread"

bash scripts/setup >/dev/null
if [ -z "${MPGET:-}" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target mpget >/dev/null
  MPGET=$PWD/build/release/tools/mpget/mpget
fi

WORK=$(mktemp -d /tmp/vorlek-bench-XXXXXX)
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
head -c $((SIZE_MIB * 1048576)) /dev/urandom > "$WORK/www/img.gho"
SRC_SHA=$(sha256sum "$WORK/www/img.gho" | cut -d' ' -f1)

source bench/local_nginx.sh
source bench/peer_tools.sh
P_FAST=$(free_port); P_SLOW=$(free_port); P_UNEVEN=$(free_port)
start_nginx "$WORK" "  log_format bytes '\$body_bytes_sent';
  access_log $WORK/access.log bytes;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $WORK/tmp;
  map \$http_range \$uneven_rate { \"~^bytes=0-\" 256k; default 4m; }
  server { listen 127.0.0.1:$P_FAST; root $WORK/www; }
  server { listen 127.0.0.1:$P_SLOW; root $WORK/www; limit_rate ${SLOW_RATE_KB}k; }
  server { listen 127.0.0.1:$P_UNEVEN; root $WORK/www; limit_rate \$uneven_rate; }" \
  "http://127.0.0.1:$P_FAST/"

# The far mirrors' options; their ideal: the delay before the first answer, then size / (parts x
# rate), the last tenth at half the rate in far-spread. A client that replaces a paused or
# stalled connection at once loses nothing more.
far_options() {
  case $1 in
    far) echo --delay-ms "$FAR_DELAY_MS" --rate-kb "$FAR_RATE_KB" --pause-ms "$FAR_PAUSE_MS" ;;
    far-stall) echo --delay-ms "$STALL_DELAY_MS" --rate-kb "$FAR_RATE_KB" --pause-every 0 \
                 --stall-every "$STALL_EVERY" --stall-ms "$STALL_MS" ;;
    far-spread) echo --delay-ms "$FAR_DELAY_MS" --rate-kb "$FAR_RATE_KB" --pause-every 0 --spread \
                  --tail-after-pct 90 --tail-factor 0.5 ;;
  esac
}
ideal_of() {
  local delay=$FAR_DELAY_MS tail=1
  [ "$1" = far-stall ] && delay=$STALL_DELAY_MS
  [ "$1" = far-spread ] && tail=1.1  # 0.9 at the full rate + 0.1 at half of it
  awk -v s="$SIZE_MIB" -v r="$FAR_RATE_KB" -v p=$PARTS -v d="$delay" -v t="$tail" \
    'BEGIN{printf "%.2f", d / 1000 + t * s * 1024 / (p * r)}'
}

# start_server SCENARIO: sets URL (the far mirrors start afresh; their probe's byte is not counted)
start_server() {
  case $1 in
    fast) URL="http://127.0.0.1:$P_FAST/img.gho" ;;
    slow) URL="http://127.0.0.1:$P_SLOW/img.gho" ;;
    uneven) URL="http://127.0.0.1:$P_UNEVEN/img.gho" ;;
    far*)
      local port
      port=$(free_port)
      rm -f "$WORK/far.stats"
      # shellcheck disable=SC2046
      timeout 3600 python3 bench/far_mirror.py "$WORK/www" "$port" $(far_options "$1") \
        --stats "$WORK/far.stats" >/dev/null 2>"$WORK/far.log" &
      MIRROR_PID=$!
      for _ in $(seq 50); do curl -s -o /dev/null -r 0-0 "http://127.0.0.1:$port/img.gho" && break; sleep 0.1; done
      URL="http://127.0.0.1:$port/img.gho" ;;
  esac
}
# Body bytes the server has sent so far (nginx logs an answer when it ends, the far mirrors
# write their count ten times a second: hence the wait).
sent_so_far() {
  sleep 0.5
  case $1 in
    far*) cat "$WORK/far.stats" ;;
    *) awk '{s += $1} END {printf "%.0f\n", s}' "$WORK/access.log" ;;
  esac
}

# run TOOL SCENARIO -> sets R to "wall cpu rss_mib mbps match bytes/size" (not in a subshell,
# so that the trap knows the far mirror of the moment)
run() {
  local tool=$1 scen=$2 url out before
  start_server "$scen"
  url=$URL
  before=$(sent_so_far "$scen")
  out="$WORK/out/$tool-$scen"
  rm -f "$out" "$out".*
  tool_command "$tool" "$url" "$out"
  timed_tool "%e %U %S %M" "$WORK/stderr-$tool-$scen"
  # time puts "Command exited with non-zero status N" before the figures of a failed run.
  read -r wall user sys rss <<< "$(tail -1 "$WORK/time")"
  local match after
  match=$(checked_output "$out" "$tool" "$scen" "$WORK/stderr-$tool-$scen")
  rm -f "$out" "$out".*
  after=$(sent_so_far "$scen")
  [ "${scen#far}" != "$scen" ] && stop_mirror
  R=$(awk -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v size="$SIZE_MIB" -v m="$match" \
    -v f=$((after - before)) -v b="$SIZE" \
    'BEGIN { printf "%.2f %.2f %.1f %.1f %s %.3f", w, u + s, r / 1024, (w > 0 ? size * 1.048576 / w : 0), m, f / b }')
}

printf "file: %d MiB; slow: %d KiB/s per connection, ideal %.2f s (size / (parts x rate)); uneven: bytes=0- at 256k, others 4m\n" \
  "$SIZE_MIB" "$SLOW_RATE_KB" "$(awk -v s="$SIZE_MIB" -v r="$SLOW_RATE_KB" -v p=$PARTS 'BEGIN{print s*1024/(p*r)}')"
printf "far: %d ms before every answer, %d KiB/s per connection, every third connection pauses %d ms after 1.5 MiB; ideal %s s\n" \
  "$FAR_DELAY_MS" "$FAR_RATE_KB" "$FAR_PAUSE_MS" "$(ideal_of far)"
printf "far-stall: %d ms before every answer, every %dth connection holds its first answer %d ms more; ideal %s s\n" \
  "$STALL_DELAY_MS" "$STALL_EVERY" "$STALL_MS" "$(ideal_of far-stall)"
printf "far-spread: connections at 0.25, 1.75, 0.5, 1.5, 1 x %d KiB/s in turn, all at half after 90 %% sent; ideal %s s\n" \
  "$FAR_RATE_KB" "$(ideal_of far-spread)"
printf "(far ideals: the delay + size / (parts x rate), the slow last tenth counted in far-spread)\n"
printf "machine: %s cores, load average %s\n" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
ROW="%-8s %-10s %8s %8s %9s %8s %6s %8s\n"
# shellcheck disable=SC2059
printf "$ROW" tool scenario wall_s cpu_s rss_MiB MB/s sha_ok bytes/sz
declare -A WALL CPU RSS BYTES
for scen in $SCENARIOS; do
  for tool in mpget aria2c axel curl; do
    if [ "$tool" = curl ] && [ "$scen" != fast ]; then
      # shellcheck disable=SC2059
      printf "$ROW" "$tool" "$scen" "-" "-" "-" "-" "-" "-"
      continue
    fi
    run "$tool" "$scen"
    read -r wall cpu rss mbps match bytes <<< "$R"
    WALL[$tool-$scen]=$wall; CPU[$tool-$scen]=$cpu; RSS[$tool-$scen]=$rss; BYTES[$tool-$scen]=$bytes
    # shellcheck disable=SC2059
    printf "$ROW" "$tool" "$scen" "$wall" "$cpu" "$rss" "$mbps" "$match" "$bytes"
  done
done
(curl_note="curl runs only in fast: one stream at the slow scenarios' per-connection rate would take minutes"; echo "$curl_note")
echo "bytes/sz: body bytes the server sent during the run / the size"
[ -f "$WORK/failures" ] && cat "$WORK/failures"

verdict() { if awk -v a="$1" -v b="$2" 'BEGIN{exit !(a <= b)}'; then echo met; else echo MISSED; fi; }
best() { awk -v a="$1" -v b="$2" 'BEGIN{print (a < b ? a : b)}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", (b > 0 ? a / b : 99)}'; }
echo
echo "targets (ratio = mpget wall / best wall of aria2c and axel, in this run):"
for target in fast:1.0 slow:1.0 uneven:0.9 far:0.9 far-stall:0.9 far-spread:0.9; do
  scen=${target%%:*}; limit=${target##*:}
  b=$(best "${WALL[aria2c-$scen]}" "${WALL[axel-$scen]}")
  r=$(ratio "${WALL[mpget-$scen]}" "$b")
  echo "  $scen: mpget ${WALL[mpget-$scen]} s / $b s = $r <= $limit: $(verdict "$r" "$limit")"
done
echo "  fast cpu: mpget ${CPU[mpget-fast]} s <= aria2c ${CPU[aria2c-fast]} s: $(verdict "${CPU[mpget-fast]}" "${CPU[aria2c-fast]}")"
# wall_line SCENARIO IDEAL: mpget's wall against 1.1 x the ideal
wall_line() {
  local limit
  limit=$(awk -v i="$2" 'BEGIN{printf "%.2f", 1.1 * i}')
  echo "  $1 wall: mpget ${WALL[mpget-$1]} s <= 1.1 x ideal $2 s = $limit s: $(verdict "${WALL[mpget-$1]}" "$limit")"
}
wall_line slow "$(awk -v s="$SIZE_MIB" -v r="$SLOW_RATE_KB" -v p=$PARTS 'BEGIN{printf "%.2f", s*1024/(p*r)}')"
# Once the slow first range is taken over, every connection can run at 4 MiB/s: no tool can
# beat size / (parts x 4 MiB/s), so the ratio above is bounded by how far the others fall short.
wall_line uneven "$(awk -v s="$SIZE_MIB" -v p=$PARTS 'BEGIN{printf "%.2f", s/(p*4)}')"
for scen in far far-stall far-spread; do
  wall_line "$scen" "$(ideal_of "$scen")"
done
maxrss=$(for scen in $SCENARIOS; do echo "${RSS[mpget-$scen]}"; done | sort -g | tail -1)
echo "  peak RSS: mpget $maxrss MiB <= 32 MiB: $(verdict "$maxrss" 32)"
for scen in $SCENARIOS; do
  echo "  $scen bytes: mpget fetched ${BYTES[mpget-$scen]} x the size <= 1.02: $(verdict "${BYTES[mpget-$scen]}" 1.02)"
done
echo
# One loopback stream is the floor mpget must reach: best of three each, alternating, since a
# run of a second varies by a tenth from one to the next.
FAST_MPGET=99999; FAST_CURL=99999
for _ in 1 2 3; do
  run mpget fast
  read -r wall _ _ _ match _ <<< "$R"
  [ "$match" = yes ] && FAST_MPGET=$(best "$FAST_MPGET" "$wall")
  run curl fast
  read -r wall _ _ _ match _ <<< "$R"
  [ "$match" = yes ] && FAST_CURL=$(best "$FAST_CURL" "$wall")
done
echo "  fast line: mpget $FAST_MPGET s <= one curl stream $FAST_CURL s (best of three, $SIZE_MIB MiB): $(verdict "$FAST_MPGET" "$FAST_CURL")"
echo
# The flush before success (the image is on disk before the owner records it as finished).
for scen in $SCENARIOS; do
  flush=$(grep -o 'Flushed the file to disk in [0-9]* ms' "$WORK/stderr-mpget-$scen" | grep -o '[0-9]* ms' || echo "-")
  echo "  flush before success, $scen: $flush"
done
