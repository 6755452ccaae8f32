// Opening a workbook and the error edge: failures inside travel as Error and
// leave here as a failed Result.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>

#include "workbook/internal.h"

namespace workbook {

class Workbook::Impl {
 public:
  std::unique_ptr<WorkbookSource> source;
};

namespace {

const char* kForeign = "El archivo no es un libro de Excel válido (.xlsx o .xls).";

enum class Kind { Zip, Ole, Other };

Kind sniff(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) throw Error("No se encontró el archivo Excel: " + path.string());
  if (std::filesystem::is_directory(path, ec)) throw Error(kForeign);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("No se pudo abrir el archivo Excel: " + path.string());
  unsigned char b[8] = {};
  in.read(reinterpret_cast<char*>(b), sizeof b);
  std::streamsize n = in.gcount();
  if (n >= 4 && b[0] == 'P' && b[1] == 'K' && (b[2] == 3 || b[2] == 5 || b[2] == 7) && (b[3] == 4 || b[3] == 6 || b[3] == 8))
    return Kind::Zip;
  static const unsigned char ole[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (n == 8 && std::memcmp(b, ole, 8) == 0) return Kind::Ole;
  return Kind::Other;
}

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
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

Result<Workbook> Workbook::open(const std::filesystem::path& path) {
  return guarded([&]() -> Result<Workbook> {
    auto impl = std::make_unique<Impl>();
    switch (sniff(path)) {
      case Kind::Zip:
        impl->source = open_xlsx(path);
        break;
      case Kind::Ole:
        impl->source = open_xls(path);
        break;
      case Kind::Other:
        throw Error(kForeign);
    }
    return Workbook(std::move(impl));
  });
}

Format Workbook::format() const { return impl_->source->format(); }

const std::vector<std::string>& Workbook::sheet_names() const { return impl_->source->names(); }

Result<Sheet> Workbook::read_sheet(std::size_t index) const {
  return guarded([&]() -> Result<Sheet> {
    if (index >= sheet_names().size()) throw Error("El libro no tiene la hoja número " + std::to_string(index + 1) + ".");
    return impl_->source->read(index);
  });
}

Result<Sheet> Workbook::read_sheet(std::string_view name) const {
  const auto& names = sheet_names();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return read_sheet(i);
  return Result<Sheet>::failure("El libro no tiene la hoja «" + std::string(name) + "».");
}

Result<std::vector<Sheet>> Workbook::read_all() const {
  return guarded([&]() -> Result<std::vector<Sheet>> {
    std::vector<Sheet> out;
    for (std::size_t i = 0; i < sheet_names().size(); ++i) out.push_back(impl_->source->read(i));
    return out;
  });
}

Result<std::vector<std::string>> sheet_names(const std::filesystem::path& path) {
  auto wb = Workbook::open(path);
  if (!wb) return Result<std::vector<std::string>>::failure(wb.error());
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

}  // namespace workbook
