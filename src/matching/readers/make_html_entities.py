#!/usr/bin/python3
"""Writes html_entities.inc: the HTML5 named character references and the
numeric-reference rules of Python's html.unescape, which the HTML reader
follows. Run again only when those tables change."""
import html
import html.entities
import os


def literal(s):
    parts = []
    for b in s.encode("utf-8"):
        parts.append("\\x%02x" % b)
    return '"' + "".join(parts) + '"'


lines = ["// Written by make_html_entities.py from Python's html module.", "// clang-format off"]
lines.append("constexpr EntityRow kNamedReferences[] = {")
for name, value in sorted(html.entities.html5.items()):
    lines.append('    {"%s", %s},' % (name, literal(value)))
lines.append("};")
lines.append("// Numeric references replaced by another text (Windows-1252 and friends).")
lines.append("constexpr NumericRow kReplacedNumbers[] = {")
for num, value in sorted(html._invalid_charrefs.items()):
    lines.append("    {0x%x, %s}," % (num, literal(value)))
lines.append("};")
lines.append("// Numeric references that give nothing.")
lines.append("constexpr char32_t kDroppedNumbers[] = {")
nums = sorted(html._invalid_codepoints)
for i in range(0, len(nums), 8):
    lines.append("    " + " ".join("0x%x," % n for n in nums[i:i + 8]))
lines.append("};")
lines.append("// clang-format on")
path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "html_entities.inc")
open(path, "w").write("\n".join(lines) + "\n")
