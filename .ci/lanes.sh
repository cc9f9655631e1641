# Lanes: commands run side by side, each into a log of its own, with the
# processors shared out between them. Sourced by .ci/run, .ci/cross and
# release/run.

# The jobs for each of n lanes side by side: twice the processors (or
# KLONO_JOBS, the share a caller was given) over n, for lanes that spend
# part of their time on one job (a configure, a link, a wait); at least 2.
lane_jobs() {
  local all=${KLONO_JOBS:-$(nproc)}
  local share=$(((2 * all + $1 - 1) / $1))
  echo $((share > 2 ? share : 2))
}

# lane LOGDIR NAME COMMAND [ARGUMENT ...]: starts COMMAND (a program, or a
# function of the caller's) with its arguments in the background, into
# LOGDIR/NAME.log.
lane_names=()
lane_logs=()
lane_pids=()
lane() {
  local logs=$1 name=$2
  shift 2
  "$@" >"$logs/$name.log" 2>&1 &
  lane_names+=("$name")
  lane_logs+=("$logs/$name.log")
  lane_pids+=($!)
}

# lanes_wait: waits for every lane started, then, in order, names each that
# passed with the end of its log, and shows the whole log of each that
# failed. Fails when any failed.
lanes_wait() {
  local i
  local -a failed=()
  for i in "${!lane_names[@]}"; do
    if wait "${lane_pids[$i]}"; then
      printf '%s: passed\n' "${lane_names[$i]}"
      tail -n 3 "${lane_logs[$i]}"
    else
      failed+=("$i")
    fi
  done
  for i in "${failed[@]}"; do
    printf '\n== %s FAILED; its log:\n' "${lane_names[$i]}"
    cat "${lane_logs[$i]}"
  done
  lane_names=() lane_logs=() lane_pids=()
  ((${#failed[@]} == 0))
}
