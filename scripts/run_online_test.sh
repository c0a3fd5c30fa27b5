#!/usr/bin/env bash
# The online run of ./run.sh --test online (run.sh has built krv-host and the plug-in): prepares an
# online instrument (device model 5 Zephon; CORVANE_ONLINE_MODEL 4 KWI or 11 KWO) in
# RUN_DIR/station-online with a UPS bus in front of a small string, starts an online test from stored
# online template 1 through the remote action of its model (231, or 241 for KWI and KWO): the discharge
# to its stop condition (1 minute), the 15-second wait, the online charge until its current has fallen
# below the template's short-circuit limit, ALL_DONE. It prints a live line every few seconds, a
# summary of each phase (stop reason, capacity, duration, test record and end-of-test notice) and the
# end events the host heard.
#
#   scripts/run_online_test.sh RUN_DIR outage|plain [krv-host arguments]
#
# With "outage" the mains fails 20 s into the discharge and returns in the wait: with the policy 1 of
# the template (CORVANE_OUTAGE_POLICY, default 1) the online voltage below its threshold ends the
# discharge at once; with 0 the discharge goes on to its time limit. CORVANE_LINE_SECONDS sets the
# interval of the live lines (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."

run_dir=$1
variant=$2
shift 2
model=${CORVANE_ONLINE_MODEL:-5}
case "$model" in 4 | 5 | 11) ;; *) echo "CORVANE_ONLINE_MODEL must be 4, 5 or 11" >&2; exit 2 ;; esac
policy=${CORVANE_OUTAGE_POLICY:-1}
case "$policy" in 0 | 1) ;; *) echo "CORVANE_OUTAGE_POLICY must be 0 or 1" >&2; exit 2 ;; esac
if [ "$model" = 5 ]; then action=231; else action=241; fi

station="$run_dir/station-online"
board="$run_dir/board-online"
rm -rf "$station" "$board"
mkdir -p "$station" "$board"
for f in devices.json corvane.conf host.json sim.json; do cp "platform/station-online/$f" "$station/$f"; done
host_out="$station/krv-host.out"
journal="$station/host-journal.jsonl"
history_db="$station/KRVDevice_history.db"

echo "station:    $station"
echo "board root: $board"
echo "host log:   $host_out"

# A first short run makes the databases; the device model is read when the controller is built.
build/krv-host --station "$station" --board-root "$board" --run-for 1 >"$host_out" 2>&1 || true
[ -f "$history_db" ] || { echo "the station databases were not made; see $host_out" >&2; exit 1; }
# Template 1: 10 A for 1 minute, the online voltage watched against 52 V under the chosen outage
# policy, online charge at 10 A until its current is 5 A or less.
sqlite3 "$history_db" "update qnr_backend_event set dev_type=$model;
  update qnr_ups_event set pre_cur=100, pre_time=1, pre_size=1000, online_thr=52, pow_out_flag=$policy,
    short_circuit_volt=5, charge_curr=100, work_mode=0 where id=1;"
rm -f "$station/work-data.bin" "$journal"

block="$station/work-data.bin"
. scripts/work_data.sh
start_host "$@"

sim() { build/krv-host sim --station "$station" "$@" >/dev/null; }

wait_for_block

remote_start "$action" '{"ups_template_id":1}' "online test"
echo "online test started on model $model from template 1 (remote action $action)"

line_seconds=${CORVANE_LINE_SECONDS:-3}
last_line=0
last_state=""
dsg_begin=$(date +%s)
outage=0
wait_begin=""
wait_seconds=""
while :; do
  kill -0 "$host_pid" 2>/dev/null || { echo "krv-host ended during the test; see $host_out" >&2; exit 1; }
  state=$(u32 5376)
  now=$(date +%s)
  if [ "$variant" = outage ] && [ "$outage" = 0 ] && [ "$state" = 1 ] && [ $((now - dsg_begin)) -ge 20 ]; then
    sim outage on && outage=1 && echo "mains outage: the string carries the UPS bus (policy $policy)"
  fi
  if [ "$state" = 5 ] && [ -z "$wait_begin" ]; then
    wait_begin=$now
    if [ "$outage" = 1 ]; then sim outage off && outage=2 && echo "mains back"; fi
  fi
  if [ "$state" = 6 ] && [ -n "$wait_begin" ] && [ -z "$wait_seconds" ]; then wait_seconds=$((now - wait_begin)); fi
  if [ "$state" != "$last_state" ] || [ $((now - last_line)) -ge "$line_seconds" ]; then
    last_line=$now
    last_state=$state
    side_values "$state"
    printf '%-9s stage %s  %7.2f V %6.2f A  online %6.2f V  %8.3f Ah %s\n' "$(run_state_text "$state")" \
      "$(u32 5173)" "$v" "$i" "$(f32 5181)" "$cap" "$(hms "${t:-0}")"
  fi
  case "$state" in
    10) break ;;
    0 | 3 | 8) echo "the online test ended in $(run_state_text "$state") instead of ALL_DONE; see $host_out" >&2; exit 1 ;;
  esac
  sleep 0.5
done

# Let the charge finish step complete (switching, record, notice) before reading the summary.
sleep 1
echo "----------------------------------------------------------------"
echo "online test: ALL_DONE (model $model), wait before the online charge ${wait_seconds:-?} s"
notices=$(grep -o '"url":"[^"]*chgdsg[^"]*' "$journal" | sed 's/.*chgdsg?//')
phase=0
while IFS='|' read -r work_id data_type reason mah seconds; do
  [ -n "$work_id" ] || continue
  phase=$((phase + 1))
  if [ "$data_type" = 1 ]; then kind="online charge"; mode=1; else kind="discharge    "; mode=0; fi
  notice=$(printf '%s\n' "$notices" | grep "mode=$mode&" | tail -1)
  curve=$(sqlite3 -readonly "$history_db" "select count(*) from qnr_device_history_vector where work_id=$work_id" \
    2>/dev/null || echo "?")
  printf 'phase %d:     %s  work id %s  stop reason %s (%s)  %s mAh  %s  curve rows %s  notice %s\n' \
    "$phase" "$kind" "$work_id" "$reason" "$(reason_text "$reason")" "$mah" "$(hms "${seconds:-0}")" "$curve" \
    "${notice:+mode=$mode}"
done < <(sqlite3 -readonly "$history_db" \
  "select work_id, data_type, stop_reason, capacity, test_time from qnr_data_management order by id" 2>/dev/null)
# What the host heard of each end (title: detail, with the data id it came under).
echo "end events in the host journal:"
grep '"call":"ReportDeviceEvent"' "$journal" |
  grep -E '"title":"(手动停止|手动退出|条件退出)(放电|充电)"' |
  sed -E 's/.*"data_id":([0-9]+),"detail":"([^"]*)".*"title":"([^"]*)".*/  \3: \2 (data id \1)/' || echo "  none"
exit 0
