/*
 * Draws a picture on the canvas and recomputes it when its adjustments change.
 * _obtener_pixmap_fuente picks image_base_pixmap or its cached background-free form, and both
 * adjustment methods turn that source into pixmap, which paint stretches over rect. They start
 * from the source each time, so repeated changes do not add up.
 */
#include "designer/canvas/image_item.h"

#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <algorithm>

#include "designer/canvas/image_routines.h"

namespace designer {

ImageItem::ImageItem(const QPixmap& pm, std::optional<QString> p)
    : pixmap(pm), image_base_pixmap(pm), path(std::move(p)) {
  rect = QRectF(0, 0, 220, 150);
}

void ImageItem::set_base_pixmap(const QPixmap& pm) {
  if (pm.isNull()) return;
  image_base_pixmap = pm;
  // The cached cut-out was made from the old source; kept, it would show the former picture once
  // the style is "transparent".
  image_transparent_pixmap.reset();
  image_base_data = _pixmap_to_base64(pm);
  image_background_style = "original";
  pixmap = pm;
  aplicar_ajustes();
}

QPixmap ImageItem::_obtener_pixmap_fuente() {
  if (image_base_pixmap.isNull()) return QPixmap();
  if (image_background_style != "transparent") return image_base_pixmap;
  // Computed once per source; a removal that found nothing to do caches the source.
  if (!image_transparent_pixmap || image_transparent_pixmap->isNull())
    image_transparent_pixmap = _hacer_fondo_imagen_transparente(image_base_pixmap);
  return *image_transparent_pixmap;
}

void ImageItem::aplicar_ajustes() {
  const QPixmap fuente = _obtener_pixmap_fuente();
  if (fuente.isNull()) return;
  pixmap = _aplicar_ajustes_imagen(fuente, image_tint, image_intensity, image_saturation);
  if (image_base_data.isEmpty()) image_base_data = _pixmap_to_base64(image_base_pixmap);
  image_data = "";
  update();
}

QSize tamano_preview(int w, int h) {
  constexpr int limite = 700;
  if (std::max(w, h) <= limite) return {w, h};
  // For 1400 x 1000 the height becomes 1000 * 700 / 1400 = 500. A 5000 x 3 strip would give 0 and
  // is raised to 1; the 64-bit product cannot overflow.
  if (w >= h) return {limite, std::max(1, static_cast<int>(static_cast<long long>(h) * limite / w))};
  return {std::max(1, static_cast<int>(static_cast<long long>(w) * limite / h)), limite};
}

// Adjusts a reduced copy and leaves image_data and image_base_data as they are; the full-size
// result comes from aplicar_ajustes.
void ImageItem::aplicar_ajustes_preview() {
  const QPixmap fuente = _obtener_pixmap_fuente();
  if (fuente.isNull()) return;
  const QSize size = tamano_preview(fuente.width(), fuente.height());
  const QPixmap preview = size == fuente.size()
                              ? fuente
                              : fuente.scaled(size, Qt::KeepAspectRatio, Qt::FastTransformation);
  if (preview.isNull()) return;
  pixmap = _aplicar_ajustes_imagen(preview, image_tint, image_intensity, image_saturation);
  update();
}

// Leaves room for what is drawn around rect. Qt requires all painting to stay inside this
// rectangle, so handles reaching further out would leave traces.
QRectF ImageItem::boundingRect() const { return rect.adjusted(-60, -60, 60, 60); }

void ImageItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  painter->setRenderHint(QPainter::Antialiasing);
  painter->drawPixmap(rect, pixmap, QRectF(pixmap.rect()));
  if (isSelected()) {
    painter->setPen(QPen(Qt::blue, 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(rect);
    draw_handles(painter);
    draw_rotator(painter);
  }
}

void ImageItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
  // While turning or resizing, the cursor keeps the shape it had at the press.
  if (rotating) {
    rotation_step(event);
    return;
  }
  if (resizing) {
    resize_step(event->pos());
    return;
  }
  ResizableGraphicsItem::mouseMoveEvent(event);
}

}  // namespace designer
