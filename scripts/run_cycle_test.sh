#!/usr/bin/env bash
# The cycle run of ./run.sh --test cycle (run.sh has built krv-host and the plug-in): prepares a cycle
# instrument (device model 1) in RUN_DIR/station-cycle with the example modules in front of a small
# string, starts an order-2 cycle (discharge, rest, charge) with one repeat from stored templates 1
# through the remote action 221, prints a live line every few seconds and, at ALL_DONE, a summary of
# each phase: its stop reason, capacity, duration, test record and end-of-test notice.
#
#   scripts/run_cycle_test.sh RUN_DIR [krv-host arguments]
#
# CORVANE_CYCLE_REST sets the rest between the phases in minutes (default 0), CORVANE_LINE_SECONDS the
# interval of the live lines (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."

run_dir=$1
shift
station="$run_dir/station-cycle"
board="$run_dir/board-cycle"
rest=${CORVANE_CYCLE_REST:-0}
case "$rest" in '' | *[!0-9]*) echo "CORVANE_CYCLE_REST must be whole minutes 0-30" >&2; exit 2 ;; esac
[ "$rest" -le 30 ] || { echo "CORVANE_CYCLE_REST must be whole minutes 0-30" >&2; exit 2; }

# A fresh station each time: the test records below are this run's only.
rm -rf "$station" "$board"
mkdir -p "$station" "$board"
for f in devices.json corvane.conf host.json sim.json; do cp "platform/station/$f" "$station/$f"; done
# The string starts part-charged, so that the chargers take current in the charge phase.
sed -i 's/"initial_soc": *[0-9.]*/"initial_soc": 0.6/' "$station/sim.json"
host_out="$station/krv-host.out"
journal="$station/host-journal.jsonl"
history_db="$station/KRVDevice_history.db"

echo "station:    $station"
echo "board root: $board"
echo "host log:   $host_out"

# krv-host makes the station's databases before it loads the plug-in; the device model is read when
# the controller is built, so a first short run makes them and the cycle instrument is set up here.
build/krv-host --station "$station" --board-root "$board" --run-for 1 >"$host_out" 2>&1 || true
[ -f "$history_db" ] || { echo "the station databases were not made; see $host_out" >&2; exit 1; }
# Device model 1; templates 1 end each phase after 0.1 Ah at 10 A.
sqlite3 "$history_db" "update qnr_backend_event set dev_type=1;
  update qnr_dsg_event set pre_cur=100, pre_size=1 where id=1;
  update qnr_chg_event set cha_cur=100, cha_size=1 where id=1;"
rm -f "$station/work-data.bin" "$journal"

block="$station/work-data.bin"
. scripts/work_data.sh
start_host "$@"

wait_for_block

request="{\"dsg_template_id\":1,\"chg_template_id\":1,\"operate_order\":2,\"transfer_interval\":$rest,\"repeat_set\":1}"
remote_start 221 "$request" cycle
echo "cycle started: order 2 (discharge, rest, charge), 1 repeat, rest $rest min (remote action 221)"

line_seconds=${CORVANE_LINE_SECONDS:-3}
last_line=0
last_state=""
while :; do
  kill -0 "$host_pid" 2>/dev/null || { echo "krv-host ended during the test; see $host_out" >&2; exit 1; }
  state=$(u32 5376)
  now=$(date +%s)
  if [ "$state" != "$last_state" ] || [ $((now - last_line)) -ge "$line_seconds" ]; then
    last_line=$now
    last_state=$state
    side_values "$state"
    printf '%-9s cycle %s/%s  %7.2f V %6.2f A %8.3f Ah %s\n' "$(run_state_text "$state")" "$(i16 5169)" \
      "$(i16 5167)" "$v" "$i" "$cap" "$(hms "${t:-0}")"
  fi
  case "$state" in
    10) break ;;
    0 | 3 | 8) echo "the cycle ended in $(run_state_text "$state") instead of ALL_DONE; see $host_out" >&2; exit 1 ;;
  esac
  sleep 0.5
done

# Let the last finish step complete (switching, record, notice) before reading the summary.
sleep 1
echo "----------------------------------------------------------------"
echo "cycle:       ALL_DONE after $(i16 5169) repeat(s) of order $(i16 5163)"
notices=$(grep -o '"url":"[^"]*chgdsg[^"]*' "$journal" | sed 's/.*chgdsg?//')
phase=0
while IFS='|' read -r work_id data_type reason mah seconds; do
  [ -n "$work_id" ] || continue
  phase=$((phase + 1))
  if [ "$data_type" = 1 ]; then kind="charge   "; else kind="discharge"; fi
  notice=$(printf '%s\n' "$notices" | grep "work_id=$work_id&" | grep "mode=$data_type&" | tail -1)
  over=$(printf '%s' "$notice" | sed -n 's/.*cycle_over=\([0-9]*\).*/\1/p')
  curve=$(sqlite3 -readonly "$history_db" "select count(*) from qnr_device_history_vector where work_id=$work_id" \
    2>/dev/null || echo "?")
  printf 'phase %d:     %s  work id %s  stop reason %s (%s)  %s mAh  %s  curve rows %s  notice cycle_over=%s\n' \
    "$phase" "$kind" "$work_id" "$reason" "$(reason_text "$reason")" "$mah" "$(hms "${seconds:-0}")" "$curve" \
    "${over:-none}"
done < <(sqlite3 -readonly "$history_db" \
  "select work_id, data_type, stop_reason, capacity, test_time from qnr_data_management order by id" 2>/dev/null)
rests=$(grep -c '"title":"循环 ' "$journal" || true)
echo "rests:       $rests announced (rest of $((rest * 60)) s each)"
exit 0
