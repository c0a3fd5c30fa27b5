#!/usr/bin/env bash
# Counts the instructions the plug-in executes on the frame path of bench_frame_path, with valgrind's
# callgrind: per second of instrument time in the idle and the discharge window, and the share of
# each step. Instruction counts do not depend on the machine's load, unlike processor time.
#
#   bench/frame_path_callgrind.sh [IDLE_SECONDS [DISCHARGE_SECONDS]]   (defaults 10 and 30)
#
# BUILD names the build folder (default: build). The exit status is 1 when a window takes more
# instructions per second of instrument time than its limit: 600,000 discharging, 300,000 idle.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build}
idle=${1:-10}
discharge=${2:-30}
idle_limit=300000
discharge_limit=600000
out=$(mktemp -d /tmp/corvane-callgrind.XXXXXX)
trap 'rm -rf "$out"' EXIT

valgrind --tool=callgrind --separate-threads=yes --dump-instr=no --callgrind-out-file="$out/cg" \
  "$build/bench/bench_frame_path" "$idle" "$discharge" >"$out/report.txt" 2>"$out/valgrind.txt" || true
cat "$out/report.txt"

# Window lengths as the program measured them (valgrind slows the program, not the frames).
read -r idle_s discharge_s < <(sed -n 's/^windows: idle \([0-9.]*\) s, discharge \([0-9.]*\) s$/\1 \2/p' "$out/report.txt")
[ -n "${discharge_s:-}" ] || { echo "no windows measured; valgrind said:"; tail -20 "$out/valgrind.txt"; exit 2; }

# The total of one file (its "summary:" line).
total_of() { sed -n 's/^summary: *\([0-9]*\).*/\1/p' "$1" | head -n1; }
# Inclusive instructions of the functions named by the patterns ("|" between them), in one file. A
# function whose code comes from several files is listed once per file, each line a part of the
# first: each pattern counts its largest line.
inclusive_of() {
  local file=$1
  shift
  callgrind_annotate --inclusive=yes --threshold=100 "$file" 2>/dev/null |
    awk -v pats="$*" 'BEGIN { n = split(pats, p, "|") }
      /^ *[0-9,]+ / { c = $1; gsub(",", "", c); for (i = 1; i <= n; i++) if (index($0, p[i]) && c + 0 > m[i]) m[i] = c + 0 }
      END { for (i = 1; i <= n; i++) s += m[i]; printf "%d\n", s + 0 }'
}

status=0
for dump in 1 2; do
  case $dump in
    1) name=idle seconds=$idle_s limit=$idle_limit ;;
    2) name=discharge seconds=$discharge_s limit=$discharge_limit ;;
  esac
  files=$(ls "$out"/cg."$dump"-* 2>/dev/null || true)
  [ -n "$files" ] || { echo "no callgrind dump for the $name window"; exit 2; }
  plugin=0 handoff=0 frames_file=""
  for f in $files; do
    t=$(total_of "$f")
    t=${t:-0}
    case $f in *-01) continue ;; esac  # the main thread waits out the windows
    if grep -q 'SimInstrument::run' "$f"; then
      # The simulation's own thread: only the hand-off into the plug-in's queue is the plug-in's.
      handoff=$(inclusive_of "$f" "Corvane::SendDeviceData(")
      continue
    fi
    grep -q 'Corvane::Thread_DeviceData_Func' "$f" && frames_file=$f
    plugin=$((plugin + t))
  done
  plugin=$((plugin + handoff))
  per_s=$(awk -v i="$plugin" -v s="$seconds" 'BEGIN { printf "%.0f", i / s }')
  echo "callgrind, $name window ($seconds s): $plugin instructions of the plug-in = $per_s per second of instrument time (limit $limit)"
  if [ "$per_s" -gt "$limit" ]; then status=1; fi
  [ -n "$frames_file" ] || continue
  frames_total=$(total_of "$frames_file")
  show() {
    local label=$1 n=$2
    awk -v l="$label" -v n="$n" -v t="$plugin" -v s="$seconds" \
      'BEGIN { printf "    %-40s %10.0f /s  %5.1f %%\n", l, n / s, t ? 100 * n / t : 0 }'
  }
  show "frame hand-off (queue push)" "$handoff"
  show "device-data thread, all" "$frames_total"
  show "  work mode: decode" "$(inclusive_of "$frames_file" "relay_get_data(|::decode_unit_frame(|::decode_charger_frame(|::DecodeGroupBoards(|::DecodeCellFrame(")"
  show "  work mode: checks" "$(inclusive_of "$frames_file" "DischargePhase::check_units(|DischargePhase::check_group(|DischargePhase::check_cells(|DischargePhase::check_time(|ChargePhase::check_group(|ChargePhase::check_cells(|ChargePhase::check_time(")"
  show "  status documents" "$(inclusive_of "$frames_file" "cache_device_save(std::shared_ptr<KRVDeviceIoControl>, QBMS_F_Data_t&, cache_work_mode_state const&)")"
  show "  history rows" "$(inclusive_of "$frames_file" "DischargerCore::WorkSaveHistory(")"
  show "  block copies, display records" "$(inclusive_of "$frames_file" "Discharger::copy_work_data(|Corvane::refresh_pages(")"
  show "  logging (all steps)" "$(inclusive_of "$frames_file" "spdlog::logger::log_it_(")"
  show "other threads (tick, sensor, timers)" "$((plugin - handoff - frames_total))"
done
exit $status
