#!/bin/bash
# The workbook reader beside its peers on the same files, each side timed the
# same way (whole processes that read the file once, one warm-up and the same
# number of timed runs) after a check that both sides give the same cells:
#  - .xlsx sheets of 50,000 and 200,000 rows x 10 columns written by openpyxl,
#    read by us and by openpyxl's read-only mode; peak RSS (and the most the
#    reader's memory budget held) beside openpyxl's when it streams the rows
#    and when it keeps them; the time of inflating
#    the sheet part alone (unzip -p), the floor under any reader;
#  - an .xls sheet of 50,000 rows x 10 written by xlwt, read by us and xlrd;
#  - "Importar datos" of the 50,000-row sheet through the main window: how
#    long the Tk loop is blocked.
# The build folder comes from VARLINDE_BUILD, the X display from DISPLAY.
# usage: bench/workbook_bench.sh [RUNS]   (default: 5)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runs=${1:-5}
. "$here/bench_lib.sh"
bench_need_display
bench_start bench_workbook bench_import
ours_exe=$(bench_exe bench_workbook)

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

# The peers, each reading the first sheet once. argv: FILE [CELLS_OUT]; with
# CELLS_OUT every cell is written there in bench_workbook's --cells form.
cat >"$work/peer_common.py" <<'PY'
import datetime as dt

def form(v):
    if v is None:
        return ""
    if isinstance(v, bool):
        return "b:%s" % v
    if isinstance(v, int):
        return "i:%d" % v
    if isinstance(v, float):
        return "f:" + repr(v)
    if isinstance(v, dt.datetime):
        return "d:" + v.isoformat(sep=" ")
    if isinstance(v, dt.date):
        return "d:" + dt.datetime(v.year, v.month, v.day).isoformat(sep=" ")
    if isinstance(v, dt.time):
        return "t:" + v.isoformat()
    if isinstance(v, dt.timedelta):
        return "td:" + str(v)
    return "s:" + str(v).replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")

def write_rows(rows, path):
    lines = []
    for r in rows:
        cells = [form(v) for v in r]
        while cells and cells[-1] in ("", "s:"):
            cells.pop()
        lines.append("\t".join(cells))
    while lines and not lines[-1]:
        lines.pop()
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(l + "\n" for l in lines))
PY
cat >"$work/openpyxl_stream.py" <<'PY'
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1], read_only=True, data_only=True)
n = 0
for row in wb.worksheets[0].iter_rows(values_only=True):
    n += len(row)
wb.close()
print(n)
PY
cat >"$work/openpyxl_keep.py" <<'PY'
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1], read_only=True, data_only=True)
rows = list(wb.worksheets[0].iter_rows(values_only=True))
wb.close()
if len(sys.argv) > 2:
    sys.path.insert(0, __import__("os").path.dirname(__file__))
    from peer_common import write_rows
    write_rows(rows, sys.argv[2])
print(sum(len(r) for r in rows))
PY
cat >"$work/xlrd_read.py" <<'PY'
import os, sys, xlrd
book = xlrd.open_workbook(sys.argv[1], formatting_info=len(sys.argv) > 2)
s = book.sheet_by_index(0)
n = sum(len(s.row_values(r)) for r in range(s.nrows))
if len(sys.argv) > 2:
    # xlrd gives every number as a float: typed by the same rules as the
    # reader's (dates under date formats, whole numbers as ints), as the
    # reader's tests type its oracle.
    sys.path.insert(0, os.path.dirname(__file__))
    from openpyxl.styles.numbers import is_date_format, is_timedelta_format
    from openpyxl.utils.datetime import CALENDAR_MAC_1904, WINDOWS_EPOCH, from_excel
    from peer_common import write_rows
    epoch = CALENDAR_MAC_1904 if book.datemode else WINDOWS_EPOCH
    def value(c):
        if c.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
            return None
        if c.ctype == xlrd.XL_CELL_BOOLEAN:
            return bool(c.value)
        if c.ctype not in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE):
            return c.value
        fmt = book.format_map[book.xf_list[c.xf_index].format_key].format_str
        if is_date_format(fmt):
            return from_excel(c.value, epoch, timedelta=is_timedelta_format(fmt))
        if c.value.is_integer() and abs(c.value) < 1e15:
            return int(c.value)
        return c.value
    write_rows(([value(c) for c in s.row(r)] for r in range(s.nrows)), sys.argv[2])
print(n)
PY

# Both sides' cells of FILE, compared; stops the bench when they differ.
check_cells() {  # file peer-script peer-name
  "$ours_exe" --cells "$1" "$work/ours.cells"
  /usr/bin/python3 "$2" "$1" "$work/peer.cells" >/dev/null
  if ! cmp -s "$work/ours.cells" "$work/peer.cells"; then
    echo "$(basename "$1"): CELLS DIFFER from $3; first differences:" >&2
    diff "$work/ours.cells" "$work/peer.cells" | head -6 >&2
    exit 1
  fi
  echo "$(basename "$1"): same $(wc -l <"$work/ours.cells") rows and every cell as $3"
}

# The most the reader's memory budget held while reading FILE once, in MB.
budget_mb() {
  "$ours_exe" "$1" 1 | sed -n 's/.*budget_peak_mb=\([0-9.]*\).*/\1/p'
}

# Peak RSS in MB of one run of a command.
peak_mb() {
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null
  sed -n 's/.*Maximum resident set size (kbytes): \([0-9]*\).*/\1/p' "$work/time.txt" |
    awk '{ printf "%.1f", $1 / 1024 }'
}

echo "whole-process runs: one warm-up each, then $runs rounds of both sides in turn; median (min-max)"
for n in 50000 200000; do
  f=$work/libro$n.xlsx
  check_cells "$f" "$work/openpyxl_keep.py" "openpyxl read-only"
  ours_xlsx() { "$ours_exe" "$f" 1; }
  openpyxl_xlsx() { /usr/bin/python3 "$work/openpyxl_stream.py" "$f"; }
  bench_alternate "$runs" ours_xlsx openpyxl_xlsx
  ours=$(bench_times ours_xlsx)
  bench_report "$n x 10 .xlsx" "$ours" "$(bench_times openpyxl_xlsx)" "openpyxl read-only"
  floor=$(bench_runs "$runs" unzip -p "$f" xl/worksheets/sheet1.xml | bench_summary)
  read -r om _ <<<"$ours"
  read -r fm flo fhi <<<"$floor"
  awk -v fm="$fm" -v flo="$flo" -v fhi="$fhi" -v om="$om" \
    -v load="$(bench_load)" \
    'BEGIN { printf "  inflating the sheet part alone (unzip -p): %.4f s (%.4f-%.4f); reader %.2fx that floor (%s)\n",
             fm, flo, fhi, om / fm, load }'
  echo "  peak RSS: ours $(peak_mb "$ours_exe" "$f" 1) MB (budget peak $(budget_mb "$f") MB); openpyxl read-only streaming" \
    "$(peak_mb /usr/bin/python3 "$work/openpyxl_stream.py" "$f") MB, keeping the rows" \
    "$(peak_mb /usr/bin/python3 "$work/openpyxl_keep.py" "$f") MB"
done

f=$work/libro50000.xls
check_cells "$f" "$work/xlrd_read.py" "xlrd"
ours_xls() { "$ours_exe" "$f" 1; }
xlrd_xls() { /usr/bin/python3 "$work/xlrd_read.py" "$f"; }
bench_alternate "$runs" ours_xls xlrd_xls
bench_report "50000 x 10 .xls" "$(bench_times ours_xls)" "$(bench_times xlrd_xls)" "xlrd"
echo "  peak RSS: ours $(peak_mb "$ours_exe" "$f" 1) MB (budget peak $(budget_mb "$f") MB);" \
  "xlrd $(peak_mb /usr/bin/python3 "$work/xlrd_read.py" "$f") MB"

export VARLINDE_ASSETS="$build/assets"
imp=$("$(bench_exe bench_import)" "$work/libro50000.xlsx" 3)
echo "window import of 50000 rows: $imp" |
  sed 's/rows=[0-9]* blocked_seconds=\([0-9.]*\) then_drawing_seconds=\([0-9.]*\)/Tk loop blocked \1 s (then the first redraw \2 s)/'
