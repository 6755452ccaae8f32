#!/bin/bash
# Times background removal and a full adjustment on a 24-megapixel photo beside
# the same two jobs in Python: the fill with numpy/scipy (every border pixel
# seeds a 4-connected fill over the pixels within the distance of a corner's
# average colour), the adjustment with Pillow's enhancers. Both sides run in
# one process, image in and image out, one warm-up and the same timed runs;
# the ratio is printed only when both wrote the same pixels.
# usage: [VARLINDE_BUILD=DIR] bench/images_bench.sh [RUNS]   (default: 5)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runs=${1:-5}
. "$here/bench_lib.sh"
bench_start bench_images
photo=$work/photo.png

# 6000 x 4000: a lit, slightly noisy plain backdrop with a textured subject.
/usr/bin/python3 - "$photo" <<'PY'
import random, sys
from PIL import Image, ImageDraw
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

QT_QPA_PLATFORM=offscreen "$(bench_exe bench_images)" "$photo" "$runs" "$work/ours" >"$work/ours.times"
/usr/bin/python3 - "$photo" "$runs" "$work/peer" >"$work/peer.times" <<'PY'
import math, sys, time
import numpy as np
from PIL import Image, ImageEnhance
from scipy import ndimage

def background(img, tolerance=55):
    a = np.asarray(img)
    h, w = a.shape[:2]
    if w < 2 or h < 2:
        return img
    r = max(1, min(8, w // 20, h // 20))
    samples = []
    for y0, x0 in ((0, 0), (0, w - r), (h - r, 0), (h - r, w - r)):
        block = a[y0:y0 + r, x0:x0 + r].reshape(-1, 4)
        block = block[block[:, 3] > 0].astype(np.int64)
        if len(block):
            samples.append(block[:, :3].sum(axis=0) // len(block))
    if not samples:
        return img
    limit = int(max(20, min(100, math.trunc(tolerance)))) ** 2
    channels = [a[..., c].astype(np.int32) for c in range(3)]
    seeds = a[..., 3] == 0
    for s in samples:
        d = (channels[0] - int(s[0])) ** 2
        d += (channels[1] - int(s[1])) ** 2
        d += (channels[2] - int(s[2])) ** 2
        seeds |= d <= limit
    labels, _ = ndimage.label(seeds)  # 4-connected
    edge = np.unique(np.concatenate((labels[0], labels[-1], labels[:, 0], labels[:, -1])))
    cleared = np.isin(labels, edge[edge > 0])
    out = a.copy()
    out[cleared] = 0  # a cleared pixel is (0, 0, 0, 0), as in a premultiplied pixmap
    return Image.fromarray(out, "RGBA")

def adjust(img):
    alpha = img.getchannel("A")
    rgb = img.convert("RGB")
    rgb = ImageEnhance.Brightness(rgb).enhance(1.2)
    rgb = ImageEnhance.Color(rgb).enhance(0.8)
    rgb = Image.blend(rgb, Image.new("RGB", rgb.size, (200, 40, 90)), 0.35)
    out = rgb.convert("RGBA")
    out.putalpha(alpha)
    return out

src = Image.open(sys.argv[1]).convert("RGBA")
src.load()
runs, out = int(sys.argv[2]), sys.argv[3]
for label, job in (("background", background), ("adjust", adjust)):
    result = job(src)  # warm-up
    for _ in range(runs):
        t0 = time.perf_counter()
        result = job(src)
        print(f"{label} {time.perf_counter() - t0:.6f}")
    open(f"{out}.{label}.rgba", "wb").write(result.tobytes())
PY

cleared=$(/usr/bin/python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); print(d[3::4].count(0))' \
  "$work/ours.background.rgba")
echo "image routines on 6000x4000, $runs runs after one warm-up ($cleared pixels cleared)"
for job in background adjust; do
  bench_same "$job" "$work/ours.$job.rgba" "$work/peer.$job.rgba"
  bench_report_times "$job" "$work/ours.times" "$work/peer.times" "Python"
done
