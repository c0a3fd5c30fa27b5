#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ in the clang AddressSanitizer + UndefinedBehaviorSanitizer
# build (build-asan/, shared with scripts/ci/asan.sh) and runs each for the given number of seconds
# (default 30), all at once. Each starts from its seed corpus fuzz/corpus/<target>/ and keeps what it
# finds in build-asan/fuzz-corpus/<target>/; a crash, a report or a hang is saved as
# build-asan/fuzz-crashes/<target>-* and fails the job.
#   scripts/ci/fuzz.sh [seconds] [target...]
#   build-asan/fuzz/<target> build-asan/fuzz-crashes/<file>    replays one saved input
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ci/lib.sh
bash scripts/setup.sh fuzz
seconds=${1:-30}
shift || true
jobs=$(ci_jobs)
dir=build-asan
root=$PWD
ci_configure_asan "$dir"
ci_build "$dir" --target fuzz_all

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
mkdir -p "$dir/fuzz-crashes" "$dir/fuzz-logs"
supp=$root/scripts/ci/suppressions
export ASAN_OPTIONS="detect_leaks=1:suppressions=$supp/asan.supp"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp"
# The build recovers from undefined behaviour (so that the suite lists every report); a fuzz run stops
# at the first one, so that the input is kept.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$dir/fuzz-corpus/$t"
  dict=()
  [ -f "fuzz/dict/$t.dict" ] && dict=(-dict="$root/fuzz/dict/$t.dict")
  # The targets work in a station folder of their own, so every path is absolute. The standard output
  # of the code under test is closed (-close_fd_mask=1): some drivers print each frame there.
  "$dir/fuzz/$t" -max_total_time="$seconds" -timeout=10 -close_fd_mask=1 -print_final_stats=1 \
    -artifact_prefix="$root/$dir/fuzz-crashes/$t-" "${dict[@]}" "$root/$dir/fuzz-corpus/$t" "$root/fuzz/corpus/$t" \
    > "$dir/fuzz-logs/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for k in "${!targets[@]}"; do
  t=${targets[$k]}
  if wait "${pids[$k]}"; then
    echo "fuzz $t: $(grep -E '^stat::number_of_executed_units' "$dir/fuzz-logs/$t.log" | awk '{print $2}') runs, no crash"
  else
    status=1
    echo "==== fuzz $t failed; the end of its log:"
    tail -n 60 "$dir/fuzz-logs/$t.log"
  fi
done
exit $status
