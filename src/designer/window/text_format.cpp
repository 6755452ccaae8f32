/*
 * Changes text through QTextCursor edits on a document: letter case character by character,
 * bullets and numbering paragraph by paragraph, and pasted content as a whole. The case change
 * reads its decisions from an untouched plain-text copy and writes to the live document, so the
 * two must match when it starts. Both list commands first dissolve the list at the cursor and then
 * share one list builder. Bullets also retype the selected lines without their typed marks, while
 * numbering leaves the text alone.
 */
#include "designer/window/text_format.h"

#include <QList>
#include <QMimeData>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextList>
#include <QTextListFormat>
#include <vector>

#include "designer/document/merge_text.h"

namespace designer {

namespace {

const QChar kAbre(0x00AB), kCierra(0x00BB);

// Tests the character before a letter. Only these characters open a word, so capitalizing
// "ana-maría luz" gives "Ana-maría Luz".
bool inicio_de_palabra(QChar c) {
  return c == u' ' || c == u'\n' || c == u'.' || c == u'!' || c == u'?' || c == u':' || c == u';';
}

// Code units of the character starting at p (2 for a surrogate pair).
int largo_en(const QString& s, int p) {
  return (s[p].isHighSurrogate() && p + 1 < s.size() && s[p + 1].isLowSurrogate()) ? 2 : 1;
}

}  // namespace

void transformar_caso(QTextCursor& cursor, const QString& completo, const QString& modo) {
  if (!cursor.hasSelection()) cursor.select(QTextCursor::Document);
  const int n = completo.size();
  int inicio = cursor.selectionStart();
  int fin = std::min<int>(cursor.selectionEnd(), n);
  // A range edge inside a surrogate pair takes the whole character.
  auto partido = [&](int i) { return i > 0 && i < n && completo[i].isLowSurrogate() && completo[i - 1].isHighSurrogate(); };
  if (partido(inicio)) --inicio;
  if (partido(fin)) ++fin;
  // Marker state for every position, from both ends, instead of a search per character.
  std::vector<int> ultimo_abre(n), ultimo_cierra(n);
  // The extra last element stays false, so the backward pass can read i + 1 at the final
  // character.
  std::vector<bool> cierra_despues(n + 1, false);
  for (int i = 0, a = -1, c = -1; i < n; ++i) {
    if (completo[i] == kAbre) a = i;
    if (completo[i] == kCierra) c = i;
    ultimo_abre[i] = a;
    ultimo_cierra[i] = c;
  }
  for (int i = n - 1; i >= 0; --i) cierra_despues[i] = cierra_despues[i + 1] || completo[i] == kCierra;

  cursor.beginEditBlock();
  // p counts in the original text and p + desplazamiento in the document: in "ßa", after "SS" the
  // "a" is still p = 1 but sits at document position 2.
  int desplazamiento = 0;  // growth of the text so far: "ß" -> "SS" adds one
  for (int p = inicio; p < fin;) {
    const int largo = largo_en(completo, p);
    if (completo[p] == u'\n') {  // a paragraph or line boundary keeps its own format
      p += largo;
      continue;
    }
    cursor.setPosition(p + desplazamiento);
    // The anchor goes before the character and the position after it, because charFormat() reports
    // the format of the character before the position.
    cursor.setPosition(p + desplazamiento + largo, QTextCursor::KeepAnchor);
    const QString c = cursor.selectedText();
    const QTextCharFormat f = cursor.charFormat();
    // Inside a marker, the last « comes after the last » and some » still follows. In "a«b»c", b
    // at 2 has « at 1, no » yet and one ahead, so it is kept; c at 4 has » at 3 after «, so it
    // changes. An unclosed « protects nothing.
    const bool marcador = ultimo_abre[p] >= 0 && ultimo_cierra[p] < ultimo_abre[p] && cierra_despues[p];
    // Marker characters and an unknown mode put the same text back. Capitalizing also raises the
    // first character of the range, even in mid-word, which keeps p - 1 from being read at 0.
    QString nuevo = c;
    if (!marcador) {
      if (modo == "upper") nuevo = texto_mayusculas(c);
      else if (modo == "lower") nuevo = texto_minusculas(c);
      else if (modo == "capitalize")
        nuevo = (p == inicio || inicio_de_palabra(completo[p - 1])) ? texto_mayusculas(c) : texto_minusculas(c);
    }
    cursor.insertText(nuevo, f);
    desplazamiento += nuevo.size() - c.size();
    p += largo;
  }
  cursor.setPosition(fin + desplazamiento);
  cursor.endEditBlock();
}

QString limpiar_marcas(const QString& linea) {
  static const QString marcas = QStringLiteral("\u2022\u25E6\u25AA\u2714 ");
  int i = 0;
  while (i < linea.size() && marcas.contains(linea[i])) ++i;
  return linea.mid(i);
}

void quitar_lista_actual(const QTextCursor& cursor) {
  QTextList* lista = cursor.currentList();
  if (!lista) return;
  QList<QTextBlock> bloques;
  // The blocks are collected first because each removal shrinks the list and renumbers its items.
  for (int i = 0; i < lista->count(); ++i) bloques << lista->item(i);
  for (const QTextBlock& b : bloques) lista->remove(b);
}

namespace {

void crear_lista(QTextCursor& cursor, const QVariant& estilo) {
  QTextBlockFormat sin_sangria;
  sin_sangria.setIndent(0);
  cursor.mergeBlockFormat(sin_sangria);
  QTextListFormat formato;
  formato.setStyle(static_cast<QTextListFormat::Style>(estilo.toInt()));
  formato.setIndent(1);
  cursor.createList(formato);
}

bool es_texto(const QVariant& v, const char* t) {
  return v.typeId() == QMetaType::QString && v.toString() == QLatin1String(t);
}

}  // namespace

void escribir_vinetas(QTextCursor cursor, const QVariant& estilo) {
  quitar_lista_actual(cursor);
  if (!cursor.hasSelection()) {
    cursor.movePosition(QTextCursor::StartOfBlock);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  }
  // selectedText() separates paragraphs with U+2029, not a newline; joining with a newline below
  // makes insertText() create the paragraphs again.
  QStringList lineas = cursor.selectedText().split(QChar(QChar::ParagraphSeparator));
  for (QString& l : lineas) l = limpiar_marcas(l);
  if (es_texto(estilo, "none")) {
    cursor.insertText(lineas.join(u'\n'));
    return;
  }
  if (es_texto(estilo, "check")) {
    // The old marks are already gone, so repeating the command on "✔ uno" gives one mark, not two.
    for (QString& l : lineas) l.prepend(QStringLiteral("\u2714 "));
    cursor.insertText(lineas.join(u'\n'));
    return;
  }
  // Read before inserting, since insertText() drops the selection; both ends are then selected
  // again so that the list covers every inserted line.
  const int inicio = cursor.selectionStart();
  cursor.insertText(lineas.join(u'\n'));
  const int fin = cursor.position();
  cursor.setPosition(inicio);
  cursor.setPosition(fin, QTextCursor::KeepAnchor);
  crear_lista(cursor, estilo);
}

void escribir_numeracion(QTextCursor cursor, const QVariant& estilo) {
  quitar_lista_actual(cursor);
  if (es_texto(estilo, "none")) return;
  crear_lista(cursor, estilo);
}

void pegar(QTextCursor cursor, const QMimeData* datos, Pegado modo) {
  const QString texto = datos && datos->hasText() ? datos->text() : QString();
  // HTML stays empty in text-only mode, which sends the paste to the plain-text branch; otherwise
  // HTML wins over text when both are present.
  QString html = datos && datos->hasHtml() && modo != Pegado::SoloTexto ? datos->html() : QString();
  if (!html.isEmpty()) {
    if (modo == Pegado::CombinarFormato) html.replace(QLatin1String("font-family"), QLatin1String("data-font"));
    cursor.insertHtml(html);
  } else if (!texto.isEmpty()) {
    cursor.insertText(texto);
  }
}

}  // namespace designer
