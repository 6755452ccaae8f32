#pragma once
// The participants template: an empty workbook with the headers the
// participants loading recognises and one sample row.
#include <filesystem>
#include <string>

namespace shell {

// Writes the template for `lang` ("es") at out_path, replacing any file there.
// Throws std::runtime_error with the Spanish failure text.
void export_excel_template(const std::string& lang, const std::filesystem::path& out_path);

// "Plantilla_datos.xlsx" in home/Downloads under a free name (the folder is
// not created); returns the path written. Throws like export_excel_template.
std::filesystem::path write_template_to_downloads(const std::filesystem::path& home);

}  // namespace shell
