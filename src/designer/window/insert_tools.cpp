// The "Insertar" commands: each puts a new object on the page.
#include <QMenu>
#include <QPixmap>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <filesystem>
#include <string>

#include "designer/canvas/image_item.h"
#include "designer/canvas/image_routines.h"
#include "designer/canvas/qr_item.h"
#include "designer/canvas/shape_item.h"
#include "designer/canvas/text_box_item.h"
#include "designer/window/dialogs.h"
#include "designer/window/generador_window.h"
#include "platform/files.h"

namespace designer {

namespace {
// Pictures above this size are refused before they are read.
constexpr std::uintmax_t kMaximoImagen = 256ull << 20;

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
  // Through the regular-file reader: a FIFO or a device must not hang the
  // window, and a huge file is refused before it is read.
  std::string causa;
  QPixmap pixmap;
  if (auto bytes = platform::read_regular_file(std::filesystem::path(ruta.toStdString()), causa, kMaximoImagen))
    pixmap.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<uint>(bytes->size()));
  if (pixmap.isNull()) {
    QString texto = "No se pudo cargar la imagen seleccionada.";
    if (!causa.empty()) {
      const QString c = QString::fromStdString(causa);
      texto += "\n" + c.left(1).toUpper() + c.mid(1) + ".";
    }
    dialogs().warning(this, "Advertencia", texto);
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
  // Also in the text itself: the item's default colour is not part of its
  // HTML, and a reopened project would show the text in black.
  QTextCharFormat color;
  color.setForeground(QColor("#222222"));
  cursor.mergeCharFormat(color);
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
