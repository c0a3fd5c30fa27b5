#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 4)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Under the make job server of .ci/run the build takes its slots from the pool shared by the CI jobs.
case " ${MAKEFLAGS:-} " in
  *--jobserver*) cmake --build build ;;
  *) cmake --build build -j "$jobs" ;;
esac
cd build
ctest --output-on-failure -j "$jobs" "$@"
