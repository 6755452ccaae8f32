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

# bench_alternate RUNS SIDE...: the sides of a comparison, taking turns. Each SIDE is one word, a
# shell function or a program, run without arguments. One warm-up run of each side in the order
# given, then RUNS rounds that run every side once in that order, so that all sides meet the same
# load. Per side, in $work: SIDE.times (the wall seconds of each timed run, one a line) and SIDE.out
# (the standard output of its last run). When a function SIDE_check is defined, it runs after every
# run of SIDE (the warm-up too), untimed, to check that run's result. The load average is noted
# after every round.
bench_alternate() {
  # Names of their own: the sides are functions of the caller, and see these locals.
  local _bench_n=$1 _bench_side _bench_i _bench_s _bench_e
  shift
  for _bench_side in "$@"; do
    : >"$work/$_bench_side.times"
    "$_bench_side" >"$work/$_bench_side.out"
    if declare -F "${_bench_side}_check" >/dev/null; then "${_bench_side}_check"; fi
  done
  for ((_bench_i = 0; _bench_i < _bench_n; _bench_i++)); do
    for _bench_side in "$@"; do
      _bench_s=$(date +%s.%N)
      "$_bench_side" >"$work/$_bench_side.out"
      _bench_e=$(date +%s.%N)
      awk -v s="$_bench_s" -v e="$_bench_e" 'BEGIN { printf "%.6f\n", e - s }' >>"$work/$_bench_side.times"
      if declare -F "${_bench_side}_check" >/dev/null; then "${_bench_side}_check"; fi
    done
    bench_load_note
  done
}

# bench_times SIDE: the summary ("median min max") of a side's times from bench_alternate.
bench_times() { bench_summary <"$work/$1.times"; }

# bench_runs N CMD...: one side alone (a floor, a figure with no peer): one warm-up run, then N timed
# runs of a whole process; prints the N wall times in seconds, one a line. Its output goes to
# $work/last.out. Two sides compared go through bench_alternate instead.
bench_runs() {
  local _bench_n=$1 _bench_i _bench_s _bench_e
  shift
  "$@" >"$work/last.out"
  for ((_bench_i = 0; _bench_i < _bench_n; _bench_i++)); do
    _bench_s=$(date +%s.%N)
    "$@" >"$work/last.out"
    _bench_e=$(date +%s.%N)
    awk -v s="$_bench_s" -v e="$_bench_e" 'BEGIN { printf "%.6f\n", e - s }'
    bench_load_note
  done
}

# The load the figures were taken under: the one-minute load average, noted after each round (or
# given as VALUE: a side that times its own rounds reports it). The notes since the last report
# are what the next report prints.
bench_load_note() {
  if [ -e "$work/load.reported" ]; then
    rm -f "$work/load.reported" "$work/load.notes"
  fi
  if [ $# -gt 0 ]; then echo "$1"; else cut -d ' ' -f 1 /proc/loadavg; fi >>"$work/load.notes"
}

# "load MIN-MAX on N cores" over the notes since the last report (the load now when there are none).
bench_load() {
  [ -s "$work/load.notes" ] || bench_load_note
  sort -g "$work/load.notes" | awk -v c="$(nproc)" '{ v[NR] = $1 } END {
    if (v[1] == v[NR]) printf "load %.2f on %d cores\n", v[1], c
    else printf "load %.2f-%.2f on %d cores\n", v[1], v[NR], c }'
}

# bench_summary: seconds on standard input, one a line -> "median min max".
bench_summary() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.4f %.4f %.4f\n", m, v[1], v[NR] }'
}

# bench_report LABEL "OURS_SUMMARY" "PEER_SUMMARY" PEER_NAME: medians with min/max, the ratio
# peer/ours (above 1: we are faster) and the load the runs met. Several reports may follow one set of
# runs (one per peer); the next runs start a new load record.
bench_report() {
  local label=$1 peer=$4 load
  load=$(bench_load)
  read -r om olo ohi <<<"$2"
  read -r pm plo phi <<<"$3"
  awk -v l="$label" -v om="$om" -v olo="$olo" -v ohi="$ohi" -v pm="$pm" -v plo="$plo" -v phi="$phi" -v p="$peer" \
    -v load="$load" \
    'BEGIN { printf "%-28s ours %.4f s (%.4f-%.4f)   %s %.4f s (%.4f-%.4f)   speed ratio %.2fx   %s\n",
             l, om, olo, ohi, p, pm, plo, phi, pm / om, load }'
  : >"$work/load.reported"
}

# bench_same LABEL FILE_A FILE_B: the two sides' results must be the same bytes; else the bench
# stops before printing a ratio.
bench_same() {
  if ! cmp -s -- "$2" "$3"; then
    echo "$1: the two sides produced different results ($2 vs $3); no ratio; first differences:" >&2
    diff -- "$2" "$3" | head -8 >&2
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
