// The QR code object, decoded by zbarimg.
#include <gtest/gtest.h>

#include <QGraphicsScene>
#include <QPainter>
#include <QPixmap>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>
#include <string>

#include "designer/canvas/qr_item.h"
#include "qt_env.h"
#include "support/support.h"

using designer::QRItem;
using designer::QrModulos;

namespace {
std::string decode(const QImage& pm, const testsupport::TempDir& dir) {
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
  EXPECT_EQ(qr.qr_modulos, nullptr);
  EXPECT_TRUE(qr.imagen().isNull());
  // Byte-mode capacity at level M: 14 bytes in version 1, 26 in 2, 42 in 3.
  // Side = 10 px x (17 + 4v modules + 2 x 2 border).
  const struct {
    int bytes;
    int side;
  } cases[] = {{1, 250}, {14, 250}, {15, 290}, {26, 290}, {27, 330}};
  for (const auto& c : cases) {
    ASSERT_TRUE(qr.actualizar_qr(QString(c.bytes, '7')));
    EXPECT_EQ(qr.imagen().size(), QSize(c.side, c.side)) << c.bytes;
    EXPECT_EQ(qr.qr_modulos->lado, c.side / 10 - 4) << c.bytes;
  }
  // Black on white, with the white border.
  const QImage img = qr.imagen();
  EXPECT_EQ(img.pixelColor(5, 5), QColor(Qt::white));
  EXPECT_EQ(img.pixelColor(25, 25), QColor(Qt::black));  // finder pattern corner
}

TEST(QrObject, EncodesUtf8AndKeepsThePictureOnFailure) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  QRItem qr;
  const QString texto = QString::fromUtf8("ID: XVKT-H01-20240102-0007\nParticipante: «José Núñez»\nCurso: Ñandú 3º");
  ASSERT_TRUE(qr.actualizar_qr(texto));
  EXPECT_EQ(decode(qr.imagen(), dir), texto.toStdString());

  const QrModulos* before = qr.qr_modulos.get();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(qr.actualizar_qr(QString(3000, QChar(0x00e9))));  // 6000 bytes: past version 40
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Error generando QR: ", 0), 0u) << out;
  EXPECT_EQ(qr.qr_modulos.get(), before);
  EXPECT_EQ(decode(qr.imagen(), dir), texto.toStdString());
}

TEST(QrObject, ResizeStretchesTheExistingPicture) {
  designertest::QtApp app;
  QGraphicsScene scene;
  auto* qr = new QRItem();
  scene.addItem(qr);
  ASSERT_TRUE(qr->actualizar_qr("hola"));
  const QrModulos* key = qr->qr_modulos.get();
  qr->rect = QRectF(0, 0, 200, 100);
  qr->resize_extra();
  EXPECT_EQ(qr->qr_modulos.get(), key);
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

namespace {
long resident_kb() {
  long pages = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}
}  // namespace

// An item keeps the code's modules, not a picture of it: a thousand codes
// take a few MB (as pictures they took some 340 MB), and what is painted at
// any size is the same code.
TEST(QrObject, KeepsTheModulesAndPaintsThemAtAnySize) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  const long before = resident_kb();
  {
    std::vector<std::unique_ptr<QRItem>> items;
    for (int i = 0; i < 1000; ++i) {
      items.push_back(std::make_unique<QRItem>());
      ASSERT_TRUE(items.back()->actualizar_qr(QString("ID: XVKT-H01-20240102-%1\nParticipante: Persona %1").arg(i)));
    }
    EXPECT_LT(resident_kb() - before, 40 * 1024);
  }
  QGraphicsScene scene;
  auto* qr = new QRItem();
  scene.addItem(qr);
  const QString texto = QString::fromUtf8("Participante: «José Núñez»");
  ASSERT_TRUE(qr->actualizar_qr(texto));
  for (const QSizeF size : {QSizeF(120, 120), QSizeF(333, 333), QSizeF(250, 180)}) {
    SCOPED_TRACE(size.width());
    qr->rect = QRectF(QPointF(0, 0), size);
    QImage canvas(size.toSize() + QSize(40, 40), QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    scene.render(&p, QRectF(20, 20, size.width(), size.height()), QRectF(QPointF(0, 0), size));
    p.end();
    EXPECT_EQ(decode(canvas, dir), texto.toStdString());
  }
}
