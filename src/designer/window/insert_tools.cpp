// The "Insertar" commands: each puts a new object on the page.
#include <QMenu>
#include <QPixmap>
#include <QTextBlockFormat>
#include <QTextCursor>

#include "designer/canvas/image_item.h"
#include "designer/canvas/image_routines.h"
#include "designer/canvas/qr_item.h"
#include "designer/canvas/shape_item.h"
#include "designer/canvas/text_box_item.h"
#include "designer/window/dialogs.h"
#include "designer/window/generador_window.h"

namespace designer {

namespace {
// The scene point at the centre of the view's visible area.
QPointF centro_vista(const QGraphicsView* view) { return view->mapToScene(view->viewport()->rect().center()); }
}  // namespace

void GeneradorWindow::accion_cuadro_texto() {
  if (!pdf_cargado) {
    dialogs().warning(this, "Advertencia", "Debe cargar un PDF base.");
    return;
  }
  auto* box = new TextBoxItem();
  box->setPos(centro_vista(view));
  scene->addItem(box);
  box->setSelected(true);
  actualizar_menu_flotante_texto();
}

void GeneradorWindow::accion_formas() {
  QMenu menu(this);
  for (const ShapeKind& k : SHAPE_DATABASE) {
    QAction* a = menu.addAction(k.name);
    connect(a, &QAction::triggered, this, [this, clave = k.key] { activar_modo_insertar(clave); });
  }
  dialogs().menu(menu, btn_insertar_formas->mapToGlobal(QPoint(0, btn_insertar_formas->height())));
}

void GeneradorWindow::activar_modo_insertar(const QString& clave) { shape_insert_mode = clave; }

void GeneradorWindow::accion_imagen() {
  if (!pdf_cargado) {
    dialogs().warning(this, "Advertencia", "Debe cargar un PDF base.");
    return;
  }
  const QString ruta = dialogs().open_file(this, "Seleccionar imagen", "", "Imagen (*.png *.jpg *.jpeg *.bmp)");
  if (ruta.isEmpty()) return;
  const QPixmap pixmap(ruta);
  if (pixmap.isNull()) {
    dialogs().warning(this, "Advertencia", "No se pudo cargar la imagen seleccionada.");
    return;
  }
  auto* item = new ImageItem(pixmap, ruta);
  item->image_base_pixmap = pixmap;
  item->image_base_data = _pixmap_to_base64(pixmap);
  item->image_background_style = "original";
  item->image_data = item->image_base_data;
  item->setPos(centro_vista(view));
  scene->addItem(item);
}

void GeneradorWindow::accion_id_certificado() {
  if (!pdf_cargado) {
    dialogs().information(this, "Información", "Debe cargar un PDF base antes de insertar un ID.");
    return;
  }
  auto* box = new TextBoxItem();
  box->setPos(100, 100);
  box->rect = QRectF(0, 0, 180, 40);
  const QString id = generar_id_certificado(fila_actual, hoja_excel_actual);
  box->bloquear_guardado_template = true;
  box->text_item->setPlainText(id);
  box->template_html = box->text_item->toHtml().replace(id, "{id_certificado}");
  box->bloquear_guardado_template = false;

  QFont fuente("Arial", 12);
  fuente.setBold(true);
  box->text_item->setFont(fuente);
  box->text_item->setDefaultTextColor(QColor("#222222"));
  QTextCursor cursor = box->text_item->textCursor();
  cursor.select(QTextCursor::Document);
  QTextBlockFormat centrado;
  centrado.setAlignment(Qt::AlignCenter);
  cursor.mergeBlockFormat(centrado);
  box->text_item->setTextCursor(cursor);

  box->pen = QPen(QColor("#666666"), 1);
  box->brush = QBrush(QColor(255, 255, 255, 0));
  box->resize_extra();
  box->actualizar_altura();
  scene->addItem(box);
  box->setSelected(true);
}

void GeneradorWindow::accion_codigo_qr() {
  if (!pdf_cargado) return;
  // The encoder is linked into the program, so it is always there.
  auto* qr = new QRItem();
  if (pixmap_item) {
    const QRectF pagina = pixmap_item->sceneBoundingRect();
    qr->setPos(pagina.width() / 2 - 60, pagina.height() / 2 - 60);
  }
  qr->actualizar_qr("ID: DEMO\nParticipante: NOMBRE\nCurso: CURSO");
  scene->addItem(qr);
  qr->setSelected(true);
}

}  // namespace designer
