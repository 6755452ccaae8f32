// Base page and document lifecycle of the designer window.
#include <QFileInfo>
#include <algorithm>

#include "designer/document/base_page.h"
#include "designer/document/pdf_page.h"
#include "designer/document/temp_copies.h"
#include "designer/window/dialogs.h"
#include "designer/window/generador_window.h"

namespace designer {

namespace {

// This value does not set the page's size in the scene, since the scale is computed from the
// pixmap actually produced.
constexpr float kCalidad = 2.5f;

// The old scene contents go first. The scene owns the new item, and w.pixmap_item only points to
// it.
void colocar_pagina(GeneradorWindow& w, const PaginaBase& pagina) {
  w._vaciar_escena();
  w.pixmap_item = w.scene->addPixmap(pagina.pixmap);
  w.pixmap_item->setScale(pagina.escala);
  w.pixmap_item->setTransformationMode(Qt::SmoothTransformation);
}

}  // namespace

// Everything that can fail happens here, before the scene is touched.
std::pair<std::optional<PaginaBase>, QString> preparar_pagina_base(const QString& ruta) {
  QByteArray bytes;
  PaginaRenderizada r = renderizar_primera_pagina(ruta, kCalidad, &bytes);
  if (!r.ok) return {std::nullopt, r.error};
  QPixmap pixmap = QPixmap::fromImage(r.imagen);
  if (pixmap.isNull()) return {std::nullopt, "No se pudo preparar la imagen de la página."};
  pixmap.setDevicePixelRatio(1);
  // One scene unit per point.
  const double s = std::min(r.tamano.width() / pixmap.width(), r.tamano.height() / pixmap.height());
  return {PaginaBase{pixmap, s, std::move(bytes)}, {}};
}

// Expects a page that preparar_pagina_base has already built, so a failed load leaves the old page
// in place. The scene rectangle is read from the new pixmap item and must follow colocar_pagina.
void poner_pagina_base(GeneradorWindow& w, const PaginaBase& pagina, const QString& ruta) {
  colocar_pagina(w, pagina);
  // The whole page must be reachable, also after a larger or smaller one.
  w.scene->setSceneRect(w.pixmap_item->sceneBoundingRect());
  // Must run before ruta_pdf_base is overwritten, as it needs the old path to find the temporary
  // copy that is no longer used.
  w._soltar_copia(w.ruta_pdf_base, ruta);
  w.ruta_pdf_base = ruta;
  // A later save embeds these bytes, whatever becomes of the file.
  w.bytes_pdf_base = BytesCargados{ruta, pagina.bytes};
  w.pdf_cargado = true;
  w.slider_zoom->setValue(100);
}

void GeneradorWindow::cargar_pdf_base() {
  const QString ruta = dialogs().open_file(this, "Seleccionar PDF Base", QString(), "PDF (*.pdf)");
  // An empty path means the dialog was cancelled, and the current page stays.
  if (ruta.isEmpty()) return;
  auto [pagina, error] = preparar_pagina_base(ruta);
  if (!pagina) {
    dialogs().critical(this, "Error", "No se pudo cargar el PDF base:\n" + error);
    return;
  }
  poner_pagina_base(*this, *pagina, ruta);
  label_proyecto->setText(QFileInfo(ruta).fileName());
}

// For callers that report errors themselves: it opens no dialog and leaves the project label
// alone.
std::pair<bool, QString> GeneradorWindow::cargar_pdf_base_directo(const QString& ruta) {
  auto [pagina, error] = preparar_pagina_base(ruta);
  if (!pagina) return {false, error};
  poner_pagina_base(*this, *pagina, ruta);
  return {true, {}};
}

void GeneradorWindow::nuevo_proyecto() {
  _soltar_copias();
  pdf_cargado = false;
  ruta_proyecto.reset();
  ruta_pdf_base.reset();
  ruta_excel.reset();
  bytes_pdf_base.reset();
  bytes_excel.reset();
  hoja_excel_actual.reset();
  // A new empty sheet takes the place of the old one rather than null, so code that reads
  // hoja_activa still finds an object.
  hoja_activa = std::make_shared<HojaDatos>();
  hojas_excel.clear();
  ids_hojas.clear();
  visualizando_datos = false;
  fila_actual = 0;
  label_proyecto->setText("Sin proyecto");
  _vaciar_escena();
  // With a null rectangle, Qt goes back to deriving the scene's extent from its items, so the old
  // page's size does not linger.
  scene->setSceneRect(QRectF());
  if (menu_imagen) menu_imagen->hide();
  mostrar_mensaje_inicio();
}

void GeneradorWindow::cerrar_proyecto() { nuevo_proyecto(); }

// Only paths listed in copias_temporales are deleted, so a file the user opened from its own place
// stays on disk. Reloading the same path returns early, because that copy is still in use.
void GeneradorWindow::_soltar_copia(const std::optional<QString>& anterior, const QString& nueva) {
  if (!anterior || *anterior == nueva) return;
  auto it = std::find(copias_temporales.begin(), copias_temporales.end(), *anterior);
  if (it == copias_temporales.end()) return;
  // The file is deleted before the erase, which invalidates the iterator that holds its path.
  borrar_copia_temporal(*it);
  copias_temporales.erase(it);
}

// Deletes each listed copy, in use or not, so it fits only where the whole project is dropped, as
// in nuevo_proyecto.
void GeneradorWindow::_soltar_copias() {
  for (const QString& c : copias_temporales) borrar_copia_temporal(c);
  copias_temporales.clear();
}

}  // namespace designer
