#pragma once
// Why a PDF could not be opened, said for the user. MuPDF's own messages
// are English and speak of its internals ("no objects found"); every reader
// of PDFs gives this cause instead.
#include <filesystem>
#include <string>

namespace platform {

// What MuPDF itself says went wrong, where it says more than "failed".
enum class PdfFault { unknown, out_of_memory, password, unsupported };

// The fault of a MuPDF error code (fz_caught): unknown for the codes that
// only say the document could not be read.
PdfFault pdf_fault_from_code(int mupdf_error_code);

// The Spanish cause (the text after "...: "): the fault's own when MuPDF
// named one; else guessed from the file: missing file, no permission, not a
// regular file, empty file, or damaged / not a PDF.
std::string pdf_failure_cause(const std::filesystem::path& path, PdfFault fault = PdfFault::unknown);

}  // namespace platform
