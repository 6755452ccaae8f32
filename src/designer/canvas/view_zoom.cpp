/*
 * Turns wheel events into zoom slider steps and paints the optional grid and rulers over the
 * scene. Pure functions compute the lines and marks from the page rectangle, and drawForeground
 * asks the host on each repaint whether to show them.
 */
#include "designer/canvas/view_zoom.h"

#include <QPainter>
#include <QPen>
#include <QWheelEvent>
#include <algorithm>

#include "designer/canvas/canvas_host.h"

namespace designer {

namespace {

constexpr int kGridStep = 20;
constexpr int kRulerStep = 50;
constexpr int kTick = 10;

struct Edges {
  int left, top, right, bottom;
};

// The casts cut toward zero: a page of 595.28 x 841.89 gives a right edge of 595 and a bottom edge
// of 841.
Edges truncated(const QRectF& p) {
  return {static_cast<int>(p.left()), static_cast<int>(p.top()), static_cast<int>(p.right()),
          static_cast<int>(p.bottom())};
}

}  // namespace

// For a page of 595 x 841 from the origin, this gives 30 vertical lines (0 to 580) and 43
// horizontal ones (0 to 840); an edge that is off the step gets no line.
std::vector<QLineF> grid_lines(const QRectF& page) {
  const Edges e = truncated(page);
  std::vector<QLineF> lines;
  for (int x = e.left; x <= e.right; x += kGridStep) lines.emplace_back(x, e.top, x, e.bottom);
  for (int y = e.top; y <= e.bottom; y += kGridStep) lines.emplace_back(e.left, y, e.right, y);
  return lines;
}

// Labels count from the page's edge, not the scene origin: with the page's left at 100, the tick
// at x = 150 reads "50". Both loops start at zero, so the corner gets two marks.
std::vector<RulerMark> ruler_marks(const QRectF& page) {
  const Edges e = truncated(page);
  std::vector<RulerMark> marks;
  for (int x = e.left; x <= e.right; x += kRulerStep)
    marks.push_back({QLineF(x, e.top, x, e.top + kTick), QPointF(x + 2, e.top + 22), QString::number(x - e.left)});
  for (int y = e.top; y <= e.bottom; y += kRulerStep)
    marks.push_back({QLineF(e.left, y, e.left + kTick, y), QPointF(e.left + 14, y + 10), QString::number(y - e.top)});
  return marks;
}

GraphicsViewZoom::GraphicsViewZoom(QGraphicsScene* scene, QSlider* slider, QWidget* parent)
    : QGraphicsView(scene, parent), slider(slider) {}

void GraphicsViewZoom::wheelEvent(QWheelEvent* event) {
  // One slider step per event whatever its size; the slider's handler zooms.
  event->accept();
  // The QPointer becomes null when the slider is destroyed, so a view that outlives it ignores the
  // wheel.
  if (!slider) return;
  int value = slider->value() + (event->angleDelta().y() > 0 ? WHEEL_STEP : -WHEEL_STEP);
  value = std::max(slider->minimum(), std::min(value, slider->maximum()));
  slider->setValue(value);
}

// The painter works in scene coordinates here, so lines and labels scale with the zoom. The rulers
// come second and lie over the grid.
void GraphicsViewZoom::drawForeground(QPainter* painter, const QRectF& rect) {
  QGraphicsView::drawForeground(painter, rect);
  const CanvasHost& host = host_of_widget(this);
  if (host.grid_visible()) {
    if (auto page = host.page_rect()) {
      painter->setPen(QPen(QColor(255, 0, 0, 120), 1));
      for (const QLineF& l : grid_lines(*page)) painter->drawLine(l);
    }
  }
  if (host.rulers_visible()) {
    if (auto page = host.page_rect()) {
      painter->setPen(QPen(QColor(0, 0, 0), 1));
      for (const RulerMark& m : ruler_marks(*page)) {
        painter->drawLine(m.tick);
        painter->drawText(m.text_pos, m.text);
      }
    }
  }
}

}  // namespace designer
