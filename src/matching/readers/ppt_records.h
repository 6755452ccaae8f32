#pragma once
// Slide texts of an old PowerPoint file read from its records, for files the
// external program cannot read (LibreOffice writes its texts only into the
// slides' drawings).
#include <filesystem>
#include <optional>
#include <string>

namespace matching {

// nullopt when the file is no PowerPoint 97-2003 presentation.
std::optional<std::string> ppt_slide_texts(const std::filesystem::path& path);

}  // namespace matching
