#pragma once
// Base of every object placed on the designer page: a local rectangle with
// eight resize handles, a rotation knob above the top edge, page clamping,
// optional 20-unit grid snapping and one undoable move per finished drag.
#include <QGraphicsObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

class QPainter;

namespace designer {

class ResizableGraphicsItem : public QGraphicsObject {
  Q_OBJECT

 public:
  static constexpr int HANDLE = 8;
  // Step of the grid that objects snap to (also the view's grid step).
  static constexpr double GRID_STEP = 20.0;

  ResizableGraphicsItem();

  // Handle keys with their local points, in hit and drawing order.
  std::vector<std::pair<QString, QPointF>> get_handles() const;
  // First handle (in table order) within Manhattan distance 10; empty when none.
  // Overridable: a kind without handles or knob (a line) answers none.
  virtual QString detect_handle(const QPointF& pos) const;
  virtual bool detect_rotation(const QPointF& pos) const;
  QPointF rotation_knob() const;
  void update_cursor(const QPointF& pos);

  void draw_handles(QPainter* painter) const;
  void draw_rotator(QPainter* painter) const;

  // Called after every resize step (and by callers that change rect);
  // objects whose contents follow the rectangle override it.
  virtual void resize_extra() {}

  QRectF rect{0, 0, 140, 90};
  bool resizing = false;
  QString handle_selected;  // empty: none
  bool rotating = false;
  double start_angle = 0;
  double start_rotation = 0;
  std::optional<QPointF> old_pos;

 protected:
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
  void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
  QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

  // The gesture steps of the base handlers, for kinds with their own handlers.
  void begin_rotation(QGraphicsSceneMouseEvent* event);
  void rotation_step(QGraphicsSceneMouseEvent* event);
  // Moves the selected handle to p (local), then resize_extra and repaint.
  void resize_step(const QPointF& p);

  // The knob turns the object by the pointer's angle around the rectangle's
  // centre, both in scene coordinates taken at the press: measured in the
  // object's own (turning) coordinates it would lag behind the pointer.
  QPointF rotation_centre_scene_;
};

// The clamp and snap rule for a proposed position (x, y) of an object of
// size w x h on a page; exposed for tests.
QPointF clamp_to_page(QPointF proposed, double w, double h, const QRectF& page, bool snap);

}  // namespace designer
