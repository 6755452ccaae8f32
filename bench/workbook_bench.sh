#!/bin/bash
# Times the workbook reader beside openpyxl's read-only mode on a sheet of
# 50,000 rows x 10 columns written by openpyxl.
# usage: bench/workbook_bench.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
. "$here/bench_lib.sh"
bench_start "$build" bench_workbook
book=$work/bench.xlsx

/usr/bin/python3 - "$book" <<'PY'
import datetime, sys
import openpyxl
wb = openpyxl.Workbook(write_only=True)
ws = wb.create_sheet("Datos")
ws.append(["Nombre", "Correo", "Edad", "Nota", "Fecha", "Ciudad", "Código", "Activo", "Importe", "Comentario"])
base = datetime.date(2024, 1, 1)
for i in range(50000):
    ws.append([f"Participante {i}", f"persona{i}@example.com", 20 + i % 50, (i % 100) / 10,
               base + datetime.timedelta(days=i % 365), ["Lima", "Quito", "Bogotá", "Madrid"][i % 4],
               100000 + i, i % 2 == 0, i * 1.25, "texto de ejemplo número %d" % (i % 1000)])
wb.save(sys.argv[1])
PY

ours=$("$build/bench/bench_workbook" "$book" 5)
theirs=$(/usr/bin/python3 - "$book" <<'PY'
import sys, time
import openpyxl
best = 1e9
for _ in range(2):
    t0 = time.perf_counter()
    wb = openpyxl.load_workbook(sys.argv[1], read_only=True, data_only=True)
    rows = sum(1 for _ in wb.worksheets[0].iter_rows(values_only=True)) - 1
    wb.close()
    best = min(best, time.perf_counter() - t0)
print(f"rows={rows} seconds={best:.4f} rows_per_second={rows / best:.0f}")
PY
)
echo "workbook reader: $ours"
echo "openpyxl (read-only): $theirs"
r1=$(sed -n 's/.*rows_per_second=\([0-9]*\).*/\1/p' <<<"$ours")
r2=$(sed -n 's/.*rows_per_second=\([0-9]*\).*/\1/p' <<<"$theirs")
awk -v a="$r1" -v b="$r2" 'BEGIN { printf "ratio (reader / openpyxl): %.1fx\n", a / b }'
