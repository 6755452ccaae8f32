#pragma once
// The designer's canvas view: the wheel drives the window's zoom slider one
// step at a time (it never scrolls), and an optional 20-unit grid and rulers
// are painted over the base page in scene units.
#include <QGraphicsView>
#include <QLineF>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSlider>
#include <QString>
#include <vector>

namespace designer {

struct RulerMark {
  QLineF tick;
  QPointF text_pos;  // baseline start of the label
  QString text;
};

// Grid lines every 20 units over the page, its edges truncated to whole units:
// the vertical lines first, then the horizontal ones.
std::vector<QLineF> grid_lines(const QRectF& page);
// Ticks and labels every 50 units along the top edge, then the left edge.
std::vector<RulerMark> ruler_marks(const QRectF& page);

class GraphicsViewZoom : public QGraphicsView {
  Q_OBJECT

 public:
  static constexpr int WHEEL_STEP = 5;

  GraphicsViewZoom(QGraphicsScene* scene, QSlider* slider, QWidget* parent = nullptr);

  QPointer<QSlider> slider;

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void drawForeground(QPainter* painter, const QRectF& rect) override;
};

}  // namespace designer
