#!/usr/bin/python3
"""The content preview in Python, as the reference: PyMuPDF, python-docx, odfpy,
html.parser and the tesseract program on the image prepared by Pillow. Prints the
plan as bench_preview does.
usage: preview_peer.py FOLDER NAMES.txt"""
import difflib
import html.parser
import json
import os
import re
import subprocess
import sys
import tempfile
import unicodedata

import docx
import fitz
from odf.opendocument import load as odf_load
from PIL import Image, ImageFilter, ImageOps

folder, names_path = sys.argv[1], sys.argv[2]


def remove_accents(s):
    return "".join(c for c in unicodedata.normalize("NFD", s) if unicodedata.category(c) != "Mn")


def norm(v):
    return " ".join(remove_accents(v).casefold().split()) if v else ""


def decode(data):
    for enc in ("utf-8-sig", "cp1252", "latin-1"):
        try:
            return data.decode(enc)
        except UnicodeDecodeError:
            pass


class TextParser(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.parts = []

    def handle_data(self, data):
        if data.strip():
            self.parts.append(data.strip())


def element_texts(elements):
    parts = [e.text.strip() for e in elements if isinstance(e.tag, str) and e.text and e.text.strip()]
    return " ".join(parts)


def odf_texts(node, out):
    own, seen_child = "", False
    for c in node.childNodes:
        if c.nodeType == c.TEXT_NODE and not seen_child:
            own += c.data
        elif c.nodeType == c.ELEMENT_NODE:
            seen_child = True
    if own.strip():
        out.append(own.strip())
    for c in node.childNodes:
        if c.nodeType == c.ELEMENT_NODE:
            odf_texts(c, out)


def ocr(path):
    im = Image.open(path).convert("RGB").convert("L")
    im = ImageOps.autocontrast(im, cutoff=0)
    w, h = im.size
    if max(w, h) < 1800:
        s = min(3.0, 1800.0 / max(max(w, h), 1))
        im = im.resize((max(1, int(w * s)), max(1, int(h * s))), Image.LANCZOS)
    im = im.filter(ImageFilter.Kernel((3, 3), [-2, -2, -2, -2, 32, -2, -2, -2, -2], scale=16, offset=0))
    with tempfile.NamedTemporaryFile(suffix=".png") as tmp:
        im.save(tmp.name)
        texts = []
        for psm in (6, 11):
            r = subprocess.run(["tesseract", tmp.name, "stdout", "-l", "spa+eng", "--psm", str(psm)],
                               capture_output=True, text=True)
            if r.returncode == 0 and r.stdout.strip():
                texts.append(r.stdout.strip())
    return "\n".join(texts)


def read(path):
    ext = os.path.splitext(path)[1].lower()
    if ext == ".pdf":
        with fitz.open(path) as doc:
            return "\n".join(page.get_text("text") for page in doc)
    if ext == ".png":
        return ocr(path)
    if ext == ".docx":
        return element_texts(docx.Document(path).element.iter())
    if ext == ".odt":
        parts = []
        odf_texts(odf_load(path).body, parts)
        return " ".join(parts)
    if ext == ".html":
        p = TextParser()
        p.feed(decode(open(path, "rb").read()))
        return "\n".join(p.parts)
    raise ValueError("Formato no compatible para procesamiento inteligente: " + ext)


def contains(text, v):
    return bool(v) and re.search(r"(?<!\w)" + re.escape(v) + r"(?!\w)", text) is not None


def original(text, vn):
    words = vn.split()
    if not text or not words:
        return ""
    pat = re.compile(r"(?<!\w)" + r"\s+".join(re.escape(w) for w in words) + r"(?!\w)")
    for line in text.splitlines():
        if not line.strip():
            continue
        pieces = []
        for i, c in enumerate(line):
            if c.isspace():
                if pieces and pieces[-1][0] != " ":
                    pieces.append((" ", i))
            else:
                pieces.extend((d, i) for d in remove_accents(c).casefold())
        while pieces and pieces[-1][0] == " ":
            pieces.pop()
        m = pat.search("".join(p[0] for p in pieces))
        if m:
            a, b = pieces[m.start()][1], pieces[m.end() - 1][1]
            while b + 1 < len(line) and unicodedata.category(line[b + 1]) == "Mn":
                b += 1
            return line[a:b + 1]
    return ""


def closest(tn, values):
    best = ("", "", 0.0)
    if not tn or not values:
        return best
    lines = [l for l in (" ".join(x.split()) for x in tn.splitlines()) if l]
    for value in values:
        v = norm(value)
        if not v:
            continue
        tw = len(v.split())
        for line in lines:
            words = line.split()
            for size in sorted({tw, max(1, tw - 1), tw + 1}, key=lambda s: s % 8):
                if size > len(words):
                    continue
                for i in range(len(words) - size + 1):
                    chunk = " ".join(words[i:i + size])
                    score = difflib.SequenceMatcher(None, v, chunk).ratio()
                    if score > best[2]:
                        best = (chunk, value, score)
    return best if best[2] >= 0.82 else ("", "", best[2])


def unique(path):
    stem, ext = os.path.splitext(path)
    n = 0
    while os.path.exists(path):
        n += 1
        path = "%s (%d)%s" % (stem, n, ext)
    return path


EXACT = ("Coincidencia exacta; la comparación ignora tildes, mayúsculas/minúsculas y espacios, pero conserva la "
         "escritura original del archivo en el reporte.")
people = [l.rstrip("\n") for l in open(names_path, encoding="utf-8")]
keys = {}
for p in people:
    s = p.strip()
    n = norm(s)
    if n:
        keys.setdefault(n, []).append(s)
excel_values = [s for spellings in keys.values() for s in spellings]
files = sorted((os.path.join(folder, f) for f in os.listdir(folder)), key=lambda p: os.stat(p).st_mtime_ns)
ok = errors = 0
for f in files:
    name = os.path.basename(f)
    try:
        text = read(f)
        nt = norm(text)
    except Exception as e:
        row = [name, "", "error", name, "", "", "", "ERROR", "No se pudo leer el archivo: %s" % e]
    else:
        matches = [(k, v[0]) for k, v in keys.items() if contains(nt, k)]
        if len(matches) == 1:
            k, spelling = matches[0]
            target = unique(os.path.join(folder, " ".join(spelling.split()) + os.path.splitext(name)[1].lower()))
            row = [name, os.path.basename(target), "ready", name, original(text, k) or spelling, spelling,
                   os.path.basename(target), "CORRECTO", EXACT]
        elif matches:
            row = [name, "", "error", name, " | ".join(original(text, k) or s for k, s in matches),
                   " | ".join(s for _, s in matches), "", "ERROR",
                   "Se encontraron varias coincidencias; no se renombra para evitar un resultado incorrecto."]
        else:
            cand, sugg, _ = closest(nt, excel_values)
            found = original(text, norm(cand)) if cand else ""
            note = "El valor del archivo no coincide exactamente con la columna seleccionada."
            if sugg:
                note += " Se detectó una posible diferencia con el valor de Excel: " + sugg + "."
            row = [name, "", "error", name, found or "No identificado con coincidencia exacta", sugg, "", "ERROR", note]
    if row[2] == "ready":
        ok += 1
    else:
        errors += 1
    print(json.dumps(row, ensure_ascii=False, separators=(",", ":")))
print(json.dumps([ok, errors], separators=(",", ":")))
