#pragma once
// A picture on the page: the source kept unchanged, optionally without its
// outer background, adjusted in brightness, saturation and tint, and drawn
// stretched over its rectangle.
#include <QColor>
#include <QPixmap>
#include <QString>
#include <optional>

#include "designer/canvas/resizable_item.h"

namespace designer {

class ImageItem : public ResizableGraphicsItem {
  Q_OBJECT

 public:
  explicit ImageItem(const QPixmap& pixmap, std::optional<QString> path = std::nullopt);

  void set_base_pixmap(const QPixmap& pixmap);
  // The picture the adjustments start from; null without a source.
  QPixmap _obtener_pixmap_fuente();
  void aplicar_ajustes();
  void aplicar_ajustes_preview();

  QRectF boundingRect() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

  QPixmap pixmap;
  QPixmap image_base_pixmap;
  std::optional<QPixmap> image_transparent_pixmap;
  QString image_background_style = "original";
  std::optional<QString> path;
  QString image_data;
  QString image_base_data;
  std::optional<QColor> image_tint;
  double image_intensity = 100;
  double image_saturation = 100;

 protected:
  void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
};

// Size of the live preview of a w x h picture: its longer side at most 700.
QSize tamano_preview(int w, int h);

}  // namespace designer
