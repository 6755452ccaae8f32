// Base page and document lifecycle of the designer window.
#include <QFileInfo>
#include <QPixmap>
#include <algorithm>

#include "designer/document/pdf_page.h"
#include "designer/window/dialogs.h"
#include "designer/window/generador_window.h"

namespace designer {

namespace {

constexpr float kCalidad = 2.5f;

struct PaginaBase {
  QPixmap pixmap;
  double escala = 1;
};

// Everything that can fail happens here, before the scene is touched.
std::pair<std::optional<PaginaBase>, QString> preparar_pagina(const QString& ruta) {
  PaginaRenderizada r = renderizar_primera_pagina(ruta, kCalidad);
  if (!r.ok) return {std::nullopt, r.error};
  QPixmap pixmap = QPixmap::fromImage(r.imagen);
  if (pixmap.isNull()) return {std::nullopt, "No se pudo preparar la imagen de la página."};
  pixmap.setDevicePixelRatio(1);
  // One scene unit per point.
  const double s = std::min(r.tamano.width() / pixmap.width(), r.tamano.height() / pixmap.height());
  return {PaginaBase{pixmap, s}, {}};
}

void colocar_pagina(GeneradorWindow& w, const PaginaBase& pagina) {
  w._vaciar_escena();
  w.pixmap_item = w.scene->addPixmap(pagina.pixmap);
  w.pixmap_item->setScale(pagina.escala);
  w.pixmap_item->setTransformationMode(Qt::SmoothTransformation);
}

}  // namespace

void GeneradorWindow::cargar_pdf_base() {
  const QString ruta = dialogs().open_file(this, "Seleccionar PDF Base", QString(), "PDF (*.pdf)");
  if (ruta.isEmpty()) return;
  auto [pagina, error] = preparar_pagina(ruta);
  if (!pagina) {
    dialogs().critical(this, "Error", "No se pudo cargar el PDF base:\n" + error);
    return;
  }
  colocar_pagina(*this, *pagina);
  // The whole page must be reachable, also after a larger or smaller one.
  scene->setSceneRect(pixmap_item->sceneBoundingRect());
  ruta_pdf_base = ruta;
  pdf_cargado = true;
  slider_zoom->setValue(100);
  label_proyecto->setText(QFileInfo(ruta).fileName());
}

std::pair<bool, QString> GeneradorWindow::cargar_pdf_base_directo(const QString& ruta) {
  auto [pagina, error] = preparar_pagina(ruta);
  if (!pagina) return {false, error};
  colocar_pagina(*this, *pagina);
  scene->setSceneRect(pixmap_item->sceneBoundingRect());
  ruta_pdf_base = ruta;
  pdf_cargado = true;
  slider_zoom->setValue(100);
  return {true, {}};
}

void GeneradorWindow::nuevo_proyecto() {
  pdf_cargado = false;
  ruta_proyecto.reset();
  ruta_pdf_base.reset();
  ruta_excel.reset();
  hoja_excel_actual.reset();
  hoja_activa = std::make_shared<HojaDatos>();
  hojas_excel.clear();
  ids_hojas.clear();
  visualizando_datos = false;
  fila_actual = 0;
  label_proyecto->setText("Sin proyecto");
  _vaciar_escena();
  scene->setSceneRect(QRectF());
  if (menu_imagen) menu_imagen->hide();
  mostrar_mensaje_inicio();
}

void GeneradorWindow::cerrar_proyecto() { nuevo_proyecto(); }

}  // namespace designer
