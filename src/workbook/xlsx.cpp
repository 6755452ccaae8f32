// .xlsx reading: the package is opened with libzip, and every part is
// streamed from its ZIP member through expat in small chunks, so no part is
// ever held whole in memory and no DOM is built. Nothing is extracted to
// disk. expat loads no external entity, and a part that declares a DTD
// (which the format never does) is refused, so entity tricks have nothing to
// work on. Members are inflated here, from the compressed bytes libzip
// reads, so that a member inflating out of all proportion to the bytes
// really read is refused as a bomb whatever its directory entry claims; and
// members whose data overlap are refused before anything is read.
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <unordered_map>

#include "workbook/expat_run.h"
#include "workbook/internal.h"
#include "workbook/xml_scan.h"

namespace workbook {
namespace {

const char* kDamaged = "El archivo Excel está dañado o incompleto.";
const char* kForeign = "El archivo no es un libro de Excel válido (.xlsx o .xls).";

std::string damaged(const std::string& detail) { return "El archivo Excel está dañado: " + detail; }

// ---- XML events ----

// Names are short: a plain loop beats a call per element.
inline const char* local_name(const char* n) {
  const char* out = n;
  for (const char* p = n; *p; ++p)
    if (*p == ':') out = p + 1;
  return out;
}

bool is(const char* name, const char* local) { return std::strcmp(local_name(name), local) == 0; }

// The value of an attribute by local name ("r:id" is found as "id" only
// when `prefixed` asks for a prefixed one).
const char* attr(const char** atts, const char* name, bool prefixed = false) {
  for (; atts[0]; atts += 2) {
    const char* ln = local_name(atts[0]);
    if ((ln != atts[0]) == prefixed && std::strcmp(ln, name) == 0) return atts[1];
    if (!prefixed && std::strcmp(ln, name) == 0) return atts[1];
  }
  return nullptr;
}

// ---- ZIP ----

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(le16(p)) | (static_cast<std::uint32_t>(le16(p + 2)) << 16);
}

// A central directory whose size field says 0xFFFFFFFF ("see the ZIP64
// field") without a ZIP64 field is refused by libzip, yet such packages come
// from real tools and other readers take the sizes from the entry's local
// header. Puts those sizes into the directory; false when nothing could be
// mended that way.
template <class Buffer>
bool mend_lying_sizes(Buffer& d) {
  if (d.size() < 22) return false;
  std::size_t eocd = std::string::npos;
  for (std::size_t i = d.size() - 22, stop = d.size() > 65557 ? d.size() - 65557 : 0;; --i) {
    if (le32(&d[i]) == 0x06054b50) {
      eocd = i;
      break;
    }
    if (i == stop) break;
  }
  if (eocd == std::string::npos) return false;
  const std::uint32_t cd_offset = le32(&d[eocd + 16]), cd_size = le32(&d[eocd + 12]);
  if (cd_offset == 0xFFFFFFFFu || std::uint64_t{cd_offset} + cd_size > eocd) return false;
  bool mended = false;
  for (std::size_t p = cd_offset; p + 46 <= std::size_t{cd_offset} + cd_size && le32(&d[p]) == 0x02014b50;) {
    const std::size_t name_len = le16(&d[p + 28]), extra_len = le16(&d[p + 30]), comment_len = le16(&d[p + 32]);
    const std::size_t next = p + 46 + name_len + extra_len + comment_len;
    if (next > eocd) return false;
    bool zip64 = false;
    for (std::size_t e = p + 46 + name_len; e + 4 <= p + 46 + name_len + extra_len; e += 4 + le16(&d[e + 2]))
      if (le16(&d[e]) == 0x0001) zip64 = true;
    const std::uint32_t local = le32(&d[p + 42]);
    if (!zip64 && (le32(&d[p + 20]) == 0xFFFFFFFFu || le32(&d[p + 24]) == 0xFFFFFFFFu) && local != 0xFFFFFFFFu &&
        std::size_t{local} + 30 <= d.size() && le32(&d[local]) == 0x04034b50 && !(le16(&d[local + 6]) & 0x08)) {
      const std::uint32_t comp = le32(&d[local + 18]), size = le32(&d[local + 22]);
      if (comp == 0xFFFFFFFFu || size == 0xFFFFFFFFu) return false;
      std::memcpy(&d[p + 20], &d[local + 18], 8);  // compressed, then uncompressed size
      mended = true;
    }
    p = next;
  }
  return mended;
}

std::uint64_t le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// Random access to the package's bytes. (Never blocks on a FIFO put in the
// file's place: reading it just fails.)
class FileBytes {
 public:
  explicit FileBytes(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    if (fd_ >= 0) size_ = static_cast<std::uint64_t>(std::max<off_t>(::lseek(fd_, 0, SEEK_END), 0));
  }
  ~FileBytes() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  bool ok() const { return fd_ >= 0; }
  std::uint64_t size() const { return size_; }
  // False when fewer than n bytes lie there.
  bool read(std::uint64_t at, std::size_t n, unsigned char* out) const {
    while (n) {
      const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(at));
      if (got <= 0) return false;
      out += got;
      at += static_cast<std::uint64_t>(got);
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// What libzip keeps per directory entry besides the entry's own bytes.
constexpr std::size_t kEntryCost = 192;

// Reads the central directory before libzip does: charges the budget with
// what libzip will keep of it (so a directory of millions of entries is
// refused before it is loaded), and refuses members whose data overlap (one
// stretch of bytes read as many parts). A directory this cannot make sense
// of is left to libzip, which refuses it.
void check_directory(const FileBytes& bytes, Budget& budget) {
  const std::uint64_t size = bytes.size();
  if (size < 22) return;
  const std::size_t tail_len = static_cast<std::size_t>(std::min<std::uint64_t>(size, 65557));
  std::pmr::vector<unsigned char> tail(tail_len, &budget);
  if (!bytes.read(size - tail_len, tail_len, tail.data())) return;
  std::size_t eocd = std::string::npos;
  for (std::size_t i = tail_len - 22;; --i) {
    if (le32(&tail[i]) == 0x06054b50) {
      eocd = i;
      break;
    }
    if (i == 0) break;
  }
  if (eocd == std::string::npos) return;
  std::uint64_t entries = le16(&tail[eocd + 10]), cd_size = le32(&tail[eocd + 12]), cd_offset = le32(&tail[eocd + 16]);
  if ((entries == 0xFFFF || cd_size == 0xFFFFFFFFu || cd_offset == 0xFFFFFFFFu) && eocd >= 20 &&
      le32(&tail[eocd - 20]) == 0x07064b50) {
    unsigned char z[56];
    if (!bytes.read(le64(&tail[eocd - 20 + 8]), sizeof z, z) || le32(z) != 0x06064b50) return;
    entries = le64(z + 32);
    cd_size = le64(z + 40);
    cd_offset = le64(z + 48);
  }
  if (cd_offset > size || cd_size > size - cd_offset) return;
  budget.charge(static_cast<std::size_t>(cd_size));  // kept by the package, like libzip's copy
  if (entries > cd_size / 46) return;
  budget.charge(static_cast<std::size_t>(entries) * kEntryCost);
  std::pmr::vector<unsigned char> cd(static_cast<std::size_t>(cd_size), &budget);
  if (!bytes.read(cd_offset, cd.size(), cd.data())) return;
  struct Span {
    std::uint64_t from, to;
  };
  std::pmr::vector<Span> spans(&budget);
  spans.reserve(static_cast<std::size_t>(entries));
  for (std::size_t p = 0; p + 46 <= cd.size() && le32(&cd[p]) == 0x02014b50;) {
    const std::size_t name_len = le16(&cd[p + 28]), extra_len = le16(&cd[p + 30]), comment_len = le16(&cd[p + 32]);
    if (p + 46 + name_len + extra_len + comment_len > cd.size()) return;
    std::uint64_t comp = le32(&cd[p + 20]), local = le32(&cd[p + 42]);
    const bool comp_far = comp == 0xFFFFFFFFu, local_far = local == 0xFFFFFFFFu;
    bool comp_known = !comp_far;
    for (std::size_t e = p + 46 + name_len; e + 4 <= p + 46 + name_len + extra_len; e += 4 + le16(&cd[e + 2])) {
      if (le16(&cd[e]) != 0x0001) continue;
      // ZIP64 fields, each only when its 32-bit field says so.
      std::size_t f = e + 4;
      const std::size_t f_end = std::min(e + 4 + le16(&cd[e + 2]), p + 46 + name_len + extra_len);
      if (le32(&cd[p + 24]) == 0xFFFFFFFFu) f += 8;
      if (comp_far && f + 8 <= f_end) {
        comp = le64(&cd[f]);
        comp_known = true;
        f += 8;
      }
      if (local_far && f + 8 <= f_end) local = le64(&cd[f]);
    }
    p += 46 + name_len + extra_len + comment_len;
    unsigned char lh[30];
    if (!bytes.read(local, sizeof lh, lh) || le32(lh) != 0x04034b50) continue;
    if (!comp_known && !(le16(lh + 6) & 0x08) && le32(lh + 18) != 0xFFFFFFFFu) {
      comp = le32(lh + 18);  // the sizes some tools leave only in the local header
      comp_known = true;
    }
    const std::uint64_t from = local + 30 + le16(lh + 26) + le16(lh + 28);
    if (comp_known && comp > 0) spans.push_back({from, from + comp});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) { return x.from < y.from; });
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].from < spans[i - 1].to)
      throw Error(damaged("dos partes del paquete comparten los mismos datos comprimidos."));
}

class Zip {
 public:
  Zip(const std::filesystem::path& path, Budget& budget) : budget_(budget), mended_(&budget) {
    {
      FileBytes file(path);
      if (file.ok()) {
        file_size_ = file.size();
        check_directory(file, budget_);
      }
    }
    int err = 0;
    z_ = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!z_ && err == ZIP_ER_NOENT) {
      // libzip says "no such file" for some damage too: only a missing path is missing.
      std::error_code ec;
      if (!std::filesystem::exists(path, ec)) throw Error("No se encontró el archivo Excel: " + path.string());
      if (open_mended(path)) return;
      throw Error(kDamaged);
    }
    if (!z_) {
      switch (err) {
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

  // Streams the member through the handler; false when the package has no
  // such member. `scanner` reads it with our own scanner (worksheets), which
  // hands a part in another encoding than UTF-8 back to expat.
  bool parse(const std::string& name, XmlHandler& handler, bool scanner = false) const;

 private:
  // Opens a copy in memory whose directory sizes were mended.
  bool open_mended(const std::filesystem::path& path) {
    {
      FileBytes file(path);
      if (!file.ok()) throw Error("No se pudo abrir el archivo Excel: " + path.string());
      mended_.resize(static_cast<std::size_t>(file.size()));
      if (!file.read(0, mended_.size(), mended_.data())) throw Error(kDamaged);
    }
    // The directory was checked on the file, with the local headers' sizes.
    if (!mend_lying_sizes(mended_)) return false;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(mended_.data(), mended_.size(), 0, &error);
    zip_error_fini(&error);
    if (!src) return false;
    z_ = zip_open_from_source(src, ZIP_RDONLY, nullptr);
    if (!z_) zip_source_free(src);
    return z_ != nullptr;
  }

  Budget& budget_;
  std::uint64_t file_size_ = 0;
  std::pmr::vector<unsigned char> mended_;  // the package, when read from memory
  zip_t* z_ = nullptr;
};

// Where a member's inflated bytes go: our scanner, or expat.
class PartSink {
 public:
  PartSink(XmlHandler& handler, const std::string& name, bool scanner, Budget& budget) : name_(name) {
    if (scanner) {
      scan_.emplace(handler, name, &budget);
    } else {
      ExpatOptions o;
      o.refuse_doctype = true;
      o.budget = &budget;
      run_.emplace(handler, o);
    }
  }
  // False when the scanner found the part in another encoding than UTF-8
  // before reporting anything.
  bool feed(const char* data, std::size_t n, bool last) {
    if (scan_) {
      scan_->feed(data, n, last);
      return !scan_->foreign_encoding();
    }
    if (!run_->feed(data, n, last)) {
      if (run_->doctype_seen()) throw Error(damaged("la parte " + name_ + " declara un DTD."));
      throw Error(damaged("la parte " + name_ + " no es XML válido."));
    }
    return true;
  }

 private:
  const std::string& name_;
  std::optional<XmlScanner> scan_;
  std::optional<ExpatRun> run_;
};

std::string bomb(const std::string& name) {
  return "El archivo Excel no se puede leer: la parte " + name +
         " se descomprime a un tamaño desproporcionado (posible archivo malicioso).";
}

bool Zip::parse(const std::string& name, XmlHandler& handler, bool scanner) const {
  zip_int64_t idx = zip_name_locate(z_, name.c_str(), 0);
  if (idx < 0) idx = zip_name_locate(z_, name.c_str(), ZIP_FL_NOCASE);  // part names ignore case
  if (idx < 0) return false;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z_, static_cast<zip_uint64_t>(idx), 0, &st) != 0) throw Error(kDamaged);
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
    throw Error("El archivo Excel está protegido con contraseña y no se puede leer.");
  // Deflated and stored members are inflated here from their compressed
  // bytes; other methods (no Office program writes them) are left to libzip.
  const bool raw = (st.valid & ZIP_STAT_COMP_METHOD) &&
                   (st.comp_method == ZIP_CM_DEFLATE || st.comp_method == ZIP_CM_STORE);
  zip_file_t* f = zip_fopen_index(z_, static_cast<zip_uint64_t>(idx), raw ? ZIP_FL_COMPRESSED : 0);
  if (!f) {
    int ze = zip_error_code_zip(zip_get_error(z_));
    if (ze == ZIP_ER_NOPASSWD || ze == ZIP_ER_WRONGPASSWD || ze == ZIP_ER_ENCRNOTSUPP)
      throw Error("El archivo Excel está protegido con contraseña y no se puede leer.");
    throw Error(kDamaged);
  }
  struct Closer {
    zip_file_t* f;
    ~Closer() {
      if (f) zip_fclose(f);
    }
  } closer{f};
  auto sink = std::make_unique<PartSink>(handler, name, scanner, budget_);
  auto restart_with_expat = [&] {
    // Nothing was reported yet: read the part again with expat.
    closer.f = nullptr;
    zip_fclose(f);
    sink.reset();
    return parse(name, handler, false);
  };
  std::pmr::vector<char> in(std::size_t{1} << 16, &budget_), out(std::size_t{1} << 16, &budget_);
  std::uint64_t inflated = 0, read_in = 0;
  // Real workbooks inflate some tens of times; a bomb thousands of times.
  auto check_ratio = [&] {
    if (inflated > kRatioFloorBytes && inflated > kMaxInflateRatio * std::max<std::uint64_t>(read_in, 1))
      throw Error(bomb(name));
  };
  if (!raw) {
    for (;;) {
      const zip_int64_t n = zip_fread(f, out.data(), out.size());
      if (n < 0) throw Error(kDamaged);
      inflated += static_cast<std::uint64_t>(n);
      // What the member can have read is bounded by the file itself.
      read_in = std::min<std::uint64_t>((st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0, file_size_);
      check_ratio();
      if (!sink->feed(out.data(), static_cast<std::size_t>(n), n == 0)) return restart_with_expat();
      if (n == 0) break;
    }
    closer.f = nullptr;
    if (zip_fclose(f) != 0) throw Error(kDamaged);
    return true;
  }
  uLong crc = crc32(0, Z_NULL, 0);
  const bool stored = st.comp_method == ZIP_CM_STORE;
  z_stream zs{};
  if (!stored && inflateInit2(&zs, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  struct Ender {
    z_stream* zs;
    ~Ender() {
      if (zs) inflateEnd(zs);
    }
  } ender{stored ? nullptr : &zs};
  bool done = false;
  while (!done) {
    if (stored) {
      const zip_int64_t n = zip_fread(f, out.data(), out.size());
      if (n < 0) throw Error(kDamaged);
      done = n == 0;
      read_in += static_cast<std::uint64_t>(n);
      inflated += static_cast<std::uint64_t>(n);
      crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(n));
      if (!done && !sink->feed(out.data(), static_cast<std::size_t>(n), false)) return restart_with_expat();
      continue;
    }
    if (zs.avail_in == 0) {
      const zip_int64_t n = zip_fread(f, in.data(), in.size());
      if (n <= 0) throw Error(kDamaged);  // the data end before the deflate stream does
      read_in += static_cast<std::uint64_t>(n);
      zs.next_in = reinterpret_cast<Bytef*>(in.data());
      zs.avail_in = static_cast<uInt>(n);
    }
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) done = true;
    else if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    else if (rc != Z_OK && rc != Z_BUF_ERROR) throw Error(kDamaged);
    const std::size_t got = out.size() - zs.avail_out;
    inflated += got;
    // The compressed bytes inflated so far, not the ones the entry claims.
    read_in = zs.total_in;
    check_ratio();
    crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(got));
    if (got && !sink->feed(out.data(), got, false)) return restart_with_expat();
  }
  if (((st.valid & ZIP_STAT_CRC) && crc != st.crc) || ((st.valid & ZIP_STAT_SIZE) && inflated != st.size))
    throw Error(kDamaged);
  if (!sink->feed(nullptr, 0, true)) return restart_with_expat();
  closer.f = nullptr;
  zip_fclose(f);
  return true;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// ---- part names ----

using PString = std::pmr::string;

PString percent_decode(std::string_view s, std::pmr::memory_resource* mr) {
  PString out(mr);
  out.reserve(s.size());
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

std::string_view folder_of(std::string_view part) {
  std::size_t p = part.rfind('/');
  return p == std::string_view::npos ? std::string_view() : part.substr(0, p + 1);
}

// A relationship target relative to the part that holds it, as a ZIP name.
PString resolve_target(std::string_view source_part, std::string_view target, std::pmr::memory_resource* mr) {
  PString t = percent_decode(target, mr);
  PString joined(mr);
  if (!t.empty() && t[0] == '/') {
    joined.assign(t, 1);
  } else {
    joined = folder_of(source_part);
    joined += t;
  }
  t = PString(mr);
  std::pmr::vector<std::string_view> segs(mr);
  std::size_t start = 0;
  const std::string_view all(joined);
  while (start <= all.size()) {
    std::size_t end = all.find('/', start);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view seg = all.substr(start, end - start);
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(seg);
    }
    start = end + 1;
  }
  PString out(mr);
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (i) out += '/';
    out += segs[i];
  }
  return out;
}

std::string rels_part_of(std::string_view part) {
  std::size_t p = part.rfind('/');
  std::string_view dir = p == std::string_view::npos ? std::string_view() : part.substr(0, p + 1);
  std::string_view base = p == std::string_view::npos ? part : part.substr(p + 1);
  return std::string(dir) + "_rels/" + std::string(base) + ".rels";
}

struct Relationship {
  PString id, type, target;  // target resolved to a part name
};

// ---- text ----

bool hex4(std::string_view s, std::size_t pos, unsigned& v) {
  if (pos + 4 > s.size()) return false;
  auto r = std::from_chars(s.data() + pos, s.data() + pos + 4, v, 16);
  return r.ec == std::errc() && r.ptr == s.data() + pos + 4;
}

// Cell text escapes characters XML cannot hold as "_xHHHH_" (UTF-16 code
// units); "_x005F_" escapes a literal underscore.
std::string unescape_xstring(std::string_view s) {
  if (s.find("_x") == std::string_view::npos) return std::string(s);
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
    }
    append_utf8(out, cp);
    i = next;
  }
  return out;
}

// The plain text of a shared or inline string item: the <t> of the item and
// of its rich runs, without phonetic runs (<rPh>). Fed the events inside the
// item.
class StringItem {
 public:
  explicit StringItem(std::pmr::memory_resource* mr) : text_(mr) {}
  void start(const char* name) {
    const char* ln = local_name(name);
    if (std::strcmp(ln, "rPh") == 0) ++phonetic_;
    else if (std::strcmp(ln, "t") == 0 && phonetic_ == 0) in_t_ = true;
  }
  void end(const char* name) {
    const char* ln = local_name(name);
    if (std::strcmp(ln, "rPh") == 0 && phonetic_ > 0) --phonetic_;
    else if (std::strcmp(ln, "t") == 0) in_t_ = false;
  }
  void text(const char* s, int len) {
    if (in_t_) text_.append(s, static_cast<std::size_t>(len));
  }
  std::string take() {
    std::string out = unescape_xstring(text_);
    text_.clear();
    if (text_.capacity() > 4096) text_.shrink_to_fit();
    phonetic_ = 0;
    in_t_ = false;
    return out;
  }

 private:
  PString text_;
  int phonetic_ = 0;
  bool in_t_ = false;
};

// ---- cell values ----

// "B12" -> 0-based column 1 and row 12; a reference of letters alone leaves
// `row` at 0. False when the text is no cell reference.
bool parse_ref(const char* ref, std::uint32_t& col, std::uint32_t& row) {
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
  // Digits to the end; past Excel's last row is as bad as no number.
  const char* digits = p;
  std::uint32_t r = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9' || r > kMaxRows) return false;
    r = r * 10 + static_cast<std::uint32_t>(*p - '0');
  }
  row = r;
  return p == digits || row > 0;  // letters alone, or a row from 1 on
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

// A stored number: whole when written without a point or exponent, and then
// exact at any length, as Python's int keeps it.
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
    // Only digits (and a minus) get this far: the int's digits without leading zeros.
    const bool negative = s.front() == '-';
    std::string_view digits = s.substr(negative ? 1 : 0);
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    std::string text = negative ? "-" : "";
    text += digits;
    out = Value::big_integer(std::move(text));
    as_double = out.number();
    return true;
  }
  double d = 0;
  auto r = std::from_chars(b, e, d);
  if (r.ec != std::errc() || r.ptr != e) return false;
  out = Value(d);
  as_double = d;
  return true;
}

// `len` decimal digits at `pos` (no sign).
bool parse_fixed(std::string_view s, std::size_t pos, std::size_t len, int& v) {
  if (pos + len > s.size()) return false;
  v = 0;
  for (std::size_t i = pos; i < pos + len; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  return true;
}

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

// ISO 8601 as cells of type "d" hold it, read as openpyxl reads it: a date
// "YYYY-MM-DD", then an optional "T", then an optional time "HH:MM" with
// optional ":SS" and up to three digits of a fraction; whatever follows (a
// "Z", a UTC offset such as "+02:00", further digits of the fraction) is
// not looked at, so the clock time stays as written. A date or time that
// does not exist is refused.
bool parse_iso(std::string_view s, Value& out) {
  s = trim_ascii(s);
  std::size_t p = 0;
  bool has_date = false, has_time = false;
  Date d;
  Time t;
  if (parse_fixed(s, 0, 4, d.year) && s.size() >= 10 && s[4] == '-' && parse_fixed(s, 5, 2, d.month) &&
      s[7] == '-' && parse_fixed(s, 8, 2, d.day)) {
    if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in_month(d.year, d.month))
      return false;
    has_date = true;
    p = 10;
  }
  if (p < s.size() && s[p] == 'T') ++p;
  if (parse_fixed(s, p, 2, t.hour) && p + 5 <= s.size() && s[p + 2] == ':' && parse_fixed(s, p + 3, 2, t.minute)) {
    p += 5;
    if (p + 3 <= s.size() && s[p] == ':' && parse_fixed(s, p + 1, 2, t.second)) {
      p += 3;
      if (p + 1 < s.size() && s[p] == '.' && s[p + 1] >= '0' && s[p + 1] <= '9') {
        std::size_t q = p + 1;
        while (q < s.size() && q < p + 4 && s[q] >= '0' && s[q] <= '9') ++q;
        // int(float(".ddd") * 1_000_000), as openpyxl computes it.
        const std::string frac(s.substr(p, q - p));
        t.microsecond = static_cast<int>(std::strtod(frac.c_str(), nullptr) * 1'000'000.0);
      }
    }
    if (t.hour > 23 || t.minute > 59 || t.second > 59) return false;
    has_time = true;
  }
  if (!has_date && !has_time) return false;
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

// ---- the small parts ----

using Relationships = std::pmr::vector<Relationship>;

struct RelsHandler : XmlHandler {
  std::string_view source;
  Relationships out;
  explicit RelsHandler(std::pmr::memory_resource* mr) : out(mr) {}
  void start(const char* name, const char** atts) override {
    if (!is(name, "Relationship")) return;
    const char* mode = attr(atts, "TargetMode");
    if (mode && std::strcmp(mode, "External") == 0) return;
    const char* id = attr(atts, "Id");
    const char* type = attr(atts, "Type");
    const char* target = attr(atts, "Target");
    if (!id || !type || !target) return;
    auto* mr = out.get_allocator().resource();
    out.push_back({PString(id, mr), PString(type, mr), resolve_target(source, target, mr)});
  }
  void end(const char*) override {}
};

struct WorkbookHandler : XmlHandler {
  bool root_seen = false, root_ok = false, epoch1904 = false;
  int depth = 0;
  bool in_sheets = false;
  struct Entry {
    PString name, rid;
  };
  std::pmr::vector<Entry> sheets;
  explicit WorkbookHandler(std::pmr::memory_resource* mr) : sheets(mr) {}
  void start(const char* name, const char** atts) override {
    ++depth;
    if (!root_seen) {
      root_seen = true;
      root_ok = is(name, "workbook");
      return;
    }
    if (depth == 2 && is(name, "workbookPr")) {
      const char* v = attr(atts, "date1904");
      epoch1904 = v && (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0);
    } else if (depth == 2 && is(name, "sheets")) {
      in_sheets = true;
    } else if (depth == 3 && in_sheets && is(name, "sheet")) {
      const char* n = attr(atts, "name");
      const char* rid = attr(atts, "id", true);
      if (!n || !rid) throw Error(damaged("una hoja del libro no tiene nombre o referencia."));
      auto* mr = sheets.get_allocator().resource();
      sheets.push_back({PString(n, mr), PString(rid, mr)});
    }
  }
  void end(const char* name) override {
    if (depth == 2 && is(name, "sheets")) in_sheets = false;
    --depth;
  }
};

// Cell formats only name number formats below this id.
constexpr std::size_t kFormatIds = 0x10000;

struct StylesHandler : XmlHandler {
  // The kind of each number format the part defines (the code itself is
  // not kept), -1 where it defines none; the last definition of an id counts.
  std::pmr::vector<signed char> kinds;
  std::pmr::vector<std::int32_t> xf_formats;  // numFmtId per cell format, -1 without one
  int depth = 0;
  bool in_numfmts = false, in_cellxfs = false;
  explicit StylesHandler(std::pmr::memory_resource* mr) : kinds(kFormatIds, -1, mr), xf_formats(mr) {}
  void start(const char* name, const char** atts) override {
    ++depth;
    if (depth == 2) {
      in_numfmts = is(name, "numFmts");
      in_cellxfs = is(name, "cellXfs");
    } else if (depth == 3 && in_numfmts && is(name, "numFmt")) {
      const char* id = attr(atts, "numFmtId");
      const char* code = attr(atts, "formatCode");
      std::uint32_t n = 0;
      if (id && code && parse_uint(id, n) && n < kFormatIds)
        kinds[n] = static_cast<signed char>(classify_format_code(code));
    } else if (depth == 3 && in_cellxfs && is(name, "xf")) {
      std::uint32_t n = 0;
      const char* id = attr(atts, "numFmtId");
      xf_formats.push_back(id && parse_uint(id, n) && n < kFormatIds ? static_cast<std::int32_t>(n) : -1);
    }
  }
  void end(const char*) override {
    if (depth == 2) in_numfmts = in_cellxfs = false;
    --depth;
  }
};

// The shared-string table is of the public types (cells alias its strings):
// each string and the table's own growth are charged as they are made.
struct SharedStringsHandler : XmlHandler {
  std::vector<std::string>& out;
  Budget& budget;
  StringItem item;
  int depth = 0;
  bool in_si = false;
  SharedStringsHandler(std::vector<std::string>& o, Budget& b) : out(o), budget(b), item(&b) {}
  void start(const char* name, const char** atts) override {
    ++depth;
    if (depth == 2 && is(name, "si")) in_si = true;
    else if (in_si) item.start(name);
  }
  void end(const char* name) override {
    if (depth == 2 && in_si) {
      std::string text = item.take();
      reserve_charged(out, out.size() + 1, budget);
      budget.charge(heap_bytes(text));
      out.push_back(std::move(text));
      in_si = false;
    } else if (in_si) {
      item.end(name);
    }
    --depth;
  }
  void text(const char* s, int len) override {
    if (in_si) item.text(s, len);
  }
};

// ---- the package ----

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

class XlsxSource final : public WorkbookSource {
 public:
  XlsxSource(const std::filesystem::path& path, Budget& budget)
      : budget_(budget), zip_(path, budget), sheet_parts_(&budget), xf_kinds_(&budget) {
    // Package relationships name the workbook part.
    {
      auto root_rels = read_rels("");
      for (const auto& r : root_rels)
        if (ends_with(r.type, "/officeDocument")) {
          workbook_part_ = r.target;
          break;
        }
    }
    // A binary workbook (.xlsb) or another Office document is no .xlsx.
    if (workbook_part_.empty() || !ends_with(lower_ascii(workbook_part_), ".xml")) throw Error(kForeign);
    WorkbookHandler wb(&budget_);
    if (!zip_.parse(workbook_part_, wb)) throw Error(damaged("falta la parte " + workbook_part_ + "."));
    if (!wb.root_ok) throw Error(kForeign);
    epoch1904_ = wb.epoch1904;
    auto rels = read_rels(workbook_part_);
    std::pmr::unordered_map<std::string_view, const Relationship*> by_id(&budget_);
    for (const auto& r : rels) {
      by_id.emplace(r.id, &r);
      if (ends_with(r.type, "/styles") && styles_part_.empty()) styles_part_ = r.target;
      if (ends_with(r.type, "/sharedStrings") && strings_part_.empty()) strings_part_ = r.target;
    }
    std::pmr::unordered_map<PString, std::size_t> by_part(&budget_);  // part names ignore case
    for (const auto& s : wb.sheets) {
      auto it = by_id.find(s.rid);
      if (it == by_id.end()) throw Error(damaged("falta la hoja «" + std::string(s.name) + "»."));
      // Chart sheets, dialog and macro sheets are not worksheets.
      if (!ends_with(it->second->type, "/worksheet")) continue;
      PString key(it->second->target, &budget_);
      for (auto& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (auto [seen, fresh] = by_part.emplace(std::move(key), names_.size()); !fresh)
        throw Error(shared_sheet_data(names_[seen->second], std::string(s.name)));
      // The names are of the public types: charged as they are made.
      std::string name(s.name);
      reserve_charged(names_, names_.size() + 1, budget_);
      budget_.charge(heap_bytes(name));
      names_.push_back(std::move(name));
      sheet_parts_.push_back(it->second->target);
    }
  }

  Format format() const override { return Format::Xlsx; }
  const std::vector<std::string>& names() const override { return names_; }

  Sheet read(std::size_t index, Reading& reading) override;

  // What a sheet's cell handler needs of the package.
  bool epoch1904() const { return epoch1904_; }
  Budget& budget() const { return budget_; }
  const std::shared_ptr<const std::vector<std::string>>& strings() const { return strings_; }
  FormatKind kind_of(const char* s) const {
    if (!s) return xf_kinds_.empty() ? FormatKind::Number : xf_kinds_[0];
    std::uint32_t i = 0;
    if (!parse_uint(s, i) || i >= xf_kinds_.size()) return FormatKind::Number;
    return xf_kinds_[i];
  }

 private:
  Relationships read_rels(std::string_view source_part) {
    RelsHandler h(&budget_);
    h.source = source_part;
    std::string name = source_part.empty() ? "_rels/.rels" : rels_part_of(source_part);
    if (!zip_.parse(name, h) && source_part.empty()) throw Error(kForeign);
    return std::move(h.out);
  }

  void load_shared() {
    if (shared_loaded_) return;
    if (!styles_part_.empty()) {
      StylesHandler st(&budget_);
      if (zip_.parse(std::string(styles_part_), st)) {
        xf_kinds_.reserve(st.xf_formats.size());
        for (std::int32_t id : st.xf_formats) {
          FormatKind k = FormatKind::Number;
          if (id >= 0) k = st.kinds[id] >= 0 ? static_cast<FormatKind>(st.kinds[id]) : classify_builtin_format(id);
          xf_kinds_.push_back(k);
        }
      }
    }
    if (!strings_part_.empty()) {
      auto table = std::make_shared<std::vector<std::string>>();
      SharedStringsHandler ss(*table, budget_);
      zip_.parse(std::string(strings_part_), ss);
      strings_ = std::move(table);
    }
    shared_loaded_ = true;
  }

  Budget& budget_;
  Zip zip_;
  std::string workbook_part_, styles_part_, strings_part_;
  bool epoch1904_ = false;
  std::vector<std::string> names_;
  std::pmr::vector<PString> sheet_parts_;
  bool shared_loaded_ = false;
  std::pmr::vector<FormatKind> xf_kinds_;
  // Shared with the cells that show its strings.
  std::shared_ptr<const std::vector<std::string>> strings_ = std::make_shared<const std::vector<std::string>>();
};

// The cells of one worksheet part, as they stream by.
class SheetHandler final : public XmlHandler {
 public:
  SheetHandler(const XlsxSource& book, Sheet& sheet, Reading& reading)
      : book_(book), sheet_(sheet), builder_(sheet, reading), item_(&book.budget()), v_(&book.budget()) {}

  void start(const char* name, const char** atts) override {
    const char* ln = local_name(name);
    if (in_cell_) {
      if (in_is_) {
        item_.start(name);
      } else if (std::strcmp(ln, "v") == 0) {
        in_v_ = true;
      } else if (std::strcmp(ln, "is") == 0) {
        in_is_ = true;
        has_is_ = true;
      }
      return;
    }
    if (!in_data_) {
      if (std::strcmp(ln, "sheetData") == 0) in_data_ = true;
      return;
    }
    if (std::strcmp(ln, "row") == 0) {
      std::uint32_t r = row_no_ + 1;
      if (const char* rr = attr(atts, "r"))
        if (!parse_uint(rr, r) || r == 0) throw Error(damaged("número de fila no válido en la hoja «" + sheet_.name + "»."));
      if (r > kMaxRows) throw Error(damaged("la hoja «" + sheet_.name + "» tiene filas fuera del límite de Excel."));
      row_no_ = r;
      col_ = static_cast<std::uint32_t>(-1);
    } else if (std::strcmp(ln, "c") == 0) {
      const char* ref = nullptr;
      t_ = nullptr;
      s_ = nullptr;
      for (const char** a = atts; a[0]; a += 2) {
        const char* an = a[0];
        if (an[0] == 'r' && an[1] == 0) ref = a[1];
        else if (an[0] == 't' && an[1] == 0) t_ = a[1];
        else if (an[0] == 's' && an[1] == 0) s_ = a[1];
      }
      type_ = cell_type(t_);
      kind_ = book_.kind_of(s_);
      std::uint32_t cc = col_ + 1, rr = 0;
      if (ref && !parse_ref(ref, cc, rr))
        throw Error(damaged("referencia de celda no válida en la hoja «" + sheet_.name + "»."));
      if (cc >= kMaxCols) throw Error(damaged("la hoja «" + sheet_.name + "» tiene columnas fuera del límite de Excel."));
      if (rr > kMaxRows) throw Error(damaged("la hoja «" + sheet_.name + "» tiene filas fuera del límite de Excel."));
      if (row_no_ == 0) row_no_ = 1;  // a cell outside any row element
      // The cell's own reference places it; the row element's number only
      // stands in for a reference without one, as openpyxl reads it.
      cell_row_ = rr ? rr : row_no_;
      col_ = cc;
      in_cell_ = true;
      v_.clear();
      has_is_ = false;
    }
  }

  void end(const char* name) override {
    if (!in_cell_) {
      if (in_data_ && is(name, "sheetData")) in_data_ = false;
      return;
    }
    const char* ln = local_name(name);
    if (in_is_) {
      if (std::strcmp(ln, "is") == 0) {
        in_is_ = false;
        inline_text_ = item_.take();
      } else {
        item_.end(name);
      }
      return;
    }
    if (std::strcmp(ln, "v") == 0) {
      in_v_ = false;
    } else if (std::strcmp(ln, "c") == 0) {
      in_cell_ = false;
      builder_.put(cell_row_ - 1, col_, value());
      inline_text_.clear();
    }
  }

  void text(const char* s, int len) override {
    if (in_is_) item_.text(s, len);
    else if (in_v_) v_.append(s, static_cast<std::size_t>(len));
  }

  void finish() { builder_.finish(); }

 private:
  enum class CellType { Number, Shared, InlineStr, Str, Boolean, Error, Date, Unknown };
  static CellType cell_type(const char* t) {
    if (!t || std::strcmp(t, "n") == 0) return CellType::Number;
    if (std::strcmp(t, "s") == 0) return CellType::Shared;
    if (std::strcmp(t, "inlineStr") == 0) return CellType::InlineStr;
    if (std::strcmp(t, "str") == 0) return CellType::Str;
    if (std::strcmp(t, "b") == 0) return CellType::Boolean;
    if (std::strcmp(t, "e") == 0) return CellType::Error;
    if (std::strcmp(t, "d") == 0) return CellType::Date;
    return CellType::Unknown;
  }

  Value value() {
    auto bad = [&](const char* what) {
      return Error(damaged(std::string(what) + " en la celda " + cell_name(cell_row_ - 1, col_) + "."));
    };
    if (type_ == CellType::InlineStr) {
      if (!has_is_) return {};
      return Value(std::move(inline_text_));  // charged by the builder
    }
    if (v_.empty()) return {};  // no stored value (a formula never calculated, or only a style)
    switch (type_) {
      case CellType::Number: {
        Value num;
        double d = 0;
        if (!parse_number(v_, num, d)) throw bad("número no válido");
        if (kind_ != FormatKind::Number) {
          Value when = serial_to_value(d, book_.epoch1904(), kind_);
          if (!when.is_empty()) return when;
        }
        return num;
      }
      case CellType::Shared: {
        std::string_view tv = trim_ascii(v_);
        std::uint32_t i = 0;
        auto r = std::from_chars(tv.data(), tv.data() + tv.size(), i);
        const auto& table = book_.strings();
        if (r.ec != std::errc() || r.ptr != tv.data() + tv.size() || i >= table->size())
          throw bad("texto compartido inexistente");
        return Value::shared_text(std::shared_ptr<const std::string>(table, &(*table)[i]));
      }
      case CellType::Str:
        return Value(unescape_xstring(v_));
      case CellType::Boolean: {
        std::string_view b = trim_ascii(v_);
        if (b == "1" || b == "true") return Value(true);
        if (b == "0" || b == "false") return Value(false);
        throw bad("valor lógico no válido");
      }
      case CellType::Error:
        return Value(ErrorValue{std::string(v_)});
      case CellType::Date: {
        Value out;
        if (!parse_iso(v_, out)) throw bad("fecha no válida");
        return out;
      }
      default:
        throw bad("tipo de celda desconocido");
    }
  }

  const XlsxSource& book_;
  Sheet& sheet_;
  SheetBuilder builder_;
  StringItem item_;
  bool in_data_ = false, in_cell_ = false, in_v_ = false, in_is_ = false, has_is_ = false;
  std::uint32_t row_no_ = 0;  // 1-based number of the current row element
  std::uint32_t cell_row_ = 0;  // and of the current cell
  std::uint32_t col_ = 0;
  const char* t_ = nullptr;  // the cell's attributes, valid in its start event only
  const char* s_ = nullptr;
  CellType type_ = CellType::Number;
  FormatKind kind_ = FormatKind::Number;
  PString v_;
  std::string inline_text_;
};

Sheet XlsxSource::read(std::size_t index, Reading& reading) {
  load_shared();
  Sheet sheet;
  sheet.name = names_.at(index);
  SheetHandler h(*this, sheet, reading);
  if (!zip_.parse(std::string(sheet_parts_.at(index)), h, true))
    throw Error(damaged("falta la hoja «" + names_[index] + "»."));
  h.finish();
  return sheet;
}

}  // namespace

std::unique_ptr<WorkbookSource> open_xlsx(const std::filesystem::path& path, Budget& budget) {
  return std::make_unique<XlsxSource>(path, budget);
}

}  // namespace workbook
