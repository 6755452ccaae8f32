/*
 * Maps the object's corner from scene to viewport pixels and clamps the panel's position there, so
 * that it follows its object at any zoom or scroll.
 */
#include "designer/window/floating_panel.h"

#include <QGraphicsView>
#include <QWidget>
#include <algorithm>

namespace designer {

void colocar_panel_flotante(QWidget* panel, QGraphicsView* view, const QRectF& objeto) {
  const QPoint esquina = view->mapFromScene(objeto.topRight());
  const QWidget* vp = view->viewport();
  panel->adjustSize();
  // Needs the size adjustSize has just set: an 800 px viewport and a 200 px panel give 592, so a
  // corner at 700 puts the panel at 592.
  const int max_x = vp->width() - panel->width() - 8;
  const int max_y = vp->height() - panel->height() - 8;
  panel->move(std::max(8, std::min(esquina.x() + 8, max_x)), std::max(8, std::min(esquina.y(), max_y)));
  panel->raise();
  panel->show();
}

}  // namespace designer
