#!/usr/bin/env bash
# Builds the system and runs the host stand-in with the plug-in on the example station until stopped.
# The station and its board root live under .run/ (or $CORVANE_RUN_DIR).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 4)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" --target krv-host corvane >/dev/null

run_dir=${CORVANE_RUN_DIR:-$PWD/.run}
station="$run_dir/station"
board="$run_dir/board"
mkdir -p "$station" "$board"
for f in devices.json corvane.conf host.json; do
  [ -f "$station/$f" ] || cp "platform/station/$f" "$station/$f"
done
echo "station:    $station"
echo "board root: $board"
echo "remote calls: build/krv-host ctl --station $station DATA_ID ACTION TEXT"
exec build/krv-host --station "$station" --board-root "$board" "$@"
