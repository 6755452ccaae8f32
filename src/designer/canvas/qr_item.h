#pragma once
// A QR code on the page. It keeps a template with merge markers and shows
// the last text a caller rendered into it; it never fills the template.
#include <QImage>
#include <QString>
#include <memory>
#include <vector>

#include "designer/canvas/resizable_item.h"

namespace designer {

// The modules of one code, dark or light, row by row; shared between an item
// and its copies and never changed once made. A code takes a few KB this way
// (a picture of it took some 340 KB), and it is drawn at any size when painted.
struct QrModulos {
  int lado = 0;                       // modules per side, without the border
  std::vector<unsigned char> oscuro;  // lado x lado: 1 for a dark module
  bool en(int x, int y) const { return oscuro[static_cast<size_t>(y) * lado + x] != 0; }
};

class QRItem : public ResizableGraphicsItem {
  Q_OBJECT

 public:
  QRItem();

  // Encodes texto into qr_modulos and repaints. False (with a console line)
  // when it could not: the previous code stays.
  bool actualizar_qr(const QString& texto);

  // The code as imagen_qr draws it (null before the first text).
  QImage imagen() const;

  QRectF boundingRect() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
  void resize_extra() override { update(); }

  QString qr_template = QStringLiteral("ID: {id_certificado}\nParticipante: «NOMBRE»\nCurso: «CURSO»");
  std::shared_ptr<const QrModulos> qr_modulos;
};

// The modules of texto (UTF-8 bytes, level M, smallest version); null and
// the reason on failure.
std::shared_ptr<const QrModulos> modulos_qr(const QString& texto, QString* error = nullptr);

// The picture of those modules: 10 px per module, a border of 2 modules,
// black on white.
QImage imagen_qr(const QrModulos& modulos);
// The code image of texto; empty image and the reason on failure.
QImage imagen_qr(const QString& texto, QString* error = nullptr);

}  // namespace designer
