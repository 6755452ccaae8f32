#pragma once
// A rich-text box: border and fill with four box styles, its height fitted
// to its text, and the merge template kept after every content change.
#include <QBrush>
#include <QColor>
#include <QPen>
#include <QString>

#include "designer/canvas/editable_text_item.h"
#include "designer/canvas/resizable_item.h"
#include "designer/document/merge_types.h"

class QTextDocument;

namespace designer {

class TextBoxItem : public ResizableGraphicsItem {
  Q_OBJECT

 public:
  TextBoxItem();

  void aplicar_estilo_cuadro(const QString& estilo);
  QRectF boundingRect() const override;
  QPainterPath shape() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
  void resize_extra() override;
  void actualizar_altura();
  void guardar_template();

  QPen pen{QColor("#444444"), 2};
  QBrush brush{QColor(255, 255, 255, 0)};
  // The style a new box shows (border, no fill): a project reopened applies
  // the saved style, which must not change what the user saw.
  QString textbox_style = "border";
  QColor textbox_original_border{"#444444"};
  QColor textbox_original_fill{"#FFFFFF"};
  EditableTextItem* text_item = nullptr;  // child of the box
  bool bloquear_guardado_template = false;
  QString template_html;
};

// The HTML of doc with the values of fila turned back into their markers
// (upper, lower, title, then plain form) and shown certificate identifiers
// into "{id_certificado}"; only the text changes, never the markup. Without
// a row, only the identifiers.
QString restaurar_marcadores(const QTextDocument& doc, const FilaDatos* fila);

}  // namespace designer
