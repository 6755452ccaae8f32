#!/bin/bash
# Times background removal and a full adjustment on a 24-megapixel photo
# beside Pillow doing the same on the same picture.
# usage: bench/images_bench.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
cmake --build "$build" --target bench_images >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
photo=$work/photo.png

# 6000 x 4000: a lit, slightly noisy plain backdrop with a textured subject.
/usr/bin/python3 - "$photo" <<'PY'
import random, sys
from PIL import Image, ImageDraw, ImageFilter
w, h = 6000, 4000
random.seed(3)
back = Image.effect_noise((w, h), 6).convert("L")
bg = Image.merge("RGB", [back.point(lambda v: 236 + (v - 128) // 16)] * 3)
subject = Image.radial_gradient("L").resize((3000, 3000)).convert("RGB")
subject = Image.merge("RGB", [subject.getchannel(0).point(lambda v: 40 + v // 3),
                              subject.getchannel(1).point(lambda v: 90 + v // 4),
                              subject.getchannel(2).point(lambda v: 150 - v // 4)])
mask = Image.new("L", (3000, 3000), 0)
ImageDraw.Draw(mask).ellipse((0, 0, 2999, 2999), fill=255)
bg.paste(subject, (1500, 500), mask)
bg.save(sys.argv[1], compress_level=1)
PY

ours=$(QT_QPA_PLATFORM=offscreen "$build/bench/bench_images" "$photo" 3)
theirs=$(/usr/bin/python3 - "$photo" <<'PY'
import sys, time
from PIL import Image, ImageDraw, ImageEnhance
src = Image.open(sys.argv[1]).convert("RGBA")
src.load()
t0 = time.perf_counter()
img = src.copy()
# Pillow's own flood fill from each corner, colour distance up to 55.
for xy in ((0, 0), (img.width - 1, 0), (0, img.height - 1), (img.width - 1, img.height - 1)):
    ImageDraw.floodfill(img, xy, (0, 0, 0, 0), thresh=55)
bg = time.perf_counter() - t0
best = 1e9
for _ in range(3):
    t0 = time.perf_counter()
    alpha = src.getchannel("A")
    rgb = src.convert("RGB")
    rgb = ImageEnhance.Brightness(rgb).enhance(1.2)
    rgb = ImageEnhance.Color(rgb).enhance(0.8)
    rgb = Image.blend(rgb, Image.new("RGB", rgb.size, (200, 40, 90)), 0.35)
    out = rgb.convert("RGBA")
    out.putalpha(alpha)
    best = min(best, time.perf_counter() - t0)
print(f"background_ms={bg * 1000:.1f} adjust_ms={best * 1000:.1f}")
PY
)
echo "image routines: $ours"
echo "Pillow:         $theirs"
get() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
awk -v a="$(get background_ms "$ours")" -v b="$(get background_ms "$theirs")" \
    -v c="$(get adjust_ms "$ours")" -v d="$(get adjust_ms "$theirs")" \
    'BEGIN { printf "ratio (ours / Pillow): background removal %.2fx, adjustment %.2fx\n", a / b, c / d }'
