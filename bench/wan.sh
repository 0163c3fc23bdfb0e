#!/usr/bin/env bash
# Measures mpget against aria2c, axel and one curl stream over a real long-distance link
# (bench/wanlab.sh: two network namespaces joined through a VDE wirefilter, so TCP itself meets
# the round trip and the losses). Needs root; the servers listen only inside the namespaces.
#   bench/wan.sh [SCENARIO...]      default: wan jitter limit
# wan: 100 ms round trip, 0.5 % loss each way, nginx limiting each connection to WAN_RATE_KB
#   (1 MiB/s), WAN_MIB (96) MiB.
# jitter: a far mirror on a jittery path: 240 ms round trip varying by +-60 ms (packets keep
#   their order), 0.2 % loss each way, bench/far_mirror.py giving connections 0.25 to 1.75
#   times JITTER_RATE_KB (512) in turn and every connection half its rate once 90 % of the file
#   has been sent, JITTER_MIB (48) MiB.
# limit: a mirror that allows four connections per client (nginx limit_conn perip 4, 503 past
#   it), LIMIT_RATE_KB (64) KiB/s per connection, 20 ms round trip, LIMIT_MIB (16) MiB (the
#   full case is 32 MiB: ideal 128 s).
# Ideal: two round trips (connect, request) + size / the bandwidth the server allows the tool
# (parts x rate; four connections in limit; one connection for curl); the far mirror's slow
# last tenth counted. The server counts what it sent (nginx's $body_bytes_sent, the far
# mirror's count of what it wrote) and its refusals (503 answers).
# MPGET=path skips the build; a tool is killed after TOOL_TIMEOUT seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
SCENARIOS=${*:-wan jitter limit}
WAN_MIB=${WAN_MIB:-96}
WAN_RATE_KB=${WAN_RATE_KB:-1024}
JITTER_MIB=${JITTER_MIB:-48}
JITTER_RATE_KB=${JITTER_RATE_KB:-512}
LIMIT_MIB=${LIMIT_MIB:-16}
LIMIT_RATE_KB=${LIMIT_RATE_KB:-64}
LIMIT_CONN=4
TOOL_TIMEOUT=${TOOL_TIMEOUT:-400}
TOOLS=${TOOLS:-mpget aria2c axel curl}
PARTS=20
LAB=vbw  # prefix of this benchmark's namespaces
SRV=10.213.0.1

[ "$(id -u)" -eq 0 ] || { echo "bench/wan.sh needs root (network namespaces)" >&2; exit 1; }
command -v aria2c >/dev/null && command -v axel >/dev/null || bash scripts/setup >/dev/null
command -v wirefilter >/dev/null && command -v vde_switch >/dev/null ||
  apt-get install -y -q -o DPkg::Lock::Timeout=300 vde-switch vde-wirefilter >/dev/null
if [ -z "${MPGET:-}" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target mpget >/dev/null
  MPGET=$PWD/build/release/tools/mpget/mpget
fi
source bench/wanlab.sh
source bench/local_nginx.sh
source bench/peer_tools.sh

WORK=$(mktemp -d /tmp/vorlek-wan-XXXXXX)
SERVER_PID=""
STOP_SIGNAL=QUIT  # nginx's graceful stop; the far mirror takes TERM
stop_server() {
  if [ -n "$SERVER_PID" ]; then kill -"$STOP_SIGNAL" "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  SERVER_PID=""
}
cleanup() {
  stop_server
  wanlab_down $LAB
  rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/www" "$WORK/out" "$WORK/tmp"
IN_SRV="ip netns exec ${LAB}srv"
IN_CLI="ip netns exec ${LAB}cli"

size_of() { case $1 in wan) echo "$WAN_MIB" ;; jitter) echo "$JITTER_MIB" ;; limit) echo "$LIMIT_MIB" ;; esac; }
# lab_of SCENARIO: one-way delay, loss % each way
lab_of() { case $1 in wan) echo 50 0.5 ;; jitter) echo 120+30 0.2 ;; limit) echo 10 0 ;; esac; }
# ideal_of SCENARIO TOOL: seconds
ideal_of() {
  local rtt conns rate tail=1
  case $1 in
    wan) rtt=0.1 rate=$WAN_RATE_KB conns=$PARTS ;;
    jitter) rtt=0.24 rate=$JITTER_RATE_KB conns=$PARTS tail=1.1 ;;
    limit) rtt=0.02 rate=$LIMIT_RATE_KB conns=$LIMIT_CONN ;;
  esac
  [ "$2" = curl ] && conns=1
  # one connection of the far mirror runs at 1.75 x the rate (the readiness probe took the 0.25)
  [ "$2" = curl ] && [ "$1" = jitter ] && rate=$(awk -v r="$rate" 'BEGIN{print r * 1.75}')
  awk -v s="$(size_of "$1")" -v r="$rate" -v c="$conns" -v d="$rtt" -v t="$tail" \
    'BEGIN{printf "%.2f", 2 * d + t * s * 1024 / (c * r)}'
}

# start_server SCENARIO: a fresh server in the server's namespace; sets URL.
start_server() {
  rm -f "$WORK/access.log" "$WORK/far.stats"
  URL="http://$SRV:8080/img.gho"
  case $1 in
    wan | limit)
      local extra="limit_rate ${WAN_RATE_KB}k;"
      [ "$1" = limit ] && extra="limit_rate ${LIMIT_RATE_KB}k; limit_conn perip $LIMIT_CONN; limit_conn_status 503;"
      start_nginx "$WORK" "  log_format counts '\$status \$body_bytes_sent';
  access_log $WORK/access.log counts;
  sendfile on;
  client_body_temp_path $WORK/tmp;
  limit_conn_zone \$binary_remote_addr zone=perip:1m;
  server { listen $SRV:8080; root $WORK/www; $extra }" "$URL" $IN_SRV
      SERVER_PID=$NGINX_PID STOP_SIGNAL=QUIT ;;
    jitter)
      $IN_SRV timeout 3600 python3 bench/far_mirror.py "$WORK/www" 8080 --host $SRV --delay-ms 0 \
        --rate-kb "$JITTER_RATE_KB" --pause-every 0 --spread --tail-after-pct 90 --tail-factor 0.5 \
        --stats "$WORK/far.stats" >/dev/null 2>"$WORK/far.log" &
      SERVER_PID=$! STOP_SIGNAL=TERM
      for _ in $(seq 100); do $IN_CLI curl -s -o /dev/null -r 0-0 "$URL" && break; sleep 0.1; done ;;
  esac
}
# counts SCENARIO -> "bytes refusals" the server has logged so far (nginx logs an answer when it
# ends, the far mirror writes its count ten times a second: hence the wait)
counts() {
  sleep 0.5
  case $1 in
    jitter) echo "$(cat "$WORK/far.stats") 0" ;;
    *) awk '{s += $2} $1 == 503 {r++} END {printf "%.0f %d\n", s, r}' "$WORK/access.log" 2>/dev/null || echo "0 0" ;;
  esac
}

# run TOOL SCENARIO -> R: "wall sha_ok bytes/size refusals"
run() {
  local tool=$1 scen=$2 out="$WORK/out/$1" b0 r0 b1 r1
  start_server "$scen"
  read -r b0 r0 <<< "$(counts "$scen")"
  rm -f "$out" "$out".*
  tool_command "$tool" "$URL" "$out"
  # shellcheck disable=SC2086
  timed_tool "%e" "$WORK/stderr-$tool-$scen" $IN_CLI
  local wall match
  wall=$(tail -1 "$WORK/time")
  match=$(checked_output "$out" "$tool" "$scen" "$WORK/stderr-$tool-$scen")
  rm -f "$out" "$out".*
  read -r b1 r1 <<< "$(counts "$scen")"
  stop_server
  R=$(awk -v w="$wall" -v m="$match" -v f=$((b1 - b0)) -v b="$SIZE" -v r=$((r1 - r0)) \
    'BEGIN { printf "%.2f %s %.3f %d", w, m, f / b, r }')
}

printf "machine: %s cores, load average %s\n" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
ROW="%-7s %-7s %8s %6s %8s %8s %8s %8s %8s\n"
# shellcheck disable=SC2059
printf "$ROW" scenario tool wall_s sha_ok bytes/sz refused ideal_s /ideal /best
for scen in $SCENARIOS; do
  SIZE_MIB=$(size_of "$scen"); SIZE=$((SIZE_MIB * 1048576))
  head -c "$SIZE" /dev/urandom > "$WORK/www/img.gho"
  SRC_SHA=$(sha256sum "$WORK/www/img.gho" | cut -d' ' -f1)
  # shellcheck disable=SC2046
  wanlab_up $LAB $(lab_of "$scen")
  declare -A WALL=() OK=() LINE=()
  for tool in $TOOLS; do
    run "$tool" "$scen"
    read -r wall match bytes refused <<< "$R"
    WALL[$tool]=$wall; OK[$tool]=$match
    LINE[$tool]="$wall $match $bytes $refused $(ideal_of "$scen" "$tool")"
  done
  # The best peer: the faster of aria2c and axel among those that delivered the file.
  best=""
  for peer in aria2c axel; do
    [ "${OK[$peer]:-no}" = yes ] || continue
    if [ -z "$best" ] || awk -v a="${WALL[$peer]}" -v b="$best" 'BEGIN{exit !(a < b)}'; then best=${WALL[$peer]}; fi
  done
  for tool in $TOOLS; do
    read -r wall match bytes refused ideal <<< "${LINE[$tool]}"
    r_ideal=-; r_best=-
    if [ "$match" = yes ]; then
      r_ideal=$(awk -v a="$wall" -v b="$ideal" 'BEGIN{printf "%.2f", a / b}')
      [ -n "$best" ] && r_best=$(awk -v a="$wall" -v b="$best" 'BEGIN{printf "%.2f", a / b}')
    fi
    # shellcheck disable=SC2059
    printf "$ROW" "$scen" "$tool" "$wall" "$match" "$bytes" "$refused" "$ideal" "$r_ideal" "$r_best"
  done
  wanlab_down $LAB
done
echo "wan: 100 ms round trip, 0.5 % loss each way, ${WAN_RATE_KB} KiB/s per connection, $WAN_MIB MiB"
echo "jitter: 240 +- 60 ms round trip, 0.2 % loss each way, connections at 0.25 to 1.75 x ${JITTER_RATE_KB} KiB/s, half after 90 % sent, $JITTER_MIB MiB"
echo "limit: 4 connections per client (503 past them), ${LIMIT_RATE_KB} KiB/s per connection, 20 ms round trip, $LIMIT_MIB MiB"
echo "bytes/sz: body bytes the server sent during the run / the size; refused: its 503 answers"
echo "/ideal: wall / ideal_s; /best: wall / the faster of aria2c and axel (only runs that delivered the file)"
echo "(nginx's limit_rate lets every answer send its first second's worth at once: a tool that makes many requests can beat the ideal)"
[ -f "$WORK/failures" ] && cat "$WORK/failures"
exit 0
