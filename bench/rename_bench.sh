#!/bin/bash
# Times a rename run and its undo over 10,000 files beside a plain Python
# loop (os.rename per file, the log dumped once at the end, no fsync) on the
# same folder layout.
# usage: bench/rename_bench.sh [BUILD_DIR] [FILES]   (defaults: build, 10000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
files=${2:-10000}
. "$here/bench_lib.sh"
bench_start "$build" bench_rename

ours=$("$build/bench/bench_rename" "$work/ours" "$files")
theirs=$(/usr/bin/python3 - "$work/theirs" "$files" <<'PY'
import json, os, sys, time
base, n = sys.argv[1], int(sys.argv[2])
work = os.path.join(base, "work")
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
path = os.path.join(base, "rename_log.json")
with open(path, "w", encoding="utf-8") as f:
    json.dump(log, f, indent=2, ensure_ascii=False)
t1 = time.perf_counter()
for e in reversed(log):
    if "error" not in e and os.path.exists(e["new"]):
        os.rename(e["new"], e["old"])
t2 = time.perf_counter()
print(f"files={n} run_seconds={t1 - t0:.4f} undo_seconds={t2 - t1:.4f} log_writes=1")
PY
)
echo "varlinde: $ours"
echo "python:   $theirs"
/usr/bin/python3 - "$ours" "$theirs" <<'PY'
import sys
def parse(s):
    return {k: float(v) for k, v in (p.split("=") for p in s.split())}
a, b = parse(sys.argv[1]), parse(sys.argv[2])
print(f"ratio run (varlinde/python): {a['run_seconds'] / b['run_seconds']:.2f}")
print(f"ratio undo (varlinde/python): {a['undo_seconds'] / b['undo_seconds']:.2f}")
PY
