/*
 * Turns mouse gestures on a page object into moves, resizes and rotations. A press picks one
 * gesture: the knob starts a rotation, a handle starts a resize, and anything else goes to Qt's
 * own selection and dragging. The move handler then follows the flag that the press set, and the
 * release clears it and records a changed position for undo. Handle and knob tests use local
 * coordinates, while rotation angles use scene coordinates. Each position that Qt proposes passes
 * through itemChange, where it is clamped to the page and optionally snapped.
 */
#include "designer/canvas/resizable_item.h"

#include <QCursor>
#include <QGraphicsScene>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QUndoStack>
#include <cmath>

#include "designer/canvas/canvas_host.h"
#include "designer/canvas/commands.h"

namespace designer {

namespace {

double manhattan(const QPointF& a, const QPointF& b) { return std::abs(a.x() - b.x()) + std::abs(a.y() - b.y()); }

// Scene y grows downwards, so the angle grows clockwise, as setRotation expects: (10, 0) gives 0,
// (0, 10) gives 90 and (0, -10) gives -90.
double degrees(const QPointF& d) { return std::atan2(d.y(), d.x()) * 180.0 / M_PI; }

Qt::CursorShape cursor_for(const QString& key) {
  if (key == "tl" || key == "br") return Qt::SizeFDiagCursor;
  if (key == "tr" || key == "bl") return Qt::SizeBDiagCursor;
  if (key == "tm" || key == "bm") return Qt::SizeVerCursor;
  if (key == "ml" || key == "mr") return Qt::SizeHorCursor;
  return Qt::ArrowCursor;
}

// The right and bottom tests come last and so win when the object is larger than the page: w = 700
// on a page from 0 to 600 ends at x = -100.
void clamp_once(double& x, double& y, double w, double h, const QRectF& page) {
  if (x < page.left()) x = page.left();
  if (y < page.top()) y = page.top();
  if (x + w > page.right()) x = page.right() - w;
  if (y + h > page.bottom()) y = page.bottom() - h;
}

// Nearest multiple of the grid step, an exact half to the even multiple.
double snap(double v) { return ResizableGraphicsItem::GRID_STEP * std::nearbyint(v / ResizableGraphicsItem::GRID_STEP); }

}  // namespace

// The second clamp is needed because snapping can push the object off the page again. On a page
// from 0 to 595 with w = 140, x = 500 is clamped to 455, snapped to 460 and clamped back to 455,
// so the page edge takes precedence over the grid.
QPointF clamp_to_page(QPointF proposed, double w, double h, const QRectF& page, bool snap_on) {
  double x = proposed.x(), y = proposed.y();
  clamp_once(x, y, w, h, page);
  if (snap_on) {
    x = snap(x);
    y = snap(y);
    clamp_once(x, y, w, h, page);
  }
  return {x, y};
}

ResizableGraphicsItem::ResizableGraphicsItem() {
  // Without ItemSendsGeometryChanges, Qt would not report position changes to itemChange, and
  // neither the clamp nor the snap would run.
  setFlags(ItemIsSelectable | ItemIsMovable | ItemSendsGeometryChanges);
  setAcceptHoverEvents(true);
  // Centre of the default 140 x 90 rectangle; resize_step moves it along with the rectangle.
  setTransformOriginPoint(70, 45);
}

std::vector<std::pair<QString, QPointF>> ResizableGraphicsItem::get_handles() const {
  const QRectF& r = rect;
  const double cx = r.center().x(), cy = r.center().y();
  return {{"tl", r.topLeft()},         {"tr", r.topRight()},         {"bl", r.bottomLeft()},
          {"br", r.bottomRight()},     {"tm", {cx, r.top()}},        {"bm", {cx, r.bottom()}},
          {"ml", {r.left(), cy}},      {"mr", {r.right(), cy}}};
}

// Corners come before edge middles in the table, so they win on a small object. With a width of
// 12, the top middle is 6 from the top left corner and a press on it yields "tl".
QString ResizableGraphicsItem::detect_handle(const QPointF& pos) const {
  for (const auto& [key, p] : get_handles())
    if (manhattan(pos, p) < 10) return key;
  return {};
}

QPointF ResizableGraphicsItem::rotation_knob() const { return {rect.center().x(), rect.top() - 25}; }

bool ResizableGraphicsItem::detect_rotation(const QPointF& pos) const { return manhattan(pos, rotation_knob()) < 10; }

void ResizableGraphicsItem::update_cursor(const QPointF& pos) { setCursor(cursor_for(detect_handle(pos))); }

void ResizableGraphicsItem::draw_handles(QPainter* painter) const {
  painter->setBrush(Qt::white);
  painter->setPen(QPen(Qt::black, 1));
  for (const auto& [key, p] : get_handles())
    painter->drawRect(static_cast<int>(p.x() - HANDLE / 2.0), static_cast<int>(p.y() - HANDLE / 2.0), HANDLE, HANDLE);
}

void ResizableGraphicsItem::draw_rotator(QPainter* painter) const {
  const QPointF knob = rotation_knob();
  painter->setBrush(Qt::white);
  painter->setPen(QPen(Qt::black, 1));
  painter->drawEllipse(static_cast<int>(knob.x() - 5), static_cast<int>(knob.y() - 5), 10, 10);
  painter->drawLine(knob, QPointF(rect.center().x(), rect.top()));
}

// Stores the centre, pointer angle and rotation at the press; rotation_step measures against these
// fixed values, so errors do not add up from one move to the next.
void ResizableGraphicsItem::begin_rotation(QGraphicsSceneMouseEvent* event) {
  rotation_centre_scene_ = mapToScene(rect.center());
  start_angle = degrees(event->scenePos() - rotation_centre_scene_);
  start_rotation = rotation();
  rotating = true;
  event->accept();
}

// A pointer going from -90 (straight above) to 0 adds 90 degrees. Crossing from 179 to -179 gives
// -358, which is the same orientation as a turn of +2.
void ResizableGraphicsItem::rotation_step(QGraphicsSceneMouseEvent* event) {
  const double angle = degrees(event->scenePos() - rotation_centre_scene_);
  setRotation(start_rotation + (angle - start_angle));
}

// The opposite side or corner stays fixed: dragging "ml" to x = 20 on the default rectangle leaves
// the right edge at 140 and the width at 120.
void ResizableGraphicsItem::resize_step(const QPointF& p) {
  // Qt must hear of the change while boundingRect still returns the old area, or its scene index
  // goes stale.
  prepareGeometryChange();
  const QString& h = handle_selected;
  if (h == "br") rect.setBottomRight(p);
  else if (h == "tl") rect.setTopLeft(p);
  else if (h == "tr") rect.setTopRight(p);
  else if (h == "bl") rect.setBottomLeft(p);
  else if (h == "tm") rect.setTop(p.y());
  else if (h == "bm") rect.setBottom(p.y());
  else if (h == "ml") rect.setLeft(p.x());
  else if (h == "mr") rect.setRight(p.x());
  setTransformOriginPoint(rect.center());
  resize_extra();
  update();
}

// A press on the knob or a handle does not reach Qt's handler, so it neither changes the selection
// nor starts a drag.
void ResizableGraphicsItem::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  old_pos = pos();
  const QPointF p = event->pos();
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
  QGraphicsObject::mousePressEvent(event);
}

void ResizableGraphicsItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
  update_cursor(event->pos());
  if (rotating) {
    rotation_step(event);
    return;
  }
  if (resizing) {
    resize_step(event->pos());
    return;
  }
  QGraphicsObject::mouseMoveEvent(event);
}

void ResizableGraphicsItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
  // Resizing changes rect and rotating changes the angle, not pos(), so those gestures push no
  // command here. Pushing runs the command's redo at once, with the object already at its new
  // position.
  if (old_pos && *old_pos != pos()) {
    // Outside a designer window there is no history to record the move in.
    if (QUndoStack* stack = host_of_scene(scene()).undo_history())
      stack->push(new MoveCommand(this, *old_pos, pos()));  // the stack owns it
  }
  resizing = false;
  rotating = false;
  handle_selected.clear();
  QGraphicsObject::mouseReleaseEvent(event);
}

void ResizableGraphicsItem::hoverMoveEvent(QGraphicsSceneHoverEvent* event) {
  update_cursor(event->pos());
  QGraphicsObject::hoverMoveEvent(event);
}

// Qt applies the value returned for ItemPositionChange in place of the proposed one, so this
// covers moves made by code as well as drags. Without a scene or a page rectangle the proposal
// passes unchanged.
QVariant ResizableGraphicsItem::itemChange(GraphicsItemChange change, const QVariant& value) {
  if (change == ItemPositionChange && scene()) {
    if (auto page = host_of_scene(scene()).page_rect()) {
      const bool snap_on = host_of_scene(scene()).snap_to_grid();
      return clamp_to_page(value.toPointF(), rect.width(), rect.height(), *page, snap_on);
    }
  }
  return QGraphicsObject::itemChange(change, value);
}

}  // namespace designer
