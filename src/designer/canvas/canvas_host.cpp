/*
 * Finds the designer window behind a widget or scene by a dynamic_cast of the top-level window,
 * and falls back to one shared default host, so callers get a valid reference even for null input.
 */
#include "designer/canvas/canvas_host.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QWidget>

namespace designer {

namespace {
const CanvasHost& defaults() {
  static const CanvasHost none;
  return none;
}
}  // namespace

const CanvasHost& host_of_widget(const QWidget* w) {
  if (!w) return defaults();
  if (auto* h = dynamic_cast<const CanvasHost*>(w->window())) return *h;
  return defaults();
}

const CanvasHost& host_of_scene(const QGraphicsScene* scene) {
  if (!scene) return defaults();
  const auto views = scene->views();
  if (views.isEmpty()) return defaults();
  return host_of_widget(views.first());
}

}  // namespace designer
