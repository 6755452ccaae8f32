#!/bin/bash
# Times the PDF text reader beside `mutool draw -F txt` and pdftotext on 20 PDFs
# of 10 pages written by reportlab, one whole process per file on every side;
# then one OCR pass on an A4 page at 300 dpi beside Tesseract with the same
# languages and page mode: cold (whole processes: ours against the tesseract
# program) and warm (engine loaded once, in one process: ours against
# Tesseract's own API). Each ratio is printed only when the texts agree word
# for word. The peers recognise the image ours prepares.
# usage: [VARLINDE_BUILD=DIR] bench/text_bench.sh [RUNS]   (default: 5)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runs=${1:-5}
. "$here/bench_lib.sh"
bench_start bench_text
exe=$(bench_exe bench_text)
export OMP_THREAD_LIMIT=1

/usr/bin/python3 - "$work" <<'PY'
import random, sys
from reportlab.lib.pagesizes import A4
from reportlab.pdfgen import canvas
from PIL import Image, ImageDraw, ImageFont
out = sys.argv[1]
rnd = random.Random(3)
words = "certificado participante curso asistencia horas José Pérez María López diploma otorgado".split()
for f in range(20):
    c = canvas.Canvas(f"{out}/doc{f:02d}.pdf", pagesize=A4)
    for p in range(10):
        c.setFont("Helvetica", 10)
        for line in range(60):
            c.drawString(40, 800 - line * 12.5, " ".join(rnd.choice(words) for _ in range(12)))
        c.showPage()
    c.save()
img = Image.new("L", (2480, 3508), 255)
d = ImageDraw.Draw(img)
font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 42)
for line in range(40):
    d.text((150, 150 + line * 80), " ".join(rnd.choice(words) for _ in range(7)), fill=0, font=font)
img.save(f"{out}/scan.png", dpi=(300, 300))
PY

pdfs=("$work"/doc*.pdf)
ours_pdf() { local f; for f in "${pdfs[@]}"; do "$exe" pdf "$f"; done; }
mutool_pdf() { local f; for f in "${pdfs[@]}"; do mutool draw -q -F txt -o - -- "$f" 2>/dev/null; done; }
pdftotext_pdf() { local f; for f in "${pdfs[@]}"; do pdftotext -q -- "$f" -; done; }
words() { tr -s '[:space:]' '\n' <"$1" | sed '/^$/d' >"$2"; }

echo "PDF text, 20 files of 10 pages, one process per file, $runs runs after one warm-up"
ours=$(bench_runs "$runs" ours_pdf | bench_summary)
words "$work/last.out" "$work/ours.words"
for peer in mutool pdftotext; do
  theirs=$(bench_runs "$runs" "${peer}_pdf" | bench_summary)
  words "$work/last.out" "$work/$peer.words"
  bench_same "PDF text, $peer" "$work/ours.words" "$work/$peer.words"
  bench_report "PDF text" "$ours" "$theirs" "$peer"
done

echo "OCR, A4 at 300 dpi, psm 6, $runs runs after one warm-up"
"$exe" prepare "$work/scan.png" "$work/prepared.pgm"
ours=$(bench_runs "$runs" "$exe" ocr "$work/scan.png" 6 | bench_summary)
words "$work/last.out" "$work/ours.ocr.words"
theirs=$(bench_runs "$runs" tesseract "$work/prepared.pgm" stdout -l spa+eng --psm 6 | bench_summary)
words "$work/last.out" "$work/cli.ocr.words"
bench_same "OCR cold" "$work/ours.ocr.words" "$work/cli.ocr.words"
bench_report "OCR cold (whole process)" "$ours" "$theirs" "tesseract"
"$exe" warm "$work/scan.png" 6 "$runs" "$work/warm" >"$work/warm.times"
words "$work/warm.ours" "$work/ours.warm.words"
words "$work/warm.tesseract" "$work/api.warm.words"
bench_same "OCR warm" "$work/ours.warm.words" "$work/api.warm.words"
bench_report "OCR warm (engine loaded)" "$(awk '$1 == "ours" { print $2 }' "$work/warm.times" | bench_summary)" \
  "$(awk '$1 == "tesseract" { print $2 }' "$work/warm.times" | bench_summary)" "Tesseract API"
