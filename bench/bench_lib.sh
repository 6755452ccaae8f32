# Sourced by the benchmark scripts. The caller chooses where and how they run:
#   VARLINDE_BUILD       the build folder whose bench targets are used (default: build/ beside the
#                        sources). The scripts never build into it: bench_start only checks that the
#                        targets are there and says how to build them when they are not.
#   DISPLAY              the X display for the benches that open windows (bench_need_display).
#   VARLINDE_BENCH_PORT  the loopback port for a peer server (bench_port).
# bench_start TARGET... also makes the scratch folder $work; on exit the folder goes and every
# process given to bench_stop_on_exit is stopped.
bench_pids=()
build=${VARLINDE_BUILD:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build}

bench_cleanup() {
  local pid
  for pid in "${bench_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

# The path of a bench target's executable (bench targets live in bench/, others at the top).
bench_exe() {
  if [ -x "$build/bench/$1" ]; then echo "$build/bench/$1"; else echo "$build/$1"; fi
}

bench_start() {
  local t missing=()
  for t in "$@"; do
    case $t in
      *_assets) [ -d "$build/assets" ] || missing+=("$t") ;;
      *) [ -x "$(bench_exe "$t")" ] || missing+=("$t") ;;
    esac
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "missing in $build: ${missing[*]}; build them first: cmake --build $build --target ${missing[*]}" >&2
    exit 2
  fi
  work=$(mktemp -d)
  trap bench_cleanup EXIT
}

bench_stop_on_exit() { bench_pids+=("$1"); }

bench_need_display() {
  if [ -z "${DISPLAY:-}" ]; then
    echo "DISPLAY is not set: start an X server (e.g. Xvfb :99 &) and export DISPLAY" >&2
    exit 2
  fi
}

bench_port() {
  if [ -z "${VARLINDE_BENCH_PORT:-}" ]; then
    echo "VARLINDE_BENCH_PORT is not set: give a free loopback port for the peer server" >&2
    exit 2
  fi
  echo "$VARLINDE_BENCH_PORT"
}

# bench_runs N CMD...: one warm-up run, then N timed runs of a whole process; prints the N wall
# times in seconds, one a line. Its output goes to $work/last.out.
bench_runs() {
  local n=$1 i s e
  shift
  "$@" >"$work/last.out"
  for ((i = 0; i < n; i++)); do
    s=$(date +%s.%N)
    "$@" >"$work/last.out"
    e=$(date +%s.%N)
    awk -v s="$s" -v e="$e" 'BEGIN { printf "%.6f\n", e - s }'
  done
}

# bench_summary: seconds on standard input, one a line -> "median min max".
bench_summary() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.4f %.4f %.4f\n", m, v[1], v[NR] }'
}

# bench_report LABEL "OURS_SUMMARY" "PEER_SUMMARY" PEER_NAME: medians with min/max and the ratio
# peer/ours (above 1: we are faster).
bench_report() {
  local label=$1 peer=$4
  read -r om olo ohi <<<"$2"
  read -r pm plo phi <<<"$3"
  awk -v l="$label" -v om="$om" -v olo="$olo" -v ohi="$ohi" -v pm="$pm" -v plo="$plo" -v phi="$phi" -v p="$peer" \
    'BEGIN { printf "%-28s ours %.4f s (%.4f-%.4f)   %s %.4f s (%.4f-%.4f)   speed ratio %.2fx\n",
             l, om, olo, ohi, p, pm, plo, phi, pm / om }'
}

# bench_same LABEL FILE_A FILE_B: the two sides' results must be the same bytes; else the bench
# stops before printing a ratio.
bench_same() {
  if ! cmp -s -- "$2" "$3"; then
    echo "$1: the two sides produced different results ($2 vs $3); no ratio" >&2
    exit 1
  fi
  echo "$1: both sides produced the same result"
}

# bench_report_times LABEL OURS_FILE PEER_FILE PEER_NAME: bench_report over the lines
# "LABEL SECONDS" that each side's in-process runs wrote to its file.
bench_report_times() {
  local l=$1
  bench_report "$l" "$(awk -v l="$l" '$1 == l { print $2 }' "$2" | bench_summary)" \
    "$(awk -v l="$l" '$1 == l { print $2 }' "$3" | bench_summary)" "$4"
}
