#!/bin/bash
# Times a rename run and its undo over 10,000 files beside a plain Python
# loop (os.rename per file, the log dumped once at the end, no fsync) on the
# same folder layout. Both sides in one process: one warm-up, then the same
# number of rounds on fresh folders; the ratio is printed only when both
# leave the same names after the run and after the undo.
# usage: [VARLINDE_BUILD=DIR] bench/rename_bench.sh [FILES] [RUNS]   (defaults: 10000, 5)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
files=${1:-10000}
runs=${2:-5}
. "$here/bench_lib.sh"
bench_start bench_rename

"$(bench_exe bench_rename)" "$work/ours" "$files" "$runs" >"$work/ours.times"
/usr/bin/python3 - "$work/theirs" "$files" "$runs" >"$work/theirs.times" <<'PY'
import json, os, sys, time
base, n, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def names(folder, out):
    with open(out, "w") as f:
        f.write("".join(x + "\n" for x in sorted(os.listdir(folder))))
for r in range(runs + 1):  # round 0 is the warm-up
    work = os.path.join(base, f"work{r}")
    os.makedirs(work)
    pairs = []
    for i in range(n):
        old = os.path.join(work, f"archivo_{i}.pdf")
        with open(old, "w") as f:
            f.write(f"pdf {i}")
        pairs.append((old, os.path.join(work, f"Participante {i}.pdf")))
    t0 = time.perf_counter()
    log = []
    for old, new in pairs:
        if os.path.exists(new):
            log.append({"old": old, "new": new, "error": "exists"})
            continue
        real_old, real_new = os.path.realpath(old), os.path.realpath(new)
        os.rename(old, new)
        log.append({"old": real_old, "new": real_new})
    with open(os.path.join(base, f"rename_log{r}.json"), "w", encoding="utf-8") as f:
        json.dump(log, f, indent=2, ensure_ascii=False)
    t1 = time.perf_counter()
    if r == runs:
        names(work, os.path.join(base, "after_run.txt"))
    t2 = time.perf_counter()
    for e in reversed(log):
        if "error" not in e and os.path.exists(e["new"]):
            os.rename(e["new"], e["old"])
    t3 = time.perf_counter()
    if r == runs:
        names(work, os.path.join(base, "after_undo.txt"))
    if r:
        print(f"run {t1 - t0:.6f}\nundo {t3 - t2:.6f}")
PY
echo "rename run and undo, $files files, $runs rounds after one warm-up"
for job in run undo; do
  bench_same "$job" "$work/ours/after_$job.txt" "$work/theirs/after_$job.txt"
  bench_report_times "$job" "$work/ours.times" "$work/theirs.times" "python"
done
