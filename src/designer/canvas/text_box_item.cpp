/*
 * Keeps a rich-text box in step with its editable text and derives a merge template from what is
 * shown. Each content change runs actualizar_altura, which fits the height, and then
 * guardar_template, which stores HTML with markers in template_html. While a data row is
 * previewed, restaurar_marcadores searches a copy of the document for that row's values and puts
 * the column markers back. The search yields positions with their character formats, and the
 * replacement uses both to leave the styling alone.
 */
#include "designer/canvas/text_box_item.h"

#include <QAbstractTextDocumentLayout>
#include <QGraphicsScene>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <memory>
#include <vector>

#include "designer/canvas/canvas_host.h"
#include "designer/document/merge_text.h"
#include "shell/text.h"

namespace designer {

namespace {

// One hit in document positions, with the format of the fragment it came from so that the
// replacement text can take it over.
struct Hallazgo {
  int pos;
  int len;
  QTextCharFormat formato;
};

// Spans of the markers («...» and the identifier's) in a block's text, as
// document positions.
std::vector<std::pair<int, int>> marcadores(const QTextBlock& b) {
  std::vector<std::pair<int, int>> out;
  static const QRegularExpression marcador(QStringLiteral("\u00ab[^\u00ab\u00bb]*\u00bb|\\{id_certificado\\}"));
  for (auto m = marcador.globalMatch(b.text()); m.hasNext();) {
    const auto hit = m.next();
    out.emplace_back(b.position() + static_cast<int>(hit.capturedStart()),
                     b.position() + static_cast<int>(hit.capturedEnd()));
  }
  return out;
}

// Occurrences of `buscado` (or of the pattern) inside the document's text
// fragments, left to right and not overlapping. A value is never looked for
// inside a marker, so a later column cannot break an earlier one's marker.
std::vector<Hallazgo> buscar_en_texto(const QTextDocument& doc, const QString& buscado,
                                      const QRegularExpression* patron = nullptr) {
  std::vector<Hallazgo> out;
  // An empty search text matches everywhere and would advance by zero, so the loop below would
  // never end.
  if (!patron && buscado.isEmpty()) return out;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    // Ranges are half-open: with a marker at 5 to 13, a hit starting at 12 is rejected and one
    // starting at 13 is accepted.
    const auto protegidos = patron ? std::vector<std::pair<int, int>>{} : marcadores(b);
    auto libre = [&](int pos, int len) {
      for (auto [ini, fin] : protegidos)
        if (pos < fin && pos + len > ini) return false;
      return true;
    };
    // Searching fragment by fragment gives each hit a single character format, the one its
    // replacement will carry.
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (!f.isValid()) continue;
      const QString t = f.text();
      if (patron) {
        for (auto m = patron->globalMatch(t); m.hasNext();) {
          const auto hit = m.next();
          out.push_back({f.position() + static_cast<int>(hit.capturedStart()), static_cast<int>(hit.capturedLength()),
                         f.charFormat()});
        }
      } else {
        for (qsizetype i = t.indexOf(buscado); i >= 0; i = t.indexOf(buscado, i + buscado.size())) {
          const int pos = f.position() + static_cast<int>(i);
          if (libre(pos, static_cast<int>(buscado.size())))
            out.push_back({pos, static_cast<int>(buscado.size()), f.charFormat()});
        }
      }
    }
  }
  return out;
}

// The hits must be in ascending order and must not overlap. With hits at 4 and 20, replacing 3
// characters by 8 at position 4 first would shift the second hit to 25.
void reemplazar(QTextDocument& doc, const std::vector<Hallazgo>& hallazgos, const QString& nuevo) {
  QTextCursor c(&doc);
  // From the end, so earlier positions stay valid.
  for (auto it = hallazgos.rbegin(); it != hallazgos.rend(); ++it) {
    c.setPosition(it->pos);
    c.setPosition(it->pos + it->len, QTextCursor::KeepAnchor);
    c.insertText(nuevo, it->formato);
  }
}

QString quitar_espacios(const QString& s) { return QString::fromStdString(shell::trim(s.toStdString())); }

}  // namespace

QString restaurar_marcadores(const QTextDocument& original, const FilaDatos* fila) {
  // Nothing to find in an empty text; and Qt's copy of an empty document
  // whose block is a list item never returns.
  if (original.isEmpty()) return original.toHtml();
  // The edits go to a copy because the original is the document on screen: changing it would
  // replace the visible text and fire contentsChanged again.
  std::unique_ptr<QTextDocument> doc(original.clone());
  // The copy must write the same markup: its margin decides whether the
  // HTML gets a root table.
  doc->setDocumentMargin(original.documentMargin());
  // Identifiers first, so that a value such as "40" cannot break the date
  // inside one; all the row digits: rows from 10000 on have more than four.
  static const QRegularExpression id(QStringLiteral("XVKT-[A-Z0-9]+-[0-9]{8}-[0-9]{4,}"));
  reemplazar(*doc, buscar_en_texto(*doc, {}, &id), QStringLiteral("{id_certificado}"));
  if (fila) {
    for (const Celda& celda : fila->celdas) {
      // The cell is trimmed before the search, and a cell of spaces alone counts as empty and is
      // skipped.
      const QString valor = quitar_espacios(texto_celda(celda.valor));
      if (valor.isEmpty()) continue;
      const QString col = texto_celda(celda.columna);
      const std::pair<QString, QString> formas[] = {
          {texto_mayusculas(valor), "|upper"},
          {texto_minusculas(valor), "|lower"},
          {texto_titulo(valor), "|title"},
          {valor, ""},
      };
      // The search is case-sensitive and the first form with a hit wins, replacing all its hits.
      // For the value "Ana" in column NOMBRE and the text "Hola Ana", the upper and lower forms
      // miss, and a title form of "Ana" gives «NOMBRE|title». A value equal to its own upper form
      // therefore takes the |upper marker.
      for (const auto& [forma, sufijo] : formas) {
        const auto hallazgos = buscar_en_texto(*doc, forma);
        if (hallazgos.empty()) continue;
        reemplazar(*doc, hallazgos, QStringLiteral("\u00ab") + col + sufijo + QStringLiteral("\u00bb"));
        break;
      }
    }
  }
  return doc->toHtml();
}

TextBoxItem::TextBoxItem() {
  rect = QRectF(0, 0, 220, 100);
  setFlag(ItemClipsChildrenToShape);
  text_item = new EditableTextItem(QStringLiteral("Texto"), this);
  text_item->setTextInteractionFlags(Qt::TextEditorInteraction);
  text_item->setDefaultTextColor(Qt::black);
  text_item->setPos(8, 8);
  text_item->setTextWidth(rect.width() - 16);
  text_item->document()->setDocumentMargin(2);
  QTextDocument* doc = text_item->document();
  // Connected after the setup above, so those steps trigger neither slot; this is why
  // template_html gets its first value by hand below. Qt calls the slots in connection order:
  // height first, then template.
  connect(doc, &QTextDocument::contentsChanged, this, &TextBoxItem::actualizar_altura);
  connect(doc, &QTextDocument::contentsChanged, this, &TextBoxItem::guardar_template);
  bloquear_guardado_template = false;
  template_html = text_item->toHtml();
}

// Styles change only the alpha of the pen and brush, to 0 or 255, so a hidden colour survives and
// returns with a later style. An unknown name becomes "transparent", and the textbox_original
// colours step in only for an invalid one.
void TextBoxItem::aplicar_estilo_cuadro(const QString& nombre) {
  static const QStringList estilos{"original", "transparent", "border", "fill"};
  const QString estilo = estilos.contains(nombre) ? nombre : QStringLiteral("transparent");
  QColor borde = pen.color();
  if (!borde.isValid()) borde = textbox_original_border;
  QColor relleno = brush.color();
  if (!relleno.isValid()) relleno = textbox_original_fill;
  const bool con_borde = estilo == "original" || estilo == "border";
  const bool con_relleno = estilo == "original" || estilo == "fill";
  borde.setAlpha(con_borde ? 255 : 0);
  relleno.setAlpha(con_relleno ? 255 : 0);
  pen.setColor(borde);
  brush.setColor(relleno);
  textbox_style = estilo;
  update();
}

// The margin of 40 takes in the knob, whose circle ends 30 above the rectangle.
QRectF TextBoxItem::boundingRect() const { return rect.adjusted(-40, -40, 40, 40); }

QPainterPath TextBoxItem::shape() const {
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);  // a union: where parts overlap is inside too
  path.addRect(rect);
  for (const auto& [key, p] : get_handles()) path.addRect(p.x() - HANDLE, p.y() - HANDLE, 2 * HANDLE, 2 * HANDLE);
  path.addEllipse(rotation_knob(), 10, 10);
  return path;
}

void TextBoxItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(pen);
  painter->setBrush(brush);
  painter->drawRect(rect);
  if (isSelected()) {
    draw_handles(painter);
    draw_rotator(painter);
  }
}

void TextBoxItem::resize_extra() {
  text_item->setPos(rect.topLeft() + QPointF(8, 8));
  // Keeps 8 units free on each side. The floor of 10 matters for narrow boxes: a width of 15 would
  // give -1, which Qt takes as no wrapping at all.
  text_item->setTextWidth(std::max(10.0, rect.width() - 16));
}

void TextBoxItem::actualizar_altura() {
  // The 16 is the inset of 8 above and below the text: a document 60 high gives a box of 76, and
  // one 20 high gives 36, raised to 40.
  const double alto = std::max(40.0, text_item->document()->documentLayout()->documentSize().height() + 16);
  prepareGeometryChange();
  rect.setHeight(alto);
  update();
}

void TextBoxItem::guardar_template() {
  // Text inserted while this flag is set leaves template_html as it was.
  if (bloquear_guardado_template) return;
  const FilaDatos* fila = nullptr;
  if (QGraphicsScene* s = scene(); s && !s->views().isEmpty()) {
    const CanvasHost& host = host_of_scene(s);
    const auto* filas = host.preview_rows();
    const int i = host.preview_row();
    // The sign test comes before the cast because a negative index would turn into a huge size_t.
    // If a condition fails, fila stays null and only identifiers are turned back.
    if (host.preview_on() && host.preview_columns() && filas && i >= 0 && static_cast<size_t>(i) < filas->size())
      fila = &(*filas)[static_cast<size_t>(i)];
  }
  template_html = restaurar_marcadores(*text_item->document(), fila);
}

}  // namespace designer
