#pragma once
// A geometric object: rectangle, rounded rectangle, ellipse, triangle or a
// straight line edited by its two end points.
#include <QBrush>
#include <QPen>
#include <QPointF>
#include <QString>
#include <utility>
#include <vector>

#include "designer/canvas/resizable_item.h"

namespace designer {

struct ShapeKind {
  QString key;
  QString name;  // text of the shapes menu
};
// The kinds the program creates, in menu order.
extern const std::vector<ShapeKind> SHAPE_DATABASE;

class ShapeItem : public ResizableGraphicsItem {
  Q_OBJECT

 public:
  explicit ShapeItem(const QString& shape_type);

  QRectF boundingRect() const override;
  QPainterPath shape() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

  // A line has neither knob nor rectangle handles.
  QString detect_handle(const QPointF& pos) const override;
  bool detect_rotation(const QPointF& pos) const override;

  bool es_linea() const { return shape_type == "line"; }

  const QString shape_type;
  QPen pen{QColor(55, 96, 146), 2};
  QBrush brush{QColor(79, 129, 189)};
  QPointF p1{0, 0};
  QPointF p2{120, 0};

 protected:
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
};

}  // namespace designer
