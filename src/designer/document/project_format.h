#pragma once
// The ".zr" project file without widgets: the document as plain records,
// its JSON text in the file's exact layout, and the reader with the
// defaults for missing members.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "designer/document/merge_types.h"

namespace designer {

using JsonOrdenado = nlohmann::ordered_json;

// Projects, and the files a project embeds, above this size are refused.
inline constexpr std::uintmax_t kTamanoMaximoProyecto = 512ull << 20;

struct RegistroForma {
  QString type;
  double x = 0, y = 0;
  double width = 0, height = 0;  // not a line
  bool con_extremos = true;       // a line with its end points (else from the width)
  double p1x = 0, p1y = 0, p2x = 120, p2y = 0;
  double rotation = 0;
  std::optional<QString> fill;  // not a line
  QString border;
  std::optional<double> stack_order;  // place among all objects, from the bottom
};

struct RegistroQR {
  double x = 0, y = 0, width = 0, height = 0, rotation = 0;
  QString qr_template;
  std::optional<double> stack_order;
};

struct RegistroImagen {
  double x = 0, y = 0, width = 0, height = 0, rotation = 0;
  std::optional<QString> path;
  QString image_data, image_base_data;
  QString image_background_style = "original";
  int image_intensity = 100, image_saturation = 100;
  QString image_tint;  // "" for none
  std::optional<double> stack_order;
};

struct RegistroTexto {
  double x = 0, y = 0, width = 0, height = 0, rotation = 0, z = 0;
  QString text, template_html;
  QString fill, border;
  std::optional<QString> textbox_style;  // none: derived from the colours
  QString font_family = "Segoe UI";
  int font_size = 12;
  bool bold = false, italic = false, underline = false;
  bool con_fill = false, con_border = false;  // the record had these members
  std::optional<double> border_width;         // the pen's width
  std::optional<double> stack_order;
};

struct DocumentoProyecto {
  std::optional<QString> pdf_base;
  QByteArray pdf_base_data;  // the file's bytes; empty for none
  int zoom = 100;
  std::optional<QString> excel_path;
  QByteArray excel_file_data;
  std::vector<Valor> excel_headers;
  std::vector<FilaDatos> excel_data;
  std::vector<std::pair<QString, HojaDatos>> excel_sheets;
  std::optional<QString> excel_sheet_active;
  CodigosHojas ids_hojas;
  std::vector<RegistroForma> shapes;
  std::vector<std::variant<RegistroQR, RegistroImagen>> images;
  std::vector<RegistroTexto> textboxes;
  std::optional<int> fila_actual;  // the row shown when saved (0-based)
};

// The document as the ordered JSON value of the file (13 members; the
// optional ones, which older readers ignore, after them).
JsonOrdenado documento_a_json(const DocumentoProyecto& doc);
// The file text: 4-space indent, ASCII with \uXXXX escapes, CRLF line ends,
// no final line end, floats in Python's shortest form. Throws
// std::runtime_error (Spanish) for a value JSON cannot hold.
std::string texto_json_proyecto(const JsonOrdenado& valor);

// The document from a file's bytes, with the defaults of missing members;
// (nullopt, why) for text that is not a project (not JSON, a required member
// missing or of the wrong type, Base64 that does not decode).
std::pair<std::optional<DocumentoProyecto>, QString> leer_documento_proyecto(const std::string& bytes);

}  // namespace designer
