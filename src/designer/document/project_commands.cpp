// Saving and opening ".zr" projects: the window's document to and from the
// plain records of the project format.
#include <QComboBox>
#include <QFontComboBox>
#include <QTextCursor>
#include <QTextDocument>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPixmap>
#include <QSlider>
#include <QTabWidget>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "designer/canvas/image_item.h"
#include "designer/canvas/image_routines.h"
#include "designer/canvas/qr_item.h"
#include "designer/canvas/shape_item.h"
#include "designer/canvas/text_box_item.h"
#include "designer/document/base_page.h"
#include "designer/document/merge_text.h"
#include "designer/document/pdf_page.h"
#include "designer/document/project_format.h"
#include "designer/document/temp_copies.h"
#include "designer/window/dialogs.h"
#include "designer/window/generador_window.h"
#include "platform/files.h"
#include "platform/pdf_cause.h"
#include "workbook/workbook.h"

namespace designer {

namespace {

namespace fs = std::filesystem;

// Where a rectangle from the origin has to be placed so that the object
// shows as it does now once reopened (rotation about the origin a new
// object turns around).
QPointF posicion_guardada(const ResizableGraphicsItem& item, QPointF esquina, QPointF origen_nuevo) {
  return item.mapToParent(esquina + origen_nuevo) - origen_nuevo;
}

// The rotation origin of a newly built object of each kind.
template <class T>
QPointF origen_de_nuevo() {
  static const QPointF o = [] {
    if constexpr (std::is_same_v<T, ShapeItem>)
      return ShapeItem("rect").transformOriginPoint();
    else if constexpr (std::is_same_v<T, ImageItem>)
      return ImageItem(QPixmap()).transformOriginPoint();
    else
      return T().transformOriginPoint();
  }();
  return o;
}

// Whole file, or nullopt with the cause: only a regular file is read, and
// its open never waits (a path inside a project may name a FIFO or a device).
std::optional<QByteArray> leer_archivo(const QString& ruta, QString& causa, std::uintmax_t maximo = UINTMAX_MAX) {
  std::string c;
  auto b = platform::read_regular_file(fs::path(ruta.toStdString()), c, maximo);
  if (!b) {
    causa = QString::fromStdString(c);
    return std::nullopt;
  }
  return QByteArray(b->data(), static_cast<qsizetype>(b->size()));
}

// Whether anything is at the path (a link counts, also a broken one).
bool hay_entrada_en(const std::optional<QString>& ruta) {
  std::error_code ec;
  return ruta && !ruta->isEmpty() && (platform::entry_exists(fs::path(ruta->toStdString()), ec) || ec);
}

// Pictures above this size are not read from an image's "path".
constexpr std::uintmax_t kTamanoMaximoImagen = 256ull << 20;

// The pictures of an opened project together, in decoded pixels (each is
// held several times over once adjusted and shown).
constexpr std::int64_t kPixelesMaximosImagenes = 128'000'000;

QString ruta_absoluta(const QString& ruta) {
  std::string s = ruta.toStdString();
  if (s == "~" || s.rfind("~/", 0) == 0)
    if (const char* home = std::getenv("HOME"); home && *home) s = std::string(home) + s.substr(1);
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(s), ec);
  if (ec) abs = fs::path(s);
  return QString::fromStdString(abs.lexically_normal().string());
}

QColor color_o(const QString& nombre, const char* defecto) {
  QColor c(nombre);
  return c.isValid() ? c : QColor(defecto);
}


// Whether the project file at ruta carries its base page's bytes.
bool proyecto_con_pagina(const QString& ruta) {
  QString causa;
  auto bytes = leer_archivo(ruta, causa, kTamanoMaximoProyecto);
  if (!bytes) return false;
  auto [d, error] = leer_documento_proyecto(bytes->toStdString());
  return d && !d->pdf_base_data.isEmpty();
}

// The design objects of the scene, bottom of the stack first.
std::vector<QGraphicsItem*> objetos_de_abajo_arriba(QGraphicsScene& scene) {
  std::vector<QGraphicsItem*> out;
  for (QGraphicsItem* item : scene.items())  // topmost first
    if (dynamic_cast<ShapeItem*>(item) || dynamic_cast<QRItem*>(item) || dynamic_cast<ImageItem*>(item) ||
        dynamic_cast<TextBoxItem*>(item))
      out.push_back(item);
  std::reverse(out.begin(), out.end());
  return out;
}

RegistroForma registro_de(const ShapeItem& s) {
  RegistroForma f;
  f.type = s.shape_type;
  const QPointF pos = posicion_guardada(s, s.es_linea() ? QPointF() : s.rect.topLeft(), origen_de_nuevo<ShapeItem>());
  f.x = pos.x();
  f.y = pos.y();
  f.width = s.rect.width();
  f.height = s.rect.height();
  f.p1x = s.p1.x();
  f.p1y = s.p1.y();
  f.p2x = s.p2.x();
  f.p2y = s.p2.y();
  f.rotation = s.rotation();
  f.fill = s.brush.color().name(QColor::HexRgb);
  f.border = s.pen.color().name(QColor::HexRgb);
  return f;
}

RegistroQR registro_de(const QRItem& q) {
  const QPointF pos = posicion_guardada(q, q.rect.topLeft(), origen_de_nuevo<QRItem>());
  return RegistroQR{pos.x(), pos.y(), q.rect.width(), q.rect.height(), q.rotation(), q.qr_template, std::nullopt};
}

RegistroImagen registro_de(ImageItem& im) {
  RegistroImagen r;
  const QPointF pos = posicion_guardada(im, im.rect.topLeft(), origen_de_nuevo<ImageItem>());
  r.x = pos.x();
  r.y = pos.y();
  r.width = im.rect.width();
  r.height = im.rect.height();
  r.rotation = im.rotation();
  r.path = im.path;
  if (!im.image_data.isEmpty()) {
    r.image_data = im.image_data;
  } else {
    im.aplicar_ajustes();
    r.image_data = _pixmap_to_base64(im.pixmap);
  }
  r.image_base_data = !im.image_base_data.isEmpty() ? im.image_base_data
                      : !im.image_base_pixmap.isNull() ? _pixmap_to_base64(im.image_base_pixmap)
                                                       : _pixmap_to_base64(im.pixmap);
  r.image_background_style = im.image_background_style.isEmpty() ? "original" : im.image_background_style;
  r.image_intensity = static_cast<int>(std::trunc(im.image_intensity));
  r.image_saturation = static_cast<int>(std::trunc(im.image_saturation));
  r.image_tint = im.image_tint && im.image_tint->isValid() ? im.image_tint->name(QColor::HexArgb) : QString();
  return r;
}

RegistroTexto registro_de(const TextBoxItem& t) {
  RegistroTexto r;
  const QPointF pos = posicion_guardada(t, t.rect.topLeft(), origen_de_nuevo<TextBoxItem>());
  r.x = pos.x();
  r.y = pos.y();
  r.width = t.rect.width();
  r.height = t.rect.height();
  r.rotation = t.rotation();
  r.z = t.zValue();
  r.text = t.text_item->toHtml();
  r.template_html = t.template_html.isEmpty() ? r.text : t.template_html;
  r.fill = t.brush.color().name(QColor::HexArgb);
  r.border = t.pen.color().name(QColor::HexArgb);
  r.textbox_style = t.textbox_style.isEmpty() ? "transparent" : t.textbox_style;
  const QFont f = t.text_item->font();
  r.font_family = f.family();
  r.font_size = f.pointSize();
  r.bold = f.bold();
  r.italic = f.italic();
  r.underline = f.underline();
  r.border_width = t.pen.widthF();
  return r;
}

// The bytes of a file the document names: those it holds when the path is
// still the one they came from, else the file as it is now, embedded only
// when it reads as what it claims to be (a path from an opened project could
// name any private file of the user). nullopt with the cause when there is
// nothing to embed.
std::optional<QByteArray> bytes_para_incluir(const std::optional<BytesCargados>& cargados, const QString& ruta,
                                            bool es_pdf, QString& causa) {
  if (cargados && cargados->ruta == ruta) return cargados->datos;
  auto bytes = leer_archivo(ruta, causa, kTamanoMaximoProyecto);
  if (!bytes) return std::nullopt;
  if (es_pdf) {
    if (es_pdf_con_paginas(*bytes)) return bytes;
    causa = QString::fromStdString(platform::pdf_failure_cause(ruta.toStdString()));
    return std::nullopt;
  }
  if (workbook::sheet_names(fs::path(ruta.toStdString()))) return bytes;
  causa = "no se pudo leer como libro de Excel";
  return std::nullopt;
}

}  // namespace

void GeneradorWindow::guardar_proyecto() {
  if (!pdf_cargado) {
    dialogs().warning(this, "Advertencia", "Debe cargar un PDF base.");
    return;
  }
  if (ruta_proyecto) {
    _guardar_json(*ruta_proyecto);
    return;
  }
  guardar_como();
}

void GeneradorWindow::guardar_como() {
  QString ruta = dialogs().save_file(this, "Guardar proyecto", QString(), "Proyecto (*.zr)");
  if (ruta.isEmpty()) return;
  if (!ruta.endsWith(".zr")) ruta += ".zr";
  // A file that could not be written is no project of this document: "Guardar"
  // keeps going to the one the caption names.
  const std::optional<QString> anterior = ruta_proyecto;
  ruta_proyecto = ruta;
  if (!_guardar_json(ruta).first) ruta_proyecto = anterior;
}

std::pair<bool, QString> GeneradorWindow::_guardar_json(const QString& ruta) {
  DocumentoProyecto d;
  // Each record carries its place in the stack among all objects: the lists
  // go by kind, and the kinds overlap on the page.
  const std::vector<QGraphicsItem*> objetos = objetos_de_abajo_arriba(*scene);
  for (size_t i = objetos.size(); i-- > 0;) {  // each list topmost first
    QGraphicsItem* item = objetos[i];
    const double orden = static_cast<double>(i);
    if (auto* s = dynamic_cast<ShapeItem*>(item)) {
      d.shapes.push_back(registro_de(*s));
      d.shapes.back().stack_order = orden;
    } else if (auto* q = dynamic_cast<QRItem*>(item)) {
      RegistroQR r = registro_de(*q);
      r.stack_order = orden;
      d.images.emplace_back(std::move(r));
    } else if (auto* im = dynamic_cast<ImageItem*>(item)) {
      RegistroImagen r = registro_de(*im);
      r.stack_order = orden;
      d.images.emplace_back(std::move(r));
    } else if (auto* t = dynamic_cast<TextBoxItem*>(item)) {
      d.textboxes.push_back(registro_de(*t));
      d.textboxes.back().stack_order = orden;
    }
  }
  QStringList sin_incluir;
  bool sin_pagina = false;
  d.pdf_base = ruta_pdf_base;
  if (ruta_pdf_base && !ruta_pdf_base->isEmpty()) {
    QString causa;
    if (auto bytes = bytes_para_incluir(bytes_pdf_base, *ruta_pdf_base, true, causa)) {
      d.pdf_base_data = std::move(*bytes);
    } else {
      sin_pagina = true;
      sin_incluir << "el PDF base \"" + *ruta_pdf_base + "\": " + causa;
    }
  }
  d.zoom = slider_zoom ? slider_zoom->value() : 100;
  d.excel_path = ruta_excel;
  // Bytes taken from the opened project are embedded again whatever their
  // format; a path that names nothing (and whose bytes were never held) has
  // nothing to embed.
  if (ruta_excel && (hay_entrada_en(ruta_excel) || (bytes_excel && bytes_excel->ruta == *ruta_excel))) {
    QString causa;
    if (auto bytes = bytes_para_incluir(bytes_excel, *ruta_excel, false, causa))
      d.excel_file_data = std::move(*bytes);
    else
      sin_incluir << "el libro de Excel \"" + *ruta_excel + "\": " + causa;
  }
  d.excel_headers = columnas_excel();
  d.excel_data = datos_excel();
  for (const auto& [nombre, h] : hojas_excel) d.excel_sheets.emplace_back(nombre, *h);
  d.excel_sheet_active = hoja_excel_actual;
  d.ids_hojas = ids_hojas;
  if (!datos_excel().empty()) d.fila_actual = fila_actual;

  auto fallo = [&](const QString& why) -> std::pair<bool, QString> {
    dialogs().critical(this, "Error", "No se pudo guardar el proyecto:\n" + why);
    return {false, why};
  };
  // A project that can be reopened is never replaced by one that cannot.
  if (sin_pagina && proyecto_con_pagina(ruta))
    return fallo("El proyecto \"" + ruta + "\" incluye su PDF base y no se reemplazó por uno sin él: " +
                 "no se puede incluir " + sin_incluir.front() + ".");
  std::string texto;
  try {
    texto = texto_json_proyecto(documento_a_json(d));
  } catch (const std::exception& e) {
    return fallo(QString::fromUtf8(e.what()));
  }
  // Said before the old file is replaced.
  if (!sin_incluir.isEmpty())
    dialogs().warning(this, "Advertencia", "El proyecto se guardó sin incluir:\n" + sin_incluir.join("\n"));
  const std::string err = platform::write_file_atomically(fs::path(ruta.toStdString()), texto);
  if (!err.empty()) return fallo(QString::fromStdString(err));
  label_proyecto->setText(QFileInfo(ruta).fileName());
  return {true, {}};
}

namespace {

// What an opening makes before the open document is touched.
struct AperturaPreparada {
  std::vector<QString> copias;         // temporary copies made for it
  QString ruta_pdf;                    // the page's copy, or "pdf_base"
  PaginaBase pagina;
  std::optional<QString> ruta_excel;   // the workbook's copy, or "excel_path"
  std::vector<QPixmap> imagenes;       // pictures of the image records, in the order of "images"

  void quitar_copias() {
    for (const QString& c : copias) borrar_copia_temporal(c);
    copias.clear();
  }
};

// The project file's document, or nullopt with the message's text.
std::optional<DocumentoProyecto> leer_proyecto(const QString& abs, QString& error) {
  std::error_code ec;
  if (fs::file_size(fs::path(abs.toStdString()), ec) > kTamanoMaximoProyecto && !ec) {
    error = "El archivo de proyecto es demasiado grande.";
    return std::nullopt;
  }
  QString causa;
  auto bytes = leer_archivo(abs, causa, kTamanoMaximoProyecto);
  if (!bytes) {
    error = "No se pudo leer el archivo \"" + abs + "\": " + causa + ".";
    return std::nullopt;
  }
  auto [leido, por_que] = leer_documento_proyecto(bytes->toStdString());
  if (!leido) error = por_que;
  return std::move(leido);
}

// The picture of an image record: its data, else its file, else grey.
QPixmap imagen_de(const RegistroImagen& r) {
  QPixmap pic = _base64_to_pixmap(!r.image_base_data.isEmpty() ? r.image_base_data : r.image_data);
  if (pic.isNull() && r.path && !r.path->isEmpty()) {
    QString causa_ignorada;  // an unreadable file gives the placeholder
    if (auto datos = leer_archivo(*r.path, causa_ignorada, kTamanoMaximoImagen)) pic.loadFromData(*datos);
  }
  if (pic.isNull()) {
    pic = QPixmap(200, 150);
    pic.fill(Qt::lightGray);
  }
  return pic;
}

// Temporary copies of the embedded files, the rendered page and the
// pictures; nullopt with the message's text, and no copy left, on failure.
std::optional<AperturaPreparada> preparar_copias(const DocumentoProyecto& d, QString& error) {
  AperturaPreparada p;
  p.ruta_pdf = d.pdf_base.value_or(QString());
  if (!d.pdf_base_data.isEmpty()) {
    auto [copia, err] = crear_copia_temporal(d.pdf_base_data, ".pdf");
    if (copia.isEmpty()) {
      error = "No se pudo copiar el PDF base del proyecto: " + err;
      return std::nullopt;
    }
    p.copias.push_back(copia);
    p.ruta_pdf = copia;
  }
  auto [pagina, error_pagina] = preparar_pagina_base(p.ruta_pdf);
  if (!pagina) {
    p.quitar_copias();
    error = (d.pdf_base_data.isEmpty() ? "No se pudo cargar el PDF base \"" + p.ruta_pdf + "\":\n"
                                       : QStringLiteral("No se pudo cargar el PDF base incluido en el proyecto:\n")) +
            error_pagina;
    return std::nullopt;
  }
  p.pagina = std::move(*pagina);

  QString base = QStringLiteral("datos.xlsx");
  if (d.excel_path && !d.excel_path->isEmpty()) base = QFileInfo(*d.excel_path).fileName();
  p.ruta_excel = d.excel_path;
  if (!d.excel_file_data.isEmpty()) {
    QString sufijo = "." + QFileInfo(base).suffix().toLower();
    static const QStringList permitidos = {".xlsx", ".xls", ".xlsm", ".xlsb", ".ods"};
    if (!permitidos.contains(sufijo)) sufijo = ".xlsx";
    // A copy that cannot be written leaves the stored path; the bytes stay
    // with the document all the same.
    auto [copia, err] = crear_copia_temporal(d.excel_file_data, sufijo.toStdString());
    if (!copia.isEmpty()) {
      p.copias.push_back(copia);
      p.ruta_excel = copia;
    }
  }
  // A picture of a few kilobytes can decode to a hundred megabytes: the
  // pictures of one project are counted together, and the opening stops
  // before the next is decoded once they pass the bound.
  std::int64_t pixeles = 0;
  for (const auto& reg : d.images) {
    const auto* r = std::get_if<RegistroImagen>(&reg);
    p.imagenes.push_back(r ? imagen_de(*r) : QPixmap());
    pixeles += static_cast<std::int64_t>(p.imagenes.back().width()) * p.imagenes.back().height();
    if (pixeles > kPixelesMaximosImagenes) {
      p.quitar_copias();
      error = QString("Las imágenes del proyecto son demasiado grandes para abrirlas (suman más de %1 millones de "
                      "píxeles).")
                  .arg(kPixelesMaximosImagenes / 1000000);
      return std::nullopt;
    }
  }
  return p;
}

// Sheets, active sheet, selector and current row as saved.
void restaurar_libro(GeneradorWindow& w, const DocumentoProyecto& d) {
  for (const auto& [nombre, h] : d.excel_sheets) w.hojas_excel.poner(nombre, h);
  w.ids_hojas = d.ids_hojas;
  w.hoja_excel_actual = d.excel_sheet_active;
  if (w.hoja_excel_actual && !w.hoja_excel_actual->isEmpty() && w.hojas_excel.contiene(*w.hoja_excel_actual))
    w.hoja_activa = w.hojas_excel.buscar(*w.hoja_excel_actual);
  else
    w.hoja_activa = std::make_shared<HojaDatos>(HojaDatos{d.excel_headers, d.excel_data});
  w.fila_actual = 0;
  w.visualizando_datos = !w.datos_excel().empty();
  if (w.input_fila) w.input_fila->setText(w.datos_excel().empty() ? "" : "1");
  if (w.combo_hojas_excel) {
    // The first name added makes the first sheet active on the way; the
    // stored one is chosen afterwards.
    const std::optional<QString> guardada = w.hoja_excel_actual;
    w.combo_hojas_excel->clear();
    for (const auto& [nombre, h] : w.hojas_excel) w.combo_hojas_excel->addItem(nombre);
    if (guardada && !guardada->isEmpty()) w.combo_hojas_excel->setCurrentText(*guardada);
  }
  // The row the boxes were saved showing: the QR codes show it too.
  const int filas = static_cast<int>(w.datos_excel().size());
  if (d.fila_actual && *d.fila_actual < filas) {
    w.fila_actual = *d.fila_actual;
    if (w.input_fila) w.input_fila->setText(QString::number(w.fila_actual + 1));
  }
}

ShapeItem* crear_forma(const RegistroForma& f) {
  auto* s = new ShapeItem(f.type);
  if (s->es_linea()) {
    s->p1 = QPointF(f.p1x, f.p1y);
    s->p2 = QPointF(f.p2x, f.p2y);
  } else {
    s->rect.setWidth(f.width);
    s->rect.setHeight(f.height);
  }
  s->setPos(f.x, f.y);
  s->setRotation(f.rotation);
  if (f.fill) s->brush.setColor(QColor(*f.fill));
  s->pen.setColor(QColor(f.border));
  return s;
}

QRItem* crear_qr(GeneradorWindow& w, const RegistroQR& q) {
  auto* item = new QRItem();
  item->rect.setWidth(q.width);
  item->rect.setHeight(q.height);
  item->setPos(q.x, q.y);
  item->setRotation(q.rotation);
  item->qr_template = q.qr_template;
  QString texto = q.qr_template;
  if (!w.datos_excel().empty())
    texto = combinar_fila_qr(texto, w.datos_excel()[static_cast<size_t>(w.fila_actual)],
                             w.generar_id_certificado(w.fila_actual, w.hoja_excel_actual));
  item->actualizar_qr(texto);
  return item;
}

ImageItem* crear_imagen(const RegistroImagen& r, const QPixmap& pic) {
  auto* im = new ImageItem(pic, r.path);
  im->image_data = !r.image_data.isEmpty() ? r.image_data : _pixmap_to_base64(pic);
  im->image_base_pixmap = pic;
  im->image_base_data = !r.image_base_data.isEmpty() ? r.image_base_data : _pixmap_to_base64(pic);
  im->image_background_style = r.image_background_style;
  im->image_transparent_pixmap.reset();
  im->image_intensity = r.image_intensity;
  im->image_saturation = r.image_saturation;
  im->image_tint.reset();
  if (!r.image_tint.isEmpty())
    if (QColor c(r.image_tint); c.isValid()) im->image_tint = c;
  im->aplicar_ajustes();
  im->rect.setWidth(r.width);
  im->rect.setHeight(r.height);
  im->setPos(r.x, r.y);
  im->setRotation(r.rotation);
  return im;
}

TextBoxItem* crear_cuadro_texto(GeneradorWindow& w, const RegistroTexto& r) {
  auto* t = new TextBoxItem();
  t->rect.setWidth(r.width);
  t->rect.setHeight(r.height);
  t->resize_extra();
  t->update();
  t->setPos(r.x, r.y);
  t->setRotation(r.rotation);
  t->setZValue(r.z);
  t->text_item->setHtml(r.text);
  t->template_html = r.template_html;
  QFont f(r.font_family);
  if (r.font_size > 0) f.setPointSize(r.font_size);
  f.setBold(r.bold);
  f.setItalic(r.italic);
  f.setUnderline(r.underline);
  t->text_item->setFont(f);
  // The font boxes show the font of the text's first character; they act
  // on selected boxes only, and nothing is selected.
  QTextCursor primero(t->text_item->document());
  primero.movePosition(QTextCursor::NextCharacter);
  const QFont letra = primero.charFormat().font();
  if (w.combo_fuente) w.combo_fuente->setCurrentFont(letra);
  if (w.combo_size && letra.pointSize() > 0) w.combo_size->setCurrentText(QString::number(letra.pointSize()));
  const QColor fill = color_o(r.fill, "#80FFFFFF");
  const QColor border = color_o(r.border, "#FF444444");
  t->brush = QBrush(fill);
  t->pen.setColor(border);
  if (r.border_width) t->pen.setWidthF(*r.border_width);
  static const QStringList estilos = {"original", "transparent", "border", "fill"};
  if (r.textbox_style && estilos.contains(*r.textbox_style)) {
    t->textbox_style = *r.textbox_style;
    t->aplicar_estilo_cuadro(*r.textbox_style);
    // The stored colours are what the box showed: a colour chosen after the
    // style was applied stays visible.
    if (r.con_fill && QColor(r.fill).isValid()) t->brush.setColor(fill);
    if (r.con_border && QColor(r.border).isValid()) t->pen.setColor(border);
  } else {
    const bool b = border.alpha() > 0, fl = fill.alpha() > 0;
    t->textbox_style = b && fl ? "original" : b ? "border" : fl ? "fill" : "transparent";
  }
  // Setting the text refitted the height; the box keeps the one it was
  // saved with (a box not edited since it was made or resized has its own).
  if (std::isfinite(r.height) && r.height > 0) t->rect.setHeight(r.height);
  return t;
}

// Every object of the file, added to the scene in the stacking order saved
// with it; a file without that order adds each list from its end (each was
// written topmost first), shapes, then QR codes and images, then text boxes.
void crear_objetos(GeneradorWindow& w, const DocumentoProyecto& d, const std::vector<QPixmap>& imagenes) {
  struct Hecho {
    QGraphicsItem* item;
    std::optional<double> orden;
  };
  std::vector<Hecho> hechos;
  for (auto it = d.shapes.rbegin(); it != d.shapes.rend(); ++it) hechos.push_back({crear_forma(*it), it->stack_order});
  for (size_t i = d.images.size(); i-- > 0;) {
    if (const auto* q = std::get_if<RegistroQR>(&d.images[i]))
      hechos.push_back({crear_qr(w, *q), q->stack_order});
    else {
      const auto& r = std::get<RegistroImagen>(d.images[i]);
      hechos.push_back({crear_imagen(r, imagenes[i]), r.stack_order});
    }
  }
  for (auto it = d.textboxes.rbegin(); it != d.textboxes.rend(); ++it)
    hechos.push_back({crear_cuadro_texto(w, *it), it->stack_order});
  const bool con_orden = std::all_of(hechos.begin(), hechos.end(), [](const Hecho& h) { return h.orden.has_value(); });
  if (con_orden)
    std::stable_sort(hechos.begin(), hechos.end(), [](const Hecho& a, const Hecho& b) { return *a.orden < *b.orden; });
  for (const Hecho& h : hechos) w.scene->addItem(h.item);
}

// The open document replaced by the one read: state, page, workbook, objects.
void reconstruir_documento(GeneradorWindow& w, const DocumentoProyecto& d, AperturaPreparada& p, const QString& abs) {
  // A copy of the open document the new one names itself stays.
  for (const QString& usada : {p.ruta_pdf, p.ruta_excel.value_or(QString())}) {
    auto it = std::find(w.copias_temporales.begin(), w.copias_temporales.end(), usada);
    if (it != w.copias_temporales.end() && std::find(p.copias.begin(), p.copias.end(), usada) == p.copias.end()) {
      p.copias.push_back(usada);
      w.copias_temporales.erase(it);
    }
  }
  w.nuevo_proyecto();
  w.copias_temporales = std::move(p.copias);
  w.ruta_proyecto = abs;
  poner_pagina_base(w, p.pagina, p.ruta_pdf);
  if (w.slider_zoom) w.slider_zoom->setValue(d.zoom);
  w.ruta_excel = p.ruta_excel;
  if (!d.excel_file_data.isEmpty() && p.ruta_excel)
    w.bytes_excel = BytesCargados{*p.ruta_excel, d.excel_file_data};
  restaurar_libro(w, d);
  crear_objetos(w, d, p.imagenes);
  w.label_proyecto->setText(QFileInfo(abs).fileName());
  if (w.tabs) w.tabs->setCurrentIndex(1);
}

}  // namespace

void GeneradorWindow::abrir_proyecto(const QString& ruta_dada, const std::function<void()>& antes_de_avisar) {
  QString ruta = ruta_dada;
  if (ruta.isEmpty()) ruta = dialogs().open_file(this, "Abrir proyecto", QString(), "Proyecto (*.zr)");
  if (ruta.isEmpty()) return;
  const QString abs = ruta_absoluta(ruta);
  std::error_code ec;
  if (!fs::exists(fs::path(abs.toStdString()), ec)) {
    if (antes_de_avisar) antes_de_avisar();
    dialogs().warning(this, "Proyecto no encontrado", "No se encontró el archivo de proyecto:\n" + abs);
    return;
  }
  // Everything is read, made and checked before the open document is reset,
  // so a file that cannot be opened changes nothing.
  auto fallo = [&](const QString& why) {
    if (antes_de_avisar) antes_de_avisar();
    dialogs().critical(this, "Error", "No se pudo abrir el proyecto:\n" + why);
  };
  QString error;
  std::optional<DocumentoProyecto> d = leer_proyecto(abs, error);
  if (!d) return fallo(error);
  std::optional<AperturaPreparada> preparada = preparar_copias(*d, error);
  if (!preparada) return fallo(error);
  reconstruir_documento(*this, *d, *preparada, abs);
}

}  // namespace designer
