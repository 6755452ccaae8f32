#pragma once
// The participants template: an empty workbook with the headers the
// participants loading recognises and one sample row.
#include <filesystem>
#include <string>

namespace shell {

// Writes the template for `lang` ("es") at out_path, replacing any file there.
// Throws std::runtime_error with the Spanish failure text.
void export_excel_template(const std::string& lang, const std::filesystem::path& out_path);

// The user's downloads folder: XDG_DOWNLOAD_DIR of the desktop's
// user-dirs.dirs (in $XDG_CONFIG_HOME, else home/.config), else
// home/Downloads. Never fails; the folder may not exist.
std::filesystem::path downloads_dir(const std::filesystem::path& home);

// "Plantilla_datos.xlsx" in the downloads folder under a free name (the
// folder is not created); returns the path written. Throws like
// export_excel_template.
std::filesystem::path write_template_to_downloads(const std::filesystem::path& home);

}  // namespace shell
