// The QR code object, decoded by zbarimg.
#include <gtest/gtest.h>

#include <QGraphicsScene>
#include <QPixmap>
#include <string>

#include "designer/canvas/qr_item.h"
#include "qt_env.h"
#include "support/support.h"

using designer::QRItem;

namespace {
std::string decode(const QPixmap& pm, const testsupport::TempDir& dir) {
  const std::string file = (dir / "qr.png").string();
  EXPECT_TRUE(pm.save(QString::fromStdString(file), "PNG"));
  // Raw bytes: without ECI zbar would guess a Japanese charset for UTF-8.
  auto r = testsupport::run({"zbarimg", "-q", "--raw", "-Sbinary", "--", file});
  EXPECT_EQ(r.status, 0) << r.err;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}
}  // namespace

TEST(QrObject, SizeFollowsTheSmallestVersionAtLevelM) {
  designertest::QtApp app;
  QRItem qr;
  EXPECT_EQ(qr.rect, QRectF(0, 0, 120, 120));
  EXPECT_TRUE(qr.qr_pixmap.isNull());
  // Byte-mode capacity at level M: 14 bytes in version 1, 26 in 2, 42 in 3.
  // Side = 10 px x (17 + 4v modules + 2 x 2 border).
  const struct {
    int bytes;
    int side;
  } cases[] = {{1, 250}, {14, 250}, {15, 290}, {26, 290}, {27, 330}};
  for (const auto& c : cases) {
    ASSERT_TRUE(qr.actualizar_qr(QString(c.bytes, '7')));
    EXPECT_EQ(qr.qr_pixmap.size(), QSize(c.side, c.side)) << c.bytes;
  }
  // Black on white, with the white border.
  const QImage img = qr.qr_pixmap.toImage();
  EXPECT_EQ(img.pixelColor(5, 5), QColor(Qt::white));
  EXPECT_EQ(img.pixelColor(25, 25), QColor(Qt::black));  // finder pattern corner
}

TEST(QrObject, EncodesUtf8AndKeepsThePictureOnFailure) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  QRItem qr;
  const QString texto = QString::fromUtf8("ID: XVKT-H01-20240102-0007\nParticipante: «José Núñez»\nCurso: Ñandú 3º");
  ASSERT_TRUE(qr.actualizar_qr(texto));
  EXPECT_EQ(decode(qr.qr_pixmap, dir), texto.toStdString());

  const qint64 before = qr.qr_pixmap.cacheKey();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(qr.actualizar_qr(QString(3000, QChar(0x00e9))));  // 6000 bytes: past version 40
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Error generando QR: ", 0), 0u) << out;
  EXPECT_EQ(qr.qr_pixmap.cacheKey(), before);
  EXPECT_EQ(decode(qr.qr_pixmap, dir), texto.toStdString());
}

TEST(QrObject, ResizeStretchesTheExistingPicture) {
  designertest::QtApp app;
  QGraphicsScene scene;
  auto* qr = new QRItem();
  scene.addItem(qr);
  ASSERT_TRUE(qr->actualizar_qr("hola"));
  const qint64 key = qr->qr_pixmap.cacheKey();
  qr->rect = QRectF(0, 0, 200, 100);
  qr->resize_extra();
  EXPECT_EQ(qr->qr_pixmap.cacheKey(), key);
  EXPECT_EQ(qr->boundingRect(), QRectF(-40, -40, 280, 180));
  QImage canvas(300, 200, QImage::Format_RGB32);
  canvas.fill(Qt::red);
  QPainter p(&canvas);
  scene.render(&p, QRectF(0, 0, 300, 200), QRectF(-40, -40, 300, 200));
  p.end();
  // The code's white border now covers the stretched 200 x 100 square.
  EXPECT_EQ(canvas.pixelColor(40 + 199, 40 + 50), QColor(Qt::white));
  EXPECT_EQ(canvas.pixelColor(40 + 50, 40 + 101), QColor(Qt::red));
}
