// The floating text-box panel: the four box styles beside the selected box.
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "designer/canvas/text_box_item.h"
#include "designer/window/floating_panel.h"
#include "designer/window/generador_window.h"

namespace designer {

void GeneradorWindow::crear_menu_flotante_texto() {
  menu_texto = new QFrame(view->viewport());
  // The style sheet selects the frame by this name. QLabel derives from QFrame, so a bare QFrame
  // rule would draw the border around the labels too.
  menu_texto->setObjectName("menuTextoFlotante");
  menu_texto->setFixedWidth(205);
  menu_texto->setStyleSheet(
      "QFrame#menuTextoFlotante { background: rgba(255,255,255,248); border: 1px solid #CFCFCF; border-radius: 8px; }"
      "QLabel { color: #555555; font-size: 10px; }"
      "QPushButton { background: #F4F4F4; border: 1px solid #D0D0D0; border-radius: 5px; padding: 4px 8px; "
      "color: #444444; text-align: left; }"
      "QPushButton:hover { background: #E8EEF7; }"
      "QPushButton:checked { background: #DCEBFA; border: 1px solid #8CB4E8; color: #234E7A; font-weight: bold; }");
  auto* layout = new QVBoxLayout(menu_texto);
  layout->setContentsMargins(8, 7, 8, 7);
  layout->setSpacing(4);
  auto* titulo = new QLabel("Cuadro de texto");
  titulo->setStyleSheet("font-weight: bold; font-size: 11px; color: #333333;");
  layout->addWidget(titulo);
  layout->addWidget(new QLabel("Fondo y borde"));
  auto boton = [&](const QString& texto) {
    auto* b = new QPushButton(texto);
    b->setCheckable(true);
    b->setFixedHeight(26);
    layout->addWidget(b);
    return b;
  };
  btn_estilo_original = boton("Original");
  btn_estilo_transparente = boton("Transparente");
  btn_estilo_borde = boton("Conservar color de borde");
  btn_estilo_fondo = boton("Conservar color de fondo");
  // The keys are the values kept in a box's textbox_style; the refresh looks them up here to
  // decide which button is checked.
  _botones_estilo_texto = {{"original", btn_estilo_original},
                           {"transparent", btn_estilo_transparente},
                           {"border", btn_estilo_borde},
                           {"fill", btn_estilo_fondo}};
  // The key is copied into each lambda, which outlives the loop variable.
  for (const auto& [estilo, b] : _botones_estilo_texto)
    connect(b, &QPushButton::clicked, this, [this, e = estilo] { aplicar_estilo_texto_seleccionado(e); });
  menu_texto->hide();
}

// The cast gives null both for no selection and for another kind of shape. The refresh at the end
// also restores the check mark when the active style is clicked again, since that click has just
// unchecked its button.
void GeneradorWindow::aplicar_estilo_texto_seleccionado(const QString& estilo) {
  auto* box = dynamic_cast<TextBoxItem*>(obtener_shape_seleccionado());
  if (!box) return;
  box->aplicar_estilo_cuadro(estilo);
  actualizar_menu_flotante_texto();
}

void GeneradorWindow::actualizar_menu_flotante_texto() {
  if (!menu_texto) return;
  auto* box = dynamic_cast<TextBoxItem*>(obtener_shape_seleccionado());
  if (!box) {
    menu_texto->hide();
    return;
  }
  QString estilo = box->textbox_style;
  const bool conocido = std::any_of(_botones_estilo_texto.begin(), _botones_estilo_texto.end(),
                                    [&](const auto& p) { return p.first == estilo; });
  // A style with no button is worked out from the box's colours and stored in it, so the next
  // refresh finds it known. A pen alpha of 255 with a brush alpha of 0 gives "border"; both at 0
  // give "transparent".
  if (!conocido) {
    const bool borde = box->pen.color().alpha() > 0, fondo = box->brush.color().alpha() > 0;
    estilo = borde && fondo ? "original" : borde ? "border" : fondo ? "fill" : "transparent";
    box->textbox_style = estilo;
  }
  for (const auto& [nombre, b] : _botones_estilo_texto) {
    // Checking a button from code would emit toggled, so signals are held back and the previous
    // blocking state is put back afterwards.
    const bool bloqueado = b->blockSignals(true);
    b->setChecked(nombre == estilo);
    b->blockSignals(bloqueado);
  }
  // Placed on every refresh from the box's current scene rectangle, so the panel follows a box
  // that has moved or been resized once this runs again.
  colocar_panel_flotante(menu_texto, view, box->sceneBoundingRect());
}

}  // namespace designer
