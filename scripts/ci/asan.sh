#!/usr/bin/env bash
# The whole suite built and run under AddressSanitizer + UndefinedBehaviorSanitizer, in build-asan/.
# clang, because only its alignment check sees a reference bound to an unaligned member of a packed
# record (g++ takes the packed alignment for the one required); the same build holds the fuzz targets
# (scripts/ci/fuzz.sh). Every report of every process (test programs and the krv-host they start) is
# written to build-asan/sanitizer-reports/; the job fails on any test failure or any report.
#   scripts/ci/asan.sh [ctest arguments...]      e.g. scripts/ci/asan.sh -R Discharge
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ci/lib.sh
bash scripts/setup.sh fuzz
dir=build-asan
ci_configure_asan "$dir"
# Test discovery at build time runs the programs too: their reports go to the terminal.
export ASAN_OPTIONS=detect_leaks=0
ci_build "$dir" --target ci_suite

reports=$(ci_fresh_reports "$dir")
supp=$PWD/scripts/ci/suppressions
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:suppressions=$supp/asan.supp"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:report_error_type=1:suppressions=$supp/ubsan.supp"
ci_run_suite "$dir" asan "$@"
