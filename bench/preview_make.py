#!/usr/bin/python3
"""Writes the preview bench's folder: 200 files (80 one-page text PDFs, 40 A4 scans at 150 dpi, 30 .docx,
25 .odt, 25 .html) that name participants, some with two names, some with a near
one, some with none; and the participants, one name a line.
usage: preview_make.py FOLDER NAMES.txt"""
import os
import random
import sys

import docx
from odf.opendocument import OpenDocumentText
from odf.text import P
from PIL import Image, ImageDraw, ImageFont
from reportlab.pdfgen import canvas

out, names_path = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
rnd = random.Random(41)
first = "Ana Luis María José Carmen Pedro Rosa Jorge Lucía Andrés Elena Tomás Inés Raúl Sofía Diego".split()
last = "López Pérez García Mora Ruiz Díaz Soto Vera Núñez Castro Rojas Vargas Peña Silva Méndez Torres".split()
people = []
while len(people) < 120:
    n = "%s %s %s" % (rnd.choice(first), rnd.choice(last), rnd.choice(last))
    if n not in people:
        people.append(n)
with open(names_path, "w", encoding="utf-8") as f:
    f.write("\n".join(people) + "\n")
FONT = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 56)
SMALL = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 34)
filler = "certificado de participación en el curso de formación continua con una duración de cuarenta horas".split()


def body(i):
    """The text of file i: one name (as written, in capitals or without accents), two, a near one or none."""
    kind = i % 10
    a, b = rnd.choice(people), rnd.choice(people)
    if kind == 7:
        return "Constancia para %s y %s." % (a, b)
    if kind == 8:
        return "Constancia para %s." % (a[:-2] + a[-1])  # one letter left out
    if kind == 9:
        return "Constancia sin nombre alguno."
    return "Se otorga a %s el presente %s." % (a.upper() if kind % 3 == 0 else a, " ".join(rnd.sample(filler, 8)))


kinds = ["pdf"] * 80 + ["png"] * 40 + ["docx"] * 30 + ["odt"] * 25 + ["html"] * 25
rnd.shuffle(kinds)
t = 1_600_000_000 * 10**9
for i, kind in enumerate(kinds):
    text = body(i)
    path = os.path.join(out, "doc%03d.%s" % (i, kind))
    if kind == "pdf":
        c = canvas.Canvas(path)
        c.setFont("Helvetica", 11)
        for line in range(8):
            c.drawString(50, 780 - line * 14, " ".join(rnd.sample(filler, 8)))
        c.drawString(50, 600, text)
        c.showPage()
        c.save()
    elif kind == "png":
        # A page scanned at 150 dpi: a heading, lines of text and the name.
        im = Image.new("RGB", (1240, 1754), "white")
        d = ImageDraw.Draw(im)
        d.text((100, 120), "CONSTANCIA", fill="black", font=FONT)
        for line in range(12):
            d.text((100, 260 + line * 60), " ".join(rnd.sample(filler, 6)), fill="black", font=SMALL)
        words = text.split()
        d.text((100, 1100), " ".join(words[:5]), fill="black", font=SMALL)
        d.text((100, 1160), " ".join(words[5:10]), fill="black", font=SMALL)
        im.save(path)
    elif kind == "docx":
        doc = docx.Document()
        doc.add_paragraph("Informe de asistencia")
        doc.add_paragraph(text)
        doc.save(path)
    elif kind == "odt":
        doc = OpenDocumentText()
        doc.text.addElement(P(text="Informe de asistencia"))
        doc.text.addElement(P(text=text))
        doc.save(path)
    else:
        with open(path, "w", encoding="utf-8") as f:
            f.write("<html><head><title>Constancia</title></head><body><p>%s</p><p>Fin</p></body></html>" % text)
    os.utime(path, ns=(t + i * 10**6, t + i * 10**6))
