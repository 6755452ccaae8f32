#pragma once
// Placement shared by the floating panels on the canvas viewport.
#include <QRectF>

class QGraphicsView;
class QWidget;

namespace designer {

// Moves `panel` (a child of the view's viewport) 8 px right of the top-right
// corner of `objeto` (scene coordinates), kept 8 px inside the viewport (the
// left and top margins win when it is too small), raises and shows it.
void colocar_panel_flotante(QWidget* panel, QGraphicsView* view, const QRectF& objeto);

}  // namespace designer
