#pragma once
// A QR code on the page. It keeps a template with merge markers and shows
// the last text a caller rendered into it; it never fills the template.
#include <QPixmap>
#include <QString>

#include "designer/canvas/resizable_item.h"

namespace designer {

class QRItem : public ResizableGraphicsItem {
  Q_OBJECT

 public:
  QRItem();

  // Encodes texto into qr_pixmap and repaints. False (with a console line)
  // when it could not: the previous picture stays.
  bool actualizar_qr(const QString& texto);

  QRectF boundingRect() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
  void resize_extra() override { update(); }

  QString qr_template = QStringLiteral("ID: {id_certificado}\nParticipante: «NOMBRE»\nCurso: «CURSO»");
  QPixmap qr_pixmap;
};

// The code image of texto (UTF-8 bytes, level M, smallest version, 10 px per
// module, border of 2 modules, black on white); empty image and the reason on failure.
QImage imagen_qr(const QString& texto, QString* error = nullptr);

}  // namespace designer
