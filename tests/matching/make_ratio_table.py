#!/usr/bin/python3
"""Writes tests/fixtures/matching/ratio_table.json: pairs of texts and
difflib.SequenceMatcher(None, a, b).ratio(), short random pairs and long
pairs (b of 200 characters or more) where difflib's popular-character rule
counts. Run once; the table is committed.

usage: make_ratio_table.py OUTFILE
"""
import difflib
import json
import random
import sys

rnd = random.Random(2024)
pairs = []
alphabets = ["ab", "abc ", "aeiou lnrst", "josé pérez maría", "ñáéíóúü ßxyz"]
for n in range(300):
    alpha = alphabets[n % len(alphabets)]
    a = "".join(rnd.choice(alpha) for _ in range(rnd.randint(1, 30)))
    b = "".join(rnd.choice(alpha) for _ in range(rnd.randint(1, 30)))
    pairs.append((a, b))
for n in range(60):
    alpha = alphabets[n % len(alphabets)]
    a = "".join(rnd.choice(alpha) for _ in range(rnd.randint(5, 60)))
    b = "".join(rnd.choice(alpha) for _ in range(rnd.randint(200, 420)))
    if n % 3 == 0:  # the value itself inside a long window
        k = rnd.randint(0, len(b) - 1)
        b = b[:k] + a + b[k:]
    pairs.append((a, b))
    pairs.append((b, a))
table = [{"a": a, "b": b, "ratio": difflib.SequenceMatcher(None, a, b).ratio()} for a, b in pairs]
json.dump(table, open(sys.argv[1], "w", encoding="utf-8"), ensure_ascii=False)
