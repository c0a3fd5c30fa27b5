#!/usr/bin/env bash
# Builds the system, prepares the example station with its simulated instrument, runs the host
# stand-in with the controller and starts a discharge from stored template 1 through the remote
# action 201. A live line is printed every few seconds; at the end of the test the stop reason, the
# capacity, the duration and the test record are printed and the script exits 0.
#
#   ./run.sh            one whole discharge, then exit
#   ./run.sh --serve    start the discharge, then keep the station running for remote clients
#   ./run.sh --test cycle
#                       an order-2 cycle (discharge, rest, charge) with one repeat from stored
#                       templates 1 through the remote action 221 on a cycle instrument (device model
#                       1, station under .run/station-cycle) until ALL_DONE, with a summary per phase;
#                       CORVANE_CYCLE_REST sets the rest in minutes (default 0)
#   ./run.sh --test online
#                       an online test (device model 5; CORVANE_ONLINE_MODEL 4 or 11) from stored online
#                       template 1 through the remote action of its model on an instrument with a UPS
#                       bus (station under .run/station-online): discharge, 15-second wait, online
#                       charge, ALL_DONE, with a summary per phase
#   ./run.sh --test online-outage
#                       the same with a mains outage during the discharge (CORVANE_OUTAGE_POLICY 0 or 1)
#
# The station and its board root live under .run/ (or $CORVANE_RUN_DIR). Further arguments are
# passed to krv-host. CORVANE_LINE_SECONDS sets the interval of the live lines (default 3).
set -euo pipefail
cd "$(dirname "$0")"

test_kind=""
rest_args=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--test" ]; then
    test_kind=${2:-}
    case "$test_kind" in
      cycle | online | online-outage) ;;
      *) echo "run.sh: --test takes: cycle, online, online-outage" >&2; exit 2 ;;
    esac
    shift 2
  else
    rest_args+=("$1")
    shift
  fi
done
set -- ${rest_args[@]+"${rest_args[@]}"}

serve=0
host_args=()
for a in "$@"; do
  if [ "$a" = "--serve" ]; then serve=1; else host_args+=("$a"); fi
done

bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 4)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" --target krv-host corvane >/dev/null

run_dir=${CORVANE_RUN_DIR:-$PWD/.run}
if [ "$test_kind" = cycle ]; then
  exec bash scripts/run_cycle_test.sh "$run_dir" ${host_args[@]+"${host_args[@]}"}
fi
if [ "$test_kind" = online ] || [ "$test_kind" = online-outage ]; then
  variant=plain
  [ "$test_kind" = online-outage ] && variant=outage
  exec bash scripts/run_online_test.sh "$run_dir" "$variant" ${host_args[@]+"${host_args[@]}"}
fi
station="$run_dir/station"
board="$run_dir/board"
mkdir -p "$station" "$board"
for f in devices.json corvane.conf host.json sim.json; do
  [ -f "$station/$f" ] || cp "platform/station/$f" "$station/$f"
done
# The controller's console log goes to the host's output file; the live lines here stay readable.
host_out="$station/krv-host.out"
rm -f "$station/work-data.bin"
journal="$station/host-journal.jsonl"
journal_start=0
[ -f "$journal" ] && journal_start=$(wc -l <"$journal")

echo "station:    $station"
echo "board root: $board"
echo "host log:   $host_out"
echo "remote calls: build/krv-host ctl --station $station DATA_ID ACTION TEXT"

block="$station/work-data.bin"
. scripts/work_data.sh
: >"$host_out"
start_host ${host_args[@]+"${host_args[@]}"}

state_text() {
  case "$1" in
    0) echo "standby" ;; 1) echo "running" ;; 2) echo "paused" ;; 3) echo "fault" ;; 4) echo "done" ;;
    *) echo "state $1" ;;
  esac
}

wait_for_block
# The end voltage of template 1 (0.1 V), for the progress bar (the host has created the databases).
end_v=$(sqlite3 -readonly "$station/KRVDevice_history.db" "select pre_val from qnr_dsg_event where id=1" 2>/dev/null || true)
start_v=""

remote_start 201 '{"dsg_template_id":1}' discharge
echo "discharge started from template 1 (remote action 201)"

line_seconds=${CORVANE_LINE_SECONDS:-3}
last_line=0
while :; do
  kill -0 "$host_pid" 2>/dev/null || { echo "krv-host ended during the test; see $host_out" >&2; exit 1; }
  state=$(u32 5376)
  vs=$(u8 5336); cs=$(u8 5340)
  v=$(f32 $((5232 + 4 * ${vs:-0}))); i=$(f32 $((5284 + 4 * ${cs:-0})))
  cap=$(f32 5344); t=$(u32 5352)
  cmin=$(f32 20); cmax=$(f32 24)
  [ -z "$start_v" ] && start_v=$v && low_v=$v
  # The bar follows the lowest voltage so far (the string recovers a little once the load is off).
  low_v=$(awk -v a="$v" -v b="$low_v" 'BEGIN { print (a < b) ? a : b }')
  now=$(date +%s)
  if [ "$state" != "1" ] || [ $((now - last_line)) -ge "$line_seconds" ]; then
    last_line=$now
    bar=$(awk -v v="$low_v" -v s="$start_v" -v e="${end_v:-0}" 'BEGIN {
      e = e / 10; p = (s > e) ? (s - v) / (s - e) : 0; if (p < 0) p = 0; if (p > 1) p = 1;
      n = int(p * 20 + 0.5); b = ""; for (k = 0; k < 20; k++) b = b (k < n ? "#" : ".");
      printf "[%s] %3d%% to %.1f V", b, p * 100 + 0.5, e }')
    printf '%-8s %7.2f V %6.2f A %8.3f Ah %s  cells %.3f-%.3f V  %s\n' "$(state_text "$state")" "$v" "$i" "$cap" \
      "$(hms "${t:-0}")" "$cmin" "$cmax" "$bar"
  fi
  [ "$state" != "1" ] && break
  sleep 0.5
done

# Let the finish step complete (switching, record, notice) before reading the summary.
sleep 1
reason=$(u32 5360); cap=$(f32 5344); t=$(u32 5352)
work_id=$(tail -n +"$((journal_start + 1))" "$journal" | grep -o '"url":"[^"]*chgdsg[^"]*' | tail -1 |
  sed -n 's/.*work_id=\([0-9]*\).*/\1/p')
echo "----------------------------------------------------------------"
echo "stop reason: $reason ($(reason_text "$reason"))"
printf 'capacity:    %.3f Ah\n' "$cap"
echo "duration:    $(hms "${t:-0}") ($t s)"
if [ -n "$work_id" ]; then
  rec=$(sqlite3 -readonly "$station/KRVDevice_history.db" \
    "select id, capacity, test_time, (select count(*) from qnr_device_history_vector where work_id=$work_id)
       from qnr_data_management where work_id=$work_id order by id desc limit 1" 2>/dev/null || true)
  echo "test record: work id $work_id${rec:+ (row|mAh|s|curve rows: $rec)}"
else
  echo "test record: not found in the host journal"
fi
# The simulated display shows the stop notice in its message window (GBK words from 0x7DA0).
words=$(build/krv-host display --station "$station" read 0x7DA0 32 2>/dev/null || true)
if [ -n "$words" ]; then
  msg=$(printf '%s\n' $words | LC_ALL=C awk '{ h = int($1 / 256); l = $1 % 256; if (h == 0) exit
    printf "%c", h; if (l == 0) exit; printf "%c", l }' | iconv -f GBK -t UTF-8 2>/dev/null | sed 's/^ *//; s/ *$//')
  echo "display:     page $(build/krv-host display --station "$station" page 2>/dev/null), message \"$msg\""
fi

if [ "$serve" = 1 ]; then
  echo "serving; stop with Ctrl-C"
  trap - INT TERM
  wait "$host_pid"
fi
exit 0
