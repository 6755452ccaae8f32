#!/bin/bash
# Times the PDF text reader beside `mutool draw -F txt` on 200 pages (20 PDFs
# of 10 pages written by reportlab), and one OCR pass on an A4 page at 300 dpi
# beside the tesseract program with the same languages and page mode.
# usage: bench/text_bench.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
. "$here/bench_lib.sh"
bench_start "$build" bench_text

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
ours=$("$build/bench/bench_text" pdf "${pdfs[@]}")
t0=$(date +%s.%N)
for f in "${pdfs[@]}"; do mutool draw -q -F txt -o /dev/null -- "$f"; done
t1=$(date +%s.%N)
ours_s=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$ours")
echo "PDF text, 200 pages: ours ${ours_s}s, mutool draw -F txt $(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.4f", b-a}')s"
awk -v o="$ours_s" -v a="$t0" -v b="$t1" 'BEGIN { printf "ratio (ours / mutool): %.2fx\n", o / (b - a) }'

ocr=$(OMP_THREAD_LIMIT=1 "$build/bench/bench_text" ocr "$work/scan.png" 6)
t0=$(date +%s.%N)
OMP_THREAD_LIMIT=1 tesseract "$work/scan.png" "$work/cli" -l spa+eng --psm 6 >/dev/null 2>&1
t1=$(date +%s.%N)
cli=$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.4f", b-a}')
prep=$(sed -n 's/.*prepare=\([0-9.]*\).*/\1/p' <<<"$ocr")
first=$(sed -n 's/.*first_pass=\([0-9.]*\).*/\1/p' <<<"$ocr")
warm=$(sed -n 's/.*warm_pass=\([0-9.]*\).*/\1/p' <<<"$ocr")
echo "OCR, A4 at 300 dpi, psm 6: ours prepare ${prep}s + pass ${first}s (engine load included) / ${warm}s (engine loaded), tesseract CLI ${cli}s"
awk -v p="$prep" -v f="$first" -v w="$warm" -v c="$cli" 'BEGIN {
  printf "ratio (ours / tesseract CLI): %.2fx with the engine load, %.2fx with the engine loaded once per process\n", (p + f) / c, (p + w) / c }'
