#pragma once
// Why a PDF could not be opened, said for the user. MuPDF's own messages
// are English and speak of its internals ("no objects found"); every reader
// of PDFs gives this cause instead.
#include <filesystem>
#include <string>

namespace platform {

// The Spanish cause (the text after "...: "): missing file, no permission,
// not a regular file, empty file, or damaged / not a PDF.
std::string pdf_failure_cause(const std::filesystem::path& path);

}  // namespace platform
