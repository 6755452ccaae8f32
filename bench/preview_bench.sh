#!/bin/bash
# Times the content preview of 200 mixed files (80 text PDFs, 40 A4 scans, 30 .docx,
# 25 .odt, 25 .html, made here) as one whole process: ours with every worker the
# machine gives it, ours with one worker, and a Python peer (PyMuPDF, python-docx,
# odfpy, html.parser, the tesseract program on the image Pillow prepares). The
# plans are compared first (every file's name, state and report texts); no ratio
# unless they are the same. Peak RSS of each side is printed beside.
# usage: [VARLINDE_BUILD=DIR] bench/preview_bench.sh [RUNS]   (default: 3)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runs=${1:-3}
. "$here/bench_lib.sh"
bench_start bench_preview
exe=$(bench_exe bench_preview)
/usr/bin/python3 "$here/preview_make.py" "$work/docs" "$work/names.txt"

ours_all() { "$exe" "$work/docs" "$work/names.txt" 0; }
ours_one() { "$exe" "$work/docs" "$work/names.txt" 1; }
peer() { "${py_peer[@]}"; }
# The largest resident size any process of the command reached, in MB.
peak() { /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null && awk '{ printf "%.0f MB", $1 / 1024 }' "$work/rss"; }
py_peer=(/usr/bin/python3 "$here/preview_peer.py" "$work/docs" "$work/names.txt")

echo "Content preview, 200 files (40 scans), $(nproc) cores, one warm-up each, then $runs rounds of the three in turn"
bench_alternate "$runs" ours_all ours_one peer
bench_same "Plan, one worker against all" "$work/ours_one.out" "$work/ours_all.out"
bench_same "Plan, ours against Python" "$work/ours_all.out" "$work/peer.out"
echo "plan: $(tail -1 "$work/peer.out") (renamed, not renamed)"
all=$(bench_times ours_all)
bench_report "Preview, all workers" "$all" "$(bench_times ours_one)" "one worker"
bench_report "Preview, all workers" "$all" "$(bench_times peer)" "Python"
echo "peak RSS: ours all workers $(peak "$exe" "$work/docs" "$work/names.txt" 0)," \
  "ours one worker $(peak "$exe" "$work/docs" "$work/names.txt" 1), Python $(peak "${py_peer[@]}")"
