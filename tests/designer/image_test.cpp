// Image routines (against Pillow) and the image object.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPixmap>
#include <string>
#include <vector>

#include "designer/canvas/image_item.h"
#include "designer/canvas/image_routines.h"
#include "designer/canvas/qr_item.h"
#include "qt_env.h"
#include "support/support.h"

using namespace designer;

namespace {

// RGBA8888 keeps straight alpha with the bytes in R, G, B, A order. A pixel set to alpha 0
// therefore keeps its colour, and scan lines can be compared byte by byte with another image of
// the same format.
QImage solid(int w, int h, QColor c) {
  QImage img(w, h, QImage::Format_RGBA8888);
  img.fill(c);
  return img;
}

int alpha_at(const QImage& img, int x, int y) { return img.pixelColor(x, y).alpha(); }

}  // namespace

// Python writes one random picture and one expected result per case. The routine then gets the
// same picture, and its bytes may differ from the expected ones by one level at most, which leaves
// room for different rounding.
TEST(ImageRoutines, AdjustmentsMatchPillowWithinOneLevel) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  struct Case {
    int intensidad, saturacion;
    int r, g, b;  // tint; r < 0: none
  };
  // 100 leaves brightness or saturation alone, so most rows test one step by itself and the later
  // ones combine steps. The -20 row must give the same as 0, because the script clamps negative
  // factors: max(0.0, -0.2) is 0.
  const std::vector<Case> cases = {
      {100, 100, -1, 0, 0}, {150, 100, -1, 0, 0}, {50, 100, -1, 0, 0},   {0, 100, -1, 0, 0},
      {-20, 100, -1, 0, 0}, {100, 0, -1, 0, 0},   {100, 200, -1, 0, 0},  {100, 37, -1, 0, 0},
      {130, 60, 200, 30, 90}, {100, 100, 10, 200, 250}, {75, 175, 255, 255, 0},
  };
  // The first argument is the output folder and each later one is a case as "i,s,r,g,b". The
  // script numbers its files by argument position, so out3.png belongs to cases[3] and the order
  // must not change in between.
  std::vector<std::string> args{dir.path().string()};
  for (const Case& c : cases)
    args.push_back(std::to_string(c.intensidad) + "," + std::to_string(c.saturacion) + "," + std::to_string(c.r) +
                   "," + std::to_string(c.g) + "," + std::to_string(c.b));
  // The order is part of what is checked: brightness, then saturation, then tint, with the
  // untouched alpha put back last. The tint weighs 0.35, so a channel of 100 tinted with 200
  // becomes 65 + 70 = 135. The fixed seed gives the same picture on each run.
  const auto res = testsupport::python(R"PY(
import random, sys
from PIL import Image, ImageEnhance
out = sys.argv[1]
random.seed(7)
w, h = 23, 17
im = Image.new("RGBA", (w, h))
im.putdata([tuple(random.randrange(256) for _ in range(4)) for _ in range(w * h)])
im.save(out + "/in.png")
for k, args in enumerate(sys.argv[2:]):
    i, s, r, g, b = (int(v) for v in args.split(","))
    alpha = im.getchannel("A")
    rgb = im.convert("RGB")
    fb, fs = max(0.0, i / 100.0), max(0.0, s / 100.0)
    if abs(fb - 1.0) > 0.001:
        rgb = ImageEnhance.Brightness(rgb).enhance(fb)
    if abs(fs - 1.0) > 0.001:
        rgb = ImageEnhance.Color(rgb).enhance(fs)
    if r >= 0:
        rgb = Image.blend(rgb, Image.new("RGB", rgb.size, (r, g, b)), 0.35)
    o = rgb.convert("RGBA")
    o.putalpha(alpha)
    o.save(out + "/out%d.png" % k)
)PY",
                                       args);
  ASSERT_EQ(res.status, 0) << res.err;
  QImage in(QString::fromStdString((dir / "in.png").string()));
  in = in.convertToFormat(QImage::Format_RGBA8888);
  // Converting a null image gives a null image, so this still catches a PNG that failed to load.
  ASSERT_FALSE(in.isNull());
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    std::optional<QColor> tinte;
    // A negative r leaves the optional empty, which is how the routine is told to skip the tint.
    if (c.r >= 0) tinte = QColor(c.r, c.g, c.b);
    const QImage got = ajustar_imagen(in, tinte, c.intensidad, c.saturacion);
    QImage want(QString::fromStdString((dir / ("out" + std::to_string(k) + ".png")).string()));
    want = want.convertToFormat(QImage::Format_RGBA8888);
    // Both images are read below with the width and height of got, so the sizes must agree first.
    // An expected file that failed to load has size 0x0 and stops the test here.
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    for (int y = 0; y < got.height(); ++y) {
      const uchar* a = got.constScanLine(y);
      const uchar* b = want.constScanLine(y);
      // Four bytes per pixel, so alpha is held to the same limit as the colours.
      for (int i = 0; i < 4 * got.width(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    }
    EXPECT_LE(worst, 1) << "case " << k;
  }
  // The input is never written to.
  const QImage copia = in.copy();
  // The result is dropped on purpose; what counts is in. copia was made with copy(), which
  // duplicates the pixels, so a write into the buffer of in could not change both and go
  // unnoticed.
  ajustar_imagen(in, QColor(1, 2, 3), 150, 150);
  EXPECT_EQ(in, copia);
}

TEST(ImageRoutines, AdjustmentPixmapFormKeepsPixelsAndAlpha) {
  // A QPixmap needs a living GUI application. Declared first, app is also destroyed last, after
  // the pixmaps below.
  designertest::QtApp app;
  QImage img = solid(5, 4, QColor(10, 120, 240, 255));
  img.setPixelColor(1, 1, QColor(200, 100, 50, 0));
  const QPixmap pm = QPixmap::fromImage(img);
  const QPixmap same = _aplicar_ajustes_imagen(pm, std::nullopt, 100, 100);
  // The two pixmaps may store their pixels in different formats, so both are brought to RGBA8888
  // before they are compared.
  EXPECT_EQ(same.toImage().convertToFormat(QImage::Format_RGBA8888), pm.toImage().convertToFormat(QImage::Format_RGBA8888));
  // 100.05 % is within the 0.001 skip; 0 % is black with alpha kept.
  EXPECT_EQ(_aplicar_ajustes_imagen(pm, std::nullopt, 100.05, 100).toImage(), pm.toImage());
  const QImage black = _aplicar_ajustes_imagen(pm, std::nullopt, 0, 100).toImage().convertToFormat(QImage::Format_RGBA8888);
  EXPECT_EQ(black.pixelColor(0, 0), QColor(0, 0, 0, 255));
  // Just the alpha is checked here: a pixmap may hold premultiplied colours, and then a fully
  // transparent pixel has no colour left to compare.
  EXPECT_EQ(black.pixelColor(1, 1).alpha(), 0);
  // An invalid colour is no tint; a null pixmap comes back as it is.
  EXPECT_EQ(_aplicar_ajustes_imagen(pm, QColor(), 100, 100).toImage(), pm.toImage());
  EXPECT_TRUE(_aplicar_ajustes_imagen(QPixmap(), QColor(1, 2, 3), 50, 50).isNull());
}

TEST(ImageRoutines, Base64RoundTripAndRefusals) {
  designertest::QtApp app;
  QImage img(6, 3, QImage::Format_ARGB32);
  // Alpha runs from 255 at x = 0 down to 55 at x = 5, so the round trip covers opaque and
  // half-transparent pixels but none that would lose its colour altogether.
  for (int x = 0; x < 6; ++x)
    for (int y = 0; y < 3; ++y) img.setPixelColor(x, y, QColor(40 * x, 80 * y, 200, 255 - 40 * x));
  const QPixmap pm = QPixmap::fromImage(img);
  const QString b64 = _pixmap_to_base64(pm);
  ASSERT_FALSE(b64.isEmpty());
  // The hex escape ends at P, which is not a hex digit, so the literal is the byte 0x89 followed
  // by PNG, the start of the PNG signature.
  EXPECT_TRUE(QByteArray::fromBase64(b64.toLatin1()).startsWith("\x89PNG"));
  // PNG stores straight alpha while a pixmap may hold premultiplied colours. Comparing
  // premultiplied values keeps rounding at low alpha from counting as a difference.
  EXPECT_EQ(_base64_to_pixmap(b64).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
            pm.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied));
  // Line breaks inside the text are skipped; a JPEG loads too.
  QString wrapped = b64;
  // The second position counts the line break already inserted at 10. The text is longer than
  // that, since the PNG signature and header alone take 44 base64 characters.
  wrapped.insert(10, "\n").insert(30, "\r\n");
  EXPECT_FALSE(_base64_to_pixmap(wrapped).isNull());
  QByteArray jpeg;
  QBuffer buf(&jpeg);
  buf.open(QIODevice::WriteOnly);
  ASSERT_TRUE(img.save(&buf, "JPG"));
  // JPEG is lossy and has no alpha, so the size is all that can be compared exactly.
  EXPECT_EQ(_base64_to_pixmap(QString::fromLatin1(jpeg.toBase64())).size(), QSize(6, 3));

  EXPECT_EQ(_pixmap_to_base64(QPixmap()), "");
  // Null, empty, malformed and non-image input all end the same way, in a null pixmap, so callers
  // have one failure to test for.
  for (const QString& bad : {QString(), QString(""), QString("no es base64!"), QString("aGVsbG8gd29ybGQ="),
                             QString("ñandú"), QString("abc")})
    EXPECT_TRUE(_base64_to_pixmap(bad).isNull()) << bad.toStdString();
}

TEST(ImageRoutines, BackgroundRemovalOnHandMadeFixtures) {
  designertest::QtApp app;
  // Corner square side.
  EXPECT_EQ(radio_muestra(100, 60), 3);
  // The result follows the shorter side but not in proportion: 60 gives 3, yet 300 gives 8 and not
  // 15. In the next line a longer side of 500 does not help, as the shorter one is 30.
  EXPECT_EQ(radio_muestra(400, 300), 8);
  EXPECT_EQ(radio_muestra(30, 500), 1);

  // A black ring on white: the white outside goes, the white inside stays.
  QImage ring = solid(60, 60, Qt::white);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x) {
      // The band from 15 to 19 around (30, 30) is thick enough to have no gaps. Of the points
      // checked below, (30, 13) is at distance 17 and so on the ring, while (59, 30) is at 29 and
      // outside it.
      const double d = std::hypot(x - 30, y - 30);
      if (d >= 15 && d <= 19) ring.setPixelColor(x, y, Qt::black);
    }
  QImage out = fondo_transparente(ring);
  EXPECT_EQ(alpha_at(out, 0, 0), 0);
  EXPECT_EQ(alpha_at(out, 59, 30), 0);
  EXPECT_EQ(alpha_at(out, 30, 30), 255);  // enclosed white
  EXPECT_EQ(alpha_at(out, 30, 13), 255);  // the ring itself
  EXPECT_EQ(out.pixelColor(0, 0).red(), 255);  // colours kept, only alpha cleared

  // Distance 55 is background, 56 is not; the tolerance is clamped to 20..100.
  QImage edge = solid(40, 40, Qt::white);
  // Only blue differs from white, so the distance is simply the difference: 255 - 200 = 55, and 56
  // for the next pixel. Both touch white background, so the colour alone decides whether they are
  // cleared.
  edge.setPixelColor(20, 0, QColor(255, 255, 200));
  edge.setPixelColor(21, 0, QColor(255, 255, 199));
  out = fondo_transparente(edge);
  EXPECT_EQ(alpha_at(out, 20, 0), 0);
  EXPECT_EQ(alpha_at(out, 21, 0), 255);
  QImage grey = solid(40, 40, Qt::white);
  grey.setPixelColor(20, 0, QColor(240, 240, 240));  // distance ~26
  // The distance is sqrt(3 * 15 * 15), about 26. Above 20 the pixel stays, and with 30 in the next
  // line it goes.
  EXPECT_EQ(alpha_at(fondo_transparente(grey, 5), 20, 0), 255);    // acts as 20
  EXPECT_EQ(alpha_at(fondo_transparente(grey, 30), 20, 0), 0);
  grey.setPixelColor(20, 0, QColor(180, 180, 180));  // distance ~130
  // 130 lies between the clamped 100 and the requested 150, so the pixel would be cleared if the
  // upper limit were not applied.
  EXPECT_EQ(alpha_at(fondo_transparente(grey, 150), 20, 0), 255);  // acts as 100
  grey.setPixelColor(20, 0, QColor(200, 200, 200));  // distance ~95
  EXPECT_EQ(alpha_at(fondo_transparente(grey, 150), 20, 0), 0);

  // A white patch inside a black square, joined to the outer white only by a
  // diagonal chain of white pixels, stays.
  QImage diag = solid(40, 40, Qt::white);
  for (int y = 10; y < 30; ++y)
    for (int x = 10; x < 30; ++x) diag.setPixelColor(x, y, (x >= 15 && x < 25 && y >= 15 && y < 25) ? Qt::white : Qt::black);
  for (int i = 11; i < 15; ++i) diag.setPixelColor(i, i, Qt::white);
  out = fondo_transparente(diag);
  EXPECT_EQ(alpha_at(out, 20, 20), 255);
  EXPECT_EQ(alpha_at(out, 11, 11), 255);
  // This pixel touches the left edge of the black square from outside, so the clearing reaches
  // right up to the edge.
  EXPECT_EQ(alpha_at(out, 9, 10), 0);

  // Two background colours, each holding two corners: both halves cleared.
  QImage halves = solid(40, 20, Qt::white);
  for (int y = 0; y < 20; ++y)
    for (int x = 20; x < 40; ++x) halves.setPixelColor(x, y, QColor(200, 200, 200));
  out = fondo_transparente(halves);
  // The grey is about 95 away from white, well beyond the default tolerance of 55. Its half can be
  // cleared only if the grey counts as a background colour of its own.
  EXPECT_EQ(alpha_at(out, 5, 10), 0);
  EXPECT_EQ(alpha_at(out, 35, 10), 0);

  // Nothing to do: too small, or corners entirely transparent.
  const QImage thin = solid(1, 30, Qt::white);
  // This compares pointers, not pixels: the returned image must still share the buffer of the
  // input, so no copy was made.
  EXPECT_EQ(fondo_transparente(thin).constBits(), thin.constBits());
  QImage clear_corners = solid(40, 40, QColor(0, 0, 0, 0));
  clear_corners.setPixelColor(20, 20, Qt::red);
  EXPECT_EQ(fondo_transparente(clear_corners).constBits(), clear_corners.constBits());
  const QPixmap pm = QPixmap::fromImage(thin);
  // An equal cache key means the same pixmap data came back, which is stricter than equal pixels.
  EXPECT_EQ(_hacer_fondo_imagen_transparente(pm).cacheKey(), pm.cacheKey());
  EXPECT_TRUE(_hacer_fondo_imagen_transparente(QPixmap()).isNull());
}

TEST(ImageObject, AdjustmentsCacheAndEmbeddedCopies) {
  designertest::QtApp app;
  QImage src = solid(50, 50, Qt::white);
  for (int y = 20; y < 30; ++y)
    for (int x = 20; x < 30; ++x) src.setPixelColor(x, y, QColor(200, 20, 20));
  ImageItem item(QPixmap::fromImage(src), QString("/tmp/logo.png"));
  // The starting frame is 220 x 150 although the picture is 50 x 50.
  EXPECT_EQ(item.rect, QRectF(0, 0, 220, 150));
  EXPECT_EQ(item.image_data, "");
  EXPECT_EQ(item.image_base_data, "");
  EXPECT_EQ(item.pixmap.cacheKey(), item.image_base_pixmap.cacheKey());

  // Old text is planted here so the test can see that applying the adjustments empties it.
  item.image_data = "stale";
  item.image_background_style = "transparent";
  item.aplicar_ajustes();
  // The pixmap is dereferenced in the next line, so the test must stop if it was not made.
  ASSERT_TRUE(item.image_transparent_pixmap);
  const qint64 cache = item.image_transparent_pixmap->cacheKey();
  EXPECT_EQ(item.image_data, "");
  // The base copy was empty, so it is filled from the unadjusted picture. Once it holds text it is
  // left alone, as the "kept" value below shows.
  EXPECT_EQ(item.image_base_data, _pixmap_to_base64(item.image_base_pixmap));
  EXPECT_EQ(item.pixmap.toImage().pixelColor(0, 0).alpha(), 0);
  EXPECT_EQ(item.pixmap.toImage().pixelColor(25, 25).alpha(), 255);

  item.image_base_data = "kept";
  item.image_intensity = 50;
  item.aplicar_ajustes();
  item.image_background_style = "original";
  item.aplicar_ajustes();
  // White at 50 % is 127.5, cut to 127. The opaque corner also shows that the original style
  // starts again from the source and not from the cleared picture.
  EXPECT_EQ(item.pixmap.toImage().pixelColor(0, 0), QColor(127, 127, 127));
  item.image_background_style = "transparent";
  item.aplicar_ajustes_preview();
  // The intensity and the style have changed since the key was taken, yet the cached pixmap is the
  // same one: adjustments are applied after the background is removed and do not invalidate it.
  EXPECT_EQ(item.image_transparent_pixmap->cacheKey(), cache);  // computed once
  EXPECT_EQ(item.image_base_data, "kept");

  // A null source changes nothing.
  ImageItem empty{QPixmap()};
  empty.image_data = "x";
  empty.aplicar_ajustes();
  empty.aplicar_ajustes_preview();
  EXPECT_EQ(empty.image_data, "x");
  EXPECT_EQ(empty.image_base_data, "");
}

TEST(ImageObject, PreviewSizeTable) {
  designertest::QtApp app;
  // The longer side is brought down to 700 and the other follows: 500 x 2000 scales by 0.35 to 175
  // x 700. For 3 x 5000 the width would be 0.42, so it is held at 1.
  const struct {
    int w, h, pw, ph;
  } cases[] = {{2000, 1000, 700, 350}, {500, 2000, 175, 700}, {700, 700, 700, 700}, {701, 1, 700, 1}, {3, 5000, 1, 700}};
  for (const auto& c : cases) {
    EXPECT_EQ(tamano_preview(c.w, c.h), QSize(c.pw, c.ph)) << c.w << "x" << c.h;
  }
  ImageItem item(QPixmap::fromImage(solid(2000, 1000, Qt::green)));
  item.aplicar_ajustes_preview();
  EXPECT_EQ(item.pixmap.size(), QSize(700, 350));
  EXPECT_EQ(item.image_data, "");
  EXPECT_EQ(item.image_base_data, "");  // the preview leaves the copies alone
  item.aplicar_ajustes();
  // The full size returns because the adjustments start from the base pixmap, not from the reduced
  // preview.
  EXPECT_EQ(item.pixmap.size(), QSize(2000, 1000));
}

TEST(ImageObject, PressesAroundThePictureAndTheCode) {
  designertest::QtApp app;
  QGraphicsScene scene;
  auto* img = new ImageItem(QPixmap::fromImage(solid(10, 10, Qt::red)));
  img->setPos(200, 200);
  // The scene takes ownership of the item, so the test does not delete it.
  scene.addItem(img);
  auto* qr = new designer::QRItem();  // never rendered: nothing drawn, still hit
  qr->setPos(600, 200);
  scene.addItem(qr);
  // Points are in item coordinates. Each item accepts presses some way outside its picture: the
  // image still reacts 50 to the left of its frame but not at 61.
  const struct {
    ResizableGraphicsItem* item;
    QPointF at;
    bool drag;
  } cases[] = {{img, {-50, 75}, true}, {img, {-61, 75}, false}, {qr, {-35, 60}, true}, {qr, {160, 60}, false}};
  for (const auto& c : cases) {
    designertest::mouse(scene, QEvent::GraphicsSceneMousePress, c.item->mapToScene(c.at));
    // A plain drag means the item holds the mouse without having started a resize or a turn. A
    // miss must leave the grab elsewhere.
    EXPECT_EQ(scene.mouseGrabberItem() == c.item && !c.item->resizing && !c.item->rotating, c.drag)
        << c.at.x() << "," << c.at.y();
    EXPECT_EQ(c.item->isSelected(), c.drag);
    // The release ends the grab and the selection is cleared, so the next case starts from a
    // neutral scene.
    designertest::mouse(scene, QEvent::GraphicsSceneMouseRelease, c.item->mapToScene(c.at));
    scene.clearSelection();
  }
  // Knob and handles work as on every object; an image turns about (70, 45)
  // until its first resize.
  EXPECT_EQ(img->transformOriginPoint(), QPointF(70, 45));
  // The press lands 25 above the middle of the top edge, where the rotation knob is. Both scene
  // points are computed before the drag starts, so the turning item does not shift the target.
  designertest::drag(scene, img->mapToScene(QPointF(110, -25)), img->mapToScene(QPointF(200, 60)));
  EXPECT_NE(img->rotation(), 0);
  // A turn changes the angle but must leave the position alone.
  EXPECT_EQ(img->pos(), QPointF(200, 200));
}
