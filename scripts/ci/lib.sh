# Shared helpers of the CI jobs (sourced by scripts/ci/*.sh; the working directory is the repository).

# Parallel jobs of one build or test run: CORVANE_CI_JOBS, else every core.
ci_jobs() { echo "${CORVANE_CI_JOBS:-$(nproc 2>/dev/null || echo 4)}"; }

# Builds targets of a build folder: under a make job server (.ci/run) in slots of its shared pool,
# else with ci_jobs parallel jobs.
ci_build() {
  local dir=$1
  shift
  case " ${MAKEFLAGS:-} " in
    *--jobserver*) cmake --build "$dir" "$@" ;;
    *) cmake --build "$dir" -j "$(ci_jobs)" "$@" ;;
  esac
}

# A ctest -E pattern from a list file: one test name per line, '#' starts a comment. Prints nothing
# for an empty list.
ci_exclude_pattern() {
  local names
  names=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$1" | grep -v '^$' | paste -sd '|' || true)
  [ -n "$names" ] && echo "^(${names})\$"
  return 0
}

# Fails (with every report printed) when the sanitizer report folder holds a report.
ci_check_reports() {
  local dir=$1 job=$2 f found=0
  for f in "$dir"/*; do
    [ -s "$f" ] || continue
    found=1
    echo "==== $job report: $f"
    cat "$f"
  done
  if [ $found -ne 0 ]; then
    echo "$job: sanitizer reports found (above)" >&2
    return 1
  fi
  echo "$job: no sanitizer report"
}

# An empty folder for the sanitizer reports of a build's run; prints its absolute path.
ci_fresh_reports() {
  local reports=$PWD/$1/sanitizer-reports
  rm -rf "$reports"
  mkdir -p "$reports"
  echo "$reports"
}

# Runs the suite of a build folder without the tests listed in scripts/ci/<job>.exclude; where the
# build has a sanitizer report folder, any report in it fails the run too.
#   ci_run_suite DIR JOB [ctest arguments...]
ci_run_suite() {
  local dir=$1 job=$2 exclude status=0
  shift 2
  exclude=$(ci_exclude_pattern "scripts/ci/$job.exclude")
  ( cd "$dir" && ctest -j "$(ci_jobs)" --output-on-failure ${exclude:+-E "$exclude"} "$@" ) || status=$?
  if [ -d "$dir/sanitizer-reports" ]; then
    ci_check_reports "$dir/sanitizer-reports" "$job" || status=1
  fi
  return $status
}

# The CI builds keep line tables only (-g1): sanitizer reports and backtraces still name file and
# line, and the four build folders of one run take a third of the disk that full debug info takes.
CI_BUILD_FLAGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

# The clang AddressSanitizer + UndefinedBehaviorSanitizer build of the suite and the fuzz targets.
ci_configure_asan() {
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$1" "${CI_BUILD_FLAGS[@]}" \
    -DCORVANE_SANITIZE=address,undefined -DCORVANE_FUZZ=ON >/dev/null
}
