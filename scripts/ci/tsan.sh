#!/usr/bin/env bash
# The threaded tests built and run under ThreadSanitizer (g++), in build-tsan/: every test program
# whose code meets other threads (work threads, frame and command queues, timers, krv-host). Reports
# of every process go to build-tsan/sanitizer-reports/; the job fails on any test failure or report.
#   scripts/ci/tsan.sh [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ci/lib.sh
bash scripts/setup.sh
dir=build-tsan
cmake -S . -B "$dir" "${CI_BUILD_FLAGS[@]}" -DCORVANE_SANITIZE=thread >/dev/null
ci_build "$dir" --target ci_suite

reports=$(ci_fresh_reports "$dir")
export TSAN_OPTIONS="log_path=$reports/tsan:second_deadlock_stack=1:history_size=4:suppressions=$PWD/scripts/ci/suppressions/tsan.supp"
ci_run_suite "$dir" tsan "$@"
