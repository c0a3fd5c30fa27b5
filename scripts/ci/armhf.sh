#!/usr/bin/env bash
# The board's own build: everything cross-built for 32-bit ARM (armhf) with Debian's cross toolchain
# in build-armhf/, then the test programs run under qemu-arm, which faults on the unaligned accesses
# that the board's processor faults on, with the board's 32-bit long, size_t and time_t. Tests that
# start krv-host or re-run their own program are left out (see scripts/ci/armhf.exclude).
#   scripts/ci/armhf.sh [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ci/lib.sh
bash scripts/setup.sh armhf
dir=build-armhf
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake "${CI_BUILD_FLAGS[@]}" >/dev/null
ci_build "$dir"
ci_run_suite "$dir" armhf "$@"
