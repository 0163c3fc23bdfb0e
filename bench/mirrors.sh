#!/usr/bin/env bash
# Mirrors: mpget with a chunk list and three sources of one file against aria2c and axel with
# the same three addresses, on bench/mirror_sources.py (127.0.0.1 only, fresh for every run).
#   bench/mirrors.sh [SIZE_MIB]      default 256
# The first address refuses connections, the second trickles (TRICKLE_KB per connection), the
# third is healthy (HEALTHY_CONNS connections at a time, HEALTHY_KB each).
# Scenarios: steady (as above); turn (once half the file has been sent over all sources, the
# healthy source drops its connections and never answers again, and the refusing one starts
# serving as the healthy one did).
# Bytes fetched are counted at the sources, as they are written. A tool is killed after
# TOOL_TIMEOUT seconds. Targets: wall <= 1.1 x the ideal (size / the healthy bandwidth, the
# same in both scenarios), bytes over all sources <= 1.02 x the size, the file byte-exact.
set -euo pipefail
cd "$(dirname "$0")/.."
SIZE_MIB=${1:-256}
TRICKLE_KB=${TRICKLE_KB:-16}
HEALTHY_KB=${HEALTHY_KB:-2048}
HEALTHY_CONNS=${HEALTHY_CONNS:-20}
PARTS=20
SIZE=$((SIZE_MIB * 1048576))
IDEAL=$(awk -v s="$SIZE_MIB" -v r="$HEALTHY_KB" -v c="$HEALTHY_CONNS" 'BEGIN{printf "%.2f", s * 1024 / (r * c)}')
TOOL_TIMEOUT=${TOOL_TIMEOUT:-$(awk -v i="$IDEAL" 'BEGIN{t = int(6 * i); print (t < 60 ? 60 : t)}')}

command -v aria2c >/dev/null && command -v axel >/dev/null || bash scripts/setup >/dev/null
if [ -z "${MPGET:-}" ] || [ -z "${CATSRV:-}" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target mpget catalogue-server >/dev/null
  MPGET=$PWD/build/release/tools/mpget/mpget
  CATSRV=$PWD/build/release/tools/catalogue-server/catalogue-server
fi

WORK=$(mktemp -d /tmp/vorlek-bench-mirrors-XXXXXX)
SERVER_PID=""
stop_sources() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  SERVER_PID=""
}
cleanup() {
  stop_sources
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www" "$WORK/out" "$WORK/list"
head -c "$SIZE" /dev/urandom > "$WORK/www/img.gho"
# The list lies outside the served folder: the sources serve the image alone.
ln "$WORK/www/img.gho" "$WORK/list/img.gho"
"$CATSRV" chunks "$WORK/list/img.gho" >/dev/null
LIST=$WORK/list/img.gho.chunks

source bench/local_nginx.sh  # free_port

# start_sources SCENARIO: a fresh set of sources (URLS, STATS); the probe's byte is not counted.
start_sources() {
  local p_ref p_tri p_hea turn=()
  p_ref=$(free_port); p_tri=$(free_port); p_hea=$(free_port)
  [ "$1" = turn ] && turn=(--die-half-way)
  STATS=$WORK/stats
  rm -f "$STATS"
  timeout 1800 python3 bench/mirror_sources.py "$WORK/www" "$STATS" "$p_ref" "$p_tri" "$p_hea" \
    --trickle-kb "$TRICKLE_KB" --healthy-kb "$HEALTHY_KB" --healthy-conns "$HEALTHY_CONNS" \
    "${turn[@]}" 2>"$WORK/sources.log" &
  SERVER_PID=$!
  for _ in $(seq 50); do curl -s -o /dev/null -r 0-0 "http://127.0.0.1:$p_hea/img.gho" && break; sleep 0.1; done
  sleep 0.3
  BASE=$(cat "$STATS")
  URLS=("http://127.0.0.1:$p_ref/img.gho" "http://127.0.0.1:$p_tri/img.gho" "http://127.0.0.1:$p_hea/img.gho")
}

mib() { awk -v b="$1" 'BEGIN{printf "%.1f", b / 1048576}'; }
verdict() { if awk -v a="$1" -v b="$2" 'BEGIN{exit !(a <= b)}'; then echo met; else echo MISSED; fi; }

# run SCENARIO TOOL: prints one row of the table
run() {
  local scen=$1 tool=$2 out="$WORK/out/$2-$1"
  rm -f "$out" "$out".*
  start_sources "$scen"
  local cmd
  case $tool in
    mpget) cmd=("$MPGET" --parts "$PARTS" --chunks "$LIST" --mirror "${URLS[1]}" --mirror "${URLS[2]}"
                "${URLS[0]}" "$out") ;;
    aria2c) cmd=(aria2c -q -x16 -s"$PARTS" -k1M --allow-overwrite=true --file-allocation=none
                 --auto-file-renaming=false -d "$WORK/out" -o "$tool-$scen" "${URLS[@]}") ;;
    axel) cmd=(axel -q -n "$PARTS" -o "$out" "${URLS[@]}") ;;
  esac
  local start end rc
  start=$(date +%s.%N)
  # A tool that hangs is killed (axel ignores SIGTERM); its file then fails the check. The
  # subshell keeps the shell's own notice of the kill out of the table.
  rc=$( (timeout -s KILL "$TOOL_TIMEOUT" "${cmd[@]}" >/dev/null 2>"$WORK/stderr-$tool-$scen"; echo $?) 2>/dev/null)
  end=$(date +%s.%N)
  sleep 0.5  # the sources' counts are written ten times a second
  local now
  now=$(cat "$STATS")
  stop_sources
  local exact=no ended=$rc
  [ "$rc" -gt 128 ] && ended=SIG$(kill -l $((rc - 128)))
  [ "$rc" = 137 ] && ended=killed
  cmp -s "$out" "$WORK/www/img.gho" && exact=yes
  rm -f "$out" "$out".*
  read -r b_ref b_tri b_hea <<< "$BASE"
  read -r n_ref n_tri n_hea <<< "$now"
  local f_ref=$((n_ref - b_ref)) f_tri=$((n_tri - b_tri)) f_hea=$((n_hea - b_hea))
  local wall ratio bytes
  wall=$(awk -v a="$start" -v b="$end" 'BEGIN{printf "%.2f", b - a}')
  ratio=$(awk -v w="$wall" -v i="$IDEAL" 'BEGIN{printf "%.2f", w / i}')
  bytes=$(awk -v f=$((f_ref + f_tri + f_hea)) -v s="$SIZE" 'BEGIN{printf "%.3f", f / s}')
  local targets="MISSED MISSED MISSED"  # a failed download is neither fast nor frugal
  [ $exact = yes ] && targets="$(verdict "$ratio" 1.1) $(verdict "$bytes" 1.02) met"
  printf "%-6s %-7s %8s %7s %9s %9s %9s %7s %5s %6s  %s\n" "$scen" "$tool" "$wall" "$ratio" \
    "$(mib $f_ref)" "$(mib $f_tri)" "$(mib $f_hea)" "$bytes" "$exact" "$ended" "$targets"
}

printf "file: %d MiB, chunk list of 4 MiB chunks; sources: refusing, trickling (%d KiB/s per connection), healthy (%d x %d KiB/s)\n" \
  "$SIZE_MIB" "$TRICKLE_KB" "$HEALTHY_CONNS" "$HEALTHY_KB"
printf "turn: at half the file the healthy source drops its connections and goes silent; the refusing one serves as healthy\n"
printf "ideal: %s s (size / healthy bandwidth); a tool is killed after %d s; %d parts or connections\n" \
  "$IDEAL" "$TOOL_TIMEOUT" "$PARTS"
printf "machine: %s cores, load average %s\n" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-6s %-7s %8s %7s %9s %9s %9s %7s %5s %6s  %s\n" scen tool wall_s /ideal ref_MiB trick_MiB \
  healthy_MiB bytes/sz exact exit "targets: /ideal<=1.1 bytes<=1.02 exact"
for scen in steady turn; do
  for tool in mpget aria2c axel; do
    run "$scen" "$tool"
  done
done
echo "columns: wall time; wall / ideal; MiB each source sent (the refusing one only after the turn);"
echo "bytes over all sources / size; byte-exact (cmp); the tool's exit status (killed: over the time limit,
SIG...: died of that signal)."
