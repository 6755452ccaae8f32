#pragma once
// Pixel work on the designer's pictures: embedding as Base64 PNG, removal of
// the outer background and the image panel's adjustments. None of them
// fails towards its caller or modifies its input.
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <optional>

namespace designer {

// Base64 of the PNG bytes; "" for a null pixmap or a failed encoding.
QString _pixmap_to_base64(const QPixmap& pixmap);
// A null pixmap for "", bad Base64 or bytes no image reader accepts.
QPixmap _base64_to_pixmap(const QString& data);

// Makes transparent the background-coloured area connected to the border
// (4-connected), the background being the colours of the four corners.
QPixmap _hacer_fondo_imagen_transparente(const QPixmap& pixmap, double tolerancia = 55);
// Brightness and saturation in percent (100 leaves them), then a 35 % tint;
// alpha is kept.
QPixmap _aplicar_ajustes_imagen(const QPixmap& pixmap, const std::optional<QColor>& color_tinte = std::nullopt,
                                double intensidad = 100, double saturacion = 100);

// The same on images; the pixmap forms convert and call these. The result is
// Format_RGBA8888, or the input itself when there is nothing to do.
QImage fondo_transparente(const QImage& image, double tolerancia = 55);
QImage ajustar_imagen(const QImage& image, const std::optional<QColor>& color_tinte, double intensidad,
                      double saturacion);
// Side of the corner squares sampled for the background colour.
int radio_muestra(int w, int h);

}  // namespace designer
