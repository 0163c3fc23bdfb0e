#!/usr/bin/env bash
# Measures mpget against aria2c, axel and curl on a local nginx (127.0.0.1 only).
#   bench/engine.sh [SIZE_MIB]      default 512
# Scenarios: fast (unthrottled loopback), slow (limit_rate per connection),
# uneven (the range starting at byte 0 is 16 times slower than the others),
# far (a mirror across the world, bench/far_mirror.py: FAR_DELAY_MS before every answer,
# FAR_RATE_KB per connection, and every third connection stops for FAR_PAUSE_MS mid-body).
set -euo pipefail
cd "$(dirname "$0")/.."
SIZE_MIB=${1:-512}
SLOW_RATE_KB=${SLOW_RATE_KB:-2048}   # per connection in the slow scenario
FAR_DELAY_MS=${FAR_DELAY_MS:-300}
FAR_RATE_KB=${FAR_RATE_KB:-1024}
FAR_PAUSE_MS=${FAR_PAUSE_MS:-8000}
PARTS=20

bash scripts/setup >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release --target mpget >/dev/null
MPGET=$PWD/build/release/tools/mpget/mpget

WORK=$(mktemp -d /tmp/vorlek-bench-XXXXXX)
NGINX_PID=""
MIRROR_PID=""
cleanup() {
  if [ -n "$NGINX_PID" ]; then kill -QUIT "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi
  if [ -n "$MIRROR_PID" ]; then kill "$MIRROR_PID" 2>/dev/null || true; wait "$MIRROR_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www" "$WORK/out" "$WORK/tmp"
head -c $((SIZE_MIB * 1048576)) /dev/urandom > "$WORK/www/img.gho"
SRC_SHA=$(sha256sum "$WORK/www/img.gho" | cut -d' ' -f1)

source bench/local_nginx.sh
P_FAST=$(free_port); P_SLOW=$(free_port); P_UNEVEN=$(free_port); P_FAR=$(free_port)
start_nginx "$WORK" "  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $WORK/tmp;
  map \$http_range \$uneven_rate { \"~^bytes=0-\" 256k; default 4m; }
  server { listen 127.0.0.1:$P_FAST; root $WORK/www; }
  server { listen 127.0.0.1:$P_SLOW; root $WORK/www; limit_rate ${SLOW_RATE_KB}k; }
  server { listen 127.0.0.1:$P_UNEVEN; root $WORK/www; limit_rate \$uneven_rate; }" \
  "http://127.0.0.1:$P_FAST/"
timeout 3600 python3 bench/far_mirror.py "$WORK/www" "$P_FAR" --delay-ms "$FAR_DELAY_MS" \
  --rate-kb "$FAR_RATE_KB" --pause-ms "$FAR_PAUSE_MS" &
MIRROR_PID=$!
for _ in $(seq 50); do curl -s -o /dev/null -r 0-0 "http://127.0.0.1:$P_FAR/img.gho" && break; sleep 0.1; done

port_of() { case $1 in fast) echo "$P_FAST";; slow) echo "$P_SLOW";; uneven) echo "$P_UNEVEN";; far) echo "$P_FAR";; esac; }

# run TOOL SCENARIO -> prints "wall cpu rss_mib mbps match"
run() {
  local tool=$1 scen=$2 url out
  url="http://127.0.0.1:$(port_of "$scen")/img.gho"
  out="$WORK/out/$tool-$scen"
  rm -f "$out" "$out".*
  local cmd
  case $tool in
    mpget) cmd=("$MPGET" --parts $PARTS "$url" "$out") ;;
    aria2c) cmd=(aria2c -q -x16 -s20 -k1M --allow-overwrite=true --file-allocation=none
                 --auto-file-renaming=false -d "$WORK/out" -o "$tool-$scen" "$url") ;;
    axel) cmd=(axel -q -n 20 -o "$out" "$url") ;;
    curl) cmd=(curl -s -o "$out" "$url") ;;
  esac
  /usr/bin/time -f "%e %U %S %M" -o "$WORK/time" "${cmd[@]}" >/dev/null 2>"$WORK/stderr-$tool-$scen" || true
  read -r wall user sys rss < "$WORK/time"
  local sha match="no"
  sha=$(sha256sum "$out" 2>/dev/null | cut -d' ' -f1 || true)
  [ "$sha" = "$SRC_SHA" ] && match="yes"
  rm -f "$out" "$out".*
  awk -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v size="$SIZE_MIB" -v m="$match" \
    'BEGIN { printf "%.2f %.2f %.1f %.1f %s", w, u + s, r / 1024, (w > 0 ? size * 1.048576 / w : 0), m }'
}

printf "file: %d MiB; slow: %d KiB/s per connection, ideal %.2f s (size / (parts x rate)); uneven: bytes=0- at 256k, others 4m\n" \
  "$SIZE_MIB" "$SLOW_RATE_KB" "$(awk -v s="$SIZE_MIB" -v r="$SLOW_RATE_KB" -v p=$PARTS 'BEGIN{print s*1024/(p*r)}')"
printf "far: %d ms before every answer, %d KiB/s per connection, every third connection pauses %d ms after 1.5 MiB\n" \
  "$FAR_DELAY_MS" "$FAR_RATE_KB" "$FAR_PAUSE_MS"
printf "machine: %s cores, load average %s\n" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-8s %-7s %8s %8s %9s %8s %6s\n" tool scenario wall_s cpu_s rss_MiB MB/s sha_ok
declare -A WALL CPU RSS
for scen in fast slow uneven far; do
  for tool in mpget aria2c axel curl; do
    if [ "$tool" = curl ] && [ "$scen" != fast ]; then
      printf "%-8s %-7s %8s %8s %9s %8s %6s\n" "$tool" "$scen" "-" "-" "-" "-" "-"
      continue
    fi
    read -r wall cpu rss mbps match <<< "$(run "$tool" "$scen")"
    WALL[$tool-$scen]=$wall; CPU[$tool-$scen]=$cpu; RSS[$tool-$scen]=$rss
    printf "%-8s %-7s %8s %8s %9s %8s %6s\n" "$tool" "$scen" "$wall" "$cpu" "$rss" "$mbps" "$match"
  done
done
(curl_note="curl runs only in fast: one stream at the slow scenarios' per-connection rate would take minutes"; echo "$curl_note")

verdict() { if awk -v a="$1" -v b="$2" 'BEGIN{exit !(a <= b)}'; then echo met; else echo MISSED; fi; }
best() { awk -v a="$1" -v b="$2" 'BEGIN{print (a < b ? a : b)}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", (b > 0 ? a / b : 99)}'; }
echo
echo "targets (ratio = mpget wall / best wall of aria2c and axel, in this run):"
for target in fast:1.0 slow:1.0 uneven:0.9 far:0.9; do
  scen=${target%%:*}; limit=${target##*:}
  b=$(best "${WALL[aria2c-$scen]}" "${WALL[axel-$scen]}")
  r=$(ratio "${WALL[mpget-$scen]}" "$b")
  echo "  $scen: mpget ${WALL[mpget-$scen]} s / $b s = $r <= $limit: $(verdict "$r" "$limit")"
done
echo "  fast cpu: mpget ${CPU[mpget-fast]} s <= aria2c ${CPU[aria2c-fast]} s: $(verdict "${CPU[mpget-fast]}" "${CPU[aria2c-fast]}")"
ideal=$(awk -v s="$SIZE_MIB" -v r="$SLOW_RATE_KB" -v p=$PARTS 'BEGIN{print 1.1*s*1024/(p*r)}')
echo "  slow wall: mpget ${WALL[mpget-slow]} s <= 1.1 x ideal $ideal s: $(verdict "${WALL[mpget-slow]}" "$ideal")"
# Once the slow first range is taken over, every connection can run at 4 MiB/s: no tool can
# beat size / (parts x 4 MiB/s), so the ratio above is bounded by how far the others fall short.
ideal=$(awk -v s="$SIZE_MIB" -v p=$PARTS 'BEGIN{print 1.1*s/(p*4)}')
echo "  uneven wall: mpget ${WALL[mpget-uneven]} s <= 1.1 x ideal $ideal s: $(verdict "${WALL[mpget-uneven]}" "$ideal")"
maxrss=$(printf "%s\n" "${RSS[mpget-fast]}" "${RSS[mpget-slow]}" "${RSS[mpget-uneven]}" "${RSS[mpget-far]}" | sort -g | tail -1)
echo "  peak RSS: mpget $maxrss MiB <= 32 MiB: $(verdict "$maxrss" 32)"
echo
# The flush before success (the image is on disk before the owner records it as finished).
for scen in fast slow uneven far; do
  flush=$(grep -o 'Flushed the file to disk in [0-9]* ms' "$WORK/stderr-mpget-$scen" | grep -o '[0-9]* ms' || echo "-")
  echo "  flush before success, $scen: $flush"
done
