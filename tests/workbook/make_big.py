#!/usr/bin/python3
"""Writes the big ordinary workbook of the reader's budget test: 200,000 rows
x 10 columns by openpyxl, the rows of the workbook benchmark. oracle.json
only marks the folder as complete.

usage: make_big.py OUTDIR
"""
import datetime
import json
import os
import sys

import openpyxl

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)
head = ["Nombre", "Correo", "Edad", "Nota", "Fecha", "Ciudad", "Código", "Activo", "Importe", "Comentario"]
base = datetime.date(2024, 1, 1)
wb = openpyxl.Workbook(write_only=True)
ws = wb.create_sheet("Datos")
ws.append(head)
for i in range(200000):
    ws.append([f"Participante {i}", f"persona{i}@example.com", 20 + i % 50, (i % 100) / 10,
               base + datetime.timedelta(days=i % 365), ["Lima", "Quito", "Bogotá", "Madrid"][i % 4],
               100000 + i, i % 2 == 0, i * 1.25, "texto de ejemplo número %d" % (i % 1000)])
wb.save(os.path.join(OUT, "libro200000.xlsx"))
with open(os.path.join(OUT, "oracle.json"), "w") as f:
    json.dump({}, f)
