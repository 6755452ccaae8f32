#!/bin/bash
# Times certificate output (ROWS rows, A4 base page, three text boxes and a QR
# code, one PDF per row) beside ReportLab writing the same certificates (the
# page picture, three lines of text and a QR code) on the same base page.
# Both sides are whole processes taking turns after one warm-up each; the ratio is
# printed only when both wrote as many one-page PDFs with the same words and
# QR contents (first, middle and last row checked).
# usage: [VARLINDE_BUILD=DIR] bench/certificates_bench.sh [ROWS] [RUNS]   (defaults: 500, 3)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rows=${1:-500}
runs=${2:-3}
. "$here/bench_lib.sh"
bench_start bench_certificates
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sPAPERSIZE=a4 -dFIXEDMEDIA -sOutputFile="$work/base.pdf" \
  -c "0.2 0.4 0.7 setrgbcolor 10 setlinewidth 30 30 535 782 rectstroke /Helvetica-Bold 30 selectfont 150 720 moveto (CERTIFICADO) show showpage"
mkdir "$work/ours" "$work/theirs"
# The peer draws the same page picture MuPDF gives the designer (rendered once at 2.5x).
pdftoppm -r 180 -png -singlefile "$work/base.pdf" "$work/base"
cat >"$work/peer.py" <<'PY'
import sys, time
from reportlab.pdfgen import canvas
from reportlab.lib.pagesizes import A4
from reportlab.lib.utils import ImageReader
from reportlab.graphics.barcode import qr
from reportlab.graphics.shapes import Drawing
from reportlab.graphics import renderPDF
base, out, rows = sys.argv[1], sys.argv[2], int(sys.argv[3])
img = ImageReader(base)
t0 = time.perf_counter()
for i in range(rows):
    name, course, hours = f"Participante Número {i + 1}", f"taller de diseño {i % 7}", float(20 + i % 30)
    cid = f"XVKT-H01-20240315-{i + 1:04d}"
    c = canvas.Canvas(f"{out}/c{i}.pdf", pagesize=A4)
    c.drawImage(img, 0, 0, width=A4[0], height=A4[1])
    c.setFont("Helvetica-Bold", 28); c.drawString(68, 842 - 290, name.upper())
    c.setFont("Helvetica", 10); c.drawString(68, 842 - 400, f"Por haber completado el curso {course.title()} con {hours} horas.")
    c.drawString(68, 842 - 520, f"Código: {cid}")
    w = qr.QrCodeWidget(f"ID: {cid}\nParticipante: {name}\nCurso: {course}", barLevel="M")
    d = Drawing(120, 120); d.add(w)
    b = w.getBounds(); d.scale(120 / (b[2] - b[0]), 120 / (b[3] - b[1]))
    renderPDF.draw(d, c, 420, 842 - 760)
    c.showPage(); c.save()
s = time.perf_counter() - t0
print(f"rows={rows} seconds={s:.3f} certificates_per_second={rows / s:.1f}")
PY

export QT_QPA_PLATFORM=offscreen
ours() { "$(bench_exe bench_certificates)" "$work/base.pdf" "$work/ours" "$rows"; }
reportlab() { /usr/bin/python3 "$work/peer.py" "$work/base.png" "$work/theirs" "$rows"; }
bench_alternate "$runs" ours reportlab
ours=$(bench_times ours)
theirs=$(bench_times reportlab)

# What a reader of each certificate finds: its page count, words and QR text.
content() {
  local pdf=$1
  pdfinfo -- "$pdf" | awk '$1 == "Pages:" { print "pages", $2 }'
  pdftotext -q -- "$pdf" - | tr -s '[:space:]' '\n' | sed '/^$/d'
  pdftoppm -r 150 -png -singlefile -- "$pdf" "$work/qr"
  zbarimg -q --raw -- "$work/qr.png" 2>/dev/null
}
for side in ours theirs; do
  ls "$work/$side" | wc -l >"$work/$side.check"
  for i in 0 $((rows / 2)) $((rows - 1)); do content "$work/$side/c$i.pdf" >>"$work/$side.check"; done
done
echo "certificates, $rows rows, $runs runs after one warm-up"
bench_same "certificates" "$work/ours.check" "$work/theirs.check"
bench_report "certificates" "$ours" "$theirs" "ReportLab"
