// Legacy .xls reading: libgsf opens the OLE2 container and gives the
// "Workbook" stream; the BIFF8 records in it are read here. Every read is
// checked against the record's length, and the sheet's size record is never
// trusted: cells go where their own records put them.
#include <glib-object.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>

#include "workbook/internal.h"

namespace workbook {
namespace {

const char* kDamaged = "El archivo Excel está dañado o incompleto.";
const char* kForeign = "El archivo no es un libro de Excel válido (.xlsx o .xls).";
const char* kEncrypted = "El archivo Excel está protegido con contraseña y no se puede leer.";
const char* kTooOld =
    "El archivo Excel tiene un formato antiguo (Excel 5.0/95 o anterior) que no se puede leer. Ábrelo en tu "
    "programa de hojas de cálculo y guárdalo como .xlsx.";

std::string damaged(const std::string& detail) { return "El archivo Excel está dañado: " + detail; }

// Record types.
enum : std::uint16_t {
  kBof = 0x0809,
  kEof = 0x000A,
  kFilepass = 0x002F,
  kDatemode = 0x0022,
  kFormat = 0x041E,
  kXf = 0x00E0,
  kBoundsheet = 0x0085,
  kSst = 0x00FC,
  kContinue = 0x003C,
  kLabelSst = 0x00FD,
  kLabel = 0x0204,
  kRstring = 0x00D6,
  kNumber = 0x0203,
  kRk = 0x027E,
  kMulRk = 0x00BD,
  kBoolErr = 0x0205,
  kFormula = 0x0006,
  kString = 0x0207,
  kShrFmla = 0x04BC,
  kArray = 0x0221,
  kTable = 0x0236,
};

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
double f64(const std::uint8_t* p) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

struct Record {
  std::uint16_t type = 0;
  const std::uint8_t* data = nullptr;
  std::size_t len = 0;
};

using Stream = std::pmr::vector<std::uint8_t>;

// The records of the stream, one after the other from an offset.
class Records {
 public:
  Records(const Stream& s, std::size_t pos) : s_(s), pos_(pos) {}
  // False at the end of the stream; a record cut short is damage.
  bool next(Record& r) {
    if (pos_ >= s_.size()) return false;
    if (pos_ + 4 > s_.size()) throw Error(kDamaged);
    r.type = u16(&s_[pos_]);
    r.len = u16(&s_[pos_ + 2]);
    if (pos_ + 4 + r.len > s_.size()) throw Error(kDamaged);
    r.data = s_.data() + pos_ + 4;
    pos_ += 4 + r.len;
    return true;
  }
  std::size_t pos() const { return pos_; }
  // The CONTINUE records right after the current one.
  std::pmr::vector<Record> continues() {
    std::pmr::vector<Record> out(s_.get_allocator().resource());
    Record r;
    while (pos_ + 4 <= s_.size() && u16(&s_[pos_]) == kContinue) {
      next(r);
      out.push_back(r);
    }
    return out;
  }

 private:
  const Stream& s_;
  std::size_t pos_;
};

// Bytes of a record and its CONTINUE records as one sequence, except that a
// string's characters restart with an option byte in each CONTINUE.
class Continued {
 public:
  Continued(const Record& first, std::pmr::vector<Record> rest, std::size_t skip = 0) : segs_(std::move(rest)) {
    segs_.insert(segs_.begin(), first);
    pos_ = skip;
  }
  bool at_end() {
    while (pos_ >= segs_[seg_].len) {
      if (seg_ + 1 >= segs_.size()) return true;
      ++seg_;
      pos_ = 0;
    }
    return false;
  }
  std::uint8_t u8() {
    if (at_end()) throw Error(kDamaged);
    return segs_[seg_].data[pos_++];
  }
  std::uint16_t u16v() {
    std::uint16_t lo = u8();
    return static_cast<std::uint16_t>(lo | (u8() << 8));
  }
  std::uint32_t u32v() {
    std::uint32_t lo = u16v();
    return lo | (static_cast<std::uint32_t>(u16v()) << 16);
  }
  void skip(std::uint64_t n) {
    while (n) {
      if (at_end()) throw Error(kDamaged);
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, segs_[seg_].len - pos_));
      pos_ += take;
      n -= take;
    }
  }
  // `cch` characters, 8-bit (the low bytes of UTF-16) or UTF-16, as UTF-8.
  void chars(std::size_t cch, bool high, std::string& out) {
    char32_t lead = 0;  // a high surrogate waiting for its pair
    auto unit = [&](char32_t u) {
      if (lead) {
        if (u >= 0xDC00 && u <= 0xDFFF) {
          append_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (u - 0xDC00));
          lead = 0;
          return;
        }
        append_utf8(out, 0xFFFD);
        lead = 0;
      }
      if (u >= 0xD800 && u <= 0xDBFF) lead = u;
      else append_utf8(out, u);
    };
    while (cch) {
      if (pos_ >= segs_[seg_].len) {
        if (seg_ + 1 >= segs_.size()) throw Error(kDamaged);
        ++seg_;
        pos_ = 0;
        if (segs_[seg_].len == 0) throw Error(kDamaged);
        high = segs_[seg_].data[pos_++] & 0x01;
      }
      const std::uint8_t* p = segs_[seg_].data + pos_;
      std::size_t avail = (segs_[seg_].len - pos_) / (high ? 2 : 1);
      if (avail == 0) throw Error(kDamaged);
      std::size_t take = std::min(cch, avail);
      std::size_t i = 0;
      if (!high && !lead) {
        // 8-bit characters below 0x80 are their own UTF-8: copy the run.
        while (i < take && p[i] < 0x80) ++i;
        out.append(reinterpret_cast<const char*>(p), i);
      }
      for (; i < take; ++i) {
        const char32_t u = high ? u16(p + 2 * i) : p[i];
        if (u < 0x80 && !lead) out += static_cast<char>(u);
        else unit(u);
      }
      pos_ += take * (high ? 2 : 1);
      cch -= take;
    }
    if (lead) append_utf8(out, 0xFFFD);
  }

 private:
  std::pmr::vector<Record> segs_;
  std::size_t seg_ = 0, pos_ = 0;
};

std::string to_utf8(const std::u16string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(out, c);
  }
  return out;
}

// XLUnicodeRichExtendedString (the SST's strings) or, with `rich_ok` false,
// XLUnicodeString: a 16-bit count, option bytes, characters, then rich runs
// and phonetic data, which are skipped.
std::string unicode_string(Continued& in, bool rich_ok = true) {
  std::size_t cch = in.u16v();
  std::uint8_t flags = in.u8();
  std::uint16_t runs = 0;
  std::uint32_t ext = 0;
  if (rich_ok && (flags & 0x08)) runs = in.u16v();
  if (rich_ok && (flags & 0x04)) ext = in.u32v();
  std::string text;
  text.reserve(cch);
  in.chars(cch, flags & 0x01, text);
  in.skip(4ull * runs + ext);
  return text;
}

// A string inside one record at `off`: 16-bit count (8-bit with `short_count`),
// option byte, characters; bounded by the record.
std::optional<std::string> record_string(const Record& r, std::size_t off, bool short_count) {
  std::size_t head = short_count ? 2 : 3;
  if (off + head > r.len) return std::nullopt;
  std::size_t cch = short_count ? r.data[off] : u16(r.data + off);
  bool high = r.data[off + head - 1] & 0x01;
  std::size_t need = cch * (high ? 2 : 1);
  if (off + head + need > r.len) return std::nullopt;
  std::u16string text;
  const std::uint8_t* p = r.data + off + head;
  for (std::size_t i = 0; i < cch; ++i) text.push_back(high ? u16(p + 2 * i) : p[i]);
  return to_utf8(text);
}

// RK: a 30-bit whole number or the top 30 bits of a double, maybe / 100.
double rk_value(std::uint32_t rk) {
  double d;
  if (rk & 0x02) {
    d = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&d, &bits, sizeof d);
  }
  return (rk & 0x01) ? d / 100 : d;
}

std::string error_code(std::uint8_t e) {
  switch (e) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#GETTING_DATA";
    default: return "#N/A";
  }
}

// GObject references released on every path.
template <class T>
struct GRef {
  T* p = nullptr;
  GRef() = default;
  explicit GRef(T* x) : p(x) {}
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() {
    if (p) g_object_unref(p);
  }
};

bool iequals(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

void ignore_log(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

class XlsSource final : public WorkbookSource {
 public:
  XlsSource(const std::filesystem::path& path, Budget& budget)
      : budget_(budget), stream_(&budget), offsets_(&budget), xf_kinds_(&budget) {
    // libgsf describes a damaged container on standard error; the user gets
    // our own text instead.
    static const bool quiet = [] {
      for (const char* domain : {"libgsf", "libgsf:msole"})
        g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK & ~G_LOG_LEVEL_ERROR), ignore_log,
                          nullptr);
      return true;
    }();
    (void)quiet;
    load_stream(path);
    read_globals();
  }

  Format format() const override { return Format::Xls; }
  const std::vector<std::string>& names() const override { return names_; }

  Sheet read(std::size_t index, Reading& reading) override {
    Sheet sheet;
    sheet.name = names_.at(index);
    SheetBuilder cells(sheet, reading);
    Records recs(stream_, offsets_.at(index));
    Record r;
    if (!recs.next(r) || r.type != kBof || r.len < 4) throw Error(damaged("falta la hoja «" + sheet.name + "»."));
    int depth = 1;
    // A formula's text result comes in the STRING record after it.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> pending;
    auto number = [&](std::uint32_t row, std::uint32_t col, std::uint16_t xf, double d) {
      FormatKind k = xf < xf_kinds_.size() ? xf_kinds_[xf] : FormatKind::Number;
      if (k != FormatKind::Number) {
        Value when = serial_to_value(d, epoch1904_, k);
        if (!when.is_empty()) return cells.put(row, col, std::move(when));
      }
      // Whole numbers as Excel writes them in .xlsx: digits, not a real
      // (-0.0 keeps its sign, as xlrd keeps it).
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15 && !(d == 0 && std::signbit(d)))
        return cells.put(row, col, Value(static_cast<std::int64_t>(d)));
      cells.put(row, col, Value(d));
    };
    while (depth > 0) {
      if (!recs.next(r)) throw Error(damaged("la hoja «" + sheet.name + "» está incompleta."));
      if (r.type == kBof) {
        ++depth;  // an embedded chart
        continue;
      }
      if (r.type == kEof) {
        --depth;
        continue;
      }
      if (depth != 1) continue;
      if (pending && r.type != kString && r.type != kShrFmla && r.type != kArray && r.type != kTable) pending.reset();
      if (r.len < 6 && r.type != kString) continue;
      const std::uint32_t row = r.len >= 4 ? u16(r.data) : 0;
      const std::uint32_t col = r.len >= 4 ? u16(r.data + 2) : 0;
      const std::uint16_t xf = r.len >= 6 ? u16(r.data + 4) : 0;
      auto cell_ok = [&](std::uint32_t c) {
        if (c >= kMaxCols) throw Error(damaged("la hoja «" + sheet.name + "» tiene columnas fuera del límite de Excel."));
      };
      switch (r.type) {
        case kLabelSst: {
          if (r.len < 10) throw Error(kDamaged);
          cell_ok(col);
          std::uint32_t i = u32(r.data + 6);
          if (i >= strings_->size()) throw Error(damaged("texto compartido inexistente en la hoja «" + sheet.name + "»."));
          // The cell shares the table's string.
          cells.put(row, col, Value::shared_text(std::shared_ptr<const std::string>(strings_, &(*strings_)[i])));
          break;
        }
        case kLabel:
        case kRstring: {
          cell_ok(col);
          Continued in(r, recs.continues(), 6);
          cells.put(row, col, Value(unicode_string(in, false)));
          break;
        }
        case kNumber:
          if (r.len < 14) throw Error(kDamaged);
          cell_ok(col);
          number(row, col, xf, f64(r.data + 6));
          break;
        case kRk:
          if (r.len < 10) throw Error(kDamaged);
          cell_ok(col);
          number(row, col, xf, rk_value(u32(r.data + 6)));
          break;
        case kMulRk: {
          // row, first column, (xf, rk) pairs, last column
          if (r.len < 6) throw Error(kDamaged);
          std::size_t n = (r.len - 6) / 6;
          for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t* p = r.data + 4 + 6 * i;
            cell_ok(col + static_cast<std::uint32_t>(i));
            number(row, col + static_cast<std::uint32_t>(i), u16(p), rk_value(u32(p + 2)));
          }
          break;
        }
        case kBoolErr:
          if (r.len < 8) throw Error(kDamaged);
          cell_ok(col);
          if (r.data[7]) cells.put(row, col, Value(ErrorValue{error_code(r.data[6])}));
          else cells.put(row, col, Value(r.data[6] != 0));
          break;
        case kFormula: {
          if (r.len < 14) throw Error(kDamaged);
          cell_ok(col);
          const std::uint8_t* v = r.data + 6;
          if (u16(v + 6) != 0xFFFF) {
            number(row, col, xf, f64(v));
          } else if (v[0] == 0) {
            pending = {row, col};
          } else if (v[0] == 1) {
            cells.put(row, col, Value(v[2] != 0));
          } else if (v[0] == 2) {
            cells.put(row, col, Value(ErrorValue{error_code(v[2])}));
          } else if (v[0] == 3) {
            cells.put(row, col, Value(std::string()));
          }
          break;
        }
        case kString:
          if (pending) {
            Continued in(r, recs.continues());
            cells.put(pending->first, pending->second, Value(unicode_string(in, false)));
            pending.reset();
          }
          break;
        default:
          break;
      }
    }
    cells.finish();
    return sheet;
  }

 private:
  void load_stream(const std::filesystem::path& path) {
    GError* err = nullptr;
    GRef<GsfInput> file(gsf_input_stdio_new(path.c_str(), &err));
    if (err) g_error_free(err);
    if (!file.p) throw Error("No se pudo abrir el archivo Excel: " + path.string());
    err = nullptr;
    GRef<GsfInfile> ole(gsf_infile_msole_new(file.p, &err));
    if (err) g_error_free(err);
    if (!ole.p) throw Error(kDamaged);
    GRef<GsfInput> book;
    bool old_book = false, encrypted_package = false;
    const int n = gsf_infile_num_children(ole.p);
    for (int i = 0; i < n; ++i) {
      const char* name = gsf_infile_name_by_index(ole.p, i);
      if (!name) continue;
      if (iequals(name, "Workbook") && !book.p) book.p = gsf_infile_child_by_index(ole.p, i);
      else if (iequals(name, "Book")) old_book = true;
      else if (iequals(name, "EncryptedPackage")) encrypted_package = true;
    }
    // A password-protected .xlsx travels inside an OLE2 container.
    if (!book.p && encrypted_package) throw Error(kEncrypted);
    if (!book.p && old_book) throw Error(kTooOld);
    if (!book.p) throw Error(kForeign);
    const gsf_off_t size = gsf_input_size(book.p);
    std::error_code ec;
    const auto file_size = std::filesystem::file_size(path, ec);
    if (size < 0 || ec || static_cast<std::uintmax_t>(size) > file_size) throw Error(kDamaged);
    stream_.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < stream_.size()) {
      std::size_t chunk = std::min<std::size_t>(stream_.size() - done, 1 << 20);
      if (!gsf_input_read(book.p, chunk, stream_.data() + done)) throw Error(kDamaged);
      done += chunk;
    }
  }

  void read_globals() {
    Records recs(stream_, 0);
    Record r;
    if (!recs.next(r) || r.len < 4) throw Error(kDamaged);
    if (r.type == kBof && u16(r.data) < 0x0600) throw Error(kTooOld);
    if ((r.type & 0xFF) == 0x09 && r.type != kBof) throw Error(kTooOld);  // BIFF2-4 beginnings
    if (r.type != kBof || u16(r.data + 2) != 0x0005) throw Error(kDamaged);
    // The kind of each number format defined (the code itself is not
    // kept), -1 where none is; the last definition of an id counts.
    std::pmr::vector<signed char> kinds(0x10000, -1, &budget_);
    std::pmr::vector<std::uint16_t> xf_formats(&budget_);
    struct Entry {
      std::pmr::string name;
      std::uint32_t offset;
    };
    std::pmr::vector<Entry> sheets(&budget_);
    for (;;) {
      if (!recs.next(r)) throw Error(kDamaged);
      if (r.type == kEof) break;
      switch (r.type) {
        case kFilepass:
          throw Error(kEncrypted);
        case kDatemode:
          if (r.len >= 2) epoch1904_ = u16(r.data) == 1;
          break;
        case kFormat: {
          if (r.len < 2) throw Error(kDamaged);
          Continued in(r, recs.continues(), 2);
          kinds[u16(r.data)] = static_cast<signed char>(classify_format_code(unicode_string(in, false)));
          break;
        }
        case kXf:
          if (r.len < 4) throw Error(kDamaged);
          xf_formats.push_back(u16(r.data + 2));
          break;
        case kBoundsheet: {
          if (r.len < 8) throw Error(kDamaged);
          auto name = record_string(r, 6, true);
          if (!name) throw Error(damaged("una hoja del libro no tiene nombre."));
          // Only worksheets: macro sheets, charts and modules are left out.
          if (r.data[5] == 0) sheets.push_back({std::pmr::string(*name, &budget_), u32(r.data)});
          break;
        }
        case kSst:
          read_sst(r, recs.continues());
          break;
        default:
          break;
      }
    }
    xf_kinds_.reserve(xf_formats.size());
    for (std::uint16_t id : xf_formats)
      xf_kinds_.push_back(kinds[id] >= 0 ? static_cast<FormatKind>(kinds[id]) : classify_builtin_format(id));
    for (const auto& s : sheets)
      if (s.offset >= stream_.size()) throw Error(damaged("falta la hoja «" + std::string(s.name) + "»."));
    check_substreams(sheets);
    reserve_charged(names_, sheets.size(), budget_);
    for (auto& s : sheets) {
      std::string name(s.name);
      budget_.charge(heap_bytes(name));
      names_.push_back(std::move(name));
      offsets_.push_back(s.offset);
    }
  }

  // Each sheet's records, from its BOF to the EOF that closes it, must end
  // before the next sheet's begin: sheets whose records overlap (a chain of
  // BOF records, two entries at one offset) would read the same records
  // again for each of them. One pass over the stream, in offset order.
  template <class Entries>
  void check_substreams(const Entries& sheets) {
    std::pmr::vector<std::size_t> order(&budget_);
    order.reserve(sheets.size());
    for (std::size_t i = 0; i < sheets.size(); ++i) order.push_back(i);
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return sheets[a].offset < sheets[b].offset; });
    for (std::size_t k = 0; k < order.size(); ++k) {
      const auto& sheet = sheets[order[k]];
      const bool has_next = k + 1 < order.size();
      const std::size_t next = has_next ? sheets[order[k + 1]].offset : stream_.size();
      if (has_next && next == sheet.offset)
        throw Error(shared_sheet_data(std::string(sheet.name), std::string(sheets[order[k + 1]].name)));
      std::size_t pos = sheet.offset;
      int depth = 0;
      // A damaged substream is left to read(), which says what is wrong.
      while (pos < next && pos + 4 <= stream_.size()) {
        const std::uint16_t type = u16(&stream_[pos]);
        pos += 4 + u16(&stream_[pos + 2]);
        if (type == kBof) ++depth;
        else if (type == kEof && --depth <= 0) break;
      }
      if (depth > 0 && has_next && pos >= next)
        throw Error(shared_sheet_data(std::string(sheet.name), std::string(sheets[order[k + 1]].name)));
    }
  }

  // The table is of the public types (cells alias its strings): each
  // string and the table's growth are charged as they are made.
  void read_sst(const Record& r, std::pmr::vector<Record> rest) {
    if (r.len < 8) throw Error(kDamaged);
    const std::uint32_t unique = u32(r.data + 4);
    Continued in(r, std::move(rest), 8);
    auto table = std::make_shared<std::vector<std::string>>();
    for (std::uint32_t i = 0; i < unique; ++i) {
      if (in.at_end()) break;  // fewer strings than announced
      std::string text = unicode_string(in);
      reserve_charged(*table, table->size() + 1, budget_);
      budget_.charge(heap_bytes(text));
      table->push_back(std::move(text));
    }
    strings_ = std::move(table);
  }

  Budget& budget_;
  Stream stream_;
  bool epoch1904_ = false;
  std::vector<std::string> names_;
  std::pmr::vector<std::size_t> offsets_;
  std::pmr::vector<FormatKind> xf_kinds_;
  // Shared with the cells that show its strings.
  std::shared_ptr<const std::vector<std::string>> strings_ = std::make_shared<const std::vector<std::string>>();
};

}  // namespace

std::unique_ptr<WorkbookSource> open_xls(const std::filesystem::path& path, Budget& budget) {
  return std::make_unique<XlsSource>(path, budget);
}

}  // namespace workbook
