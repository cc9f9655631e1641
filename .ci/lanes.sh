# Lanes: commands run side by side, each into a log of its own, with the
# processors shared out between them. Sourced by .ci/run and .ci/cross.

# The jobs for each of n lanes side by side: twice the processors (or
# KLONO_JOBS, the share a caller was given) over n, for lanes that spend
# part of their time on one job (a configure, a link, a wait); at least 2.
lane_jobs() {
  local all=${KLONO_JOBS:-$(nproc)}
  local share=$(((2 * all + $1 - 1) / $1))
  echo $((share > 2 ? share : 2))
}

# side_by_side LOGDIR NAME COMMAND [NAME COMMAND ...]: starts every COMMAND
# at once (evaluated in a subshell, so that it may call the caller's
# functions), each into LOGDIR/NAME.log; then, in order, names each that
# passed with the end of its log, and shows the whole log of each that
# failed. Fails when any failed.
side_by_side() {
  local logs=$1 name
  shift
  local -a names=() failed=()
  local -A pids=()
  while (($# >= 2)); do
    names+=("$1")
    (eval "$2") >"$logs/$1.log" 2>&1 &
    pids[$1]=$!
    shift 2
  done
  for name in "${names[@]}"; do
    if wait "${pids[$name]}"; then
      printf '%s: passed\n' "$name"
      tail -n 3 "$logs/$name.log"
    else
      failed+=("$name")
    fi
  done
  for name in "${failed[@]}"; do
    printf '\n== %s FAILED; its log:\n' "$name"
    cat "$logs/$name.log"
  done
  ((${#failed[@]} == 0))
}
