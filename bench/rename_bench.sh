#!/bin/bash
# Times a rename run and its undo over 10,000 files beside two Python loops on
# the same folder layout: a plain one (os.rename per file, the log written once
# at the end, no fsync) and one that makes the log durable as the run does (the
# log written first with every pair pending, then rewritten after every BATCH
# renames and at the end, each time: the folder of the renamed files synced, a
# temporary file written and synced, renamed over the log, the log's folder
# synced), so the cost of durability shows. One process per round on every
# side, each timing only the run and the undo of files it made and synced
# first; the sides take turns after one warm-up each. The ratios are printed
# only when every side leaves the same names after the run and after the undo
# and a last log of the same size, and the durable loop wrote its log as many
# times as ours.
# usage: [VARLINDE_BUILD=DIR] bench/rename_bench.sh [FILES] [RUNS]   (defaults: 10000, 5)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
files=${1:-10000}
runs=${2:-5}
batch=250  # the run's own batch (renamer::LOG_BATCH)
. "$here/bench_lib.sh"
bench_start bench_rename
exe=$(bench_exe bench_rename)

cat >"$work/peer.py" <<'PY'
import json, os, sys, tempfile, time
base, n, mode, batch = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
durable = mode == "fsync"
PENDING = ("No consta como renombrado: el renombramiento se interrumpió antes de registrar este archivo.")
work, logs = os.path.join(base, "files"), os.path.join(base, "logs")
os.makedirs(work)
os.makedirs(logs)
def sync_folder(d):
    fd = os.open(d, os.O_RDONLY | os.O_DIRECTORY)
    os.fsync(fd)
    os.close(fd)
def names(out):
    with open(os.path.join(base, out), "w") as f:
        f.write("".join(x + "\n" for x in sorted(os.listdir(work))))
pairs = []
for i in range(n):
    old = os.path.join(work, f"archivo_{i}.pdf")
    with open(old, "w") as f:
        f.write(f"pdf {i}")
    pairs.append((old, os.path.join(work, f"Participante {i}.pdf")))
sync_folder(work)
log_path = os.path.join(logs, "rename_log.json")
writes = 0
# The log as json.dump(log, f, indent=2, ensure_ascii=False) writes it, each
# object rendered once and kept, as the run keeps them.
def render(entry):
    return "  " + json.dumps(entry, indent=2, ensure_ascii=False).replace("\n", "\n  ")
def joined(objects):
    return "[\n" + ",\n".join(objects) + "\n]" if objects else "[]"
def write_log(objects, new):
    global writes
    fd, tmp = tempfile.mkstemp(dir=logs, prefix=".rename_log.")
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(joined(objects))
        f.flush()
        os.fsync(f.fileno())
    if new:  # never over another file
        os.link(tmp, log_path)
        os.unlink(tmp)
    else:
        os.replace(tmp, log_path)
    sync_folder(logs)
    writes += 1

t0 = time.perf_counter()
log = []
if durable:
    objects = [render({"old": old, "new": new, "error": PENDING}) for old, new in pairs]
    write_log(objects, True)
for k, (old, new) in enumerate(pairs):
    if os.path.exists(new):
        entry = {"old": old, "new": new, "error": "exists"}
    else:
        real_old, real_new = os.path.realpath(old), os.path.realpath(new)
        os.rename(old, new)
        entry = {"old": real_old, "new": real_new}
    log.append(entry)
    if durable:
        objects[k] = render(entry)
        if (k + 1) % batch == 0 and k + 1 < n:
            sync_folder(work)
            write_log(objects, False)
if durable:
    sync_folder(work)
    write_log(objects, False)
else:
    with open(log_path, "w", encoding="utf-8") as f:
        f.write(joined([render(e) for e in log]))
    writes = 1
t1 = time.perf_counter()
names("after_run.txt")
t2 = time.perf_counter()
for e in reversed(log):
    if "error" not in e and os.path.exists(e["new"]):
        os.rename(e["new"], e["old"])
t3 = time.perf_counter()
names("after_undo.txt")
print(f"run {t1 - t0:.6f}\nundo {t3 - t2:.6f}\nlog_writes {writes}\nlog_bytes {os.path.getsize(log_path)}")
PY

# One round of a side in a folder of its own ($d); the round's lines are kept beside it. The
# folders' names are as long on every side, so that the logs' sizes can be compared.
declare -A rounds=([ours]=0 [python_plain]=0 [python_fsync]=0) folder=([ours]=a [python_plain]=b [python_fsync]=c)
round_dir() { rounds[$1]=$((rounds[$1] + 1)); d=$work/${folder[$1]}/${rounds[$1]}; mkdir -p "$d"; }
ours() { round_dir ours; "$exe" "$d" "$files" "$batch" | tee "$d/lines"; }
python_plain() { round_dir python_plain; /usr/bin/python3 "$work/peer.py" "$d" "$files" plain "$batch" | tee "$d/lines"; }
python_fsync() { round_dir python_fsync; /usr/bin/python3 "$work/peer.py" "$d" "$files" fsync "$batch" | tee "$d/lines"; }
echo "rename run and undo, $files files, one process per round, $runs rounds after one warm-up"
bench_alternate "$runs" ours python_plain python_fsync

# The timed rounds' lines of each side (round 1 was the warm-up); the last round's names.
last=$((runs + 1))
for side in ours python_plain python_fsync; do
  for ((r = 2; r <= last; r++)); do cat "$work/${folder[$side]}/$r/lines"; done >"$work/$side.lines"
done
value() { awk -v k="$2" '$1 == k { print $2 }' "$work/${folder[$1]}/$last/lines"; }
if [ "$(value ours log_writes)" != "$(value python_fsync log_writes)" ] ||
   [ "$(value ours log_bytes)" != "$(value python_plain log_bytes)" ] ||
   [ "$(value ours log_bytes)" != "$(value python_fsync log_bytes)" ]; then
  echo "logs: ours written $(value ours log_writes) times, $(value ours log_bytes) bytes; durable loop" \
    "$(value python_fsync log_writes) times, $(value python_fsync log_bytes) bytes; plain loop" \
    "$(value python_plain log_bytes) bytes; no ratio" >&2
  exit 1
fi
echo "logs: the same $(value ours log_bytes) bytes on every side; written $(value ours log_writes) times" \
  "by ours and by the durable loop, once by the plain one"
for job in run undo; do
  for peer in plain fsync; do
    bench_same "$job, python $peer" "$work/a/$last/after_$job.txt" "$work/${folder[python_$peer]}/$last/after_$job.txt"
    bench_report_times "$job" "$work/ours.lines" "$work/python_$peer.lines" "python $peer"
  done
done
