// The floating image panel: background style, tint, intensity and
// saturation of the first selected image, beside it on the canvas.
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "designer/canvas/image_item.h"
#include "designer/window/dialogs.h"
#include "designer/window/floating_panel.h"
#include "designer/window/generador_window.h"

namespace designer {

namespace {

// Builds a small control panel over the canvas viewport and keeps it in step with the selected
// image. An action on a control looks up the selection again, writes to the ImageItem's fields and
// has the item redraw itself. Everything but a slider movement then calls
// actualizar_menu_flotante_imagen, which copies the item's state back into the controls and
// positions the panel. That refresh blocks the controls' signals, so loading a state is not taken
// for an edit by the user. The panel must be built before the slider handlers run, since they
// write to its labels.
const char* const kEstiloPanel =
    "QFrame#menuImagenFlotante { background: rgba(255,255,255,248); border: 1px solid #CFCFCF; border-radius: 8px; }"
    "QLabel { color: #555555; font-size: 10px; }"
    "QSlider::groove:horizontal { height: 4px; background: #D7D7D7; border-radius: 2px; }"
    "QSlider::handle:horizontal { width: 12px; margin: -4px 0; background: #2B579A; border-radius: 6px; }"
    "QPushButton { background: #F4F4F4; border: 1px solid #D0D0D0; border-radius: 5px; padding: 4px 8px; "
    "color: #444444; text-align: left; }"
    "QPushButton:hover { background: #E8EEF7; }"
    "QPushButton:checked { background: #DCEBFA; border: 1px solid #8CB4E8; color: #234E7A; font-weight: bold; }";

// The label is decoded as UTF-8 because it may hold accents, as in "Saturación: ". QString::number
// drops trailing zeros, so 100.0 is shown as "100%" and 87.5 as "87.5%".
QString porcentaje(const char* nombre, double valor) {
  return QString::fromUtf8(nombre) + QString::number(valor) + "%";
}

}  // namespace

// The viewport is the parent, so the panel lies over the canvas and is not an item of the scene.
// It starts hidden, and menu_imagen is set only at the end; until then the refresh returns at
// once.
void GeneradorWindow::crear_menu_flotante_imagen() {
  auto* panel = new QFrame(view->viewport());
  panel->setObjectName("menuImagenFlotante");
  panel->setFixedWidth(205);
  panel->setStyleSheet(kEstiloPanel);
  auto* columna = new QVBoxLayout(panel);
  columna->setContentsMargins(8, 7, 8, 7);
  columna->setSpacing(4);

  auto* titulo = new QLabel("Imagen");
  titulo->setStyleSheet("font-weight: bold; font-size: 11px; color: #333333;");
  columna->addWidget(titulo);
  columna->addWidget(new QLabel("Fondo"));
  btn_imagen_original = new QPushButton("Original");
  btn_imagen_transparente = new QPushButton("Transparente");
  // The keys are the very values stored in image_background_style. The refresh compares against
  // them to find the button to check, so a new style needs its entry here.
  _botones_estilo_imagen = {{"original", btn_imagen_original}, {"transparent", btn_imagen_transparente}};
  for (const auto& [clave, b] : _botones_estilo_imagen) {
    b->setCheckable(true);
    b->setFixedHeight(26);
    columna->addWidget(b);
    // The key is copied into the lambda, which outlives the loop's references.
    connect(b, &QPushButton::clicked, this, [this, c = clave] { aplicar_estilo_imagen_seleccionada(c); });
  }

  auto* fila_color = new QHBoxLayout();
  fila_color->setSpacing(5);
  lbl_color_imagen = new QLabel("Color");
  btn_color_imagen = new QPushButton("Elegir");
  btn_color_imagen->setFixedHeight(24);
  fila_color->addWidget(lbl_color_imagen);
  fila_color->addStretch();
  fila_color->addWidget(btn_color_imagen);
  columna->addLayout(fila_color);
  connect(btn_color_imagen, &QPushButton::clicked, this, [this] { elegir_color_imagen(); });

  lbl_intensidad_imagen = new QLabel("Intensidad: 100%");
  slider_intensidad_imagen = new QSlider(Qt::Horizontal);
  slider_intensidad_imagen->setRange(50, 150);
  // The starting values are set before the signals are connected below, so they do not run the
  // handlers.
  slider_intensidad_imagen->setValue(100);
  lbl_saturacion_imagen = new QLabel(QStringLiteral("Saturación: 100%"));
  slider_saturacion_imagen = new QSlider(Qt::Horizontal);
  slider_saturacion_imagen->setRange(0, 200);
  slider_saturacion_imagen->setValue(100);
  columna->addWidget(lbl_intensidad_imagen);
  columna->addWidget(slider_intensidad_imagen);
  columna->addWidget(lbl_saturacion_imagen);
  columna->addWidget(slider_saturacion_imagen);
  connect(slider_intensidad_imagen, &QSlider::valueChanged, this, [this](int v) { cambiar_intensidad_imagen(v); });
  connect(slider_saturacion_imagen, &QSlider::valueChanged, this, [this](int v) { cambiar_saturacion_imagen(v); });
  // Dragging fires valueChanged many times and each one renders only a preview; letting go of the
  // handle runs the full adjustment once.
  for (QSlider* s : {slider_intensidad_imagen, slider_saturacion_imagen})
    connect(s, &QSlider::sliderReleased, this, [this] { aplicar_ajustes_imagen_desde_controles(); });

  btn_reset_imagen = new QPushButton("Restablecer");
  btn_reset_imagen->setFixedHeight(24);
  columna->addWidget(btn_reset_imagen);
  connect(btn_reset_imagen, &QPushButton::clicked, this, [this] { restablecer_ajustes_imagen(); });

  menu_imagen = panel;
  panel->hide();
}

void GeneradorWindow::actualizar_menu_flotante_imagen() {
  if (!menu_imagen) return;
  auto* imagen = dynamic_cast<ImageItem*>(obtener_shape_seleccionado());
  if (!imagen) {
    menu_imagen->hide();
    return;
  }
  // Both pairs must have the same type for this list to compile, so the two fields of the item
  // have to keep a common type.
  for (auto [s, v] : {std::pair{slider_intensidad_imagen, imagen->image_intensity},
                      std::pair{slider_saturacion_imagen, imagen->image_saturation}}) {
    // Unblocked, setValue would run the slider's handler, which would write the rounded number
    // back into the item and start a preview. The earlier blocking state is restored afterwards,
    // not simply cleared.
    const bool bloqueado = s->blockSignals(true);
    // The slider holds whole numbers: 87.5 puts the handle at 88, while the item and the label
    // keep 87.5.
    s->setValue(int(std::lround(v)));
    s->blockSignals(bloqueado);
  }
  lbl_intensidad_imagen->setText(porcentaje("Intensidad: ", imagen->image_intensity));
  lbl_saturacion_imagen->setText(porcentaje("Saturación: ", imagen->image_saturation));

  const bool conocido = std::any_of(_botones_estilo_imagen.begin(), _botones_estilo_imagen.end(),
                                    [&](const auto& p) { return p.first == imagen->image_background_style; });
  // An unknown style is replaced in the item itself; otherwise no button would match in the loop
  // below.
  if (!conocido) imagen->image_background_style = "original";
  // The buttons are not in an exclusive group, so this loop is what keeps exactly one checked. A
  // click on the active button unchecks it, and the refresh after the click checks it again.
  for (const auto& [clave, b] : _botones_estilo_imagen) {
    const bool bloqueado = b->blockSignals(true);
    b->setChecked(clave == imagen->image_background_style);
    b->blockSignals(bloqueado);
  }

  if (imagen->image_tint && imagen->image_tint->isValid()) {
    const QColor& tinte = *imagen->image_tint;
    btn_color_imagen->setText("Cambiar");
    // The text turns white on a dark tint. For 43, 87, 154 the lightness is (154 + 43) / 2, about
    // 98, which is below 140, so the text is white.
    btn_color_imagen->setStyleSheet("background: " + tinte.name(QColor::HexRgb) +
                                    "; color: " + (tinte.lightness() < 140 ? "white" : "#333333") + ";");
  } else {
    btn_color_imagen->setText("Elegir");
    btn_color_imagen->setStyleSheet("");
  }

  colocar_panel_flotante(menu_imagen, view, imagen->sceneBoundingRect());
}

void GeneradorWindow::aplicar_estilo_imagen_seleccionada(const QString& estilo) {
  auto* imagen = dynamic_cast<ImageItem*>(obtener_shape_seleccionado());
  if (!imagen) return;
  // Any key other than "transparent" is stored as "original", so the item never receives an
  // unknown style from here.
  imagen->image_background_style = estilo == "transparent" ? "transparent" : "original";
  imagen->aplicar_ajustes();
  actualizar_menu_flotante_imagen();
}

void GeneradorWindow::elegir_color_imagen() {
  auto* imagen = dynamic_cast<ImageItem*>(obtener_shape_seleccionado());
  if (!imagen) return;
  // The dialog opens on the present tint, or on a fixed blue when there is none. An invalid result
  // leaves the item as it was.
  const QColor inicial =
      imagen->image_tint && imagen->image_tint->isValid() ? *imagen->image_tint : QColor(43, 87, 154);
  const QColor color = dialogs().color(this, inicial, "Color de la imagen");
  if (!color.isValid()) return;
  imagen->image_tint = color;
  imagen->aplicar_ajustes();
  actualizar_menu_flotante_imagen();
}

// The label follows the slider even without an image. The panel is not refreshed here, because the
// slider being dragged already shows the value.
void GeneradorWindow::cambiar_intensidad_imagen(int valor) {
  lbl_intensidad_imagen->setText(porcentaje("Intensidad: ", valor));
  auto* imagen = dynamic_cast<ImageItem*>(obtener_shape_seleccionado());
  if (!imagen) return;
  imagen->image_intensity = valor;
  imagen->aplicar_ajustes_preview();
}

void GeneradorWindow::cambiar_saturacion_imagen(int valor) {
  lbl_saturacion_imagen->setText(porcentaje("Saturación: ", valor));
  auto* imagen = dynamic_cast<ImageItem*>(obtener_shape_seleccionado());
  if (!imagen) return;
  imagen->image_saturation = valor;
  imagen->aplicar_ajustes_preview();
}

// It does not read the sliders: their valueChanged handlers have already stored the numbers in the
// item. What is left is to replace the preview with the full result.
void GeneradorWindow::aplicar_ajustes_imagen_desde_controles() {
  auto* imagen = dynamic_cast<ImageItem*>(obtener_shape_seleccionado());
  if (!imagen) return;
  imagen->aplicar_ajustes();
  actualizar_menu_flotante_imagen();
}

void GeneradorWindow::restablecer_ajustes_imagen() {
  auto* imagen = dynamic_cast<ImageItem*>(obtener_shape_seleccionado());
  if (!imagen) return;
  // All four settings are reset before the single aplicar_ajustes call, so the picture is worked
  // out once, from a consistent state.
  imagen->image_tint.reset();
  imagen->image_intensity = 100;
  imagen->image_saturation = 100;
  imagen->image_background_style = "original";
  imagen->aplicar_ajustes();
  actualizar_menu_flotante_imagen();
}

}  // namespace designer
