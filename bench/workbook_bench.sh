#!/bin/bash
# The workbook reader beside its peers on the same files:
#  - .xlsx sheets of 50,000 and 200,000 rows x 10 columns written by openpyxl,
#    read by us and by openpyxl's read-only mode: time and peak RSS;
#  - an .xls sheet of 50,000 rows x 10 written by xlwt, read by us and xlrd;
#  - "Importar datos" of the 50,000-row sheet through the main window: how
#    long the Tk loop is blocked.
# Times are the best of a few runs (ours 5, the peers 3); peak RSS comes from
# /usr/bin/time -v on a run that reads the file once.
# usage: bench/workbook_bench.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
cmake --build "$build" --target bench_workbook bench_import >/dev/null
work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

/usr/bin/python3 - "$work" <<'PY'
import datetime, os, sys
import openpyxl, xlwt
out = sys.argv[1]
head = ["Nombre", "Correo", "Edad", "Nota", "Fecha", "Ciudad", "Código", "Activo", "Importe", "Comentario"]
base = datetime.date(2024, 1, 1)
def row(i):
    return [f"Participante {i}", f"persona{i}@example.com", 20 + i % 50, (i % 100) / 10,
            base + datetime.timedelta(days=i % 365), ["Lima", "Quito", "Bogotá", "Madrid"][i % 4],
            100000 + i, i % 2 == 0, i * 1.25, "texto de ejemplo número %d" % (i % 1000)]
for n in (50000, 200000):
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Datos")
    ws.append(head)
    for i in range(n):
        ws.append(row(i))
    wb.save(os.path.join(out, f"libro{n}.xlsx"))
wb = xlwt.Workbook(encoding="utf-8")
ws = wb.add_sheet("Datos")
date = xlwt.easyxf(num_format_str="yyyy-mm-dd")
for c, h in enumerate(head):
    ws.write(0, c, h)
for i in range(50000):
    for c, v in enumerate(row(i)):
        ws.write(i + 1, c, v, date if c == 4 else xlwt.Style.default_style)
wb.save(os.path.join(out, "libro50000.xls"))
PY

# peak RSS in kB of a command's run
peak() { sed -n 's/.*Maximum resident set size (kbytes): \([0-9]*\).*/\1/p' "$1"; }

ours() {  # file -> "wall-seconds cpu-seconds kB"
  local out
  out=$("$build/bench/bench_workbook" "$1" 5)
  /usr/bin/time -v -o "$work/time.txt" "$build/bench/bench_workbook" "$1" 1 >/dev/null
  echo "$(sed -n 's/.* seconds=\([0-9.]*\) cpu_seconds=\([0-9.]*\).*/\1 \2/p' <<<"$out") $(peak "$work/time.txt")"
}

peer() {  # python code reading sys.argv[1] sys.argv[2] times -> "wall-seconds cpu-seconds kB"
  local code=$1 file=$2 w1 c1 w2 c2
  read -r w1 c1 <<<"$(/usr/bin/python3 -c "$code" "$file" 2)"
  /usr/bin/time -v -o "$work/time.txt" /usr/bin/python3 -c "$code" "$file" 1 >"$work/peer.txt"
  read -r w2 c2 <"$work/peer.txt"
  awk -v w1="$w1" -v c1="$c1" -v w2="$w2" -v c2="$c2" -v m="$(peak "$work/time.txt")" \
    'BEGIN { printf "%s %s %s\n", (w1 < w2 ? w1 : w2), (c1 < c2 ? c1 : c2), m }'
}

openpyxl_read='
import sys, time, openpyxl
best = cpu = 1e9
for _ in range(int(sys.argv[2])):
    t0, c0 = time.perf_counter(), time.process_time()
    wb = openpyxl.load_workbook(sys.argv[1], read_only=True, data_only=True)
    n = sum(1 for _ in wb.worksheets[0].iter_rows(values_only=True))
    wb.close()
    best, cpu = min(best, time.perf_counter() - t0), min(cpu, time.process_time() - c0)
print(f"{best:.4f} {cpu:.4f}")'

xlrd_read='
import sys, time, xlrd
best = cpu = 1e9
for _ in range(int(sys.argv[2])):
    t0, c0 = time.perf_counter(), time.process_time()
    book = xlrd.open_workbook(sys.argv[1])
    s = book.sheet_by_index(0)
    n = sum(1 for r in range(s.nrows) for _ in s.row_values(r))
    del book, s
    best, cpu = min(best, time.perf_counter() - t0), min(cpu, time.process_time() - c0)
print(f"{best:.4f} {cpu:.4f}")'

report() {  # label ours peer peer-name
  read -r t1 c1 m1 <<<"$2"
  read -r t2 c2 m2 <<<"$3"
  awk -v l="$1" -v t1="$t1" -v c1="$c1" -v m1="$m1" -v t2="$t2" -v c2="$c2" -v m2="$m2" -v p="$4" 'BEGIN {
    printf "%s: reader %.3f s (CPU %.3f s), %.1f MB peak; %s %.3f s (CPU %.3f s), %.1f MB peak\n",
      l, t1, c1, m1 / 1024, p, t2, c2, m2 / 1024
    printf "  ratio: %.1fx faster than %s (CPU time %.1fx); peak RSS %.2fx of %s\n", t2 / t1, p, c2 / c1, m1 / m2, p }'
}

for n in 50000 200000; do
  report "$n x 10 .xlsx" "$(ours "$work/libro$n.xlsx")" "$(peer "$openpyxl_read" "$work/libro$n.xlsx")" \
    "openpyxl read-only"
done
report "50000 x 10 .xls" "$(ours "$work/libro50000.xls")" "$(peer "$xlrd_read" "$work/libro50000.xls")" "xlrd"

if [ -z "${DISPLAY:-}" ]; then
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$work/display")"
fi
export VARLINDE_ASSETS="$build/assets"
imp=$("$build/bench/bench_import" "$work/libro50000.xlsx" 3)
echo "window import of 50000 rows: $imp" |
  sed 's/rows=[0-9]* blocked_seconds=\([0-9.]*\) then_drawing_seconds=\([0-9.]*\)/Tk loop blocked \1 s (then the first redraw \2 s)/'
