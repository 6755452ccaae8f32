# Sourced by the benchmark scripts. bench_start BUILD_DIR TARGET... builds the
# targets quietly and makes the scratch folder $work; on exit the folder goes
# and every process given to bench_stop_on_exit is stopped.
bench_pids=()

bench_cleanup() {
  local pid
  for pid in "${bench_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

bench_start() {
  local build=$1
  shift
  cmake --build "$build" --target "$@" >/dev/null
  work=$(mktemp -d)
  trap bench_cleanup EXIT
}

bench_stop_on_exit() { bench_pids+=("$1"); }
