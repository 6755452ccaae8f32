#!/usr/bin/python3
"""Writes the files the text-reader tests read, with outside programs:
LibreOffice (headless), pandoc, Ghostscript, reportlab and Pillow. Also
writes oracle.json with Pillow's results for the OCR preparation steps.

usage: make_fixtures.py OUTDIR
"""
import json
import os
import random
import subprocess
import sys
import zipfile

import openpyxl
from PIL import Image, ImageDraw, ImageFilter, ImageFont, ImageOps
from reportlab.lib.pagesizes import A4
from reportlab.pdfgen import canvas

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)
SRC = os.path.join(OUT, "src")
os.makedirs(SRC, exist_ok=True)


def path(name):
    return os.path.join(OUT, name)


def run(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)


def soffice(fmt, *files, infilter=None):
    profile = "file://" + os.path.join(OUT, "lo-profile")
    extra = ["--infilter=" + infilter] if infilter else []
    run("soffice", "-env:UserInstallation=" + profile, "--headless", *extra, "--convert-to", fmt, "--outdir", OUT,
        *files)


# ---------------------------------------------------------------- PDFs
with open(os.path.join(SRC, "lo_pdf.txt"), "w", encoding="utf-8") as f:
    f.write("Certificado de participación\nOtorgado a JOSÉ PÉREZ GARCÍA\n")
soffice("pdf", os.path.join(SRC, "lo_pdf.txt"))

with open(os.path.join(SRC, "gs.ps"), "w") as f:
    f.write("%!PS\n/Helvetica findfont 24 scalefont setfont\n72 700 moveto (Constancia para Ana Ruiz) show\n"
            "showpage\n72 700 moveto (Segunda hoja Luis Mora) show\nshowpage\n")
run("gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + path("gs.pdf"),
    os.path.join(SRC, "gs.ps"))

c = canvas.Canvas(path("three_pages.pdf"), pagesize=A4)
for word in ("PRIMERA", "SEGUNDA", "TERCERA"):
    c.setFont("Helvetica", 20)
    c.drawString(72, 700, "Pagina " + word)
    c.showPage()
c.save()

# The middle page's content stream made unreadable (a broken Flate stream).
c = canvas.Canvas(path("damaged_src.pdf"), pagesize=A4, pageCompression=0)
for word in ("PRIMERA", "SEGUNDA", "TERCERA"):
    c.setFont("Helvetica", 20)
    c.drawString(72, 700, "Pagina " + word)
    c.showPage()
c.save()
data = open(path("damaged_src.pdf"), "rb").read()
os.remove(path("damaged_src.pdf"))
i = data.index(b"Pagina SEGUNDA")
start = data.rindex(b"stream", 0, i)
dict_start = data.rindex(b"<<", 0, start)
length = len(data[start + 7:data.index(b"endstream", i)])
garbage = bytes(random.Random(5).randrange(256) for _ in range(length))
head = data[dict_start:start].replace(b"<<", b"<< /Filter /FlateDecode", 1)
data = data[:dict_start] + head + data[start:start + 7] + garbage + data[data.index(b"endstream", i):]
open(path("damaged_middle.pdf"), "wb").write(data)

img = Image.new("RGB", (400, 200), "white")
ImageDraw.Draw(img).rectangle((20, 20, 380, 180), fill=(30, 60, 200))
img.save(os.path.join(SRC, "picture.png"))
c = canvas.Canvas(path("image_only.pdf"), pagesize=A4)
c.drawImage(os.path.join(SRC, "picture.png"), 72, 500, 400, 200)
c.showPage()
c.save()

# ---------------------------------------------------------------- images
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def text_image(text, size=(900, 220), mode="RGB"):
    im = Image.new("RGB", size, "white")
    ImageDraw.Draw(im).text((30, 60), text, fill="black", font=ImageFont.truetype(FONT, 72))
    return im.convert(mode) if mode != "RGB" else im


text_image("JOSÉ PÉREZ").save(path("jose.png"))
text_image("JOSÉ PÉREZ").save(path("jose.webp"), lossless=True)
text_image("JOSÉ PÉREZ", mode="P").save(path("jose_palette.bmp"))
pages = [text_image(w) for w in ("PRIMERA", "SEGUNDA", "TERCERA")]
pages[0].save(path("three.tiff"), save_all=True, append_images=pages[1:])
pages[0].save(path("anim.webp"), save_all=True, append_images=pages[1:], duration=500, lossless=True)
Image.new("RGB", (300, 200), "white").save(path("blank.png"))
open(path("broken.png"), "wb").write(b"\x89PNG\r\n\x1a\n" + b"\x00" * 40)

# Pillow's answers for the preparation steps on tiny images.
rnd = random.Random(7)
cases = []
for w, h in ((7, 5), (4, 9), (12, 3)):
    im = Image.new("RGB", (w, h))
    im.putdata([(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(w * h)])
    grey = im.convert("L")
    auto = ImageOps.autocontrast(grey, cutoff=0)
    scale = min(3.0, 1800.0 / max(max(w, h), 1))
    nw, nh = max(1, int(w * scale)), max(1, int(h * scale))
    big = auto.resize((nw, nh), Image.LANCZOS)
    sharp = big.filter(ImageFilter.Kernel((3, 3), [-2, -2, -2, -2, 32, -2, -2, -2, -2], scale=16, offset=0))
    cases.append({"w": w, "h": h, "rgb": [list(p) for p in im.getdata()], "grey": list(grey.getdata()),
                  "auto": list(auto.getdata()), "nw": nw, "nh": nh, "resized": list(big.getdata()),
                  "sharp": list(sharp.getdata())})

# ---------------------------------------------------------------- office files
md = "# Informe\n\nEl participante Ana María López asistió.\n\nSegundo párrafo con JOSÉ PÉREZ.\n"
open(os.path.join(SRC, "doc.md"), "w", encoding="utf-8").write(md)
for ext in ("docx", "odt", "epub"):
    run("pandoc", os.path.join(SRC, "doc.md"), "-o", path("pandoc." + ext))
slides = "".join("# Diapositiva %d\n\nTexto %d\n\n" % (i, i) for i in range(1, 12))
open(os.path.join(SRC, "slides.md"), "w", encoding="utf-8").write(slides)
run("pandoc", os.path.join(SRC, "slides.md"), "-o", path("eleven.pptx"))
# An epub whose chapters are named so that plain order and reading order differ.
with zipfile.ZipFile(path("chapters.epub"), "w") as z:
    z.writestr("mimetype", "application/epub+zip")
    z.writestr("OEBPS/ch2.xhtml", "<html><body><p>Capitulo dos</p></body></html>")
    z.writestr("OEBPS/ch10.xhtml", "<html><body><p>Capitulo diez</p><p>  </p></body></html>")
    z.writestr("OEBPS/EMPTY.XHTML", "<html><body><p> </p></body></html>")
    z.writestr("OEBPS/UPPER.HTML", "<html><body><p>Mayusculas</p></body></html>")

run("pandoc", os.path.join(SRC, "doc.md"), "-o", os.path.join(SRC, "for_doc.docx"))
# antiword needs a body longer than a few lines; catdoc reads the short one.
long_md = md + "".join("\nLínea de relleno %d con algo de texto.\n" % i for i in range(30))
open(os.path.join(SRC, "long.md"), "w", encoding="utf-8").write(long_md)
run("pandoc", os.path.join(SRC, "long.md"), "-o", os.path.join(SRC, "long.docx"))
run("pandoc", os.path.join(SRC, "slides.md"), "-o", os.path.join(SRC, "slides.pptx"))
with open(os.path.join(SRC, "sheet.csv"), "w", encoding="utf-8") as f:
    f.write("Nombre,Curso\nAna María López,Excel\nJOSÉ PÉREZ,Word\n")
soffice("doc", os.path.join(SRC, "for_doc.docx"), os.path.join(SRC, "long.docx"))
soffice("ppt", os.path.join(SRC, "slides.pptx"))
soffice("odp", os.path.join(SRC, "slides.pptx"))
soffice("ods", os.path.join(SRC, "sheet.csv"), infilter="CSV:44,34,76")

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Uno"
ws.append(["Nombre", "Nota"])
ws.append([None, "   ", 40, "Ana Ruiz "])
ws.append([])
ws.append(["fin"])
hidden = wb.create_sheet("Oculta")
hidden.sheet_state = "hidden"
hidden.append(["Luis Mora"])
wb.create_sheet("Vacia")
wb.save(path("book.xlsx"))
soffice("xls", path("book.xlsx"))

# ---------------------------------------------------------------- hostile files
open(path("xxe.xml"), "w").write(
    '<?xml version="1.0"?>\n<!DOCTYPE r [<!ENTITY x SYSTEM "file:///etc/passwd">]>\n<r>antes &x; despues</r>\n')
laughs = '<?xml version="1.0"?>\n<!DOCTYPE lolz [<!ENTITY lol "lol">'
prev = "lol"
for i in range(1, 10):
    laughs += '<!ENTITY lol%d "%s">' % (i, ("&%s;" % prev) * 10)
    prev = "lol%d" % i
laughs += ']>\n<lolz>hola &lol9;</lolz>\n'
open(path("laughs.xml"), "w").write(laughs)
with zipfile.ZipFile(path("bomb.docx"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", "<Types/>")
    z.writestr("word/document.xml", "<w:document><w:t>" + " " * (40 << 20) + "</w:t></w:document>")
with zipfile.ZipFile(path("docx_without_body.docx"), "w") as z:
    z.writestr("word/styles.xml", "<styles><s>estilo</s></styles>")
open(path("not_a_zip.docx"), "wb").write(b"esto no es un zip")

json.dump({"prepare": cases}, open(path("oracle.json"), "w"))
