// The window's event filter: the ribbon's own tooltips, the floating panels
// following viewport resizes and moves, and a pending shape placed at the
// next press on the canvas.
#include <QEvent>
#include <QMouseEvent>
#include <QToolTip>

#include "designer/canvas/shape_item.h"
#include "designer/window/generador_window.h"

namespace designer {

QPoint GeneradorWindow::_punto_tooltip(const QWidget* control) const {
  const QPoint izquierda = control->mapToGlobal(QPoint(0, 0));
  const int abajo = ribbon_stack->mapToGlobal(QPoint(0, 0)).y() + ribbon_stack->height();
  return QPoint(izquierda.x() + control->width() / 2 - 120, abajo - 20);
}

bool GeneradorWindow::eventFilter(QObject* watched, QEvent* event) {
  const bool entra = event->type() == QEvent::Enter, sale = event->type() == QEvent::Leave;
  if (entra || sale) {
    QString texto;
    bool propio = false;
    if (btn_conservar_texto && watched == btn_conservar_texto) {
      propio = true;
      texto = QStringLiteral(
          "<b>Conservar solo texto</b><br><span style='color:#666;'>Pega el contenido eliminando cualquier formato "
          "externo.<br>El texto adoptará el formato definido en el documento actual.</span>");
    } else if (auto it = ribbon_tooltips.constFind(watched); it != ribbon_tooltips.constEnd()) {
      propio = true;
      // Descriptions may carry markup such as "<br>": inserted as they are.
      texto = "<b>" + it->first + "</b><br><span style='color:#666;'>" + it->second + "</span>";
    }
    if (propio && sale) QToolTip::hideText();
    auto* control = qobject_cast<QWidget*>(watched);
    if (propio && entra && control && ribbon_stack) QToolTip::showText(_punto_tooltip(control), texto, control);
  }
  if (view && watched == view->viewport()) {
    if (event->type() == QEvent::MouseButtonPress && shape_insert_mode) {
      auto* me = static_cast<QMouseEvent*>(event);
      auto* forma = new ShapeItem(*shape_insert_mode);
      forma->setPos(view->mapToScene(me->position().toPoint()));
      scene->addItem(forma);
      shape_insert_mode.reset();
      return true;  // consumed: reaches neither the view nor the objects
    }
    if (event->type() == QEvent::Resize || event->type() == QEvent::MouseMove) {
      if (menu_imagen && menu_imagen->isVisible()) actualizar_menu_flotante_imagen();
      if (menu_texto && menu_texto->isVisible()) actualizar_menu_flotante_texto();
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace designer
