/*
 * Turns the cells of one row into text and puts them into templates. Both merge functions walk the
 * row's cells, convert column name and value with texto_celda, replace the matching «column»
 * fields and fill in the certificate identifier last. Text boxes also understand the markers
 * |upper, |lower and |title before the closing », while QR templates take only the plain field.
 * Title case is built here one code point at a time on ICU, and the other two case forms come from
 * the shell helpers. Nothing of the window is touched; the only state kept between calls is a case
 * map for each thread.
 */
#include "designer/document/merge_text.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <memory>

#include "shell/text.h"

namespace designer {

namespace {

QString de_utf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QString fecha_hora(const workbook::Date& d, const workbook::Time& t) {
  return de_utf8(workbook::format_date(d) + " " + workbook::format_time(t));
}

std::u32string code_points(const QString& s) {
  std::u32string out;
  out.reserve(static_cast<size_t>(s.size()));
  const char16_t* p = reinterpret_cast<const char16_t*>(s.utf16());
  const int32_t n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    // Joins a surrogate pair into one code point and moves i past it, which is why the loop has no
    // increment of its own.
    U16_NEXT(p, i, n, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

// The full title-case mapping of one character, through a case map that
// treats its input as one segment (no word breaking).
void poner_titulo(UChar32 c, QString& out) {
  struct Cerrar {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
  };
  // Opened once per thread and closed when the thread ends. If opening fails the pointer stays
  // null and each character is passed on unchanged below.
  thread_local std::unique_ptr<UCaseMap, Cerrar> mapa = [] {
    UErrorCode err = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, Cerrar>(
        ucasemap_open("", U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT, &err));
  }();
  UChar src[2];
  int32_t len = 0;
  U16_APPEND_UNSAFE(src, len, c);
  // One character may grow to several: "ß" in title case is "Ss".
  UChar dst[16];
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = mapa ? ucasemap_toTitle(mapa.get(), dst, 16, src, len, &err) : -1;
  if (!mapa || U_FAILURE(err) || n < 0 || n > 16) {
    out.append(QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1));
    return;
  }
  out.append(QString(reinterpret_cast<const QChar*>(dst), n));
}

void poner_minuscula(UChar32 c, QString& out) {
  UChar src[2];
  int32_t len = 0;
  U16_APPEND_UNSAFE(src, len, c);
  UChar dst[16];
  UErrorCode err = U_ZERO_ERROR;
  // The empty locale is ICU's root, so the result does not follow the user's language. The
  // character is mapped alone, without its neighbours, so the caller has to settle the final sigma
  // itself.
  int32_t n = u_strToLower(dst, 16, src, len, "", &err);
  if (U_FAILURE(err) || n < 0 || n > 16) {
    out.append(QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1));
    return;
  }
  out.append(QString(reinterpret_cast<const QChar*>(dst), n));
}

bool con_caso(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_CASED); }
bool ignora_caso(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE); }

}  // namespace

QString texto_celda(const Valor& v) {
  using workbook::Type;
  switch (v.type()) {
    case Type::Empty:
    // An error cell merges as nothing, just like an empty one.
    case Type::Error:
      return {};
    case Type::Text:
      return de_utf8(v.text());
    case Type::Integer:
      return QString::fromStdString(v.integer_text());
    case Type::Real:
      return de_utf8(workbook::real_repr(v.real()));
    case Type::Boolean:
      return v.boolean() ? QStringLiteral("True") : QStringLiteral("False");
    case Type::Date:
      // A plain date gets a default time, so both kinds of date come out in the same shape.
      return fecha_hora(v.date(), workbook::Time{});
    case Type::DateTime:
      return fecha_hora(v.date_time().date, v.date_time().time);
    case Type::Time:
      return de_utf8(workbook::format_time(v.time()));
    case Type::Duration:
      return de_utf8(workbook::format_duration(v.duration()));
  }
  return {};
}

QString texto_mayusculas(const QString& texto) { return de_utf8(shell::to_upper(texto.toStdString())); }

QString texto_minusculas(const QString& texto) { return de_utf8(shell::to_lower(texto.toStdString())); }

// A character after a cased one is lowered and any other is put in title case, so a word starts
// after whatever has no case: "maría lópez" gives "María López" and "o'neil" gives "O'Neil".
QString texto_titulo(const QString& texto) {
  const std::u32string cps = code_points(texto);
  QString out;
  out.reserve(texto.size());
  bool anterior_con_caso = false;
  for (size_t i = 0; i < cps.size(); ++i) {
    const UChar32 c = static_cast<UChar32>(cps[i]);
    if (!anterior_con_caso) {
      poner_titulo(c, out);
    } else if (c == 0x03A3) {
      // A capital sigma takes its final form unless a cased letter follows
      // (letters without case that case ignores skipped).
      size_t j = i + 1;
      while (j < cps.size() && ignora_caso(static_cast<UChar32>(cps[j]))) ++j;
      // In "ΟΔΟΣ" nothing follows the last letter, so it becomes ς; with a cased letter after it,
      // it would be σ.
      const bool final = j == cps.size() || !con_caso(static_cast<UChar32>(cps[j]));
      out.append(final ? QChar(0x03C2) : QChar(0x03C3));
    } else {
      poner_minuscula(c, out);
    }
    anterior_con_caso = con_caso(c);
  }
  return out;
}

// Only a marker directly before the closing » is removed; the field name stays.
QString ocultar_modificadores(const QString& texto) {
  QString t = texto;
  t.replace(QStringLiteral("|upper\u00bb"), QStringLiteral("\u00bb"));
  t.replace(QStringLiteral("|lower\u00bb"), QStringLiteral("\u00bb"));
  t.replace(QStringLiteral("|title\u00bb"), QStringLiteral("\u00bb"));
  return t;
}

// With the value "taller" in column CURSO, «CURSO» gives "taller" and «CURSO|upper» gives
// "TALLER". Names must match exactly, case included. A field with no such column stays in the
// text, and if two columns share a name the first one fills it.
QString combinar_fila_texto(const QString& plantilla, const FilaDatos& fila, const QString& id_certificado) {
  QString t = plantilla;
  for (const Celda& c : fila.celdas) {
    const QString col = texto_celda(c.columna);
    const QString valor = texto_celda(c.valor);
    const QString abre = QStringLiteral("\u00ab") + col;
    // Case forms are only worked out when their marker is there.
    if (const QString m = abre + QStringLiteral("|upper\u00bb"); t.contains(m)) t.replace(m, texto_mayusculas(valor));
    if (const QString m = abre + QStringLiteral("|lower\u00bb"); t.contains(m)) t.replace(m, texto_minusculas(valor));
    if (const QString m = abre + QStringLiteral("|title\u00bb"); t.contains(m)) t.replace(m, texto_titulo(valor));
    t.replace(abre + QStringLiteral("\u00bb"), valor);
  }
  t.replace(QStringLiteral("{id_certificado}"), id_certificado);
  return t;
}

// Markers are not read here: «CURSO|upper» does not match the plain field and stays in the code's
// text.
QString combinar_fila_qr(const QString& plantilla, const FilaDatos& fila, const QString& id_certificado) {
  QString t = plantilla;
  for (const Celda& c : fila.celdas)
    t.replace(QStringLiteral("\u00ab") + texto_celda(c.columna) + QStringLiteral("\u00bb"), texto_celda(c.valor));
  t.replace(QStringLiteral("{id_certificado}"), id_certificado);
  return t;
}

}  // namespace designer
