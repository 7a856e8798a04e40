# Shared by scripts/demo and scripts/test (sourced, not run): the job count, one line per stage
# with the time since the script started, and builds that show their progress instead of
# hundreds of compiler lines.
#
# Jobs: JOBS=N, else CMAKE_BUILD_PARALLEL_LEVEL, else every core. Both the builds and ctest use it.
progress_jobs=${JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}
if ! [[ "$progress_jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "JOBS must be a positive number, not '$progress_jobs'" >&2
  exit 2
fi
progress_start=$SECONDS

# Elapsed time since the script started, as m:ss.
progress_clock() {
  local s=$((SECONDS - progress_start))
  printf '%d:%02d' $((s / 60)) $((s % 60))
}

# stage <text>: one line on standard output, stamped with the elapsed time.
stage() {
  echo "[$(progress_clock)] $*"
}

# build_with_progress <build dir> <log file> [cmake --build arguments...]
# Runs the build with the chosen job count. The whole output goes to the log file; the terminal
# gets a line at every tenth of the build's steps, and on failure the end of the log.
build_with_progress() {
  local dir=$1 log=$2
  shift 2
  local status=0 shown=-1 line done total tenth
  : >"$log"
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [[ "$line" =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
      done=${BASH_REMATCH[1]}
      total=${BASH_REMATCH[2]}
      tenth=$((done * 10 / total))
      if [ "$tenth" -ne "$shown" ]; then
        shown=$tenth
        echo "[$(progress_clock)]   build $((tenth * 10))% ($done/$total steps)"
      fi
    fi
  done < <(cmake --build "$dir" -j "$progress_jobs" "$@" 2>&1; echo "exit status $?")
  status=$(tail -n 1 "$log" | sed -n 's/^exit status //p')
  if [ "${status:-1}" -ne 0 ]; then
    echo "build failed; the end of $log:" >&2
    tail -n 60 "$log" >&2
    return 1
  fi
}
