#!/bin/bash
# Times the closest-value search on a 10,000-word text against VALUES participant
# values (none of them written exactly in the text) beside the same search
# written with Python's difflib, both as whole processes taking turns after one
# warm-up each; the ratio is printed only when both give the same result.
# usage: [VARLINDE_BUILD=DIR] bench/match_bench.sh [VALUES] [RUNS]   (defaults: 50, 3; difflib takes
# about 0.7 s a value)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
count=${1:-50}
runs=${2:-3}
. "$here/bench_lib.sh"
bench_start bench_match

/usr/bin/python3 - "$work" "$count" <<'PY'
import random, sys
out, count = sys.argv[1], int(sys.argv[2])
rnd = random.Random(11)
first = "ana luis maría josé carmen rosa pedro juan lucía elena jorge sofía diego laura pablo marta raúl inés hugo alba".split()
last = "lópez pérez garcía mora ruiz díaz soto vera torres flores rojas castro ortiz silva núñez reyes campos vargas".split()
filler = "certificado de participación curso asistencia horas otorgado a por su en el la los del ciudad fecha".split()
text = " ".join(rnd.choice(filler + first + last) for _ in range(10000))
# The second surnames never occur in the text: the search runs for files
# without an exact match, so no window should score 1.
second = "quintana zamora benítez aguilar salinas medina cordero paredes".split()
values = ["%s %s %s" % (rnd.choice(first).title(), rnd.choice(last).title(), rnd.choice(second).upper())
          for _ in range(count)]
open(f"{out}/text.txt", "w", encoding="utf-8").write(text)
open(f"{out}/values.txt", "w", encoding="utf-8").write("\n".join(values) + "\n")
PY

cat >"$work/peer.py" <<'PY'
import difflib, re, sys, time, unicodedata
text = open(sys.argv[1], encoding="utf-8").read()
values = [l for l in open(sys.argv[2], encoding="utf-8").read().split("\n") if l]
def norm(v):
    s = "".join(c for c in unicodedata.normalize("NFD", v) if unicodedata.category(c) != "Mn")
    return re.sub(r"\s+", " ", s.casefold()).strip()
t0 = time.perf_counter()
candidates = [re.sub(r"\s+", " ", l).strip() for l in norm(text).splitlines()]
candidates = [c for c in candidates if c]
best = ("", "", 0.0)
for value in values:
    v = norm(value)
    if not v:
        continue
    tw = len(v.split())
    for line in candidates:
        words = line.split()
        for size in sorted({tw, max(1, tw - 1), tw + 1}, key=lambda s: s % 8):
            if size > len(words):
                continue
            for i in range(0, len(words) - size + 1):
                chunk = " ".join(words[i:i + size])
                score = difflib.SequenceMatcher(None, v, chunk).ratio()
                if score > best[2]:
                    best = (chunk, value, score)
if best[2] < 0.82:
    best = ("", "", best[2])
print("seconds=%.4f\t%s\t%s\t%r" % (time.perf_counter() - t0, best[0], best[1], best[2]))
PY
ours() { "$(bench_exe bench_match)" "$work/text.txt" "$work/values.txt"; }
difflib() { /usr/bin/python3 "$work/peer.py" "$work/text.txt" "$work/values.txt"; }
bench_alternate "$runs" ours difflib
ours=$(bench_times ours)
cut -f2,3 "$work/ours.out" >"$work/ours.result"
ours_score=$(cut -f4 "$work/ours.out")
theirs=$(bench_times difflib)
cut -f2,3 "$work/difflib.out" >"$work/theirs.result"
theirs_score=$(cut -f4 "$work/difflib.out")
echo "closest value, 10,000 words x $count values, $runs runs after one warm-up: $(cat "$work/ours.result") $ours_score"
bench_same "closest value" "$work/ours.result" "$work/theirs.result"
# The scores are printed in different notations: compared as numbers.
if ! awk -v x="$ours_score" -v y="$theirs_score" 'BEGIN { exit !(x == y) }'; then
  echo "closest value: scores differ ($ours_score vs $theirs_score); no ratio" >&2
  exit 1
fi
bench_report "closest value" "$ours" "$theirs" "difflib"
