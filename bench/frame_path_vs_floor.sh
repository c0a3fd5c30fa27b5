#!/usr/bin/env bash
# The plug-in's processor time on the frame path against this machine's floor, measured in one run:
# bench_frame_path and bench_wake_floor run side by side, so that both see the same load (the processor
# time of a wake-up on a shared or virtual machine varies from minute to minute by more than the
# frame path's own work).
#
#   bench/frame_path_vs_floor.sh [IDLE_SECONDS [DISCHARGE_SECONDS [SAVE_SECONDS]]]   (defaults 20, 60, 1)
#
# BUILD names the build folder (default: build). Reports the plug-in's ms/s of each window, the
# floor's (the frames' hand-off alone) and their ratio; the exit status is 1 when the idle window
# takes more than 1.5 times the floor or the discharge window more than 2 times.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build}
idle=${1:-20}
discharge=${2:-60}
save=${3:-1}
out=$(mktemp -d /tmp/corvane-floor.XXXXXX)
trap 'rm -rf "$out"' EXIT

# The floor runs over both windows and the path's warm-up and start.
"$build/bench/bench_wake_floor" $((idle + discharge + 20)) >"$out/floor.txt" 2>&1 &
floor_pid=$!
(cd "$out" && "$build/bench/bench_frame_path" "$idle" "$discharge" "$save" >"$out/path.txt" 2>/dev/null) || true
wait "$floor_pid" || true
grep -v '^ *(' "$out/path.txt" || true
cat "$out/floor.txt"

floor=$(sed -n 's/^ *together at 28 frames\/s *\([0-9.]*\) ms\/s.*/\1/p' "$out/floor.txt")
windows=$(sed -n 's/.*whole window \([0-9.]*\) ms\/s.*/\1/p' "$out/path.txt" | tr '\n' ' ')
read -r idle_ms discharge_ms <<<"$windows"
if [ -z "${floor:-}" ] || [ -z "${discharge_ms:-}" ]; then
  echo "no figures measured"
  exit 2
fi
awk -v f="$floor" -v i="$idle_ms" -v d="$discharge_ms" 'BEGIN {
  printf "floor %.3f ms/s; idle %.3f ms/s = %.2f x the floor (limit 1.5); discharge %.3f ms/s = %.2f x (limit 2)\n",
         f, i, i / f, d, d / f
  exit (i > 1.5 * f || d > 2 * f) ? 1 : 0
}'
