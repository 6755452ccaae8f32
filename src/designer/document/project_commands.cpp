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

// Projects above this size are refused before they are read.
constexpr std::uintmax_t kTamanoMaximoProyecto = 512ull << 20;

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
bool hay_algo(const std::optional<QString>& ruta) {
  std::error_code ec;
  return ruta && !ruta->isEmpty() && (platform::entry_exists(fs::path(ruta->toStdString()), ec) || ec);
}

// Pictures above this size are not read from an image's "path".
constexpr std::uintmax_t kTamanoMaximoImagen = 256ull << 20;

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
  for (QGraphicsItem* item : scene->items()) {
    if (auto* s = dynamic_cast<ShapeItem*>(item)) {
      RegistroForma f;
      f.type = s->shape_type;
      const QPointF pos = posicion_guardada(*s, s->es_linea() ? QPointF() : s->rect.topLeft(), origen_de_nuevo<ShapeItem>());
      f.x = pos.x();
      f.y = pos.y();
      f.width = s->rect.width();
      f.height = s->rect.height();
      f.p1x = s->p1.x();
      f.p1y = s->p1.y();
      f.p2x = s->p2.x();
      f.p2y = s->p2.y();
      f.rotation = s->rotation();
      f.fill = s->brush.color().name(QColor::HexRgb);
      f.border = s->pen.color().name(QColor::HexRgb);
      d.shapes.push_back(std::move(f));
    } else if (auto* q = dynamic_cast<QRItem*>(item)) {
      const QPointF pos = posicion_guardada(*q, q->rect.topLeft(), origen_de_nuevo<QRItem>());
      d.images.emplace_back(RegistroQR{pos.x(), pos.y(), q->rect.width(), q->rect.height(), q->rotation(),
                                       q->qr_template});
    } else if (auto* im = dynamic_cast<ImageItem*>(item)) {
      RegistroImagen r;
      const QPointF pos = posicion_guardada(*im, im->rect.topLeft(), origen_de_nuevo<ImageItem>());
      r.x = pos.x();
      r.y = pos.y();
      r.width = im->rect.width();
      r.height = im->rect.height();
      r.rotation = im->rotation();
      r.path = im->path;
      if (!im->image_data.isEmpty()) {
        r.image_data = im->image_data;
      } else {
        im->aplicar_ajustes();
        r.image_data = _pixmap_to_base64(im->pixmap);
      }
      r.image_base_data = !im->image_base_data.isEmpty() ? im->image_base_data
                          : !im->image_base_pixmap.isNull() ? _pixmap_to_base64(im->image_base_pixmap)
                                                            : _pixmap_to_base64(im->pixmap);
      r.image_background_style = im->image_background_style.isEmpty() ? "original" : im->image_background_style;
      r.image_intensity = static_cast<int>(std::trunc(im->image_intensity));
      r.image_saturation = static_cast<int>(std::trunc(im->image_saturation));
      r.image_tint = im->image_tint && im->image_tint->isValid() ? im->image_tint->name(QColor::HexArgb) : QString();
      d.images.emplace_back(std::move(r));
    } else if (auto* t = dynamic_cast<TextBoxItem*>(item)) {
      RegistroTexto r;
      const QPointF pos = posicion_guardada(*t, t->rect.topLeft(), origen_de_nuevo<TextBoxItem>());
      r.x = pos.x();
      r.y = pos.y();
      r.width = t->rect.width();
      r.height = t->rect.height();
      r.rotation = t->rotation();
      r.z = t->zValue();
      r.text = t->text_item->toHtml();
      r.template_html = t->template_html.isEmpty() ? r.text : t->template_html;
      r.fill = t->brush.color().name(QColor::HexArgb);
      r.border = t->pen.color().name(QColor::HexArgb);
      r.textbox_style = t->textbox_style.isEmpty() ? "transparent" : t->textbox_style;
      const QFont f = t->text_item->font();
      r.font_family = f.family();
      r.font_size = f.pointSize();
      r.bold = f.bold();
      r.italic = f.italic();
      r.underline = f.underline();
      d.textboxes.push_back(std::move(r));
    }
  }
  // A path is embedded only when it reads as what it claims to be: a path
  // from an opened project could name any private file of the user.
  QStringList sin_incluir;
  d.pdf_base = ruta_pdf_base;
  if (hay_algo(ruta_pdf_base)) {
    QString causa;
    auto bytes = leer_archivo(*ruta_pdf_base, causa, kTamanoMaximoProyecto);
    if (bytes && es_pdf_con_paginas(*bytes))
      d.pdf_base_data = std::move(*bytes);
    else
      sin_incluir << "el PDF base \"" + *ruta_pdf_base + "\" (" +
                         (bytes ? QString::fromStdString(platform::pdf_failure_cause(ruta_pdf_base->toStdString()))
                                : causa) +
                         ")";
  }
  d.zoom = slider_zoom ? slider_zoom->value() : 100;
  d.excel_path = ruta_excel;
  if (hay_algo(ruta_excel)) {
    QString causa;
    auto bytes = leer_archivo(*ruta_excel, causa, kTamanoMaximoProyecto);
    if (bytes) {
      if (workbook::sheet_names(fs::path(ruta_excel->toStdString())))
        d.excel_file_data = std::move(*bytes);
      else
        causa = "no se pudo leer como libro de Excel";
    }
    if (d.excel_file_data.isEmpty()) sin_incluir << "el libro de Excel \"" + *ruta_excel + "\" (" + causa + ")";
  }
  d.excel_headers = columnas_excel();
  d.excel_data = datos_excel();
  for (const auto& [nombre, h] : hojas_excel) d.excel_sheets.emplace_back(nombre, *h);
  d.excel_sheet_active = hoja_excel_actual;
  d.ids_hojas = ids_hojas;

  std::string texto;
  try {
    texto = texto_json_proyecto(documento_a_json(d));
  } catch (const std::exception& e) {
    const QString why = QString::fromUtf8(e.what());
    dialogs().critical(this, "Error", "No se pudo guardar el proyecto:\n" + why);
    return {false, why};
  }
  const std::string err = platform::write_file_atomically(fs::path(ruta.toStdString()), texto);
  if (!err.empty()) {
    const QString why = QString::fromStdString(err);
    dialogs().critical(this, "Error", "No se pudo guardar el proyecto:\n" + why);
    return {false, why};
  }
  label_proyecto->setText(QFileInfo(ruta).fileName());
  if (!sin_incluir.isEmpty())
    dialogs().warning(this, "Advertencia", "El proyecto se guardó sin incluir:\n" + sin_incluir.join("\n"));
  return {true, {}};
}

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
  // Read and checked whole before the open document is touched.
  auto fallo = [&](const QString& why) {
    if (antes_de_avisar) antes_de_avisar();
    dialogs().critical(this, "Error", "No se pudo abrir el proyecto:\n" + why);
  };
  if (fs::file_size(fs::path(abs.toStdString()), ec) > kTamanoMaximoProyecto && !ec) {
    fallo("El archivo de proyecto es demasiado grande.");
    return;
  }
  QString causa;
  auto bytes = leer_archivo(abs, causa, kTamanoMaximoProyecto);
  if (!bytes) {
    fallo("No se pudo leer el archivo \"" + abs + "\": " + causa + ".");
    return;
  }
  auto [leido, error] = leer_documento_proyecto(bytes->toStdString());
  bytes.reset();
  if (!leido) {
    fallo(error);
    return;
  }
  const DocumentoProyecto& d = *leido;

  // Everything the document needs is made and checked before the open one
  // is reset, so a file that cannot be opened changes nothing; the copies
  // made for a failed attempt go with it.
  std::vector<QString> copias;
  auto sin_copias = [&] {
    for (const QString& c : copias) borrar_copia_temporal(c);
  };
  QString ruta_pdf = d.pdf_base.value_or(QString());
  if (!d.pdf_base_data.isEmpty()) {
    auto [copia, err] = crear_copia_temporal(d.pdf_base_data, ".pdf");
    if (copia.isEmpty()) {
      fallo("No se pudo copiar el PDF base del proyecto: " + err);
      return;
    }
    copias.push_back(copia);
    ruta_pdf = copia;
  }
  auto [pagina, error_pagina] = preparar_pagina_base(ruta_pdf);
  if (!pagina) {
    sin_copias();
    fallo("No se pudo cargar el PDF base:\n" + error_pagina);
    return;
  }

  QString base = QStringLiteral("datos.xlsx");
  if (d.excel_path && !d.excel_path->isEmpty()) base = QFileInfo(*d.excel_path).fileName();
  std::optional<QString> nueva_ruta_excel = d.excel_path;
  if (!d.excel_file_data.isEmpty()) {
    QString sufijo = "." + QFileInfo(base).suffix().toLower();
    static const QStringList permitidos = {".xlsx", ".xls", ".xlsm", ".xlsb", ".ods"};
    if (!permitidos.contains(sufijo)) sufijo = ".xlsx";
    auto [copia, err] = crear_copia_temporal(d.excel_file_data, sufijo.toStdString());
    if (!copia.isEmpty()) {
      copias.push_back(copia);
      nueva_ruta_excel = copia;
    }
  }

  // The pictures of the image records, in the order of d.images.
  std::vector<QPixmap> imagenes;
  for (const auto& reg : d.images) {
    const auto* r = std::get_if<RegistroImagen>(&reg);
    if (!r) {
      imagenes.emplace_back();
      continue;
    }
    QPixmap pic = _base64_to_pixmap(!r->image_base_data.isEmpty() ? r->image_base_data : r->image_data);
    if (pic.isNull() && r->path && !r->path->isEmpty()) {
      QString sin_uso;
      if (auto datos = leer_archivo(*r->path, sin_uso, kTamanoMaximoImagen)) pic.loadFromData(*datos);
    }
    if (pic.isNull()) {
      pic = QPixmap(200, 150);
      pic.fill(Qt::lightGray);
    }
    imagenes.push_back(std::move(pic));
  }

  // A copy of the open document the new one names itself stays.
  for (const QString& usada : {ruta_pdf, nueva_ruta_excel.value_or(QString())}) {
    auto it = std::find(copias_temporales.begin(), copias_temporales.end(), usada);
    if (it != copias_temporales.end() && std::find(copias.begin(), copias.end(), usada) == copias.end()) {
      copias.push_back(usada);
      copias_temporales.erase(it);
    }
  }
  nuevo_proyecto();
  copias_temporales = std::move(copias);
  ruta_proyecto = abs;
  poner_pagina_base(*this, *pagina, ruta_pdf);
  if (slider_zoom) slider_zoom->setValue(d.zoom);
  ruta_excel = nueva_ruta_excel;

  for (const auto& [nombre, h] : d.excel_sheets) hojas_excel.poner(nombre, h);
  ids_hojas = d.ids_hojas;
  hoja_excel_actual = d.excel_sheet_active;
  if (hoja_excel_actual && !hoja_excel_actual->isEmpty() && hojas_excel.contiene(*hoja_excel_actual))
    hoja_activa = hojas_excel.buscar(*hoja_excel_actual);
  else
    hoja_activa = std::make_shared<HojaDatos>(HojaDatos{d.excel_headers, d.excel_data});
  fila_actual = 0;
  visualizando_datos = !datos_excel().empty();
  if (input_fila) input_fila->setText(datos_excel().empty() ? "" : "1");
  if (combo_hojas_excel) {
    // The first name added makes the first sheet active on the way; the
    // stored one is chosen afterwards.
    const std::optional<QString> guardada = hoja_excel_actual;
    combo_hojas_excel->clear();
    for (const auto& [nombre, h] : hojas_excel) combo_hojas_excel->addItem(nombre);
    if (guardada && !guardada->isEmpty()) combo_hojas_excel->setCurrentText(*guardada);
  }

  // Each list was written topmost first: added from its end, every object
  // comes back at the place in the stack it had.
  for (auto it_f = d.shapes.rbegin(); it_f != d.shapes.rend(); ++it_f) {
    const RegistroForma& f = *it_f;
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
    scene->addItem(s);
  }
  const bool con_filas = !datos_excel().empty();
  for (size_t i = d.images.size(); i-- > 0;) {
    const auto& reg = d.images[i];
    if (const auto* q = std::get_if<RegistroQR>(&reg)) {
      auto* item = new QRItem();
      item->rect.setWidth(q->width);
      item->rect.setHeight(q->height);
      item->setPos(q->x, q->y);
      item->setRotation(q->rotation);
      item->qr_template = q->qr_template;
      QString texto = q->qr_template;
      if (con_filas)
        texto = combinar_fila_qr(texto, datos_excel()[static_cast<size_t>(fila_actual)],
                                 generar_id_certificado(fila_actual, hoja_excel_actual));
      item->actualizar_qr(texto);
      scene->addItem(item);
      continue;
    }
    const auto& r = std::get<RegistroImagen>(reg);
    const QPixmap& pic = imagenes[i];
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
    scene->addItem(im);
  }
  for (auto it_t = d.textboxes.rbegin(); it_t != d.textboxes.rend(); ++it_t) {
    const RegistroTexto& r = *it_t;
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
    if (combo_fuente) combo_fuente->setCurrentFont(letra);
    if (combo_size && letra.pointSize() > 0) combo_size->setCurrentText(QString::number(letra.pointSize()));
    const QColor fill = color_o(r.fill, "#80FFFFFF");
    const QColor border = color_o(r.border, "#FF444444");
    t->brush = QBrush(fill);
    t->pen.setColor(border);
    static const QStringList estilos = {"original", "transparent", "border", "fill"};
    if (r.textbox_style && estilos.contains(*r.textbox_style)) {
      t->textbox_style = *r.textbox_style;
      t->aplicar_estilo_cuadro(*r.textbox_style);
    } else {
      const bool b = border.alpha() > 0, fl = fill.alpha() > 0;
      t->textbox_style = b && fl ? "original" : b ? "border" : fl ? "fill" : "transparent";
    }
    // Setting the text refitted the height; the box keeps the one it was
    // saved with (a box not edited since it was made or resized has its own).
    if (std::isfinite(r.height) && r.height > 0) t->rect.setHeight(r.height);
    scene->addItem(t);
  }
  label_proyecto->setText(QFileInfo(abs).fileName());
  if (tabs) tabs->setCurrentIndex(1);
}

}  // namespace designer
