/*
 * Turns a project document into an ordered JSON tree and text, and rebuilds the document from a
 * file's bytes, checking each part on the way. Saving takes two calls: documento_a_json builds the
 * tree, then texto_json_proyecto turns it into text. Loading is one call to
 * leer_documento_proyecto, which parses, then fills the records through small member readers.
 * Those readers differ in what they do with a missing, null or wrongly typed member, so the choice
 * of reader decides whether a file is refused or opens with a default. They report bad data by
 * throwing Invalido, which the loader turns into a message, so a caller gets a whole document or
 * none.
 */
#include "designer/document/project_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "designer/document/merge_text.h"
#include "shell/python_float.h"
#include "shell/python_json.h"

namespace designer {

namespace {

using workbook::Type;

std::string u8(const QString& s) { return s.toStdString(); }
// The size is passed along with the data, so text holding a NUL character is not cut short at it.
QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// An unset value becomes JSON null, which stays distinct from an empty text; texto_o_nada keeps
// the same difference when reading.
JsonOrdenado texto_o_null(const std::optional<QString>& s) { return s ? JsonOrdenado(u8(*s)) : JsonOrdenado(); }

// A cell or column name as a JSON value; date and time values, which JSON
// has no form for, as the text the merge shows for them.
JsonOrdenado valor_json(const Valor& v) {
  // The type does not survive for every value: an error goes out as empty text and a date as its
  // shown text, so both come back as text.
  switch (v.type()) {
    case Type::Empty: return nullptr;
    case Type::Text: return v.text();
    case Type::Integer:
      // JSON here holds no integer past int64: such a number goes as a real.
      return v.integer_fits() ? JsonOrdenado(v.integer()) : JsonOrdenado(v.number());
    case Type::Real: return v.real();
    case Type::Boolean: return v.boolean();
    case Type::Error: return "";
    default: return u8(texto_celda(v));
  }
}

// A column name as a member name, the way Python's json turns dict keys
// into text.
std::string clave_json(const Valor& v) {
  // Rows are JSON objects, whose member names must be text, so a typed column name is flattened
  // here: true gives "true" and an empty name gives "null". The header lists keep the typed form
  // through valor_json instead.
  switch (v.type()) {
    case Type::Empty: return "null";
    case Type::Text: return v.text();
    // Takes the number's own text, so a whole number past int64 needs no change to a real here,
    // unlike in valor_json.
    case Type::Integer: return v.integer_text();
    case Type::Real: {
      auto f = shell::python_float(v.real());
      // When there is no text for the real, the names are the ones Python's json uses for
      // not-a-number and the two infinities.
      if (f) return *f;
      return std::isnan(v.real()) ? "NaN" : (v.real() < 0 ? "-Infinity" : "Infinity");
    }
    case Type::Boolean: return v.boolean() ? "true" : "false";
    case Type::Error: return "";
    default: return u8(texto_celda(v));
  }
}

JsonOrdenado columnas_json(const std::vector<Valor>& cols) {
  JsonOrdenado a = JsonOrdenado::array();
  for (const Valor& c : cols) a.push_back(valor_json(c));
  return a;
}

JsonOrdenado filas_json(const std::vector<FilaDatos>& filas) {
  JsonOrdenado a = JsonOrdenado::array();
  for (const FilaDatos& f : filas) {
    JsonOrdenado o = JsonOrdenado::object();
    // Two columns whose names flatten to the same text, such as the integer 1 and the text "1",
    // share one member: it stays at the first one's place and holds the last one's value.
    for (const Celda& c : f.celdas) o[clave_json(c.columna)] = valor_json(c.valor);
    a.push_back(std::move(o));
  }
  return a;
}

std::string base64(const QByteArray& b) { return b.toBase64().toStdString(); }

// ---- reading ----

struct Invalido : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Gives null both for a missing member and for a value that is no object, so a record that is,
// say, a bare number is reported as lacking its first required member. A member holding JSON null
// does count as present. The pointer leads into the tree and is good only while that tree lives
// unchanged.
const JsonOrdenado* miembro(const JsonOrdenado& o, const char* nombre) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(nombre);
  return it == o.end() ? nullptr : &*it;
}

// For required numbers: a missing member and a wrong type each throw with their own message.
// Integers and reals are both accepted.
double numero(const JsonOrdenado& o, const char* nombre) {
  const JsonOrdenado* m = miembro(o, nombre);
  if (!m) throw Invalido(std::string("falta el dato \"") + nombre + "\"");
  if (!m->is_number()) throw Invalido(std::string("el dato \"") + nombre + "\" no es un número");
  return m->get<double>();
}

// The default stands in only for a missing member; a null or a text still throws through numero.
double numero_o(const JsonOrdenado& o, const char* nombre, double defecto) {
  return miembro(o, nombre) ? numero(o, nombre) : defecto;
}

QString texto(const JsonOrdenado& o, const char* nombre) {
  const JsonOrdenado* m = miembro(o, nombre);
  if (!m) throw Invalido(std::string("falta el dato \"") + nombre + "\"");
  if (!m->is_string()) throw Invalido(std::string("el dato \"") + nombre + "\" no es un texto");
  return qs(m->get_ref<const std::string&>());
}

// More lenient than numero_o: null counts as missing here. An empty text is a value and does not
// bring the default.
QString texto_o(const JsonOrdenado& o, const char* nombre, const QString& defecto) {
  const JsonOrdenado* m = miembro(o, nombre);
  if (!m || m->is_null()) return defecto;
  return texto(o, nombre);
}

// A colour name, or "" (an invalid colour) when the member is not text.
QString color_o(const JsonOrdenado& o, const char* nombre, const QString& defecto) {
  const JsonOrdenado* m = miembro(o, nombre);
  if (!m) return defecto;
  return m->is_string() ? qs(m->get_ref<const std::string&>()) : QString();
}

std::optional<QString> texto_o_nada(const JsonOrdenado& o, const char* nombre) {
  const JsonOrdenado* m = miembro(o, nombre);
  if (!m || m->is_null()) return std::nullopt;
  if (!m->is_string()) throw Invalido(std::string("el dato \"") + nombre + "\" no es un texto");
  return qs(m->get_ref<const std::string&>());
}

// Follows Python's idea of truth: missing, null, 0 and "" are false, and a non-empty text is true,
// even "false". Only a list or an object throws.
bool booleano_o(const JsonOrdenado& o, const char* nombre) {
  const JsonOrdenado* m = miembro(o, nombre);
  if (!m || m->is_null()) return false;
  if (m->is_boolean()) return m->get<bool>();
  if (m->is_number()) return m->get<double>() != 0;
  if (m->is_string()) return !m->get_ref<const std::string&>().empty();
  throw Invalido(std::string("el dato \"") + nombre + "\" no es un valor de verdad");
}

// Whole numbers the way the percentages are read: a real cut to its whole
// part, a text holding a whole number read as it; anything else the default.
int entero_flexible(const JsonOrdenado& o, const char* nombre, int defecto) {
  // Never throws for a wrong type, so an odd value cannot stop a project from opening. For example
  // 87.9 gives 87, " 50 " gives 50, true gives 1, and "50.5" or null gives the default.
  const JsonOrdenado* m = miembro(o, nombre);
  if (!m) return defecto;
  if (m->is_boolean()) return m->get<bool>() ? 1 : 0;
  if (m->is_number_integer()) {
    const auto v = m->get<std::int64_t>();
    return v > INT32_MAX || v < INT32_MIN ? defecto : static_cast<int>(v);
  }
  if (m->is_number_float()) {
    // The range is tested before the cast because converting a real that does not fit an int is
    // undefined in C++; NaN and the infinities fail the same test.
    const double d = std::trunc(m->get<double>());
    return std::isfinite(d) && std::abs(d) < 2e9 ? static_cast<int>(d) : defecto;
  }
  if (m->is_string()) {
    bool ok = false;
    const int v = qs(m->get_ref<const std::string&>()).trimmed().toInt(&ok);
    return ok ? v : defecto;
  }
  return defecto;
}

// A member added after the first readers: a value that is not a finite
// number counts as missing, so that such a file still opens as before.
std::optional<double> numero_opcional(const JsonOrdenado& o, const char* nombre) {
  const JsonOrdenado* m = miembro(o, nombre);
  if (!m || !m->is_number()) return std::nullopt;
  const double v = m->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

QByteArray base64_o(const JsonOrdenado& o, const char* nombre) {
  // Missing, null and empty text all give an empty array, so callers test for emptiness alone.
  const QString t = texto_o(o, nombre, QString());
  if (t.isEmpty()) return {};
  // Strict decoding makes a damaged file fail instead of yielding shortened or altered bytes. A
  // character outside Latin-1 becomes "?" in toLatin1, which is not in the Base64 alphabet, so it
  // is refused too.
  auto r = QByteArray::fromBase64Encoding(t.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!r) throw Invalido(std::string("el dato \"") + nombre + "\" no está en Base64");
  return *r;
}

// How deep the tables of a box's HTML nest. Qt lays nested tables out in a
// time that doubles with each level (24 levels: over a minute) and parses
// them recursively, so a few kilobytes can freeze or overflow the stack.
// Unclosed tables nest, as Qt reads them; an end tag without a start is
// ignored.
int profundidad_tablas(const QString& html) {
  // Scans for "<" and looks only at table tags, keeping the current level and the highest one
  // seen. For "<table><td><table></table><table>" the level goes 1, 2, 1, 2 and the result is 2.
  int nivel = 0, maximo = 0;
  for (qsizetype i = html.indexOf(u'<'); i >= 0; i = html.indexOf(u'<', i + 1)) {
    const bool cierre = html.mid(i + 1, 1) == u"/";
    const QStringView nombre = QStringView(html).mid(i + 1 + (cierre ? 1 : 0), 5);
    if (nombre.compare(u"table", Qt::CaseInsensitive) != 0) continue;
    // Steps over "<table" (6 characters) or "</table" (7) to the character that must end the name.
    // At the end of the text a null character stands in, so a cut-off "<table" still counts.
    const qsizetype k = i + 6 + (cierre ? 1 : 0);
    const QChar siguiente = k < html.size() ? html[k] : QChar();
    if (siguiente.isLetterOrNumber()) continue;  // <tablex>
    // Held at zero so that stray end tags cannot offset later start tags:
    // "</table></table><table>" gives 1, where a negative level would give 0.
    if (cierre) nivel = std::max(0, nivel - 1);
    else maximo = std::max(maximo, ++nivel);
  }
  return maximo;
}

// Ten nested levels still pass; the eleventh is refused.
constexpr int kProfundidadMaximaTablas = 10;

void comprobar_tablas(const QString& html) {
  if (profundidad_tablas(html) > kProfundidadMaximaTablas)
    throw Invalido("un cuadro de texto tiene tablas anidadas a más de " + std::to_string(kProfundidadMaximaTablas) +
                   " niveles");
}

// The counterpart of valor_json for header and cell values. A list or an object throws, since a
// cell holds a single value.
Valor valor_de_json(const JsonOrdenado& j) {
  switch (j.type()) {
    case JsonOrdenado::value_t::null: return {};
    case JsonOrdenado::value_t::string: return Valor(j.get<std::string>());
    case JsonOrdenado::value_t::boolean: return Valor(j.get<bool>());
    case JsonOrdenado::value_t::number_integer: return Valor(j.get<std::int64_t>());
    case JsonOrdenado::value_t::number_unsigned: {
      const auto u = j.get<std::uint64_t>();
      // 9223372036854775807 stays an integer, while 9223372036854775808 no longer fits int64 and
      // becomes a real, the same choice valor_json makes when writing.
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Valor(static_cast<std::int64_t>(u));
      return Valor(static_cast<double>(u));
    }
    case JsonOrdenado::value_t::number_float: return Valor(j.get<double>());
    default: throw Invalido("una celda tiene un valor que no es texto, número ni valor de verdad");
  }
}

// A null pointer is what miembro gives for a missing member, so a missing list and a null one both
// read as empty.
std::vector<Valor> columnas_de(const JsonOrdenado* j) {
  std::vector<Valor> out;
  if (!j || j->is_null()) return out;
  if (!j->is_array()) throw Invalido("una lista de columnas no es una lista");
  for (const auto& v : *j) out.push_back(valor_de_json(v));
  return out;
}

std::vector<FilaDatos> filas_de(const JsonOrdenado* j) {
  std::vector<FilaDatos> out;
  if (!j || j->is_null()) return out;
  if (!j->is_array()) throw Invalido("una lista de filas no es una lista");
  for (const auto& f : *j) {
    if (!f.is_object()) throw Invalido("una fila no es un objeto");
    FilaDatos fila;
    // Column names in rows always come back as text, because member names have no other type: a
    // column saved as the integer 2024 returns here as "2024", while columnas_de returns it as an
    // integer.
    for (const auto& [k, v] : f.items()) fila.celdas.push_back({Valor(k), valor_de_json(v)});
    out.push_back(std::move(fila));
  }
  return out;
}

// Returns a reference to the member itself, or to one shared empty list when it is missing or
// null, so callers can loop without a test. The reference into the tree holds only as long as the
// root does.
const JsonOrdenado& lista(const JsonOrdenado& raiz, const char* nombre) {
  static const JsonOrdenado vacia = JsonOrdenado::array();
  const JsonOrdenado* m = miembro(raiz, nombre);
  if (!m || m->is_null()) return vacia;
  if (!m->is_array()) throw Invalido(std::string("\"") + nombre + "\" no es una lista");
  return *m;
}

}  // namespace

JsonOrdenado documento_a_json(const DocumentoProyecto& d) {
  // The ordered JSON type keeps members in the order they are first assigned, so the order of the
  // statements below is the layout of the file; moving one changes the saved text.
  JsonOrdenado o = JsonOrdenado::object();
  o["pdf_base"] = texto_o_null(d.pdf_base);
  o["pdf_base_data"] = base64(d.pdf_base_data);
  o["zoom"] = d.zoom;
  o["excel_path"] = texto_o_null(d.excel_path);
  o["excel_file_data"] = base64(d.excel_file_data);
  o["excel_headers"] = columnas_json(d.excel_headers);
  o["excel_data"] = filas_json(d.excel_data);
  JsonOrdenado hojas = JsonOrdenado::object();
  for (const auto& [nombre, h] : d.excel_sheets) {
    JsonOrdenado e = JsonOrdenado::object();
    e["columnas"] = columnas_json(h.columnas);
    e["datos"] = filas_json(h.datos);
    hojas[u8(nombre)] = std::move(e);
  }
  o["excel_sheets"] = std::move(hojas);
  o["excel_sheet_active"] = texto_o_null(d.excel_sheet_active);
  JsonOrdenado ids = JsonOrdenado::object();
  for (const auto& [nombre, codigo] : d.ids_hojas) ids[u8(nombre)] = u8(codigo);
  o["ids_hojas"] = std::move(ids);

  JsonOrdenado shapes = JsonOrdenado::array();
  for (const RegistroForma& f : d.shapes) {
    JsonOrdenado r = JsonOrdenado::object();
    r["type"] = u8(f.type);
    r["x"] = f.x;
    r["y"] = f.y;
    // A line is stored by its end points and without width, height or fill. con_extremos is not
    // consulted: a line that was read without end points is saved with the ones the reader worked
    // out, and has them from then on.
    if (f.type == "line") {
      r["p1x"] = f.p1x;
      r["p1y"] = f.p1y;
      r["p2x"] = f.p2x;
      r["p2y"] = f.p2y;
      r["rotation"] = f.rotation;
    } else {
      r["width"] = f.width;
      r["height"] = f.height;
      r["rotation"] = f.rotation;
      // An unset fill goes out as "", so on the next load it is a set but empty text.
      r["fill"] = u8(f.fill.value_or(QString()));
    }
    r["border"] = u8(f.border);
    // Written only when set, and cut to a whole number: 2.5 goes out as 2. Leaving the member out,
    // rather than writing null, keeps a record without a place the same as before.
    if (f.stack_order) r["stack_order"] = static_cast<std::int64_t>(*f.stack_order);
    shapes.push_back(std::move(r));
  }
  o["shapes"] = std::move(shapes);

  JsonOrdenado images = JsonOrdenado::array();
  for (const auto& reg : d.images) {
    JsonOrdenado r = JsonOrdenado::object();
    // Both kinds share one list to keep their order. Only the QR record carries "tipo", and the
    // reader relies on that to tell them apart.
    if (const auto* q = std::get_if<RegistroQR>(&reg)) {
      r["tipo"] = "qr";
      r["x"] = q->x;
      r["y"] = q->y;
      r["width"] = q->width;
      r["height"] = q->height;
      r["rotation"] = q->rotation;
      r["qr_template"] = u8(q->qr_template);
      if (q->stack_order) r["stack_order"] = static_cast<std::int64_t>(*q->stack_order);
    } else {
      const auto& i = std::get<RegistroImagen>(reg);
      r["x"] = i.x;
      r["y"] = i.y;
      r["width"] = i.width;
      r["height"] = i.height;
      r["rotation"] = i.rotation;
      r["path"] = texto_o_null(i.path);
      // Picture data is already held as text and goes out as it is; base64() is only for the raw
      // bytes of the embedded PDF and workbook.
      r["image_data"] = u8(i.image_data);
      r["image_base_data"] = u8(i.image_base_data);
      r["image_background_style"] = u8(i.image_background_style);
      r["image_intensity"] = i.image_intensity;
      r["image_saturation"] = i.image_saturation;
      r["image_tint"] = u8(i.image_tint);
      if (i.stack_order) r["stack_order"] = static_cast<std::int64_t>(*i.stack_order);
    }
    images.push_back(std::move(r));
  }
  o["images"] = std::move(images);

  JsonOrdenado boxes = JsonOrdenado::array();
  for (const RegistroTexto& t : d.textboxes) {
    JsonOrdenado r = JsonOrdenado::object();
    r["x"] = t.x;
    r["y"] = t.y;
    r["width"] = t.width;
    r["height"] = t.height;
    r["rotation"] = t.rotation;
    r["z"] = t.z;
    r["text"] = u8(t.text);
    r["template_html"] = u8(t.template_html);
    r["fill"] = u8(t.fill);
    r["border"] = u8(t.border);
    // An unset style is saved as "transparent", so it comes back as a set value.
    r["textbox_style"] = u8(t.textbox_style.value_or("transparent"));
    r["font_family"] = u8(t.font_family);
    r["font_size"] = t.font_size;
    r["bold"] = t.bold;
    r["italic"] = t.italic;
    r["underline"] = t.underline;
    if (t.border_width) r["border_width"] = *t.border_width;
    if (t.stack_order) r["stack_order"] = static_cast<std::int64_t>(*t.stack_order);
    boxes.push_back(std::move(r));
  }
  o["textboxes"] = std::move(boxes);
  if (d.fila_actual) o["fila_actual"] = *d.fila_actual;
  return o;
}

std::string texto_json_proyecto(const JsonOrdenado& valor) {
  // The CRLF ends are already in the returned text, so it has to be written in binary mode; on
  // Windows a text-mode stream would turn each end into CR CR LF.
  return shell::python_json_dumps(
      valor, {.indent = 4, .ensure_ascii = true, .line_end = "\r\n", .subject = "El proyecto"});
}

// Failure is reported in the second value, in Spanish and fit to show. The document is built in a
// local and handed over only after the last check, so one bad record refuses the whole file.
std::pair<std::optional<DocumentoProyecto>, QString> leer_documento_proyecto(const std::string& bytes) {
  // The reader has always let a byte-order mark pass.
  shell::JsonRead leido = shell::parse_json(bytes, true);
  // Tested before the general failure so that deep nesting gets its own message instead of "no es
  // JSON".
  if (leido.status == shell::JsonRead::Status::too_deep)
    return {std::nullopt, "El archivo no es un proyecto válido (sus datos están anidados a demasiada profundidad)."};
  if (!leido.ok()) return {std::nullopt, "El archivo no es un proyecto válido (no es JSON)."};
  // Must outlive the reading below, since miembro and lista hand out pointers and references into
  // it.
  const JsonOrdenado raiz = std::move(leido.value);
  if (!raiz.is_object()) return {std::nullopt, "El archivo no es un proyecto válido."};
  try {
    DocumentoProyecto d;
    d.pdf_base_data = base64_o(raiz, "pdf_base_data");
    d.pdf_base = texto_o_nada(raiz, "pdf_base");
    // One source of the base PDF is enough: embedded bytes or a path that is not empty. Whether
    // the path leads to a file is not checked here.
    if (d.pdf_base_data.isEmpty() && (!d.pdf_base || d.pdf_base->isEmpty()))
      throw Invalido("no contiene el PDF base ni su ruta");
    // Clamped before the cast so that a huge number stays within int: 1e300 gives 1000000000, and
    // 99.9 is cut to 99.
    d.zoom = static_cast<int>(std::clamp(numero_o(raiz, "zoom", 100), -1e9, 1e9));
    d.excel_file_data = base64_o(raiz, "excel_file_data");
    d.excel_path = texto_o_nada(raiz, "excel_path");
    // Has to be read before the sheets, because the loop below compares each sheet name with it.
    d.excel_sheet_active = texto_o_nada(raiz, "excel_sheet_active");
    if (const JsonOrdenado* hojas = miembro(raiz, "excel_sheets"); hojas && !hojas->is_null()) {
      if (!hojas->is_object()) throw Invalido("\"excel_sheets\" no es un objeto");
      for (const auto& [nombre, e] : hojas->items()) {
        if (!e.is_object()) throw Invalido("una hoja no es un objeto");
        const bool activa = d.excel_sheet_active && u8(*d.excel_sheet_active) == nombre;
        // Only the active sheet must have both members; another sheet without them gets empty
        // lists. Presence is all that is tested, so a null list passes and reads as empty.
        if (activa && (!miembro(e, "columnas") || !miembro(e, "datos")))
          throw Invalido("a la hoja activa le faltan sus columnas o sus filas");
        d.excel_sheets.emplace_back(qs(nombre), HojaDatos{columnas_de(miembro(e, "columnas")),
                                                          filas_de(miembro(e, "datos"))});
      }
    }
    if (const JsonOrdenado* ids = miembro(raiz, "ids_hojas"); ids && !ids->is_null()) {
      if (!ids->is_object()) throw Invalido("\"ids_hojas\" no es un objeto");
      for (const auto& [nombre, c] : ids->items()) {
        if (!c.is_string()) throw Invalido("un código de hoja no es un texto");
        d.ids_hojas.poner(qs(nombre), qs(c.get<std::string>()));
      }
    }
    d.excel_headers = columnas_de(miembro(raiz, "excel_headers"));
    d.excel_data = filas_de(miembro(raiz, "excel_data"));

    for (const auto& r : lista(raiz, "shapes")) {
      RegistroForma f;
      f.type = texto(r, "type");
      f.x = numero(r, "x");
      f.y = numero(r, "y");
      f.rotation = numero(r, "rotation");
      // The border must be present but need not be text: null or a number gives "", while a
      // missing member throws on the next line.
      f.border = color_o(r, "border", QString());
      if (!miembro(r, "border")) throw Invalido("falta el dato \"border\"");
      if (f.type == "line") {
        // "p1x" alone decides the form. Once it is there the other three coordinates are required,
        // so a half-written pair of end points is refused.
        if (miembro(r, "p1x")) {
          f.p1x = numero(r, "p1x");
          f.p1y = numero(r, "p1y");
          f.p2x = numero(r, "p2x");
          f.p2y = numero(r, "p2y");
        } else {
          // Without end points the line is taken as horizontal from its own origin: a width of 200
          // gives (0,0) to (200,0), and no width gives 120.
          f.con_extremos = false;
          f.p1x = f.p1y = f.p2y = 0;
          f.p2x = numero_o(r, "width", 120);
        }
      } else {
        f.width = numero(r, "width");
        f.height = numero(r, "height");
      }
      // Left unset when missing, so later code can tell that from a fill that was present but
      // empty or not text.
      if (miembro(r, "fill")) f.fill = color_o(r, "fill", QString());
      f.stack_order = numero_opcional(r, "stack_order");
      d.shapes.push_back(std::move(f));
    }
    for (const auto& r : lista(raiz, "images")) {
      const JsonOrdenado* tipo = miembro(r, "tipo");
      // Anything but the text "qr", including another text or a number, is read as a picture.
      if (tipo && tipo->is_string() && tipo->get_ref<const std::string&>() == "qr") {
        RegistroQR q;
        q.x = numero(r, "x");
        q.y = numero(r, "y");
        q.width = numero(r, "width");
        q.height = numero(r, "height");
        q.rotation = numero(r, "rotation");
        // The standard template replaces a missing or null one only; an empty template is kept as
        // empty.
        q.qr_template = texto_o(r, "qr_template",
                                QStringLiteral("ID: {id_certificado}\nParticipante: \u00abNOMBRE\u00bb\nCurso: "
                                               "\u00abCURSO\u00bb"));
        q.stack_order = numero_opcional(r, "stack_order");
        d.images.emplace_back(std::move(q));
      } else {
        RegistroImagen i;
        i.x = numero(r, "x");
        i.y = numero(r, "y");
        i.width = numero(r, "width");
        i.height = numero(r, "height");
        i.rotation = numero(r, "rotation");
        i.path = texto_o_nada(r, "path");
        i.image_data = texto_o(r, "image_data", QString());
        i.image_base_data = texto_o(r, "image_base_data", QString());
        // Missing and null both give "transparent", so the record's own initial value "original"
        // never survives a load.
        i.image_background_style = miembro(r, "image_background_style")
                                       ? texto_o(r, "image_background_style", "transparent")
                                       : QStringLiteral("transparent");
        i.image_intensity = entero_flexible(r, "image_intensity", 100);
        i.image_saturation = entero_flexible(r, "image_saturation", 100);
        i.image_tint = color_o(r, "image_tint", QString());
        i.stack_order = numero_opcional(r, "stack_order");
        d.images.emplace_back(std::move(i));
      }
    }
    for (const auto& r : lista(raiz, "textboxes")) {
      RegistroTexto t;
      t.x = numero(r, "x");
      t.y = numero(r, "y");
      t.width = numero(r, "width");
      t.height = numero(r, "height");
      t.rotation = numero(r, "rotation");
      t.z = numero_o(r, "z", 0);
      t.text = texto(r, "text");
      // The plain text must be read first, as it serves as the template when there is none.
      t.template_html = texto_o(r, "template_html", t.text);
      // Both texts are checked because the template may differ from the text, and either can hold
      // the nested tables.
      comprobar_tablas(t.text);
      comprobar_tablas(t.template_html);
      t.font_family = texto_o(r, "font_family", "Segoe UI");
      t.font_size = static_cast<int>(std::clamp(numero_o(r, "font_size", 12), -1e6, 1e6));
      t.bold = booleano_o(r, "bold");
      t.italic = booleano_o(r, "italic");
      t.underline = booleano_o(r, "underline");
      t.fill = color_o(r, "fill", "#80FFFFFF");
      t.border = color_o(r, "border", "#FF444444");
      // The defaults above hide whether the record had these colours, so the flags keep that. They
      // are true for any present member, even a null one.
      t.con_fill = miembro(r, "fill") != nullptr;
      t.con_border = miembro(r, "border") != nullptr;
      // A width outside 0 to 1000 is dropped as if missing instead of failing the load: 0 and 1000
      // are kept, -1 is not.
      if (auto a = numero_opcional(r, "border_width"); a && *a >= 0 && *a <= 1000) t.border_width = a;
      t.stack_order = numero_opcional(r, "stack_order");
      // A style that is not text is passed over and stays unset.
      if (const JsonOrdenado* s = miembro(r, "textbox_style"); s && s->is_string()) t.textbox_style = qs(s->get<std::string>());
      d.textboxes.push_back(std::move(t));
    }
    // Accepts whole numbers from 0 up to but not including 1e9, which also keeps the cast in
    // range: 3 and 3.0 give row 3, while 3.5 and -1 leave it unset. It is not compared with the
    // number of rows.
    if (auto f = numero_opcional(raiz, "fila_actual"); f && *f >= 0 && *f < 1e9 && std::trunc(*f) == *f)
      d.fila_actual = static_cast<int>(*f);
    return {std::move(d), {}};
  } catch (const Invalido& e) {
    // The thrown text is placed inside this sentence, which is why the Invalido messages start in
    // lower case and carry no final full stop.
    return {std::nullopt, QString("El proyecto está dañado: %1.").arg(QString::fromUtf8(e.what()))};
  } catch (const std::exception& e) {
    // Catches what the checks do not throw themselves, such as the JSON library's own exceptions,
    // so they too come back as a message.
    return {std::nullopt, QString("El proyecto está dañado: %1.").arg(QString::fromUtf8(e.what()))};
  }
}

}  // namespace designer
