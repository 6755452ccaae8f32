// The participants sheet: column rules, cell texts, detection of the special
// columns and the address check of a sending run.
#include "renamer/participants.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "shell/text.h"
#include "shell/tr.h"

namespace fs = std::filesystem;
using workbook::Type;
using workbook::Value;

namespace renamer {
namespace {

// The outer loop runs over the keys, so priority comes from their order and not from the sheet's.
// Columns {"CORREO", "CORREO USUARIO"} give "CORREO USUARIO", whose key is tried first. The map's
// value is the header as written, which callers later compare with their own column names.
std::optional<std::string> detect(const std::vector<std::string>& columns, std::initializer_list<const char*> keys) {
  std::map<std::string, std::string> by_key;
  for (const auto& c : columns) by_key[shell::norm_key(c)] = c;  // a later column replaces an earlier one
  for (const char* k : keys) {
    auto it = by_key.find(shell::norm_key(k));
    if (it != by_key.end()) return it->second;
  }
  return std::nullopt;
}

// substr shortens the count when s is shorter than p, so a short s compares unequal instead of
// being read past its end.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// A header cell that the reader would report as missing.
bool missing_header(const Value& v) {
  return v.is_empty() || v.type() == Type::Error || (v.type() == Type::Text && v.text().empty());
}

// A data cell that keeps its column: anything but an empty cell, empty text
// or an error value.
bool holds_value(const Value& v) { return v.has_value() && v.type() != Type::Error; }

// Only headers use this form; a data cell of the same type shows its date alone.
std::string date_time_text(const workbook::DateTime& dt) {
  return workbook::format_date(dt.date) + " " + workbook::format_time(dt.time);
}

}  // namespace

std::optional<std::string> detect_email_column(const std::vector<std::string>& columns) {
  return detect(columns, {"CORREO DESTINATARIO", "CORREO USUARIO", "CORREO", "E-MAIL", "EMAIL"});
}
std::optional<std::string> detect_cc_column(const std::vector<std::string>& columns) {
  return detect(columns, {"CON COPIA", "CC"});
}
std::optional<std::string> detect_bcc_column(const std::vector<std::string>& columns) {
  return detect(columns, {"CON COPIA OCULTA", "CCO", "BCC"});
}
std::optional<std::string> detect_subject_column(const std::vector<std::string>& columns) {
  return detect(columns, {"ASUNTO", "SUBJECT", "TEMA"});
}

std::string participant_cell_text(const Value& v, bool numbers_as_real) {
  switch (v.type()) {
    case Type::Empty:
    case Type::Error:
      return "";
    case Type::Text:
      return shell::trim(v.text());
    case Type::Integer:
      return numbers_as_real ? workbook::real_repr(v.number()) : v.integer_text();
    case Type::Real: {
      double d = v.real();
      // Infinity equals its own floor, so without isfinite it would count as whole and reach
      // whole_digits. In a column not typed as real, 40.0 reads "40" and 2.5 still goes through
      // real_repr.
      bool whole = std::isfinite(d) && d == std::floor(d);
      return (whole && !numbers_as_real) ? workbook::whole_digits(d) : workbook::real_repr(d);
    }
    case Type::Boolean:
      return v.boolean() ? "True" : "False";
    case Type::Date:
      return workbook::format_date(v.date());
    case Type::DateTime:
      // The time of day is dropped here: a cell with 2024-05-01 13:30 becomes "2024-05-01".
      return workbook::format_date(v.date_time().date);
    case Type::Time:
      return workbook::format_time(v.time());
    case Type::Duration:
      return workbook::format_duration(v.duration());
  }
  return "";
}

std::string header_cell_text(const Value& v) {
  switch (v.type()) {
    case Type::Text:
      return v.text();
    case Type::DateTime:
      return date_time_text(v.date_time());
    case Type::Empty:
    case Type::Error:
      return "";
    default:
      return participant_cell_text(v, false);
  }
}

// index and names run in parallel: names[i] is the header found at sheet position index[i], and
// callers rely on that pairing. Without data rows index stays empty, so the header row is not read
// at all.
SheetColumns sheet_columns(const workbook::Sheet& sheet) {
  SheetColumns out;
  // Columns without any value below the header go first; the rest are named
  // from the header row.
  for (std::size_t c = 0; c < sheet.width; ++c)
    for (std::size_t r = 1; r < sheet.rows.size(); ++r)
      if (holds_value(sheet.at(r, c))) {
        out.index.push_back(c);
        // One value is enough; without the break a column would be listed once per filled row.
        break;
      }
  int generated = 0;
  for (std::size_t c : out.index) {
    const Value& h = sheet.at(0, c);
    std::string name = shell::trim(header_cell_text(h));
    // The counter moves only when a name is generated, so the headers "A", "" and "Unnamed: 2"
    // become "A", "Campo opcional 1" and "Campo opcional 2". Columns left out above use up no
    // number.
    if (missing_header(h) || starts_with(shell::to_upper(name), "UNNAMED"))
      name = "Campo opcional " + std::to_string(++generated);
    out.names.push_back(std::move(name));
  }
  // This comes after the generated names are in, so one that equals a real header is told apart
  // too.
  out.names = workbook::tell_apart(std::move(out.names));
  return out;
}

std::vector<std::string> excel_sheet_names(const std::optional<fs::path>& excel) {
  std::error_code ec;
  // The error_code form of exists does not throw on a failed query; it returns false, which counts
  // as no file.
  if (!excel || !fs::exists(*excel, ec)) return {};
  auto names = workbook::sheet_names(*excel);
  if (!names) return {};
  return *names;
}

std::pair<bool, std::string> check_sheet_choice(const std::optional<fs::path>& excel,
                                                const std::optional<std::string>& sheet_name) {
  std::string name = shell::trim(sheet_name.value_or(""));
  if (name.empty()) return {false, "Selecciona una hoja de Excel."};
  // An unreadable workbook gives an empty list here, so it ends in the same "no longer available"
  // text as a removed sheet.
  for (const auto& n : excel_sheet_names(excel))
    if (n == name) return {true, name};
  return {false, "La hoja seleccionada ya no está disponible en el archivo Excel."};
}

ParticipantsLoad load_participants(const std::optional<fs::path>& excel, std::string_view requested_sheet,
                                   bool require_email) {
  ParticipantsLoad out;
  // Returns a copy of out as filled so far: the rows are dropped, while the sheet, the columns and
  // the detected names stay for the caller.
  auto fail = [&](std::string text) {
    out.error = std::move(text);
    out.rows.clear();
    return out;
  };
  std::error_code ec;
  if (!excel || !fs::exists(*excel, ec)) return fail(shell::tr("select_valid_excel"));

  auto wb = workbook::Workbook::open(*excel);
  // A file that cannot be opened says why in the reader's own words.
  if (!wb) return fail(wb.error());
  if (wb->sheet_names().empty()) return fail("El archivo Excel no contiene hojas disponibles.");
  const auto& names = wb->sheet_names();
  std::string wanted = shell::trim(requested_sheet);
  std::string chosen = names.front();
  std::size_t chosen_index = 0;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == wanted) {
      chosen = names[i];
      chosen_index = i;
    }
  out.sheet = chosen;

  auto read = wb->read_sheet(chosen_index);
  if (!read) return fail(read.error());
  const workbook::Sheet& sheet = *read;

  // kept[i] is the sheet position of columns[i]. The positions can have gaps, so cells must be
  // read through kept and not through i.
  auto [kept, columns] = sheet_columns(sheet);
  out.columns = std::move(columns);
  if (out.columns.empty()) return fail("La hoja '" + chosen + "' no tiene ninguna columna con datos.");

  // These fields are filled before the e-mail check so that a load failing there still reports the
  // columns it found.
  out.columns_known = true;
  out.name_col = out.columns.front();
  out.email_col = detect_email_column(out.columns);
  out.cc_col = detect_cc_column(out.columns);
  out.bcc_col = detect_bcc_column(out.columns);
  out.subject_col = detect_subject_column(out.columns);
  if (require_email && !out.email_col) return fail("No se encontró una columna de correo válida.");

  std::vector<bool> as_real;
  // The number typing is settled once for a whole column, so its cells all read in the same style.
  // as_real[i] belongs to kept[i].
  for (std::size_t c : kept) as_real.push_back(workbook::column_numbers_as_real(sheet, c));
  for (std::size_t r = 1; r < sheet.rows.size(); ++r) {
    ParticipantRow row;
    row.cells.reserve(kept.size());
    bool any = false;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      std::string text = participant_cell_text(sheet.at(r, kept[i]), as_real[i]);
      if (!text.empty()) any = true;
      row.cells.emplace_back(out.columns[i], std::move(text));
    }
    // Rows whose texts are all empty are skipped, so a position in out.rows is not a sheet row:
    // with sheet row 3 blank, rows 2 and 4 become entries 0 and 1.
    if (any) out.rows.push_back(std::move(row));
  }
  if (out.rows.empty()) return fail(shell::tr("excel_no_participants"));
  return out;
}

// ---- address check ----

namespace {

// Plain ASCII ranges keep the result independent of the locale; the bytes of an accented letter
// are refused.
bool alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool local_char(unsigned char c) {
  return alnum(c) || std::string_view(".!#$%&'*+/=?^_`{|}~-").find(static_cast<char>(c)) != std::string_view::npos;
}

// The empty test must come first, since front() and back() need at least one character. The limit
// of 63 is the pattern's 1 + 61 + 1. "a-b" passes, "-a" and "a-" do not.
bool label_ok(std::string_view l) {
  if (l.empty() || l.size() > 63 || !alnum(l.front()) || !alnum(l.back())) return false;
  for (unsigned char c : l)
    if (!alnum(c) && c != '-') return false;
  return true;
}

}  // namespace

// ^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?
//  (?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)+$
bool is_valid_email(std::string_view s) {
  // The split is at the first '@'. A second one lands in the domain, where label_ok refuses it.
  std::size_t at = s.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  for (unsigned char c : s.substr(0, at))
    if (!local_char(c)) return false;
  std::string_view domain = s.substr(at + 1);
  int labels = 0;
  std::size_t start = 0;
  // Each turn checks the label between two dots: "mail.example.org" gives "mail", "example" and
  // "org". A doubled, leading or trailing dot yields an empty label and fails.
  for (;;) {
    std::size_t dot = domain.find('.', start);
    std::string_view label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!label_ok(label)) return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // At least one dot is required, so "user@localhost", with a single label, is refused.
  return labels >= 2;
}

std::vector<EmailCellError> validate_email_column(const std::optional<fs::path>& excel, const std::string& sheet_name) {
  std::error_code ec;
  // An error without a row number stands for a problem of the whole file, and it is then the only
  // entry in the list.
  if (!excel || !fs::exists(*excel, ec)) return {{std::nullopt, "No se encontró el archivo Excel seleccionado."}};
  auto read = workbook::read_sheet(*excel, sheet_name);
  if (!read) return {{std::nullopt, "No se pudo leer la hoja '" + sheet_name + "': " + read.error()}};
  const workbook::Sheet& sheet = *read;
  // The column the load takes as the e-mail column, so the check and the
  // sending run look at the same cells when headers repeat.
  auto columns = sheet_columns(sheet);
  auto email = detect_email_column(columns.names);
  if (!email) return {{std::nullopt, "No se encontró una columna de correo válida."}};
  std::size_t col = 0;
  // Turns the name back into a sheet position. With names {"NOMBRE", "CORREO"} and index {0, 2}
  // the result is 2, because the empty column between them was left out.
  for (std::size_t i = 0; i < columns.names.size(); ++i)
    if (columns.names[i] == *email) col = columns.index[i];
  bool as_real = workbook::column_numbers_as_real(sheet, col);
  std::vector<EmailCellError> out;
  for (std::size_t r = 1; r < sheet.rows.size(); ++r) {
    // r counts from 0 with the header at 0, while the message uses the sheet's own numbering from
    // 1: the first data row, r = 1, is "Fila 2".
    int row = static_cast<int>(r) + 1;
    std::string text = participant_cell_text(sheet.at(r, col), as_real);
    if (text.empty())
      out.push_back({row, "Correo vacío"});
    else if (!is_valid_email(text))
      out.push_back({row, "Correo mal escrito: " + text});
  }
  return out;
}

std::optional<EmailErrorsText> email_errors_parts(const std::vector<EmailCellError>& errors) {
  if (errors.empty()) return std::nullopt;
  std::string lines;
  // The box stays bounded: 34 errors give 30 lines and then "... y 4 error(es) más".
  std::size_t shown = std::min<std::size_t>(errors.size(), 30);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i) lines += '\n';
    const auto& e = errors[i];
    // Whole-file problems carry no row, so their line shows the message alone.
    lines += e.row ? "• Fila " + std::to_string(*e.row) + ": " + e.message : "• " + e.message;
  }
  if (errors.size() > 30) lines += "\n• ... y " + std::to_string(errors.size() - 30) + " error(es) más";
  return EmailErrorsText{
      "Se han localizado uno o varios errores en la columna de correo.\n\n"
      "El envío ha sido detenido para evitar confirmar como enviados correos que no llegarán.\n\n",
      std::move(lines),
      "\n\nCorrige las celdas indicadas en el archivo Excel, guarda los cambios y vuelve a cargar el archivo "
      "antes de intentar enviar nuevamente."};
}

std::optional<std::string> email_errors_message(const std::vector<EmailCellError>& errors) {
  auto parts = email_errors_parts(errors);
  if (!parts) return std::nullopt;
  return parts->head + parts->lines + parts->tail;
}

}  // namespace renamer
