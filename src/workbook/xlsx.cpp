// .xlsx reading: the package is opened with libzip, its parts are found
// through the relationship parts and parsed in memory with pugixml. Nothing
// is extracted to disk; every member read has a size cap. pugixml never
// loads a DTD or an external entity and expands only the predefined and
// numeric character references, so entity tricks have nothing to work on.
#include <zip.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <unordered_map>

#include "workbook/internal.h"

namespace workbook {
namespace {

const char* kDamaged = "El archivo Excel está dañado o incompleto.";

std::string damaged(const std::string& detail) { return "El archivo Excel está dañado: " + detail; }

// ---- ZIP ----

class Zip {
 public:
  explicit Zip(const std::filesystem::path& path) {
    int err = 0;
    z_ = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!z_) {
      switch (err) {
        case ZIP_ER_NOENT:
          throw Error("No se encontró el archivo Excel: " + path.string());
        case ZIP_ER_OPEN:
        case ZIP_ER_READ:
          throw Error("No se pudo abrir el archivo Excel: " + path.string());
        case ZIP_ER_MEMORY:
          throw Error("No hay memoria suficiente para abrir el archivo Excel.");
        default:
          // The file starts like a ZIP package (checked by the caller), so
          // a missing or broken directory means truncation or damage.
          throw Error(kDamaged);
      }
    }
  }
  ~Zip() { zip_discard(z_); }
  Zip(const Zip&) = delete;
  Zip& operator=(const Zip&) = delete;

  // The member's bytes, or none when the package has no such member.
  std::optional<std::string> read(const std::string& name) const {
    zip_int64_t idx = zip_name_locate(z_, name.c_str(), 0);
    if (idx < 0) idx = zip_name_locate(z_, name.c_str(), ZIP_FL_NOCASE);  // part names ignore case
    if (idx < 0) return std::nullopt;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z_, static_cast<zip_uint64_t>(idx), 0, &st) != 0) throw Error(kDamaged);
    if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxMemberBytes) throw too_big(name);
    zip_file_t* f = zip_fopen_index(z_, static_cast<zip_uint64_t>(idx), 0);
    if (!f) {
      int ze = zip_error_code_zip(zip_get_error(z_));
      if (ze == ZIP_ER_NOPASSWD || ze == ZIP_ER_WRONGPASSWD || ze == ZIP_ER_ENCRNOTSUPP)
        throw Error("El archivo Excel está protegido con contraseña y no se puede leer.");
      throw Error(kDamaged);
    }
    std::string out;
    if (st.valid & ZIP_STAT_SIZE) out.reserve(static_cast<std::size_t>(st.size));
    char buf[1 << 16];
    for (;;) {
      zip_int64_t n = zip_fread(f, buf, sizeof buf);
      if (n < 0) {
        zip_fclose(f);
        throw Error(kDamaged);
      }
      if (n == 0) break;
      // The stated size may lie; the cap holds on what is really inflated.
      if (out.size() + static_cast<std::size_t>(n) > kMaxMemberBytes) {
        zip_fclose(f);
        throw too_big(name);
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
    if (zip_fclose(f) != 0) throw Error(kDamaged);
    return out;
  }

 private:
  static Error too_big(const std::string& name) {
    return Error("El archivo Excel contiene una parte demasiado grande para leerla (" + name + ", más de " +
                 std::to_string(kMaxMemberBytes >> 20) + " MB).");
  }
  zip_t* z_ = nullptr;
};

// ---- XML helpers ----

const char* local_name(const char* n) {
  const char* c = std::strrchr(n, ':');
  return c ? c + 1 : n;
}
// Element names may carry a namespace prefix ("x:row"); most do not.
bool named(const pugi::xml_node& n, const char* name) {
  const char* nm = n.name();
  if (std::strcmp(nm, name) == 0) return true;
  return std::strchr(nm, ':') && std::strcmp(local_name(nm), name) == 0;
}

pugi::xml_node child(const pugi::xml_node& n, const char* name) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && named(c, name)) return c;
  return {};
}

const char* attr(const pugi::xml_node& n, const char* name) {
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
    if (std::strcmp(local_name(a.name()), name) == 0) return a.value();
  return nullptr;
}

// The r:id of a sheet entry (a prefixed "id" attribute).
const char* rel_id_attr(const pugi::xml_node& n) {
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
    const char* nm = a.name();
    const char* l = local_name(nm);
    if (l != nm && std::strcmp(l, "id") == 0) return a.value();
  }
  return nullptr;
}

struct XmlPart {
  std::string bytes;
  pugi::xml_document doc;
};

void parse_into(XmlPart& part, const std::string& name) {
  unsigned flags = pugi::parse_default | pugi::parse_ws_pcdata_single;
  pugi::xml_parse_result r = part.doc.load_buffer_inplace(part.bytes.data(), part.bytes.size(), flags);
  if (!r) throw Error(damaged("la parte " + name + " no es XML válido."));
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// ---- part names ----

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int v = 0;
      auto r = std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
      if (r.ec == std::errc() && r.ptr == s.data() + i + 3) {
        out += static_cast<char>(v);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string folder_of(const std::string& part) {
  std::size_t p = part.rfind('/');
  return p == std::string::npos ? std::string() : part.substr(0, p + 1);
}

// A relationship target relative to the part that holds it, as a ZIP name.
std::string resolve_target(const std::string& source_part, std::string_view target) {
  std::string t = percent_decode(target);
  std::string joined = (!t.empty() && t[0] == '/') ? t.substr(1) : folder_of(source_part) + t;
  std::vector<std::string> segs;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string seg = joined.substr(start, end - start);
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(seg);
    }
    start = end + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (i) out += '/';
    out += segs[i];
  }
  return out;
}

std::string rels_part_of(const std::string& part) {
  std::size_t p = part.rfind('/');
  std::string dir = p == std::string::npos ? std::string() : part.substr(0, p + 1);
  std::string base = p == std::string::npos ? part : part.substr(p + 1);
  return dir + "_rels/" + base + ".rels";
}

struct Relationship {
  std::string id, type, target;  // target resolved to a part name
};

// ---- text ----

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool hex4(std::string_view s, std::size_t pos, unsigned& v) {
  if (pos + 4 > s.size()) return false;
  auto r = std::from_chars(s.data() + pos, s.data() + pos + 4, v, 16);
  return r.ec == std::errc() && r.ptr == s.data() + pos + 4;
}

// Cell text escapes characters XML cannot hold as "_xHHHH_" (UTF-16 code
// units); "_x005F_" escapes a literal underscore.
std::string unescape_xstring(std::string s) {
  if (s.find("_x") == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  auto escape_at = [&](std::size_t i, unsigned& u) {
    return i + 7 <= s.size() && s[i] == '_' && s[i + 1] == 'x' && hex4(s, i + 2, u) && s[i + 6] == '_';
  };
  for (std::size_t i = 0; i < s.size();) {
    unsigned u = 0, low = 0;
    if (!escape_at(i, u)) {
      out += s[i++];
      continue;
    }
    char32_t cp = u;
    std::size_t next = i + 7;
    if (u >= 0xD800 && u <= 0xDBFF && escape_at(next, low) && low >= 0xDC00 && low <= 0xDFFF) {
      cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      next += 7;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      cp = 0xFFFD;
    }
    append_utf8(out, cp);
    i = next;
  }
  return out;
}

// Plain text of a shared or inline string: its own <t> and the <t> of every
// rich run, without phonetic runs.
std::string string_item_text(const pugi::xml_node& si) {
  std::string out;
  for (pugi::xml_node c = si.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const char* ln = local_name(c.name());
    if (std::strcmp(ln, "t") == 0) {
      out += c.child_value();
    } else if (std::strcmp(ln, "r") == 0) {
      for (pugi::xml_node t = c.first_child(); t; t = t.next_sibling())
        if (t.type() == pugi::node_element && named(t, "t")) out += t.child_value();
    }
  }
  return unescape_xstring(std::move(out));
}

// ---- cell values ----

// "B12" -> 0-based column 1; false when the text is no cell reference.
bool parse_column(const char* ref, std::uint32_t& col) {
  std::uint32_t c = 0;
  int letters = 0;
  const char* p = ref;
  for (; *p; ++p) {
    char ch = *p;
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch < 'A' || ch > 'Z') break;
    c = c * 26 + static_cast<std::uint32_t>(ch - 'A' + 1);
    if (++letters > 3) return false;
  }
  if (letters == 0) return false;
  col = c - 1;
  return true;
}

bool parse_uint(const char* s, std::uint32_t& v) {
  std::size_t n = std::strlen(s);
  auto r = std::from_chars(s, s + n, v);
  return r.ec == std::errc() && r.ptr == s + n;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// A stored number: whole when written without a point or exponent.
bool parse_number(std::string_view s, Value& out, double& as_double) {
  s = trim_ascii(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const char* b = s.data();
  const char* e = s.data() + s.size();
  if (s.find_first_of(".eE") == std::string_view::npos) {
    std::int64_t i = 0;
    auto r = std::from_chars(b, e, i);
    if (r.ec == std::errc() && r.ptr == e) {
      out = Value(i);
      as_double = static_cast<double>(i);
      return true;
    }
    if (r.ec != std::errc::result_out_of_range) return false;
  }
  double d = 0;
  auto r = std::from_chars(b, e, d);
  if (r.ec != std::errc() || r.ptr != e) return false;
  out = Value(d);
  as_double = d;
  return true;
}

bool parse_fixed(std::string_view s, std::size_t pos, std::size_t len, int& v) {
  if (pos + len > s.size()) return false;
  auto r = std::from_chars(s.data() + pos, s.data() + pos + len, v);
  return r.ec == std::errc() && r.ptr == s.data() + pos + len;
}

// ISO 8601 as cells of type "d" hold it: a date, a time, or both.
bool parse_iso(std::string_view s, Value& out) {
  s = trim_ascii(s);
  std::size_t p = 0;
  bool has_date = false, has_time = false;
  Date d;
  Time t;
  if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
    if (!parse_fixed(s, 0, 4, d.year) || !parse_fixed(s, 5, 2, d.month) || !parse_fixed(s, 8, 2, d.day)) return false;
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31) return false;
    has_date = true;
    p = 10;
  }
  if (p < s.size() && s[p] == 'T') ++p;
  if (p + 5 <= s.size() && s[p + 2] == ':') {
    if (!parse_fixed(s, p, 2, t.hour) || !parse_fixed(s, p + 3, 2, t.minute)) return false;
    p += 5;
    if (p + 3 <= s.size() && s[p] == ':') {
      if (!parse_fixed(s, p + 1, 2, t.second)) return false;
      p += 3;
      if (p < s.size() && s[p] == '.') {
        std::size_t q = p + 1;
        int frac = 0, digits = 0;
        while (q < s.size() && s[q] >= '0' && s[q] <= '9') {
          if (digits < 6) {
            frac = frac * 10 + (s[q] - '0');
            ++digits;
          }
          ++q;
        }
        while (digits < 6) {
          frac *= 10;
          ++digits;
        }
        t.microsecond = frac;
        p = q;
      }
    }
    if (t.hour > 23 || t.minute > 59 || t.second > 59) return false;
    has_time = true;
  }
  if (p < s.size() && s[p] == 'Z') ++p;
  if (p != s.size() || (!has_date && !has_time)) return false;
  if (has_date && has_time) out = DateTime{d, t};
  else if (has_date) out = d;
  else out = t;
  return true;
}

std::string cell_name(std::uint32_t row, std::uint32_t col) {
  std::string letters;
  for (std::uint32_t c = col + 1; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  return letters + std::to_string(row + 1);
}

// ---- the package ----

class XlsxSource final : public WorkbookSource {
 public:
  explicit XlsxSource(const std::filesystem::path& path) : zip_(path) {
    // Package relationships name the workbook part.
    auto root_rels = read_rels("");
    for (const auto& r : root_rels)
      if (ends_with(r.type, "/officeDocument")) {
        workbook_part_ = r.target;
        break;
      }
    // A binary workbook (.xlsb) or another Office document is no .xlsx.
    std::string lower_part = workbook_part_;
    for (auto& ch : lower_part) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (workbook_part_.empty() || !ends_with(lower_part, ".xml"))
      throw Error("El archivo no es un libro de Excel válido (.xlsx o .xls).");
    XmlPart wb;
    load(wb, workbook_part_, true);
    pugi::xml_node root = wb.doc.document_element();
    if (!named(root, "workbook")) throw Error("El archivo no es un libro de Excel válido (.xlsx o .xls).");
    if (pugi::xml_node pr = child(root, "workbookPr")) {
      const char* v = attr(pr, "date1904");
      epoch1904_ = v && (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0);
    }
    auto rels = read_rels(workbook_part_);
    std::unordered_map<std::string, const Relationship*> by_id;
    for (const auto& r : rels) {
      by_id[r.id] = &r;
      if (ends_with(r.type, "/styles") && styles_part_.empty()) styles_part_ = r.target;
      if (ends_with(r.type, "/sharedStrings") && strings_part_.empty()) strings_part_ = r.target;
    }
    if (pugi::xml_node sheets = child(root, "sheets")) {
      for (pugi::xml_node s = sheets.first_child(); s; s = s.next_sibling()) {
        if (s.type() != pugi::node_element || !named(s, "sheet")) continue;
        const char* name = attr(s, "name");
        const char* rid = rel_id_attr(s);
        if (!name || !rid) throw Error(damaged("una hoja del libro no tiene nombre o referencia."));
        auto it = by_id.find(rid);
        if (it == by_id.end()) throw Error(damaged("falta la hoja «" + std::string(name) + "»."));
        // Chart sheets, dialog and macro sheets are not worksheets.
        if (!ends_with(it->second->type, "/worksheet")) continue;
        names_.emplace_back(name);
        sheet_parts_.push_back(it->second->target);
      }
    }
  }

  Format format() const override { return Format::Xlsx; }
  const std::vector<std::string>& names() const override { return names_; }

  Sheet read(std::size_t index) override {
    load_shared();
    XmlPart part;
    if (!load(part, sheet_parts_.at(index), false))
      throw Error(damaged("falta la hoja «" + names_[index] + "»."));
    Sheet sheet;
    sheet.name = names_[index];
    pugi::xml_node ws = part.doc.document_element();
    pugi::xml_node data = child(ws, "sheetData");
    std::size_t cells = 0;
    std::size_t width_hint = 0;
    std::uint32_t row_no = 0;  // 1-based number of the current row
    for (pugi::xml_node row = data.first_child(); row; row = row.next_sibling()) {
      if (row.type() != pugi::node_element || !named(row, "row")) continue;
      std::uint32_t r = row_no + 1;
      if (const char* rr = attr(row, "r")) {
        if (!parse_uint(rr, r) || r == 0) throw Error(damaged("número de fila no válido en la hoja «" + sheet.name + "»."));
      }
      if (r > kMaxRows) throw Error(damaged("la hoja «" + sheet.name + "» tiene filas fuera del límite de Excel."));
      row_no = r;
      std::vector<Value>* cells_of_row = nullptr;
      std::uint32_t col = static_cast<std::uint32_t>(-1);
      for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element || !named(c, "c")) continue;
        const char* ref = nullptr;
        const char* t = nullptr;
        const char* s = nullptr;
        for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute()) {
          const char* an = a.name();
          if (an[0] == 'r' && an[1] == 0) ref = a.value();
          else if (an[0] == 't' && an[1] == 0) t = a.value();
          else if (an[0] == 's' && an[1] == 0) s = a.value();
        }
        std::uint32_t cc = col + 1;
        if (ref && !parse_column(ref, cc))
          throw Error(damaged("referencia de celda no válida en la hoja «" + sheet.name + "»."));
        if (cc >= kMaxCols) throw Error(damaged("la hoja «" + sheet.name + "» tiene columnas fuera del límite de Excel."));
        col = cc;
        Value v = cell_value(c, t, s, r - 1, cc);
        if (v.is_empty()) continue;
        if (!cells_of_row) {
          if (sheet.rows.size() < r) sheet.rows.resize(r);
          cells_of_row = &sheet.rows[r - 1];
          cells_of_row->reserve(width_hint);
        }
        if (cells_of_row->size() <= cc) {
          cells += cc + 1 - cells_of_row->size();
          if (cells > kMaxSheetCells) throw Error("La hoja «" + sheet.name + "» es demasiado grande para leerla.");
          cells_of_row->resize(cc + 1);
        }
        (*cells_of_row)[cc] = std::move(v);
      }
      if (cells_of_row) width_hint = std::max(width_hint, cells_of_row->size());
    }
    finish_sheet(sheet);
    return sheet;
  }

 private:
  // Reads and parses a part; false when the package lacks it (unless required).
  bool load(XmlPart& part, const std::string& name, bool required) {
    auto bytes = zip_.read(name);
    if (!bytes) {
      if (required) throw Error(damaged("falta la parte " + name + "."));
      return false;
    }
    part.bytes = std::move(*bytes);
    parse_into(part, name);
    return true;
  }

  std::vector<Relationship> read_rels(const std::string& source_part) {
    std::vector<Relationship> out;
    XmlPart part;
    std::string name = source_part.empty() ? "_rels/.rels" : rels_part_of(source_part);
    if (!load(part, name, false)) {
      if (source_part.empty()) throw Error("El archivo no es un libro de Excel válido (.xlsx o .xls).");
      return out;
    }
    for (pugi::xml_node r = part.doc.document_element().first_child(); r; r = r.next_sibling()) {
      if (r.type() != pugi::node_element || !named(r, "Relationship")) continue;
      const char* mode = attr(r, "TargetMode");
      if (mode && std::strcmp(mode, "External") == 0) continue;
      const char* id = attr(r, "Id");
      const char* type = attr(r, "Type");
      const char* target = attr(r, "Target");
      if (!id || !type || !target) continue;
      out.push_back({id, type, resolve_target(source_part, target)});
    }
    return out;
  }

  void load_shared() {
    if (shared_loaded_) return;
    shared_loaded_ = true;
    if (!styles_part_.empty()) {
      XmlPart st;
      if (load(st, styles_part_, false)) {
        pugi::xml_node root = st.doc.document_element();
        std::map<int, std::string> codes;
        if (pugi::xml_node fmts = child(root, "numFmts"))
          for (pugi::xml_node f = fmts.first_child(); f; f = f.next_sibling()) {
            if (f.type() != pugi::node_element || !named(f, "numFmt")) continue;
            const char* id = attr(f, "numFmtId");
            const char* code = attr(f, "formatCode");
            std::uint32_t n = 0;
            if (id && code && parse_uint(id, n)) codes[static_cast<int>(n)] = code;
          }
        if (pugi::xml_node xfs = child(root, "cellXfs"))
          for (pugi::xml_node x = xfs.first_child(); x; x = x.next_sibling()) {
            if (x.type() != pugi::node_element || !named(x, "xf")) continue;
            std::uint32_t n = 0;
            const char* id = attr(x, "numFmtId");
            FormatKind k = FormatKind::Number;
            if (id && parse_uint(id, n)) {
              auto it = codes.find(static_cast<int>(n));
              k = it != codes.end() ? classify_format_code(it->second) : classify_builtin_format(static_cast<int>(n));
            }
            xf_kinds_.push_back(k);
          }
      }
    }
    if (!strings_part_.empty()) {
      XmlPart ss;
      if (load(ss, strings_part_, false)) {
        pugi::xml_node root = ss.doc.document_element();
        for (pugi::xml_node si = root.first_child(); si; si = si.next_sibling())
          if (si.type() == pugi::node_element && named(si, "si")) strings_.push_back(string_item_text(si));
      }
    }
  }

  FormatKind kind_of(const char* s) const {
    if (!s) return xf_kinds_.empty() ? FormatKind::Number : xf_kinds_[0];
    std::uint32_t i = 0;
    if (!parse_uint(s, i) || i >= xf_kinds_.size()) return FormatKind::Number;
    return xf_kinds_[i];
  }

  Value cell_value(const pugi::xml_node& c, const char* t, const char* s, std::uint32_t row, std::uint32_t col) {
    auto bad = [&](const char* what) {
      return Error(damaged(std::string(what) + " en la celda " + cell_name(row, col) + "."));
    };
    if (t && std::strcmp(t, "inlineStr") == 0) {
      pugi::xml_node is = child(c, "is");
      if (!is) return {};
      return Value(string_item_text(is));
    }
    pugi::xml_node vnode = child(c, "v");
    const char* v = vnode ? vnode.child_value() : "";
    if (!*v) return {};  // no stored value (a formula never calculated, or only a style)
    if (!t || std::strcmp(t, "n") == 0) {
      Value num;
      double d = 0;
      if (!parse_number(v, num, d)) throw bad("número no válido");
      FormatKind k = kind_of(s);
      if (k != FormatKind::Number) {
        Value when = serial_to_value(d, epoch1904_, k);
        if (!when.is_empty()) return when;
      }
      return num;
    }
    if (std::strcmp(t, "s") == 0) {
      std::string_view tv = trim_ascii(v);
      std::uint32_t i = 0;
      auto r = std::from_chars(tv.data(), tv.data() + tv.size(), i);
      if (r.ec != std::errc() || r.ptr != tv.data() + tv.size() || i >= strings_.size())
        throw bad("texto compartido inexistente");
      return Value(strings_[i]);
    }
    if (std::strcmp(t, "str") == 0) return Value(unescape_xstring(v));
    if (std::strcmp(t, "b") == 0) {
      std::string_view b = trim_ascii(v);
      if (b == "1" || b == "true") return Value(true);
      if (b == "0" || b == "false") return Value(false);
      throw bad("valor lógico no válido");
    }
    if (std::strcmp(t, "e") == 0) return Value(ErrorValue{v});
    if (std::strcmp(t, "d") == 0) {
      Value out;
      if (!parse_iso(v, out)) throw bad("fecha no válida");
      return out;
    }
    throw bad("tipo de celda desconocido");
  }

  Zip zip_;
  std::string workbook_part_, styles_part_, strings_part_;
  bool epoch1904_ = false;
  std::vector<std::string> names_;
  std::vector<std::string> sheet_parts_;
  bool shared_loaded_ = false;
  std::vector<FormatKind> xf_kinds_;
  std::vector<std::string> strings_;
};

}  // namespace

std::unique_ptr<WorkbookSource> open_xlsx(const std::filesystem::path& path) {
  return std::make_unique<XlsxSource>(path);
}

}  // namespace workbook
