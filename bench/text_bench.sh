#!/bin/bash
# Times the PDF text reader beside `mutool draw -F txt` and pdftotext on 20 PDFs
# of 10 pages written by reportlab, one whole process per file on every side;
# then the image reader on an A4 page at 300 dpi, its whole road (the frames,
# the preparation and both recognitions, page modes 6 and 11) beside Tesseract
# running both passes on the image ours prepares, one after the other and both
# at once: cold (whole processes: ours against the tesseract program) and warm
# (engines loaded once, each side in its own process: ours against Tesseract's
# own API). The sides take turns, one warm-up each; each ratio is printed only
# when the texts agree word for word. Every side runs in the environment the
# program is started in: no thread limit is set for any of them.
# usage: [VARLINDE_BUILD=DIR] bench/text_bench.sh [RUNS]   (default: 5)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runs=${1:-5}
. "$here/bench_lib.sh"
bench_start bench_text
exe=$(bench_exe bench_text)
for v in OMP_THREAD_LIMIT OMP_NUM_THREADS; do
  if [ -n "${!v+set}" ]; then echo "$v=${!v} is set here: the figures hold for that environment, not the usual one"; fi
done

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
# One word a line, every line ended (a text may end without a line break).
words() { { tr -s '[:space:]' '\n' <"$1"; echo; } | sed '/^$/d' >"$2"; }

echo "PDF text, 20 files of 10 pages, one process per file, $runs rounds after one warm-up"
bench_alternate "$runs" ours_pdf mutool_pdf pdftotext_pdf
words "$work/ours_pdf.out" "$work/ours.words"
for peer in mutool pdftotext; do
  words "$work/${peer}_pdf.out" "$work/$peer.words"
  bench_same "PDF text, $peer" "$work/ours.words" "$work/$peer.words"
  bench_report "PDF text" "$(bench_times ours_pdf)" "$(bench_times "${peer}_pdf")" "$peer"
done

echo "OCR, A4 at 300 dpi, both passes (page modes 6 and 11), $runs rounds after one warm-up"
"$exe" prepare "$work/scan.png" "$work/prepared.pgm"
tess() { tesseract "$work/prepared.pgm" stdout -l spa+eng --psm "$1" 2>>"$work/tesseract.log"; }
ours_ocr() { "$exe" image "$work/scan.png"; }
tesseract_one_after_the_other() { tess 6; tess 11; }
tesseract_both_at_once() {
  local pid
  tess 6 >"$work/psm6.txt" &
  pid=$!
  tess 11 >"$work/psm11.txt"
  wait "$pid"
  cat "$work/psm6.txt" "$work/psm11.txt"
}
bench_alternate "$runs" ours_ocr tesseract_one_after_the_other tesseract_both_at_once
words "$work/ours_ocr.out" "$work/ours.ocr.words"
for peer in one_after_the_other both_at_once; do
  words "$work/tesseract_$peer.out" "$work/$peer.ocr.words"
  bench_same "OCR cold, $peer" "$work/ours.ocr.words" "$work/$peer.ocr.words"
  bench_report "OCR cold (whole process)" "$(bench_times ours_ocr)" "$(bench_times "tesseract_$peer")" \
    "tesseract ${peer//_/ }"
done

"$exe" warm "$work/scan.png" "$runs" "$work/warm" >"$work/warm.times"
awk '$1 == "load" { print $2 }' "$work/warm.times" | while read -r l; do bench_load_note "$l"; done
words "$work/warm.ours" "$work/ours.warm.words"
for peer in one_after_the_other both_at_once; do
  words "$work/warm.api_$peer" "$work/$peer.warm.words"
  bench_same "OCR warm, $peer" "$work/ours.warm.words" "$work/$peer.warm.words"
  bench_report "OCR warm (engines loaded)" "$(awk '$1 == "ours" { print $2 }' "$work/warm.times" | bench_summary)" \
    "$(awk -v s="api_$peer" '$1 == s { print $2 }' "$work/warm.times" | bench_summary)" "Tesseract API ${peer//_/ }"
done
