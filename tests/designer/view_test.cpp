// Canvas view: wheel and slider zoom, grid and rulers.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QScrollBar>
#include <QWheelEvent>

#include "designer/canvas/view_zoom.h"
#include "designer/window/generador_window.h"
#include "qt_env.h"

using designer::GeneradorWindow;

namespace {

// Sends one synthetic wheel turn to the viewport and returns whether a handler accepted it. The
// pixel delta stays empty, so only the angle delta can steer the zoom.
bool wheel(QWidget* viewport, QPoint angle) {
  QWheelEvent ev(QPointF(50, 50), QPointF(50, 50), QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                 false);
  // Qt creates events as accepted; with the flag cleared first, true means that a handler really
  // took the event.
  ev.setAccepted(false);
  QApplication::sendEvent(viewport, &ev);
  return ev.isAccepted();
}

// Puts a 612 x 792 page in the scene and sets the page flag by hand, so no PDF has to be read. The
// pixmap is never filled, so a test that looks at pixels needs its own.
void load_fake_page(GeneradorWindow& w) {
  w._vaciar_escena();
  w.pixmap_item = w.scene->addPixmap(QPixmap(612, 792));
  w.pdf_cargado = true;
}

}  // namespace

TEST(CanvasView, WheelStepsTheSliderWithinItsRange) {
  designertest::QtApp app;
  GeneradorWindow w;
  load_fake_page(w);
  QWidget* vp = w.view->viewport();
  struct Case {
    int start;
    QPoint angle;
    int want;
  } cases[] = {
      {198, {0, 120}, 200}, {200, {0, 120}, 200}, {27, {0, -120}, 25}, {25, {0, -120}, 25},
      {100, {120, 0}, 95},  // horizontal wheel zooms out
      {100, {0, 960}, 105},  // one step whatever the delta
      {100, {0, 1}, 105},
  };
  for (const auto& c : cases) {
    // Set before the signal is connected, so that handled counts only the change made by the
    // wheel.
    w.slider_zoom->setValue(c.start);
    int handled = 0;
    auto conn = QObject::connect(w.slider_zoom, &QSlider::valueChanged, [&] { ++handled; });
    EXPECT_TRUE(wheel(vp, c.angle));
    QObject::disconnect(conn);
    EXPECT_EQ(w.slider_zoom->value(), c.want) << c.start;
    // A step is 5, clamped to 25..200: 198 goes to 200 and 27 to 25. At 200 a turn up leaves the
    // value as it is, so valueChanged is not emitted and the count stays 0.
    EXPECT_EQ(handled, c.start != c.want ? 1 : 0) << c.start;
    EXPECT_DOUBLE_EQ(w.view->transform().m11(), c.want / 100.0) << c.start;
    EXPECT_EQ(w.label_zoom->text(), QString("Zoom: %1%").arg(c.want));
  }
  // The wheel never scrolls the canvas.
  w.slider_zoom->setValue(200);
  const int scroll = w.view->verticalScrollBar()->value();
  wheel(vp, {0, -120});
  EXPECT_EQ(w.view->verticalScrollBar()->value(), scroll);
}

TEST(CanvasView, SliderScaleIsAbsoluteAndNeedsAPage) {
  designertest::QtApp app;
  GeneradorWindow w;
  // No page: the slider moves, the view and its label stay.
  wheel(w.view->viewport(), {0, 120});
  EXPECT_EQ(w.slider_zoom->value(), 105);
  EXPECT_EQ(w.label_zoom->text(), "Zoom: 100%");
  EXPECT_TRUE(w.view->transform().isIdentity());
  w.autoajustar_zoom();
  EXPECT_EQ(w.slider_zoom->value(), 105);

  load_fake_page(w);
  // Each value must replace the scale before it: if 50 were multiplied onto 150, m11 would be 0.75
  // instead of 0.5.
  for (int v : {150, 50, 200, 25}) {
    w.slider_zoom->setValue(v);
    EXPECT_DOUBLE_EQ(w.view->transform().m11(), v / 100.0);
    EXPECT_DOUBLE_EQ(w.view->transform().m22(), v / 100.0);
    EXPECT_EQ(w.label_zoom->text(), QString("Zoom: %1%").arg(v));
  }
  // "Autoajustar" answers any mouse button.
  w.slider_zoom->setValue(150);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::RightButton, Qt::RightButton,
                    Qt::NoModifier);
  QApplication::sendEvent(w.btn_autoajustar, &press);
  EXPECT_EQ(w.slider_zoom->value(), 100);
  EXPECT_DOUBLE_EQ(w.view->transform().m11(), 1.0);
}

TEST(CanvasView, GridAndRulerLinesOverThePage) {
  auto lines = designer::grid_lines(QRectF(0, 0, 612, 792));
  int vertical = 0, horizontal = 0;
  double last_x = -1, last_y = -1;
  for (const auto& l : lines) {
    if (l.x1() == l.x2()) {
      ++vertical;
      last_x = l.x1();
      EXPECT_EQ(l.y1(), 0);
      EXPECT_EQ(l.y2(), 792);
    } else {
      ++horizontal;
      last_y = l.y1();
      EXPECT_EQ(l.x2(), 612);
    }
  }
  // Lines stand every 20 units from 0: x runs to 600, which makes 31, and y to 780, which makes
  // 40. The next ones, 620 and 800, would lie off the page.
  EXPECT_EQ(vertical, 31);
  EXPECT_EQ(horizontal, 40);
  EXPECT_EQ(last_x, 600);
  EXPECT_EQ(last_y, 780);

  auto odd = designer::grid_lines(QRectF(0, 0, 595.3, 841.9));
  double max_x = 0, max_y = 0;
  for (const auto& l : odd) {
    if (l.x1() == l.x2()) max_x = std::max(max_x, l.x1());
    else max_y = std::max(max_y, l.y1());
  }
  EXPECT_EQ(max_x, 580);
  EXPECT_EQ(max_y, 840);

  auto marks = designer::ruler_marks(QRectF(0, 0, 612, 792));
  QStringList top, left;
  // A level tick belongs to the left ruler, an upright one to the top ruler.
  for (const auto& m : marks) (m.tick.y1() == m.tick.y2() ? left : top) << m.text;
  ASSERT_EQ(top.size(), 13);
  EXPECT_EQ(top.front(), "0");
  EXPECT_EQ(top.back(), "600");
  ASSERT_EQ(left.size(), 16);
  EXPECT_EQ(left.back(), "750");
  EXPECT_EQ(marks[1].tick, QLineF(50, 0, 50, 10));
  EXPECT_EQ(marks[1].text_pos, QPointF(52, 22));
  // The top marks come first, 0 to 600 in steps of 50, which is 13 entries; index 13 is therefore
  // the first mark of the left ruler.
  EXPECT_EQ(marks[13].tick, QLineF(0, 0, 10, 0));
  EXPECT_EQ(marks[13].text_pos, QPointF(14, 10));
}

TEST(CanvasView, GridIsPaintedOnlyWithAPageAndTheSwitchOn) {
  designertest::QtApp app;
  GeneradorWindow w;
  w.resize(1000, 900);
  w.tabs->setCurrentIndex(1);
  w.show();
  auto reddish = [](QColor c) { return c.red() > c.green() + 40 && c.red() > c.blue() + 40; };
  auto shot = [&] {
    // Pending layout and paint events must run first, or the grab could show the state before the
    // last change.
    QApplication::processEvents();
    return w.view->viewport()->grab().toImage();
  };
  auto red_pixels = [&] {
    QImage img = shot();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) n += reddish(img.pixelColor(x, y));
    return n;
  };
  auto red_column = [&](int scene_x) {
    QImage img = shot();
    QPoint at = w.view->mapFromScene(QPointF(scene_x, 310));  // between horizontal lines
    // One pixel of slack on each side absorbs rounding in the scene to view mapping.
    for (int dx = -1; dx <= 1; ++dx)
      if (reddish(img.pixelColor(at + QPoint(dx, 0)))) return true;
    return false;
  };
  w.btn_mostrar_cuadricula->click();
  EXPECT_TRUE(w.cuadricula_visible);
  EXPECT_EQ(red_pixels(), 0);  // switch on, no page yet
  w._vaciar_escena();
  QPixmap white(612, 792);
  white.fill(Qt::white);
  w.pixmap_item = w.scene->addPixmap(white);
  w.pdf_cargado = true;
  EXPECT_TRUE(red_column(200));
  // 210 lies midway between the lines at 200 and 220, so the slack cannot reach either.
  EXPECT_FALSE(red_column(210));
  w.btn_mostrar_cuadricula->click();
  EXPECT_FALSE(w.cuadricula_visible);
  EXPECT_EQ(red_pixels(), 0);
}
