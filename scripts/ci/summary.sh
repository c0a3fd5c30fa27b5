#!/usr/bin/env bash
# The end of a CI run (.ci/run): each job's result with its wall and processor time, the tests that
# passed only on their second try (.ci/jobs.mk gives each failed test one more run), the end of the
# log of every job that failed, and the tests passed and failed over all suites.
#   scripts/ci/summary.sh START_EPOCH_SECONDS STATUS
set -uo pipefail
cd "$(dirname "$0")/../.."
start=$1
status=$2
passed=0
failed=0
cpu_total=0
printf '\n%-7s %-7s %9s %9s  %s\n' job result wall_s cpu_s tests
for job in setup plain asan fuzz tsan armhf; do
  f=build-ci/$job.time
  if [ ! -f "$f" ]; then
    printf '%-7s %-7s\n' "$job" "not run"
    [ "$job" = setup ] || status=1
    continue
  fi
  read -r rc wall user sys < "$f"
  # A job cut short (a full disk, say) can leave its time file empty: it counts as failed.
  rc=${rc:-1} wall=${wall:-0} user=${user:-0} sys=${sys:-0}
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.0f", u + s }')
  cpu_total=$((cpu_total + cpu))
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "build-ci/$job.log" 2>/dev/null | tail -n 1)
  if [ -n "$line" ]; then
    f_count=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
    total=$(echo "$line" | sed -E 's/.* failed out of ([0-9]+).*/\1/')
    passed=$((passed + total - f_count))
    failed=$((failed + f_count))
  fi
  [ "$rc" -eq 0 ] && result=ok || result=FAILED
  printf '%-7s %-7s %9.0f %9s  %s\n' "$job" "$result" "$wall" "$cpu" "${line:-}"
done
printf '%-7s %-7s %9d %9d\n' all "" $(($(date +%s) - start)) "$cpu_total"

# CTest prints one result line for each run of a test ("12/80 Test #12: Name ....   Passed 1.2 sec",
# a retry without the count); a test whose failed run is followed by a passed one was flaky in this run.
retried() {
  awk '/Test +#[0-9]+: / {
         line = $0
         sub(/^.*Test +#[0-9]+: /, "", line)
         name = line
         sub(/ .*$/, "", name)
         if (line ~ /\.\.\.*[ ]+Passed/) {
           if (failed[name] && !listed[name]) { print name; listed[name] = 1 }
         } else {
           failed[name] = 1
         }
       }' "$1"
}
echo
echo "tests that passed only on their second try:"
second=0
for job in plain asan tsan armhf; do
  [ -f "build-ci/$job.log" ] || continue
  while read -r name; do
    [ -n "$name" ] || continue
    printf '  %-7s %s\n' "$job" "$name"
    second=$((second + 1))
  done < <(retried "build-ci/$job.log")
done
[ "$second" -eq 0 ] && echo "  none"

for job in setup plain asan fuzz tsan armhf; do
  f=build-ci/$job.time
  [ -f "$f" ] || continue
  read -r rc _ < "$f"
  [ "${rc:-1}" -eq 0 ] && continue
  echo
  echo "==== $job failed (exit $rc); the end of build-ci/$job.log:"
  tail -n 150 "build-ci/$job.log"
done
echo
# The disk the build folders took: CI machines run out of space before they run out of time.
echo "disk: $(du -sh build build-asan build-tsan build-armhf 2>/dev/null | awk '{ printf "%s %s  ", $2, $1 }')"
echo "ci: $passed passed, $failed failed"
exit "$status"
