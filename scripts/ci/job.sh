#!/usr/bin/env bash
# Runs one CI job: its output goes to build-ci/<name>.log, its exit status, wall time and processor
# time (user and system, of every process it waited for) to build-ci/<name>.time.
#   scripts/ci/job.sh NAME COMMAND [ARGUMENTS...]
set -uo pipefail
cd "$(dirname "$0")/../.."
name=$1
shift
mkdir -p build-ci
TIMEFORMAT='%R %U %S'
{ time "$@" > "build-ci/$name.log" 2>&1; } 2> "build-ci/$name.clock"
status=$?
echo "$status $(tail -n 1 "build-ci/$name.clock")" > "build-ci/$name.time"
rm -f "build-ci/$name.clock"
exit $status
