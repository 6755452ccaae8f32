#!/usr/bin/python3
"""Writes the workbooks the reader and participants tests read, with outside
programs: openpyxl, xlwt and LibreOffice (headless). Also writes oracle.json,
the cells of every .xlsx as openpyxl reads them (stored values),
and oracle_xls.json, the cells of every .xls as xlrd reads them, with dates,
times and elapsed times made of xlrd's numbers by openpyxl's rules.

usage: make_fixtures.py OUTDIR
"""
import datetime as dt
import io
import json
import os
import re
import shutil
import subprocess
import sys
import zipfile

import openpyxl
import xlrd
import xlwt
from openpyxl.chart import BarChart, Reference
from openpyxl.styles.numbers import is_date_format, is_timedelta_format
from openpyxl.utils.datetime import CALENDAR_MAC_1904, WINDOWS_EPOCH, from_excel

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)


def path(name):
    return os.path.join(OUT, name)


# ---------------------------------------------------------------- openpyxl

def types_book():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Tipos"
    ws.append(["Caso", "Valor"])
    rows = [
        ("texto", "Hola mundo", None),
        ("espacios", "  con  espacios  ", None),
        ("salto", "línea1\nlínea2", None),
        ("entero", 42, None),
        ("negativo", -7, None),
        ("real", 2.5, None),
        ("grande", 1e16, None),
        ("pequeño", 1e-05, None),
        ("verdadero", True, None),
        ("falso", False, None),
        ("error", "#N/A", None),
        ("fecha", dt.date(2024, 3, 15), None),
        ("fecha_hora", dt.datetime(2024, 3, 15, 10, 30, 15), None),
        ("hora", dt.time(10, 30), None),
        ("hora_ms", dt.time(10, 30, 0, 500000), None),
        ("fmt_propio", 45366, "dd/mm/yyyy"),
        ("fmt_14", 45366, "mm-dd-yy"),
        ("fmt_22", 45366.5, "m/d/yy h:mm"),
        ("fmt_hora", 0.75, "h:mm"),
        ("fmt_dias", 12, '0 "días"'),
        ("fmt_rojo", 3.5, "[Red]0.00"),
        ("fmt_escape", 5, "0\\d"),
        ("serie_1", 1, "yyyy-mm-dd"),
        ("serie_59", 59, "yyyy-mm-dd"),
        ("serie_60", 60, "yyyy-mm-dd"),
        ("serie_61", 61, "yyyy-mm-dd"),
        ("serie_medio", 0.5, "yyyy-mm-dd"),
        ("fecha_fraccion", 45366.25, "dd/mm/yyyy"),
        ("formula_sin_valor", "=1+2", None),
        ("lapso_h", 1.5, "[h]:mm:ss"),
        ("lapso_hh", 0.25, "[hh]:mm"),
        ("lapso_mm", 0.0104166666666667, "[mm]:ss"),
        ("lapso_ms", 2.0000115740740742, "[h]:mm:ss.000"),
        ("lapso_neg", -0.5, "[h]:mm:ss"),
        ("no_lapso", 1.5, "[hhh]0.0"),
    ]
    for label, value, fmt in rows:
        ws.append([label, value])
        if fmt:
            ws.cell(row=ws.max_row, column=2).number_format = fmt
    ws.append([])  # a blank row inside the data
    ws.append(["tras_hueco", "sí"])
    ws.append(["nulo", "_x0000_Ana"])
    ws["F40"].number_format = "0.00"  # a styled cell without a value
    wb.save(path("types.xlsx"))


def sheets_book():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Vacía"
    d = wb.create_sheet("Datos")
    d.append(["Nombre", "Cantidad"])
    d.append(["Ana", 3])
    d.append(["Luis", 4])
    cs = wb.create_chartsheet("Gráfico")
    chart = BarChart()
    chart.add_data(Reference(d, min_col=2, min_row=1, max_row=3), titles_from_data=True)
    cs.add_chart(chart)
    h = wb.create_sheet("Oculta")
    h.sheet_state = "hidden"
    h.append(["secreto"])
    v = wb.create_sheet("Muy oculta")
    v.sheet_state = "veryHidden"
    v.append([1])
    wb.save(path("sheets.xlsx"))


def epoch1904_book():
    wb = openpyxl.Workbook()
    wb.epoch = CALENDAR_MAC_1904
    ws = wb.active
    ws.title = "Mac"
    ws.append(["Fecha", dt.date(2024, 3, 15)])
    ws.append(["FechaHora", dt.datetime(1904, 1, 2, 6, 0)])
    ws.append(["Cero", 0])
    ws["B3"].number_format = "yyyy-mm-dd"
    ws.append(["Uno", 1])
    ws["B4"].number_format = "yyyy-mm-dd"
    wb.save(path("epoch1904.xlsx"))


def iso_book():
    wb = openpyxl.Workbook()
    wb.iso_dates = True
    ws = wb.active
    ws.title = "ISO"
    ws.append(["Fecha", dt.date(2023, 12, 31)])
    ws.append(["FechaHora", dt.datetime(2023, 12, 31, 23, 59, 58)])
    ws.append(["Hora", dt.time(7, 5, 3)])
    wb.save(path("iso.xlsx"))


def rich_inline_book():
    """Inline strings with rich runs and a phonetic run, an escaped character
    and cells without references: openpyxl writes plain inline strings, the
    sheet part is then rewritten with those forms."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Rico"
    ws.append(["RICO", "ESCAPE"])
    ws.append(["SINREF1", "SINREF2", "SINREF3"])
    src = path("rich_inline_src.xlsx")
    wb.save(src)
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(path("rich_inline.xlsx"), "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename == "xl/worksheets/sheet1.xml":
                xml = data.decode("utf-8")
                xml = xml.replace(
                    "<is><t>RICO</t></is>",
                    '<is><r><rPr><b/></rPr><t>Ana</t></r><r><t xml:space="preserve"> María</t></r>'
                    '<rPh sb="0" eb="1"><t>PHON</t></rPh></is>')
                xml = xml.replace("<is><t>ESCAPE</t></is>", "<is><t>_x0048_ola_x000D_</t></is>")
                xml = re.sub(r'<c r="[A-C]2"', "<c", xml)
                data = xml.encode("utf-8")
            zout.writestr(item, data)
    os.remove(src)


def participants_books():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Participantes"
    ws.append(["Nombre", "Correo", "Edad", "Nota", "Código", "Fecha", "Activo", "CC", None, "   ",
               "unnamed: 5", "Texto", "Mixto"])
    ws.append(["Ana Pérez", "ana@example.com", 40, 7, 101, dt.date(2024, 3, 15), True, None, "x1", "y1",
               "z1", "  dos  espacios  ", 5])
    ws.append(["Luis", "luis@example.com", None, 8.5, 102, dt.datetime(2024, 1, 2, 23, 59), False, None, None,
               None, None, "b", "abc"])
    ws.append([])
    ws.append(["   ", " ", None, None, None, None, None, None, None, None, None, "  ", None])
    ws.append([None, "solo@example.com", 33, 9, 103, None, None, None, None, None, None, None, 7.5])
    o = wb.create_sheet("Otra")
    o.append(["Persona", "E-mail", "Asunto", "CC", "BCC"])
    o.append(["Eva", "eva@example.com", "Hola", "c@example.com", "b@example.com"])
    wb.create_sheet("otra minúscula").append(["X", "Correo"])
    wb["otra minúscula"].append(["x", "x@example.com"])
    wb.save(path("participantes.xlsx"))

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Datos"
    ws.append(["Nombre", "Teléfono"])
    ws.append(["Ana", 5551234])
    wb.save(path("sin_correo.xlsx"))

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Repetidos"
    ws.append(["Nombre", "Correo", " Nombre "])
    ws.append(["Ana", "a@example.com", "otra"])
    g = wb.create_sheet("Generado")
    g.append(["Nombre", "Correo", "Campo opcional 1", None])
    g.append(["Ana", "a@example.com", "p", "q"])
    wb.save(path("duplicados.xlsx"))

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Iguales"
    ws.append(["Nombre", "EMAIL", "EMAIL", "EMAIL (2)", " EMAIL "])
    ws.append(["Ana", "ana@example.com", "otra@example.com", "x", "y"])
    ws.append(["Luis", "luis@example.com", "mal correo", "x2", "y2"])
    n = wb.create_sheet("Nulo")
    n.append(["Nombre", "Correo"])
    n.append(["_x0000_Ana", "ana@example.com"])
    wb.save(path("email_doble.xlsx"))

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Encabezados"
    ws.append(["Nombre", "Correo"])
    wb.create_sheet("Blancos").append(["Nombre", "Correo"])
    wb["Blancos"].append(["  ", " "])
    wb.save(path("sin_datos.xlsx"))

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Una"
    ws.append([None, None])
    ws.append([None, "Ana"])
    ws.append([None, "Luis"])
    wb.save(path("una_columna.xlsx"))

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Prioridad"
    ws.append(["Nombre", "EMAIL", "Correo", "cc", "Con  Copia", "BCC", "Tema", "asunto"])
    ws.append(["Ana", "a@example.com", "b@example.com", "c@example.com", "d@example.com", "e@example.com",
               "t", "s"])
    wb.save(path("prioridad.xlsx"))

    # Address check: good, blank, faulty and numeric cells, and a blank row.
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Envio"
    ws.append(["Nombre", "Correo electrónico", "Correo"])
    ws.append(["Ana", "x", "  ana@example.com  "])
    ws.append(["Luis", "x", ""])
    ws.append([])
    ws.append(["Eva", "x", "eva@example"])
    ws.append(["Pía", "x", "pía@example.com"])
    ws.append(["Num", "x", 12345])
    ws.append(["Bien", "x", "o'neil+tag@sub.example.org"])
    ws.append(["Fin", "x", "a b@example.com"])
    m = wb.create_sheet("Muchos")
    m.append(["Nombre", "Correo"])
    for i in range(31):
        m.append([f"P{i}", f"malo{i}@"])
    m.append(["Ok", "ok@example.com"])
    b = wb.create_sheet("Buenos")
    b.append(["Nombre", "Correo"])
    b.append(["A", "a@example.com"])
    b.append(["B", "b@example.co"])
    s = wb.create_sheet("Sin correo")
    s.append(["Nombre", "Telefono"])
    s.append(["A", 1])
    wb.save(path("correos.xlsx"))


# ---------------------------------------------------------------- LibreOffice

FODS = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
 <style:style style:name="Tb" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
 <style:style style:name="tah" style:family="table"><style:table-properties table:display="false"/></style:style>
 <number:date-style style:name="Nd"><number:day number:style="long"/><number:text>/</number:text><number:month number:style="long"/><number:text>/</number:text><number:year number:style="long"/></number:date-style>
 <number:date-style style:name="Ndt"><number:year number:style="long"/><number:text>-</number:text><number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/><number:text> </number:text><number:hours number:style="long"/><number:text>:</number:text><number:minutes number:style="long"/></number:date-style>
 <number:time-style style:name="Nt"><number:hours number:style="long"/><number:text>:</number:text><number:minutes number:style="long"/></number:time-style>
 <number:boolean-style style:name="Nb"><number:boolean/></number:boolean-style>
 <style:style style:name="ced" style:family="table-cell" style:data-style-name="Nd"/>
 <style:style style:name="cedt" style:family="table-cell" style:data-style-name="Ndt"/>
 <style:style style:name="cet" style:family="table-cell" style:data-style-name="Nt"/>
 <style:style style:name="ceb" style:family="table-cell" style:data-style-name="Nb"/>
</office:automatic-styles>
<office:body><office:spreadsheet>
<table:table table:name="Vacía"/>
<table:table table:name="Datos">
 <table:table-row>
  <table:table-cell office:value-type="string"><text:p>Nombre</text:p></table:table-cell>
  <table:table-cell office:value-type="string"><text:p>Correo</text:p></table:table-cell>
  <table:table-cell office:value-type="string"><text:p>Edad</text:p></table:table-cell>
  <table:table-cell office:value-type="string"><text:p>Doble</text:p></table:table-cell>
  <table:table-cell office:value-type="string"><text:p>Fecha</text:p></table:table-cell>
  <table:table-cell office:value-type="string"><text:p>FechaHora</text:p></table:table-cell>
  <table:table-cell office:value-type="string"><text:p>Hora</text:p></table:table-cell>
  <table:table-cell office:value-type="string"><text:p>Activo</text:p></table:table-cell>
  <table:table-cell office:value-type="string"><text:p>Saludo</text:p></table:table-cell>
  <table:table-cell office:value-type="string"><text:p>Error</text:p></table:table-cell>
 </table:table-row>
 <table:table-row>
  <table:table-cell office:value-type="string"><text:p><text:span text:style-name="Tb">Ana</text:span> María</text:p></table:table-cell>
  <table:table-cell office:value-type="string"><text:p>ana@example.com</text:p></table:table-cell>
  <table:table-cell office:value-type="float" office:value="40"/>
  <table:table-cell table:formula="of:=[.C2]*2" office:value-type="float" office:value="80"/>
  <table:table-cell table:style-name="ced" office:value-type="date" office:date-value="2024-03-15"/>
  <table:table-cell table:style-name="cedt" office:value-type="date" office:date-value="2024-03-15T10:30:00"/>
  <table:table-cell table:style-name="cet" office:value-type="time" office:time-value="PT10H30M00S"/>
  <table:table-cell table:style-name="ceb" office:value-type="boolean" office:boolean-value="true"/>
  <table:table-cell table:formula="of:=[.A3]&amp;&quot;!&quot;" office:value-type="string" office:string-value="Luis!"><text:p>Luis!</text:p></table:table-cell>
  <table:table-cell table:formula="of:=1/0" office:value-type="float" office:value="0"/>
 </table:table-row>
 <table:table-row>
  <table:table-cell office:value-type="string"><text:p>Luis</text:p></table:table-cell>
  <table:table-cell office:value-type="string"><text:p>luis@example.com</text:p></table:table-cell>
  <table:table-cell office:value-type="float" office:value="2.5"/>
  <table:table-cell table:formula="of:=[.C3]*2" office:value-type="float" office:value="5"/>
  <table:table-cell table:number-columns-repeated="3"/>
  <table:table-cell table:style-name="ceb" office:value-type="boolean" office:boolean-value="false"/>
 </table:table-row>
</table:table>
<table:table table:name="Oculta" table:style-name="tah">
 <table:table-row><table:table-cell office:value-type="string"><text:p>x</text:p></table:table-cell></table:table-row>
</table:table>
</office:spreadsheet></office:body></office:document>
"""


# Formulas with cached results of every kind, a 20,000-character formula
# text (a STRING record with CONTINUE), custom date formats and an elapsed
# time, for LibreOffice's .xls and .xlsx.
FODS_FORMULAS = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
 <number:date-style style:name="Nmes"><number:month number:style="long" number:textual="true"/></number:date-style>
 <number:date-style style:name="Nanio"><number:year number:style="long"/></number:date-style>
 <number:date-style style:name="Ndia"><number:day number:style="long"/></number:date-style>
 <number:date-style style:name="Nsem"><number:day-of-week/></number:date-style>
 <number:date-style style:name="Ntxt"><number:text>Día </number:text><number:day number:style="long"/></number:date-style>
 <number:time-style style:name="Nlapso" number:truncate-on-overflow="false"><number:hours number:style="long"/><number:text>:</number:text><number:minutes number:style="long"/><number:text>:</number:text><number:seconds number:style="long"/></number:time-style>
 <number:boolean-style style:name="Nb"><number:boolean/></number:boolean-style>
 <style:style style:name="cmes" style:family="table-cell" style:data-style-name="Nmes"/>
 <style:style style:name="canio" style:family="table-cell" style:data-style-name="Nanio"/>
 <style:style style:name="cdia" style:family="table-cell" style:data-style-name="Ndia"/>
 <style:style style:name="csem" style:family="table-cell" style:data-style-name="Nsem"/>
 <style:style style:name="ctxt" style:family="table-cell" style:data-style-name="Ntxt"/>
 <style:style style:name="clapso" style:family="table-cell" style:data-style-name="Nlapso"/>
 <style:style style:name="ceb" style:family="table-cell" style:data-style-name="Nb"/>
 <number:date-style style:name="Niso"><number:year number:style="long"/><number:text>-</number:text><number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/><number:text> </number:text><number:hours number:style="long"/><number:text>:</number:text><number:minutes number:style="long"/></number:date-style>
 <style:style style:name="ciso" style:family="table-cell" style:data-style-name="Niso"/>
</office:automatic-styles>
<office:body><office:spreadsheet>
<table:table table:name="Fórmulas">
 <table:table-row>
  <table:table-cell office:value-type="float" office:value="40"/>
  <table:table-cell table:formula="of:=[.A1]*2" office:value-type="float" office:value="80"/>
  <table:table-cell table:formula="of:=[.A1]&amp;&quot; años&quot;" office:value-type="string" office:string-value="40 años"><text:p>40 años</text:p></table:table-cell>
  <table:table-cell table:formula="of:=[.A1]&gt;10" table:style-name="ceb" office:value-type="boolean" office:boolean-value="true"/>
  <table:table-cell table:formula="of:=[.A1]&lt;10" table:style-name="ceb" office:value-type="boolean" office:boolean-value="false"/>
  <table:table-cell table:formula="of:=1/0" office:value-type="float" office:value="0"/>
  <table:table-cell table:formula="of:=&quot;&quot;" office:value-type="string" office:string-value=""><text:p/></table:table-cell>
  <table:table-cell table:formula="of:=[.A1]/3" office:value-type="float" office:value="13.3333333333333"/>
 </table:table-row>
 <table:table-row>
  <table:table-cell table:formula="of:=REPT(&quot;ab&quot;;10000)" office:value-type="string" office:string-value="LONG"><text:p>LONG</text:p></table:table-cell>
  <table:table-cell office:value-type="string"><text:p>LONGTEXT</text:p></table:table-cell>
 </table:table-row>
 <table:table-row>
  <table:table-cell table:style-name="cmes" office:value-type="date" office:date-value="2024-03-15"/>
  <table:table-cell table:style-name="canio" office:value-type="date" office:date-value="2024-03-15"/>
  <table:table-cell table:style-name="cdia" office:value-type="date" office:date-value="2024-03-15"/>
  <table:table-cell table:style-name="csem" office:value-type="date" office:date-value="2024-03-15"/>
  <table:table-cell table:style-name="ctxt" office:value-type="date" office:date-value="2024-03-15"/>
  <table:table-cell table:style-name="clapso" office:value-type="time" office:time-value="PT36H30M00S"/>
  <table:table-cell table:style-name="ciso" office:value-type="date" office:date-value="9999-12-31"/>
  <table:table-cell table:style-name="ciso" office:value-type="date" office:date-value="1900-03-01"/>
  <table:table-cell table:style-name="ciso" office:value-type="date" office:date-value="2100-03-01"/>
  <table:table-cell table:style-name="ciso" office:value-type="date" office:date-value="2400-02-29T18:00:00"/>
 </table:table-row>
</table:table>
</office:spreadsheet></office:body></office:document>
"""


def libreoffice_books():
    long_text = "x" * 19990 + "ñ€ fin ok"
    books = {"lo.fods": FODS,
             "lo_formulas.fods": FODS_FORMULAS.replace("LONGTEXT", long_text).replace("LONG", "ab" * 10000)}
    srcs = []
    for name, text in books.items():
        srcs.append(path(name))
        with open(srcs[-1], "w", encoding="utf-8") as f:
            f.write(text)
    profile = "file://" + os.path.abspath(path("lo-profile"))
    # LibreOffice keeps the text results of formulas read from an .xlsx, not
    # from a flat ODF file: the formulas book goes to .xls through its .xlsx.
    runs = [("xlsx", srcs), ("xls", [srcs[0], path("lo_formulas.xlsx")])]
    for fmt, inputs in runs:
        r = subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless", "--convert-to", fmt,
                            "--outdir", OUT] + inputs, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
        for src in inputs:
            if r.returncode != 0 or not os.path.exists(os.path.splitext(src)[0] + "." + fmt):
                sys.exit("LibreOffice failed: " + r.stderr.decode(errors="replace"))
    shutil.rmtree(path("lo-profile"), ignore_errors=True)
    for src in srcs:
        os.remove(src)


# ---------------------------------------------------------------- xlwt

def xlwt_books():
    def style(fmt):
        return xlwt.easyxf(num_format_str=fmt)

    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("Tipos")
    ws.write(0, 0, "Caso")
    ws.write(0, 1, "Valor")
    rows = [
        ("texto", "Hola mundo", None),
        ("acentos", "Ana María Núñez", None),
        ("euro", "precio 5 €", None),
        ("largo", "y" * 19990 + "ñ€ fin ok", None),
        ("salto", "línea1\nlínea2", None),
        ("entero", 42, None),
        ("negativo", -7, None),
        ("real", 2.5, None),
        ("grande", 1e16, None),
        ("entero_grande", 123456789012, None),
        ("fraccion", 0.1, None),
        ("centesimas", 12.34, None),
        ("verdadero", True, None),
        ("falso", False, None),
        ("fecha", dt.date(2024, 3, 15), "yyyy-mm-dd"),
        ("fecha_1900", dt.date(1900, 3, 1), "dd/mm/yyyy"),
        ("fecha_2100", dt.date(2100, 3, 1), "dd/mm/yyyy"),
        ("fecha_2400", dt.datetime(2400, 2, 29, 18, 0), "yyyy-mm-dd hh:mm"),
        ("fecha_max", dt.datetime(9999, 12, 31, 23, 59, 59), "yyyy-mm-dd hh:mm:ss"),
        ("hora", dt.time(10, 30), "hh:mm"),
        ("casi_medianoche", 0.9999999999, "hh:mm:ss"),
        ("fmt_mmmm", 45366, "mmmm"),
        ("fmt_yyyy", 45366, "yyyy"),
        ("fmt_dd", 45366, "dd"),
        ("fmt_ddd", 45366, "ddd"),
        ("fmt_dia", 45366, '"Día "dd'),
        ("lapso_h", 1.5, "[h]:mm:ss"),
        ("lapso_mm", 0.0104166666666667, "[mm]:ss"),
        ("lapso_neg", -0.5, "[h]:mm:ss"),
        ("con_formato", 3.5, "0.00"),
        ("dias", 12, '0 "días"'),
    ]
    r = 1
    for label, value, fmt in rows:
        ws.write(r, 0, label)
        if fmt:
            ws.write(r, 1, value, style(fmt))
        else:
            ws.write(r, 1, value)
        r += 1
    ws.write(r, 0, "error")
    ws.row(r).set_cell_error(1, "#DIV/0!")
    r += 1
    ws.write(r, 0, "error_na")
    ws.row(r).set_cell_error(1, 0x2A)
    r += 1
    ws.write(r, 0, "blanco")
    ws.write(r, 1, None, style("0.00"))  # a styled cell without a value
    ws.write(r, 2, "tras_blanco")
    r += 2  # a blank row inside the data
    ws.write(r, 0, "tras_hueco")
    ws.write(r, 1, "sí")
    ws.write(r + 3, 9, None, style("0.00"))  # further down and right, no value
    o = wb.add_sheet("Otra")
    o.write(0, 0, "Nombre")
    o.write(0, 1, "Correo")
    o.write(1, 0, "Eva")
    o.write(1, 1, "eva@example.com")
    wb.save(path("xlwt.xls"))

    wb = xlwt.Workbook(encoding="utf-8")
    wb.dates_1904 = True
    ws = wb.add_sheet("Mac")
    ws.write(0, 0, "Fecha")
    ws.write(0, 1, dt.date(2024, 3, 15), style("yyyy-mm-dd"))
    ws.write(1, 0, "FechaHora")
    ws.write(1, 1, dt.datetime(1904, 1, 2, 6, 0), style("yyyy-mm-dd hh:mm"))
    ws.write(2, 0, "Uno")
    ws.write(2, 1, 1, style("yyyy-mm-dd"))
    wb.save(path("xlwt_1904.xls"))

    # The same book with a size record one row and one column short.
    data = bytearray(open(path("xlwt.xls"), "rb").read())
    at = data.find(b"\x00\x02\x0e\x00")
    assert at >= 0
    rw_mac = int.from_bytes(data[at + 8:at + 12], "little")
    data[at + 8:at + 12] = (rw_mac - 1).to_bytes(4, "little")
    col_mac = int.from_bytes(data[at + 14:at + 16], "little")
    data[at + 14:at + 16] = (col_mac - 1).to_bytes(2, "little")
    open(path("dimension_corta.xls"), "wb").write(bytes(data))


# ---------------------------------------------------------------- damaged files

def damaged_files():
    good = open(path("types.xlsx"), "rb").read()
    open(path("truncado.xlsx"), "wb").write(good[: len(good) // 2])
    open(path("texto.xlsx"), "w").write("Esto no es un libro de Excel.\n")
    open(path("texto.xls"), "w").write("Tampoco esto.\n")
    with zipfile.ZipFile(path("zip_ajeno.xlsx"), "w") as z:
        z.writestr("hola.txt", "hola")
    # Another kind of Office package under an .xlsx name.
    with zipfile.ZipFile(path("documento.xlsx"), "w") as z:
        z.writestr("_rels/.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/'
                   'package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/'
                   'officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
        z.writestr("word/document.xml", '<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/'
                   'wordprocessingml/2006/main"><w:body/></w:document>')
    with zipfile.ZipFile(path("types.xlsx")) as zin, \
            zipfile.ZipFile(path("xml_roto.xlsx"), "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename == "xl/worksheets/sheet1.xml":
                data = data[: len(data) // 2]
            zout.writestr(item, data)
    # A sheet part that inflates past the reader's cap (256 MB).
    with zipfile.ZipFile(path("types.xlsx")) as zin, \
            zipfile.ZipFile(path("bomba.xlsx"), "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename == "xl/worksheets/sheet1.xml":
                with zout.open(item.filename, "w", force_zip64=True) as w:
                    w.write(data.replace(b"</worksheet>", b""))
                    chunk = b" " * (1 << 20)
                    for _ in range(260):
                        w.write(chunk)
                    w.write(b"</worksheet>")
                continue
            zout.writestr(item, data)
    xls = open(path("lo.xls"), "rb").read()
    open(path("truncado.xls"), "wb").write(xls[:1024])
    shutil.copy(path("lo.xlsx"), path("xlsx_con_nombre.xls"))


def amplified_books():
    """One 32,767-character shared string in every cell: a few KB of file
    whose cells add up to gigabytes of text (100,000 references), and a
    milder one (5,000 references, 164 MB of cell text) that must read.
    openpyxl writes inline strings, so its package gets a shared string
    table and cells that refer to it."""
    text = "x" * 32767
    for name, rows in (("amplificado", 10000), ("amplificado_leve", 500)):
        wb = openpyxl.Workbook()
        wb.active.title = "Hoja"
        wb.active["A1"] = 1
        src = io.BytesIO()
        wb.save(src)
        sheet_data = "<sheetData>" + "".join(
            f'<row r="{r}">' + "".join(f'<c r="{chr(65 + c)}{r}" t="s"><v>0</v></c>' for c in range(10)) + "</row>"
            for r in range(1, rows + 1)) + "</sheetData>"
        sst = ('<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/'
               f'2006/main" count="{rows * 10}" uniqueCount="1"><si><t>{text}</t></si></sst>')
        with zipfile.ZipFile(src) as zin, \
                zipfile.ZipFile(path(name + ".xlsx"), "w", zipfile.ZIP_DEFLATED) as zout:
            for item in zin.infolist():
                data = zin.read(item.filename)
                if item.filename == "xl/worksheets/sheet1.xml":
                    data = re.sub(rb"<sheetData>.*</sheetData>", sheet_data.encode(), data)
                    data = re.sub(rb'<dimension ref="[^"]*"/>', f'<dimension ref="A1:J{rows}"/>'.encode(), data)
                elif item.filename == "xl/_rels/workbook.xml.rels":
                    data = data.replace(b"</Relationships>", b'<Relationship Id="rIdS" Type="http://schemas.'
                                        b'openxmlformats.org/officeDocument/2006/relationships/sharedStrings" '
                                        b'Target="sharedStrings.xml"/></Relationships>')
                elif item.filename == "[Content_Types].xml":
                    data = data.replace(b"</Types>", b'<Override PartName="/xl/sharedStrings.xml" ContentType='
                                        b'"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings'
                                        b'+xml"/></Types>')
                zout.writestr(item, data)
            zout.writestr("xl/sharedStrings.xml", sst)
        book = xlwt.Workbook()
        sh = book.add_sheet("Hoja")
        for r in range(rows):
            for c in range(10):
                sh.write(r, c, text)
        book.save(path(name + ".xls"))


def many_sheets_one_part():
    """20,000 sheet entries of workbook.xml that all name one 10,000-cell part."""
    wb = openpyxl.Workbook()
    ws = wb.active
    for r in range(1000):
        ws.append(list(range(10)))
    src = io.BytesIO()
    wb.save(src)
    entries = "".join(f'<sheet name="H{i}" sheetId="{i}" r:id="rId1"/>' for i in range(1, 20001))
    with zipfile.ZipFile(src) as zin, \
            zipfile.ZipFile(path("muchas_hojas.xlsx"), "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename == "xl/workbook.xml":
                data = re.sub(rb"<sheets>.*</sheets>", b"<sheets>" + entries.encode() + b"</sheets>", data)
            zout.writestr(item, data)


def lying_size_books():
    """The central directory's size of the sheet part says 0xFFFFFFFF (the
    ZIP64 mark) without a ZIP64 field; in the second file the local header
    says so too, so no size is left to trust."""
    data = open(path("types.xlsx"), "rb").read()
    for name, local_too in (("tamano_mentiroso.xlsx", False), ("tamano_mentiroso_roto.xlsx", True)):
        d = bytearray(data)
        p = d.find(b"PK\x01\x02")
        while p >= 0:
            nlen = int.from_bytes(d[p + 28:p + 30], "little")
            if d[p + 46:p + 46 + nlen] == b"xl/worksheets/sheet1.xml":
                d[p + 24:p + 28] = b"\xff\xff\xff\xff"
                if local_too:
                    local = int.from_bytes(d[p + 42:p + 46], "little")
                    d[local + 22:local + 26] = b"\xff\xff\xff\xff"
            p = d.find(b"PK\x01\x02", p + 4)
        open(path(name), "wb").write(bytes(d))


def edges_book():
    """A cell whose reference names another row than its row element, whole
    numbers past int64, and huge serials under an elapsed-time format, in
    XML written by hand (openpyxl writes none of them itself)."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Bordes"
    ws["A1"] = 1.5
    ws["A1"].number_format = "[h]:mm"  # becomes cell format 1
    src = io.BytesIO()
    wb.save(src)
    elapsed = [106751992, 500000000, 999999998, "999999999.5", "-106751992.25", "123456789.123456", "106751991.5"]
    cells = "".join(f'<c r="{chr(65 + i)}4" s="1"><v>{v}</v></c>' for i, v in enumerate(elapsed))
    sheet_data = (
        '<sheetData><row r="1"><c r="B3"><v>5</v></c><c><v>6</v></c></row>'
        '<row r="2"><c r="A2"><v>99999999999999999999</v></c><c r="B2"><v>-000123456789012345678901</v></c>'
        '<c r="C2"><v>9223372036854775807</v></c><c r="D2"><v>-9223372036854775809</v></c><c r="E2"><v>-0</v></c>'
        '</row><row r="4">' + cells + '</row></sheetData>')
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(path("bordes.xlsx"), "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename == "xl/worksheets/sheet1.xml":
                data = re.sub(rb"<sheetData>.*</sheetData>|<sheetData/>", sheet_data.encode(), data)
            zout.writestr(item, data)


# ---------------------------------------------------------------- oracle

def oracle_cell(cell):
    v = cell.value
    if v is None:
        return None
    if cell.data_type == "e":
        return ["e", v]
    if isinstance(v, bool):
        return ["b", v]
    if isinstance(v, int):
        # Past int64 (and past what a JSON reader keeps exact): the int's digits.
        return ["i", v] if -2**63 <= v < 2**63 else ["I", str(v)]
    if isinstance(v, float):
        return ["f", repr(v)]
    if isinstance(v, dt.datetime):
        return ["dt", v.isoformat(sep=" ")]
    if isinstance(v, dt.date):
        return ["dt", dt.datetime(v.year, v.month, v.day).isoformat(sep=" ")]
    if isinstance(v, dt.time):
        return ["t", v.isoformat()]
    if isinstance(v, dt.timedelta):
        return ["td", str(v)]
    if isinstance(v, str):
        return ["s", v]
    return ["?", str(v)]


def oracle():
    out = {}
    for name in sorted(os.listdir(OUT)):
        if not name.endswith(".xlsx") or name in ("truncado.xlsx", "texto.xlsx", "zip_ajeno.xlsx",
                                                  "xml_roto.xlsx", "bomba.xlsx", "documento.xlsx",
                                                  "amplificado.xlsx", "amplificado_leve.xlsx", "muchas_hojas.xlsx",
                                                  "tamano_mentiroso_roto.xlsx"):
            continue
        # The full reading: openpyxl's read-only mode (3.0) leaves out its
        # elapsed-time rule and gives such cells as dates.
        wb = openpyxl.load_workbook(path(name), data_only=True)
        sheets = []
        for ws in wb.worksheets:
            rows = []
            for row in ws.iter_rows(min_row=1, min_col=1):
                cells = [oracle_cell(c) if hasattr(c, "value") else None for c in row]
                while cells and (cells[-1] is None or cells[-1] == ["s", ""]):
                    cells.pop()
                rows.append(cells)
            while rows and not rows[-1]:
                rows.pop()
            sheets.append({"name": ws.title, "rows": rows})
        out[name] = sheets
        wb.close()
    with open(path("oracle.json"), "w", encoding="utf-8") as f:
        json.dump(out, f, ensure_ascii=False, indent=1)


def oracle_xls_cell(book, cell):
    t = cell.ctype
    if t in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
        return None
    if t == xlrd.XL_CELL_TEXT:
        return ["s", cell.value]
    if t == xlrd.XL_CELL_BOOLEAN:
        return ["b", bool(cell.value)]
    if t == xlrd.XL_CELL_ERROR:
        return ["e", xlrd.error_text_from_code[cell.value]]
    v = cell.value
    fmt = book.format_map[book.xf_list[cell.xf_index].format_key].format_str
    if is_date_format(fmt):
        epoch = CALENDAR_MAC_1904 if book.datemode else WINDOWS_EPOCH
        td = is_timedelta_format(fmt)
        if td or 0 <= v <= 2958465.99999999:
            return oracle_cell(type("C", (), {"value": from_excel(v, epoch, timedelta=td), "data_type": "n"}))
    if float(v).is_integer() and abs(v) < 1e15:
        return ["i", int(v)]
    return ["f", repr(float(v))]


def oracle_xls():
    out = {}
    for name in sorted(os.listdir(OUT)):
        if not name.endswith(".xls") or name in ("texto.xls", "truncado.xls", "xlsx_con_nombre.xls",
                                                 "amplificado.xls", "amplificado_leve.xls"):
            continue
        book = xlrd.open_workbook(path(name), formatting_info=True)
        sheets = []
        for ws in book.sheets():
            rows = []
            for r in range(ws.nrows):
                cells = [oracle_xls_cell(book, c) for c in ws.row(r)]
                while cells and (cells[-1] is None or cells[-1] == ["s", ""]):
                    cells.pop()
                rows.append(cells)
            while rows and not rows[-1]:
                rows.pop()
            sheets.append({"name": ws.name, "rows": rows})
        out[name] = sheets
    with open(path("oracle_xls.json"), "w", encoding="utf-8") as f:
        json.dump(out, f, ensure_ascii=False, indent=1)


types_book()
sheets_book()
epoch1904_book()
iso_book()
rich_inline_book()
participants_books()
libreoffice_books()
xlwt_books()
damaged_files()
amplified_books()
many_sheets_one_part()
lying_size_books()
edges_book()
oracle()
oracle_xls()
