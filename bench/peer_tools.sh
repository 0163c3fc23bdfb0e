# The download tools the benchmarks compare, sourced: their command lines and one timed run.
# Uses MPGET, PARTS, TOOL_TIMEOUT, SRC_SHA and WORK of the benchmark that sources it.

# tool_command TOOL URL OUT: CMD becomes the command with which TOOL (mpget, aria2c, axel or
# curl, one stream) fetches URL into the file OUT.
tool_command() {
  local tool=$1 url=$2 out=$3
  case $tool in
    mpget) CMD=("$MPGET" --parts "$PARTS" "$url" "$out") ;;
    aria2c) CMD=(aria2c -q -x16 -s20 -k1M --allow-overwrite=true --file-allocation=none
                 --auto-file-renaming=false -d "$(dirname "$out")" -o "$(basename "$out")" "$url") ;;
    axel) CMD=(axel -q -n 20 -o "$out" "$url") ;;
    curl) CMD=(curl -s -o "$out" "$url") ;;
  esac
}

# timed_tool FORMAT ERR [PREFIX...]: runs CMD (behind PREFIX, such as ip netns exec NS) with
# /usr/bin/time's FORMAT into $WORK/time and its stderr into ERR. A tool that hangs is killed
# after TOOL_TIMEOUT s (axel ignores SIGTERM); its file then fails the check.
timed_tool() {
  local format=$1 err=$2
  shift 2
  /usr/bin/time -f "$format" -o "$WORK/time" timeout -s KILL "$TOOL_TIMEOUT" "$@" "${CMD[@]}" \
    >/dev/null 2>"$err" || true
}

# checked_output OUT TOOL SCENARIO ERR: prints yes when OUT holds the source's bytes, else no,
# noting the failure (time's exit line, the tool's last words in ERR) in $WORK/failures.
checked_output() {
  local out=$1 tool=$2 scen=$3 err=$4 sha
  sha=$(sha256sum "$out" 2>/dev/null | cut -d' ' -f1 || true)
  if [ "$sha" = "$SRC_SHA" ]; then echo yes; return; fi
  echo "  $tool $scen failed: $(grep -m1 Command "$WORK/time" || echo "exit 0"), $(tr -s '\r' '\n' < "$err" | grep . | tail -1)" >> "$WORK/failures"
  echo no
}
