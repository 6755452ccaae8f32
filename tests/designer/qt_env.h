#pragma once
// Shared set-up of the designer suites: a Qt application for one test, scene
// mouse events, and a minimal canvas object.
#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <cstdlib>
#include <memory>

#include "designer/canvas/resizable_item.h"
#include "designer/window/dialogs.h"

namespace designertest {

// A QApplication for the test's life (offscreen unless a real display is
// wanted), with scripted dialogs installed.
class QtApp {
 public:
  explicit QtApp(bool offscreen = true) {
    if (offscreen) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    else unsetenv("QT_QPA_PLATFORM");
    app_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setStyle("Fusion");
    designer::set_dialogs(dialogs);
  }
  ~QtApp() { designer::set_dialogs(nullptr); }
  std::shared_ptr<designer::ScriptedDialogs> dialogs = std::make_shared<designer::ScriptedDialogs>();

 private:
  int argc_ = 1;
  char name_[8] = "designr";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

// The smallest canvas object: its rectangle, with room for handles and knob.
class TestItem : public designer::ResizableGraphicsItem {
 public:
  QRectF boundingRect() const override { return rect.normalized().adjusted(-15, -45, 15, 15); }
  void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) override {
    p->drawRect(rect);
    if (isSelected()) {
      draw_handles(p);
      draw_rotator(p);
    }
  }
};

inline void mouse(QGraphicsScene& scene, QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
  QGraphicsSceneMouseEvent ev(type);
  ev.setScenePos(at);
  ev.setScreenPos(at.toPoint());
  ev.setLastScenePos(at);
  ev.setButton(type == QEvent::GraphicsSceneMouseMove ? Qt::NoButton : button);
  ev.setButtons(type == QEvent::GraphicsSceneMouseRelease ? Qt::NoButton : Qt::MouseButtons(button));
  QApplication::sendEvent(&scene, &ev);
  QApplication::processEvents();  // as between real events: the scene refreshes item transforms
}

// Press at `from`, move through `to`, release there.
inline void drag(QGraphicsScene& scene, QPointF from, QPointF to, Qt::MouseButton button = Qt::LeftButton) {
  mouse(scene, QEvent::GraphicsSceneMousePress, from, button);
  if (from != to) {
    mouse(scene, QEvent::GraphicsSceneMouseMove, (from + to) / 2, button);
    mouse(scene, QEvent::GraphicsSceneMouseMove, to, button);
  }
  mouse(scene, QEvent::GraphicsSceneMouseRelease, to, button);
}

}  // namespace designertest
