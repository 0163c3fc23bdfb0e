#!/usr/bin/env bash
# How reliably a new version that cannot start is replaced by the previous one, with real
# programs (tests/update/stand_in_program.cpp) and the updater's real trial: every failure kind
# of the updater's table (exit at start, abort, hang before the window, a missing file, a
# program cut short, a new updater that fails) ROUNDS times, at the real deadline of 15 s, and
# the updater killed (kill -9) at random moments of an update KILL_ROUNDS times.
#   bench/rollback.sh [ROUNDS] [KILL_ROUNDS]     defaults 34 (6 kinds: 204 failed starts) and 200
# Prints, per kind, how many runs got the previous version back whole and running, and the
# worst time from the first failed start to the previous version's start; then the totals.
# Target: every run, within 20 s.
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${1:-34}
KILL_ROUNDS=${2:-200}
cmake --preset release >/dev/null
cmake --build --preset release --target update_tests update catalogue-server stand_in_program >/dev/null
OUT=$(mktemp /tmp/vorlek-rollback-XXXXXX)
trap 'rm -f "$OUT"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_STATE_HOME=$(mktemp -d /tmp/vorlek-rollback-state-XXXXXX)
trap 'rm -f "$OUT"; rm -rf "$XDG_STATE_HOME"' EXIT
VORLEK_TRIAL_ROUNDS=$ROUNDS VORLEK_TRIAL_DEADLINE_MS=15000 VORLEK_KILL_ROUNDS=$KILL_ROUNDS \
  build/release/tests/update/update_tests \
  --gtest_filter='TrialOfANewVersion.EveryFailedStartBringsThePreviousVersionBackWhole:UpdateProgram.KilledAtAnyMomentLeavesOneVersionWhole' \
  > "$OUT" 2>&1 || { tail -40 "$OUT"; echo "a run failed (see above)"; exit 1; }
echo "== new versions that cannot start (deadline 15 s), $ROUNDS rounds per kind"
grep -E 'rounds +[0-9]+ +previous version back' "$OUT"
grep -E 'rounds +[0-9]+ +previous version back' "$OUT" | grep -v '^starts well' | awk '
  { runs += $(NF-12); back += $(NF-8); w = $(NF-6) + 0; if (w > worst) worst = w }
  END { printf "total: previous version back and running in %d of %d failed starts; worst %.2f s after the first failed start (target: all, within 20 s)\n", back, runs, worst }'
echo "== the updater killed at random moments"
grep -E '^killed ' "$OUT"
grep -E '^\[  PASSED  \]|^\[  FAILED  \]' "$OUT"
