#include "matching/readers/ppt_records.h"

#include <gsf/gsf.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <unicode/utf8.h>

namespace matching {

namespace {

constexpr std::uint16_t kSlide = 0x03EE, kNotes = 0x03F0, kMainMaster = 0x03F8, kHandout = 0x0FC9,
                        kTextChars = 0x0FA0, kTextBytes = 0x0FA8;
constexpr gsf_off_t kMaxStream = 256 << 20;

// libgsf registers each of its types at its first use without a lock: two
// workers opening their first old Office files at once (a .ppt here, an .xls
// in the workbook reader) could both register one type, and one of them then
// crashes. The types are registered here, while the program starts on one thread.
const bool gsf_types_registered = [] {
  gsf_init();
  for (GType t : {GSF_INPUT_STDIO_TYPE, GSF_INFILE_MSOLE_TYPE, GSF_INPUT_MEMORY_TYPE, GSF_INPUT_PROXY_TYPE})
    g_type_class_unref(g_type_class_ref(t));
  return true;
}();

void append_cp(std::string& out, UChar32 c) {
  if (c == '\r' || c == 0x0B) c = '\n';
  char buf[4];
  int32_t n = 0;
  UBool bad = false;
  U8_APPEND(buf, n, 4, c, bad);
  if (!bad) out.append(buf, static_cast<size_t>(n));
}

// Walks the records in stream order; texts inside slides are kept, those of
// masters, notes and handouts left out.
void walk(const std::uint8_t* p, size_t len, bool in_slide, std::vector<std::string>& texts, int depth) {
  size_t i = 0;
  while (i + 8 <= len && depth < 64) {
    std::uint16_t ver_inst, type;
    std::uint32_t size;
    std::memcpy(&ver_inst, p + i, 2);
    std::memcpy(&type, p + i + 2, 2);
    std::memcpy(&size, p + i + 4, 4);
    const size_t body = i + 8;
    if (size > len - body) return;  // damaged: stop here
    if ((ver_inst & 0x0F) == 0x0F) {
      if (type != kNotes && type != kMainMaster && type != kHandout)
        walk(p + body, size, in_slide || type == kSlide, texts, depth + 1);
    } else if (in_slide && (type == kTextChars || type == kTextBytes)) {
      std::string t;
      if (type == kTextChars) {
        for (size_t k = 0; k + 1 < size; k += 2) {
          UChar32 c = p[body + k] | (p[body + k + 1] << 8);
          if (U16_IS_LEAD(c) && k + 3 < size) {
            UChar32 lo = p[body + k + 2] | (p[body + k + 3] << 8);
            if (U16_IS_TRAIL(lo)) {
              c = U16_GET_SUPPLEMENTARY(c, lo);
              k += 2;
            }
          }
          if (!U_IS_SURROGATE(c)) append_cp(t, c);
        }
      } else {
        for (size_t k = 0; k < size; ++k) append_cp(t, p[body + k]);
      }
      texts.push_back(std::move(t));
    }
    i = body + size;
  }
}

}  // namespace

std::optional<std::string> ppt_slide_texts(const std::filesystem::path& path) {
  GError* err = nullptr;
  GsfInput* in = gsf_input_stdio_new(path.c_str(), &err);
  if (!in) {
    if (err) g_error_free(err);
    return std::nullopt;
  }
  GsfInfile* ole = gsf_infile_msole_new(in, &err);
  g_object_unref(in);
  if (!ole) {
    if (err) g_error_free(err);
    return std::nullopt;
  }
  GsfInput* s = gsf_infile_child_by_name(ole, "PowerPoint Document");
  std::optional<std::string> out;
  if (s) {
    const gsf_off_t size = gsf_input_size(s);
    if (size > 0 && size <= kMaxStream) {
      std::vector<std::uint8_t> data(static_cast<size_t>(size));
      if (gsf_input_read(s, static_cast<size_t>(size), data.data())) {
        std::vector<std::string> texts;
        walk(data.data(), data.size(), false, texts, 0);
        std::string joined;
        for (size_t i = 0; i < texts.size(); ++i) joined += (i ? "\n" : "") + texts[i];
        out = std::move(joined);
      }
    }
    g_object_unref(s);
  }
  g_object_unref(ole);
  return out;
}

}  // namespace matching
