/*
 * Turns the rows of a sending run into JSON text on disk and back again. Both a new report and a
 * rewritten one are built by report_json_text and go through the platform's atomic write. Loading
 * filters a folder by file name, orders the files by modification time and parses them one by one,
 * so a file that is unreadable or has the wrong shape is dropped without stopping the rest. A
 * loaded report keeps its rows as JSON; report_rows_from_saved types them later, which is why a
 * bad idx shows up only in that second step.
 */
#include "mail/report_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <system_error>
#include <stdexcept>
#include <system_error>

#include "platform/files.h"
#include "shell/python_json.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace mail {

namespace {

// A run of 50,000 recipients leaves some 12 MB, whose values cost about 45 MB
// to hold. Far beyond that a report is left out before it is read, or as soon
// as its values would cost more, rather than taking the manager's memory.
constexpr std::size_t MAX_REPORT_BYTES = 64u << 20;
constexpr std::size_t MAX_REPORT_COST = 256u << 20;

// localtime_r fills this function's own tm instead of a buffer shared between threads. The throw
// keeps callers from formatting a zeroed time.
std::tm local_tm(ReportClock::time_point t) {
  std::time_t tt = ReportClock::to_time_t(t);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) throw std::runtime_error("no se pudo leer la hora local");
  return tm;
}

// strftime returns 0 when the text does not fit, so a format that needs 64 bytes or more gives an
// empty string.
std::string format_tm(const std::tm& tm, const char* fmt) {
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

// The text of a JSON value as the report keeps it: a string as it is,
// nothing for null, anything else in its JSON form.
std::string value_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  // Compact form: 5 becomes "5" and true becomes "true". The replace handler keeps invalid UTF-8
  // from throwing here.
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A missing member and a null one both read as empty text.
std::string member_text(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? std::string() : value_text(*it);
}

// idx of a saved row: a number (cut toward zero) or a text of decimal digits,
// held to the range of a position (a stored 1e308 is the last one, not an
// overflow).
int saved_index(const json& row) {
  auto it = row.find("idx");
  if (it == row.end()) return 0;
  const json& v = *it;
  // The clamp comes before the cast because converting an out-of-range floating value to int is
  // undefined.
  auto held = [](long double n) {
    return static_cast<int>(std::clamp<long double>(n, INT32_MIN, INT32_MAX));
  };
  // The library does not class booleans as numbers, so without this line they would reach the
  // throw at the end.
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  // Must come before the signed test, which is also true for unsigned values: one above the long
  // long range would otherwise turn negative.
  if (v.is_number_unsigned()) return held(static_cast<long double>(v.get<unsigned long long>()));
  if (v.is_number_integer()) return held(static_cast<long double>(v.get<long long>()));
  if (v.is_number_float()) {
    // -2.7 becomes -2. An infinity passes through and is clamped to an end of the range, but NaN
    // has no place in the range and is refused.
    const double d = std::trunc(v.get<double>());
    if (std::isnan(d)) throw std::runtime_error("idx no válido");
    return held(d);
  }
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
    if (b == std::string::npos) throw std::runtime_error("idx no válido: '" + s + "'");
    std::string t = s.substr(b, e - b + 1);
    // For " +12 " the trimmed text is "+12" and the digits start at 1. A lone sign leaves start
    // equal to the size and is refused.
    size_t start = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    if (start == t.size() || t.find_first_not_of("0123456789", start) != std::string::npos)
      throw std::runtime_error("idx no válido: '" + s + "'");
    // Digits past the range only push it further out.
    if (t.size() - start > 10) return t[0] == '-' ? INT32_MIN : INT32_MAX;
    // Ten digits at most reach this point, so stoll cannot overflow; "9999999999" fits a long long
    // and is then held to INT32_MAX.
    return held(static_cast<long double>(std::stoll(t)));
  }
  throw std::runtime_error("idx no válido");
}

}  // namespace

std::string report_stamp(ReportClock::time_point t) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count() % 1000000;
  // A time before 1970 leaves a negative remainder: -250000 becomes 750000, so the fraction always
  // fits the six digits that frac has room for.
  if (us < 0) us += 1000000;
  char frac[8];
  std::snprintf(frac, sizeof frac, "%06lld", static_cast<long long>(us));
  return format_tm(local_tm(t), "%Y%m%d_%H%M%S_") + frac;
}

std::string report_created_at(ReportClock::time_point t) { return format_tm(local_tm(t), "%Y-%m-%d %H:%M:%S"); }

std::string report_file_name(ReportClock::time_point t) { return "Reporte_Envio_" + report_stamp(t) + ".json"; }

bool is_report_file_name(const std::string& name) {
  static const std::string pre = "Reporte_Envio_", suf = ".json";
  // The size test comes first because the subtraction for the suffix would wrap on a shorter name.
  // The shortest name accepted has 19 characters, prefix and suffix with nothing between.
  return name.size() >= pre.size() + suf.size() && name.compare(0, pre.size(), pre) == 0 &&
         name.compare(name.size() - suf.size(), suf.size(), suf) == 0;
}

std::string report_json_text(const std::string& created_at, const std::string& excel_sheet_name,
                             const std::vector<MailReportRow>& rows) {
  // The ordered JSON type writes members in the order they are added, so moving these assignments
  // changes the layout of the file.
  json doc = json::object();
  doc["created_at"] = created_at;
  doc["excel_sheet_name"] = excel_sheet_name;
  json arr = json::array();
  for (const auto& r : rows) {
    json o = json::object();
    o["idx"] = r.index;
    o["name"] = r.nombre;
    o["email"] = r.email;
    o["pdf"] = r.pdf;
    o["status_key"] = r.status;
    o["error"] = r.error;
    arr.push_back(std::move(o));
  }
  doc["rows"] = std::move(arr);
  // A text that is not valid UTF-8 keeps its place with U+FFFD rather than
  // costing the whole report.
  return doc.dump(2, ' ', false, json::error_handler_t::replace);
}

void write_file_atomically(const fs::path& target, const std::string& bytes) {
  // The platform call reports failure as a text, empty on success; here it becomes an exception.
  if (std::string err = platform::write_file_atomically(target, bytes); !err.empty()) throw std::runtime_error(err);
}

fs::path write_mail_report(const fs::path& dir, const std::vector<MailReportRow>& rows,
                           const std::string& excel_sheet_name,
                           const std::function<ReportClock::time_point()>& now) {
  fs::path file = dir / report_file_name(now());
  // This second clock reading can fall in a later second than the stamp in the file name, so the
  // two need not agree.
  std::string text = report_json_text(report_created_at(now()), excel_sheet_name, rows);
  write_file_atomically(file, text);
  return file;
}

void rewrite_mail_report(const fs::path& file, const std::string& created_at, const std::string& excel_sheet_name,
                         const std::vector<MailReportRow>& rows) {
  const std::string failure =
      platform::write_file_atomically(file, report_json_text(created_at, excel_sheet_name, rows));
  if (!failure.empty()) throw std::runtime_error(failure);
}

bool apply_to_reset_run(std::vector<ResetRunReport>& runs, const MailQueueMessage& m) {
  auto run = std::find_if(runs.begin(), runs.end(), [&](const ResetRunReport& r) { return r.run_id == m.run; });
  if (run == runs.end()) return false;
  // "done" rewrites the file even with no row changed, which gives an earlier failed write another
  // try.
  bool changed = m.kind == MailQueueMessage::Kind::done;
  // The sign is checked before the cast, since a negative index would become a huge position.
  if (m.kind == MailQueueMessage::Kind::row && m.index >= 0 && static_cast<size_t>(m.index) < run->rows.size()) {
    run->rows[m.index].status = m.status;
    run->rows[m.index].error = m.error;
    changed = true;
  }
  if (changed) {
    // The rows in memory already hold the change, so after a failed write the next rewrite carries
    // it as well.
    try {
      rewrite_mail_report(run->file, run->created_at, run->excel_sheet_name, run->rows);
    } catch (const std::exception& e) {
      std::cout << "No se pudo actualizar el reporte persistente: " << e.what() << std::endl;
    }
  }
  // Erasing invalidates the iterator, so it has to follow the rewrite. The run is dropped even
  // when that last write failed.
  if (m.kind == MailQueueMessage::Kind::done) runs.erase(run);
  return true;
}

std::optional<LoadedMailReport> read_mail_report(const fs::path& file) {
  try {
    // A byte-order mark counts as invalid, as in Python's reader.
    shell::JsonRead read = shell::read_json_file(file, MAX_REPORT_BYTES, {.max_cost = MAX_REPORT_COST});
    if (read.status == shell::JsonRead::Status::too_large || read.status == shell::JsonRead::Status::too_costly) {
      // The file stays; only this listing leaves it out.
      std::cout << "No se cargó el reporte persistente " << file.string() << ": " << shell::json_read_failure(read)
                << std::endl;
      return std::nullopt;
    }
    if (!read.ok() || !read.value.is_object()) return std::nullopt;
    json& doc = read.value;
    LoadedMailReport r;
    r.path = file;
    auto rows = doc.find("rows");
    if (rows != doc.end()) {
      if (!rows->is_array()) return std::nullopt;
      // Moving avoids copying a large list. It empties only the "rows" member, so the other
      // members can still be read from doc below.
      r.rows = std::move(*rows);
    }
    for (const auto& row : r.rows) {
      if (!row.is_object()) return std::nullopt;
      ++r.total;
      auto st = row.find("status_key");
      // Such a row counts in the total alone, as does one with a status other than the three
      // below, so the three counts can add up to less than the total.
      if (st == row.end() || !st->is_string()) continue;
      const std::string& key = st->get_ref<const std::string&>();
      if (key == "mail_status_sent") ++r.sent;
      else if (key == "mail_status_error") ++r.errors;
      else if (key == "mail_status_cancelled") ++r.cancelled;
    }
    r.created_at = member_text(doc, "created_at");
    r.excel_sheet_name = member_text(doc, "excel_sheet_name");
    return r;
  } catch (...) {
    return std::nullopt;
  }
}

std::vector<LoadedMailReport> load_mail_reports(const fs::path& dir) {
  struct Entry {
    fs::path path;
    fs::file_time_type mtime;
  };
  std::vector<Entry> entries;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!is_report_file_name(e.path().filename().string())) continue;
    // A link to nothing or a file gone meanwhile is no report: only it is left out.
    std::error_code ec;
    // The times are read once, before sorting, so the comparison works on fixed values even if a
    // file changes meanwhile.
    const auto mtime = fs::last_write_time(e.path(), ec);
    if (ec) continue;
    entries.push_back({e.path(), mtime});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.mtime > b.mtime; });
  std::vector<LoadedMailReport> out;
  for (const auto& e : entries)
    if (auto r = read_mail_report(e.path)) out.push_back(std::move(*r));
  return out;
}

std::vector<MailReportRow> report_rows_from_saved(const LoadedMailReport& report) {
  std::vector<MailReportRow> out;
  if (!report.rows.is_array()) return out;
  for (const auto& row : report.rows) {
    if (!row.is_object()) throw std::runtime_error("una fila del reporte no es un objeto");
    MailReportRow r;
    // A missing idx gives 0, while an invalid one throws and ends the conversion of the whole
    // report.
    r.index = saved_index(row);
    r.nombre = member_text(row, "name");
    r.email = member_text(row, "email");
    r.pdf = member_text(row, "pdf");
    r.status = member_text(row, "status_key");
    r.error = member_text(row, "error");
    // Members outside the six known ones are kept in extra with their JSON type, not turned into
    // text.
    for (auto it = row.begin(); it != row.end(); ++it) {
      const std::string& k = it.key();
      if (k != "idx" && k != "name" && k != "email" && k != "pdf" && k != "status_key" && k != "error")
        r.extra[k] = it.value();
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace mail
