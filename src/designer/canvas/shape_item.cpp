/*
 * Draws the geometric objects and adapts the base gestures to them. The kind is a string fixed at
 * construction, and it selects the branch in paint. Kinds other than the line live in the
 * inherited rect and use the base handles and knob. A line lives in p1 and p2 instead, so its
 * bounds, hit area and mouse handling take a separate path. Both paths share the base's resizing
 * flag and handle_selected, which holds "p1" or "p2" for a line.
 */
#include "designer/canvas/shape_item.h"

#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPolygonF>
#include <QStyleOptionGraphicsItem>
#include <cmath>

namespace designer {

// The keys are compared literally in paint and es_linea, so a new kind also needs its own branch
// in paint; without one no figure is drawn.
const std::vector<ShapeKind> SHAPE_DATABASE = {
    {"rect", "Rectángulo"},
    {"rect_round", "Rectángulo redondo"},
    {"circle", "Círculo"},
    {"triangle", "Triángulo"},
    {"line", "Línea"},
};

namespace {
bool within_reach(const QPointF& a, const QPointF& b) { return std::abs(a.x() - b.x()) + std::abs(a.y() - b.y()) < 10; }
}  // namespace

ShapeItem::ShapeItem(const QString& type) : shape_type(type) {}

// The bounds must contain everything that paint draws. The knob's centre is 25 above the
// rectangle, which the margin of 60 covers; a line needs room only for its stroke and the end
// circles of radius 5.
QRectF ShapeItem::boundingRect() const {
  if (es_linea()) return QRectF(p1, p2).normalized().adjusted(-20, -20, 20, 20);
  return rect.adjusted(-60, -60, 60, 60);
}

// This is the area where Qt delivers presses to the object. The handle squares and knob circle
// extend it beyond rect; without them, the outer half of a handle and the whole knob could not be
// grabbed.
QPainterPath ShapeItem::shape() const {
  QPainterPath path;
  if (es_linea()) {
    QPainterPath segment;
    segment.moveTo(p1);
    segment.lineTo(p2);
    QPainterPathStroker stroker;
    // A bare segment has no area to hit, so it is widened to 6 units on each side.
    stroker.setWidth(12);
    return stroker.createStroke(segment);
  }
  path.setFillRule(Qt::WindingFill);  // a union: where parts overlap is inside too
  path.addRect(rect);
  for (const auto& [key, p] : get_handles()) path.addRect(p.x() - HANDLE, p.y() - HANDLE, 2 * HANDLE, 2 * HANDLE);
  const QPointF knob = rotation_knob();
  path.addEllipse(knob, 10, 10);
  return path;
}

void ShapeItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(pen);
  painter->setBrush(brush);
  if (shape_type == "rect") {
    painter->drawRect(rect);
  } else if (shape_type == "rect_round") {
    painter->drawRoundedRect(rect, 20, 20);
  } else if (shape_type == "circle") {
    painter->drawEllipse(rect);
  } else if (shape_type == "triangle") {
    const QPolygonF tri{QPointF(rect.center().x(), rect.top()), rect.bottomLeft(), rect.bottomRight()};
    painter->drawPolygon(tri);
  } else if (es_linea()) {
    painter->setBrush(Qt::NoBrush);
    painter->drawLine(p1, p2);
    if (isSelected()) {
      painter->setBrush(Qt::white);
      painter->setPen(QPen(Qt::black, 1));
      painter->drawEllipse(p1, 5, 5);
      painter->drawEllipse(p2, 5, 5);
      painter->setPen(pen);
    }
  }
  if (isSelected() && !es_linea()) {
    painter->setBrush(Qt::white);
    painter->setPen(QPen(Qt::black, 1));
    draw_handles(painter);
    draw_rotator(painter);
  }
}

// The base handlers call this virtual method too, so the empty answer also keeps resize cursors
// off a line.
QString ShapeItem::detect_handle(const QPointF& pos) const {
  if (es_linea()) return {};
  return ResizableGraphicsItem::detect_handle(pos);
}

bool ShapeItem::detect_rotation(const QPointF& pos) const {
  if (es_linea()) return false;
  return ResizableGraphicsItem::detect_rotation(pos);
}

// The gesture is chosen here, and only a press that hits no control reaches the base. Its own
// tests then find nothing either, and Qt starts selection or dragging.
void ShapeItem::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  old_pos = pos();
  const QPointF p = event->pos();
  if (!es_linea()) {
    if (detect_rotation(p)) {
      begin_rotation(event);
      return;
    }
    if (QString key = detect_handle(p); !key.isEmpty()) {
      handle_selected = key;
      resizing = true;
      event->accept();
      return;
    }
  } else {
    // p1 wins when both end points are within reach.
    for (const auto& [key, end] : {std::pair{"p1", p1}, std::pair{"p2", p2}}) {
      if (within_reach(p, end)) {
        handle_selected = key;
        resizing = true;
        event->accept();
        return;
      }
    }
  }
  ResizableGraphicsItem::mousePressEvent(event);
}

void ShapeItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
  if (rotating) {
    rotation_step(event);
    update();
    return;
  }
  if (resizing) {
    if (es_linea()) {
      // A line's boundingRect is computed from p1 and p2, so Qt must be told before either one
      // changes.
      prepareGeometryChange();
      // End points follow the pointer exactly: neither snapped nor kept on the page.
      if (handle_selected == "p1") p1 = event->pos();
      else if (handle_selected == "p2") p2 = event->pos();
      update();
      return;
    }
    resize_step(event->pos());
    return;
  }
  ResizableGraphicsItem::mouseMoveEvent(event);
}

// The base still records a move after these resets, because it compares old_pos with pos() and
// does not look at the flags.
void ShapeItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
  resizing = false;
  handle_selected.clear();
  rotating = false;
  ResizableGraphicsItem::mouseReleaseEvent(event);
}

}  // namespace designer
