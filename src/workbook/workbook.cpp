// Opening a workbook and the error edge: failures inside travel as Error and
// leave here as a failed Result.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>

#include "platform/files.h"
#include "workbook/internal.h"

namespace workbook {

namespace {

// What tells one state of a file from another: a file rewritten in place
// changes its times, one replaced changes its inode.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0, ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// Follows symbolic links, so the stamp is the target's. An empty result means stat failed; no row
// count is then looked up or stored for that file.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Seconds and nanoseconds fold into one int64: 1'700'000'000 s becomes 1.7e18, under the limit
  // of about 9.2e18.
  return FileStamp{st.st_dev, st.st_ino, st.st_size,
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                   static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// Row counts of the last few sheets read, so that a caller wanting only the
// count of a sheet just read does not read the file again.
struct CountMemo {
  struct Entry {
    FileStamp stamp;
    std::size_t index = 0, rows = 0;
  };
  // One memo serves the whole process, so workbooks read on different threads meet here.
  std::mutex m;
  std::vector<Entry> entries;

  void put(const FileStamp& stamp, std::size_t index, std::size_t rows) {
    std::lock_guard lock(m);
    for (auto& e : entries)
      if (e.stamp == stamp && e.index == index) {
        e.rows = rows;
        return;
      }
    // Entries stand in order of insertion and an update keeps its place, so the ninth distinct
    // sheet pushes out the one first stored, however recently it was looked up.
    if (entries.size() >= 8) entries.erase(entries.begin());
    entries.push_back({stamp, index, rows});
  }
  std::optional<std::size_t> get(const FileStamp& stamp, std::size_t index) {
    std::lock_guard lock(m);
    for (const auto& e : entries)
      if (e.stamp == stamp && e.index == index) return e.rows;
    return std::nullopt;
  }
};

CountMemo& count_memo() {
  static CountMemo memo;
  return memo;
}

}  // namespace

class Workbook::Impl {
 public:
  // Declared before the source, which takes its memory from it.
  std::unique_ptr<Budget> budget = std::make_unique<Budget>();
  // Members are destroyed in reverse order: the source goes first and hands its memory back to a
  // budget that still exists.
  std::unique_ptr<WorkbookSource> source;
  std::optional<FileStamp> stamp;  // taken before the file was opened
};

namespace {

const char* kForeign = "El archivo no es un libro de Excel válido (.xlsx o .xls).";

enum class Kind { Zip, Ole, OldBiff, Other };

// Decides by the leading bytes, never by the extension: a ZIP named .xls goes to the .xlsx reader.
// The descriptor is closed again, and the reader gets the path.
Kind sniff(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) throw Error("No se encontró el archivo Excel: " + path.string());
  if (std::filesystem::is_directory(path, ec)) throw Error(kForeign);
  // The regular-file reader: a FIFO or a device is refused at once, never waited on.
  std::string cause;
  const int fd = platform::open_regular_file(path, cause);
  if (fd < 0) throw Error("No se pudo abrir el archivo Excel \"" + path.string() + "\": " + cause + ".");
  unsigned char b[8] = {};
  ssize_t n = 0;
  // One read may bring fewer bytes than asked, hence the loop. End of file or a real error leaves
  // n short, and the length checks below then keep unread bytes from counting as a signature.
  while (n < static_cast<ssize_t>(sizeof b)) {
    const ssize_t r = ::read(fd, b + n, sizeof b - static_cast<size_t>(n));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    n += r;
  }
  ::close(fd);
  if (n >= 4 && b[0] == 'P' && b[1] == 'K' && (b[2] == 3 || b[2] == 5 || b[2] == 7) && (b[3] == 4 || b[3] == 6 || b[3] == 8))
    return Kind::Zip;
  static const unsigned char ole[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (n == 8 && std::memcmp(b, ole, 8) == 0) return Kind::Ole;
  // Excel 2.x to 4.0 wrote bare BIFF records: a BOF record (0x0009, 0x0209,
  // 0x0409) of 4 to 16 bytes, worksheet or workbook.
  if (n >= 6 && b[0] == 0x09 && (b[1] == 0x00 || b[1] == 0x02 || b[1] == 0x04) && b[3] == 0 && b[2] >= 4 &&
      b[2] <= 16)
    return Kind::OldBiff;
  return Kind::Other;
}

// f must return a Result, since its type supplies failure(). Error and bad_alloc both derive from
// std::exception, so they have to be caught before it; otherwise an Error's finished text would
// get the generic prefix.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
  using R = decltype(f());
  try {
    return f();
  } catch (const Error& e) {
    return R::failure(e.what());
  } catch (const std::bad_alloc&) {
    return R::failure("No hay memoria suficiente para leer el archivo Excel.");
  } catch (const std::exception& e) {
    return R::failure(std::string("No se pudo leer el archivo Excel: ") + e.what());
  }
}

}  // namespace

Workbook::Workbook(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// A moved-from workbook has no Impl: it may be assigned to or destroyed, but its other methods
// would dereference null.
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

Result<Workbook> Workbook::open(const std::filesystem::path& path) {
  return guarded([&]() -> Result<Workbook> {
    auto impl = std::make_unique<Impl>();
    // Stamped before any byte is read: if the file changes later, its counts stay filed under the
    // old stamp and a lookup with the new one misses.
    impl->stamp = stamp_of(path);
    switch (sniff(path)) {
      case Kind::Zip:
        impl->source = open_xlsx(path, *impl->budget);
        break;
      case Kind::Ole:
        impl->source = open_xls(path, *impl->budget);
        break;
      case Kind::OldBiff:
        throw Error(
            "El archivo Excel tiene un formato antiguo (Excel 5.0/95 o anterior) que no se puede leer. Ábrelo en tu "
            "programa de hojas de cálculo y guárdalo como .xlsx.");
      case Kind::Other:
        throw Error(kForeign);
    }
    return Workbook(std::move(impl));
  });
}

Format Workbook::format() const { return impl_->source->format(); }

const std::vector<std::string>& Workbook::sheet_names() const { return impl_->source->names(); }

// The index counts from 0 but the message from 1: index 3 in a book of three sheets is reported as
// sheet 4. The budget counts without a lock, so one workbook must not be read by two threads at
// once.
Result<Sheet> Workbook::read_sheet(std::size_t index) const {
  return guarded([&]() -> Result<Sheet> {
    if (index >= sheet_names().size()) throw Error("El libro no tiene la hoja número " + std::to_string(index + 1) + ".");
    // Gives its charge back on return or throw, so sheets read one after another don't add up
    // against the cap.
    Reading reading(*impl_->budget);
    Sheet sheet = impl_->source->read(index, reading);
    if (impl_->stamp) count_memo().put(*impl_->stamp, index, sheet.data_row_count());
    return sheet;
  });
}

// Names must match byte for byte, case included, and the first match wins.
Result<Sheet> Workbook::read_sheet(std::string_view name) const {
  const auto& names = sheet_names();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return read_sheet(i);
  return Result<Sheet>::failure("El libro no tiene la hoja «" + std::string(name) + "».");
}

Result<std::vector<Sheet>> Workbook::read_all() const {
  return guarded([&]() -> Result<std::vector<Sheet>> {
    std::vector<Sheet> out;
    // A book whose sheets fit one by one can therefore still be refused here.
    Reading reading(*impl_->budget);  // every sheet kept at once
    // Room for every sheet is charged and taken now, so push_back never grows the vector outside
    // the budget.
    reserve_charged(out, sheet_names().size(), reading);
    for (std::size_t i = 0; i < sheet_names().size(); ++i) {
      // A sheet that fails discards the whole result, though the counts of those before it stay in
      // the memo.
      out.push_back(impl_->source->read(i, reading));
      if (impl_->stamp) count_memo().put(*impl_->stamp, i, out.back().data_row_count());
    }
    return out;
  });
}

// The highest charge since opening, which later releases don't lower.
std::size_t Workbook::memory_peak() const { return impl_->budget->peak(); }

Result<std::vector<std::string>> sheet_names(const std::filesystem::path& path) {
  auto wb = Workbook::open(path);
  if (!wb) return Result<std::vector<std::string>>::failure(wb.error());
  // The names belong to wb, which ends here, so the result needs its own copy.
  return wb->sheet_names();
}

Result<Sheet> read_sheet(const std::filesystem::path& path, std::string_view name) {
  auto wb = Workbook::open(path);
  if (!wb) return Result<Sheet>::failure(wb.error());
  return wb->read_sheet(name);
}

Result<std::vector<Sheet>> read_all_sheets(const std::filesystem::path& path) {
  auto wb = Workbook::open(path);
  if (!wb) return Result<std::vector<Sheet>>::failure(wb.error());
  return wb->read_all();
}

Result<std::size_t> data_row_count(const std::filesystem::path& path, std::size_t index) {
  // A hit costs one stat and no opening. Without a stamp, open is left to produce the error text.
  if (auto stamp = stamp_of(path))
    if (auto rows = count_memo().get(*stamp, index)) return *rows;
  auto wb = Workbook::open(path);
  if (!wb) return Result<std::size_t>::failure(wb.error());
  // Reads the whole sheet, which also files its count for the next call.
  auto sheet = wb->read_sheet(index);
  if (!sheet) return Result<std::size_t>::failure(sheet.error());
  return sheet->data_row_count();
}

}  // namespace workbook
