# Shell helpers of the run scripts: run krv-host on $station and $board in the background ($host_pid,
# output appended to $host_out, ended when the script exits), read fields of the published work-data
# block ($block) by offset, little-endian, wait for the controller's first block, send the remote start,
# and name the run states and stop reasons.
f32() { od -An -v -t f4 -j "$1" -N 4 --endian=little "$block" 2>/dev/null | tr -d ' '; }
u32() { od -An -v -t u4 -j "$1" -N 4 --endian=little "$block" 2>/dev/null | tr -d ' '; }
i16() { od -An -v -t d2 -j "$1" -N 2 --endian=little "$block" 2>/dev/null | tr -d ' '; }
u8() { od -An -v -t u1 -j "$1" -N 1 "$block" 2>/dev/null | tr -d ' '; }
block_ok() { [ -f "$block" ] && [ "$(stat -c %s "$block" 2>/dev/null || echo 0)" -eq 5380 ]; }
hms() { printf '%02d:%02d:%02d' $(($1 / 3600)) $(($1 % 3600 / 60)) $(($1 % 60)); }

wait_for_block() {
  echo "waiting for the instrument ..."
  for _ in $(seq 1 100); do
    block_ok && break
    kill -0 "$host_pid" 2>/dev/null || { echo "krv-host ended early; see $host_out" >&2; exit 1; }
    sleep 0.2
  done
  block_ok || { echo "no work data from the controller; see $host_out" >&2; exit 1; }
}

start_host() {
  build/krv-host --station "$station" --board-root "$board" "$@" >>"$host_out" 2>&1 &
  host_pid=$!
  trap stop_host EXIT
  trap 'exit 130' INT TERM
}
stop_host() {
  if kill -0 "$host_pid" 2>/dev/null; then
    kill "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
  fi
}

# remote_start ACTION TEXT WHAT: the communication check needs one round of every module; the remote
# start is sent, and sent again while the controller still refuses it, until the block shows a running
# discharge (state 1). Ends the script when it never does.
remote_start() {
  local started=0 attempt r
  for attempt in $(seq 1 10); do
    sleep 2
    r=$(build/krv-host ctl --station "$station" 0 "$1" "$2" 2>&1 || true)
    for _ in $(seq 1 15); do
      sleep 0.2
      [ "$(u32 5376)" = "1" ] && { started=1; break; }
    done
    [ "$started" = 1 ] && break
    echo "start not taken yet (remote result $r, attempt $attempt)"
  done
  [ "$started" = 1 ] || { echo "the $3 did not start; see $host_out" >&2; exit 1; }
}

# The values of the side a run state belongs to (the charge side from CHG_RUN on): v, i, cap and t, the
# selected voltage and current channels, the run's capacity and seconds.
side_values() {
  local side=0 vs cs
  case "$1" in 6 | 7 | 8 | 9 | 10) side=1 ;; esac
  vs=$(u8 $((5336 + side))); cs=$(u8 $((5340 + side)))
  v=$(f32 $((5232 + 4 * ${vs:-0}))); i=$(f32 $((5284 + 4 * ${cs:-0})))
  cap=$(f32 $((5344 + 4 * side))); t=$(u32 $((5352 + 4 * side)))
}

# The run states of the block (two-phase and online tests).
run_state_text() {
  case "$1" in
    0) echo "STANDBY" ;; 1) echo "DSG_RUN" ;; 2) echo "DSG_PAUSE" ;; 3) echo "DSG_FAULT" ;; 4) echo "DSG_DONE" ;;
    5) echo "WAIT" ;; 6) echo "CHG_RUN" ;; 7) echo "CHG_PAUSE" ;; 8) echo "CHG_FAULT" ;; 9) echo "CHG_DONE" ;;
    10) echo "ALL_DONE" ;; *) echo "state $1" ;;
  esac
}
reason_text() {
  case "$1" in
    0) echo "manual exit" ;; 1) echo "manual stop" ;; 2) echo "group voltage reached the end voltage" ;;
    3) echo "capacity reached" ;; 4) echo "time reached" ;; 5) echo "power limit" ;; 6) echo "cells at the end voltage" ;;
    7) echo "cell voltage spread" ;; 8) echo "over-temperature" ;; 9) echo "online voltage below its threshold" ;;
    10) echo "charge current at or below the short-circuit limit" ;;
    11) echo "online and string voltage too close (short circuit)" ;; 12) echo "over-voltage protection" ;;
    13) echo "over-current protection" ;; 14) echo "discharge module lost or faulty" ;;
    15) echo "charge module lost" ;; 16) echo "voltage/current board lost" ;; 17) echo "relay board lost" ;;
    18) echo "cell monitor lost" ;; *) echo "reason $1" ;;
  esac
}
