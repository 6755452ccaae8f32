/*
 * Renders a mail run's report as a PDF table and stores it on disk, and also makes the pieces of
 * its file name. The writer class wraps libharu: drawing calls record failures through a callback,
 * and a check after them throws. The report function lays out rows from the top of each page down,
 * then takes the finished document from memory and hands it to the platform's file writing.
 * Nothing is written under the target name until the whole document has been generated.
 */
#include "mail/report_pdf.h"

#include <hpdf.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "mail/mail_status.h"
#include "platform/files.h"
#include "shell/text.h"
#include "shell/tr.h"
#include "shell/winansi.h"

namespace fs = std::filesystem;

namespace mail {

namespace {

// Length in bytes of the UTF-8 sequence starting with b (1 for a stray byte).
std::size_t sequence_length(unsigned char b) {
  // Tested from the highest lead byte down: 0xC3, the first byte of "Á", gives 2, while
  // continuation bytes (0x80 to 0xBF) and bytes from 0xF8 up count as 1, so a scan over broken
  // text still moves forward.
  if (b >= 0xF0 && b < 0xF8) return 4;
  if (b >= 0xE0) return b < 0xF0 ? 3 : 1;
  if (b >= 0xC0) return 2;
  return 1;
}

// libharu reports failures through a callback; the first one is kept and
// turned into an exception once control is back in C++.
struct HaruErrors {
  HPDF_STATUS error = HPDF_OK;
  HPDF_STATUS detail = 0;
};

// Runs inside libharu's C code, so it must not throw. Later errors are often mere consequences of
// the first, which is why they do not overwrite it.
void on_haru_error(HPDF_STATUS error, HPDF_STATUS detail, void* data) {
  auto* e = static_cast<HaruErrors*>(data);
  if (e->error == HPDF_OK) {
    e->error = error;
    e->detail = detail;
  }
}

// One document in the making. Call new_page() and font() before text(), since the page and the
// current font start out null; bytes() comes last.
class Writer {
 public:
  Writer() : doc_(HPDF_New(on_haru_error, &errors_), HPDF_Free) {
    if (!doc_) throw std::runtime_error("No se pudo iniciar el documento PDF del reporte.");
    HPDF_SetCompressionMode(doc_.get(), HPDF_COMP_ALL);
    check();
    regular_ = HPDF_GetFont(doc_.get(), "Helvetica", "WinAnsiEncoding");
    bold_ = HPDF_GetFont(doc_.get(), "Helvetica-Bold", "WinAnsiEncoding");
    check();
  }

  void new_page() {
    page_ = HPDF_AddPage(doc_.get());
    check();
    HPDF_Page_SetWidth(page_, 612);
    HPDF_Page_SetHeight(page_, 792);
    check();
  }
  // Only remembers the choice; text() applies it each time, so the font carries over to a new
  // page.
  void font(bool bold, double size) {
    font_ = bold ? bold_ : regular_;
    size_ = size;
  }
  void text(double x, double y, const std::string& utf8) {
    if (utf8.empty()) return;
    // Both fonts were created with WinAnsiEncoding, so the UTF-8 text has to be converted to those
    // single-byte codes first.
    const std::string bytes = shell::to_winansi(utf8);
    HPDF_Page_BeginText(page_);
    HPDF_Page_SetFontAndSize(page_, font_, static_cast<HPDF_REAL>(size_));
    HPDF_Page_TextOut(page_, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(y), bytes.c_str());
    HPDF_Page_EndText(page_);
    check();
  }
  // The whole document in memory: libharu's own file writing ignores the
  // result of its final close, so a full disk would pass for success.
  std::string bytes() {
    // Saves into libharu's internal stream, which is then read back piece by piece.
    HPDF_SaveToStream(doc_.get());
    check();
    const HPDF_UINT32 total = HPDF_GetStreamSize(doc_.get());
    check();
    std::string out(total, '\0');
    HPDF_UINT32 got = 0;
    while (got < total) {
      // In and out value: the room left in the buffer on entry, the bytes really delivered on
      // return. Stopping at zero bytes prevents an endless loop.
      HPDF_UINT32 n = total - got;
      const HPDF_STATUS st = HPDF_ReadFromStream(doc_.get(), reinterpret_cast<HPDF_BYTE*>(out.data()) + got, &n);
      got += n;
      if (st == HPDF_STREAM_EOF || n == 0) break;
      check();
    }
    // Reaching the end of the stream is recorded like an error although it is the normal finish.
    // It is cleared so that check() passes, and the size comparison below decides whether the
    // document is complete.
    if (errors_.error == HPDF_STREAM_EOF) errors_ = {};
    check();
    if (got != total)
      throw std::runtime_error("No se pudo generar el PDF del reporte: el documento quedó incompleto.");
    return out;
  }

 private:
  void check() {
    // The recorded error is not cleared here, so after a failure every later check throws as well.
    if (errors_.error == HPDF_OK) return;
    char code[64];
    std::snprintf(code, sizeof code, "error 0x%04X de libharu (detalle %u)", static_cast<unsigned>(errors_.error),
                  static_cast<unsigned>(errors_.detail));
    throw std::runtime_error(std::string("No se pudo generar el PDF del reporte: ") + code);
  }

  // Declared before doc_ because libharu keeps its address: it must exist when the document is
  // created and outlive its release.
  HaruErrors errors_;
  std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, void (*)(HPDF_Doc)> doc_;
  HPDF_Font regular_ = nullptr, bold_ = nullptr, font_ = nullptr;
  HPDF_Page page_ = nullptr;
  double size_ = 9;
};

}  // namespace

// Counts characters, not bytes, and the ellipsis is part of `max`. "Áreas" with max 4 has starts
// 0, 2, 3, 4, 5; the cut falls at starts[3] = 4, giving "Áre…".
std::string shorten(std::string_view value, std::size_t max) {
  // Byte offsets where each character starts.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < value.size(); i += sequence_length(static_cast<unsigned char>(value[i])))
    starts.push_back(i);
  if (starts.size() <= max) return std::string(value);
  // Has to come before the cut, where max - 1 would wrap around.
  if (max == 0) return {};
  return std::string(value.substr(0, starts[max - 1])) + "…";
}

// An empty key gives an empty cell; a key other than sent or cancelled, pending and sending
// included, reads as the error text.
std::string report_status_text(const std::string& status_key) {
  if (status_key.empty()) return {};
  if (status_key == kMailSent.key || status_key == kMailCancelled.key) return shell::tr(status_key);
  return shell::tr(kMailError.key);
}

fs::path write_mail_report_pdf(const fs::path& out_path, const std::vector<MailReportRow>& rows,
                               const std::string& created_at, const std::string& sheet_name, bool replace) {
  const fs::path folder = out_path.parent_path();
  // A bare file name has no parent folder, so there is nothing to create.
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
      throw std::runtime_error("No se pudo crear la carpeta \"" + folder.string() + "\": " +
                               platform::system_cause(ec.value()));
  }

  // Counted ahead of the drawing because the header of each page shows the totals.
  int ok = 0, err = 0, cancelled = 0;
  for (const auto& r : rows) {
    ok += r.status == kMailSent.key;
    err += r.status == kMailError.key;
    cancelled += r.status == kMailCancelled.key;
  }
  const std::string date = created_at.empty() ? shell::local_timestamp("%Y-%m-%d %H:%M:%S") : created_at;
  const std::string totals = shell::tr(kMailSent.key) + ": " + std::to_string(ok) + "   " +
                             shell::tr(kMailError.key) + ": " + std::to_string(err) + "   " +
                             shell::tr(kMailCancelled.key) + ": " + std::to_string(cancelled);

  Writer pdf;
  const double x = 40;
  // PDF coordinates start at the bottom left, so y shrinks as the text moves down the page.
  double y = 742;
  // Moves the shared y and leaves it at the first row: 742 becomes 664 with a sheet name and 680
  // without. It also leaves the regular 9-point font set for the rows.
  auto header = [&] {
    pdf.font(true, 11);
    pdf.text(x, y, shell::tr("report_title"));
    y -= 18;
    pdf.font(false, 10);
    pdf.text(x, y, date);
    y -= 14;
    if (!sheet_name.empty()) {
      pdf.text(x, y, "Nombre de hoja: " + shorten(sheet_name, 70));
      y -= 16;
    }
    pdf.text(x, y, totals);
    y -= 18;
    pdf.font(true, 9);
    pdf.text(x, y, "No.");
    pdf.text(x + 35, y, shell::tr("col_name"));
    pdf.text(x + 210, y, shell::tr("col_email"));
    pdf.text(x + 380, y, shell::tr("col_status"));
    y -= 12;
    pdf.font(false, 9);
  };

  pdf.new_page();
  header();
  for (const auto& r : rows) {
    // Checked before drawing, so no row starts below 60. With a sheet name a page holds 51 rows,
    // from y = 664 down to 64. An empty list still gives one page with the header.
    if (y < 60) {
      pdf.new_page();
      y = 742;
      header();
    }
    // Indexes count from zero and are shown from one; widening first keeps the addition from
    // overflowing at the largest int.
    pdf.text(x, y, std::to_string(static_cast<long long>(r.index) + 1));
    pdf.text(x + 35, y, shorten(r.nombre, 28));
    pdf.text(x + 210, y, shorten(r.email, 28));
    pdf.text(x + 380, y, report_status_text(r.status));
    y -= 12;
  }

  // Written beside the target, every write checked, and renamed into place:
  // a failure never leaves a half PDF under the chosen name. A name picked by
  // the free-name rule is never replaced.
  fs::path written = out_path;
  // bytes() is evaluated before either function starts, so a PDF error leaves the target
  // untouched. `written` is returned instead of `out_path` because the free-name rule may settle
  // on another name.
  std::string e = replace ? platform::write_file_atomically(written, pdf.bytes())
                          : platform::write_file_under_free_name(written, pdf.bytes());
  if (!e.empty()) throw std::runtime_error(e);
  return written;
}

// Makes a sheet name usable in a file name: " Lista/2024. " becomes "Lista_2024". A blank name
// gives "Excel", but one of dots alone gives an empty string.
std::string report_pdf_sheet_part(std::string_view sheet_name) {
  std::string s = shell::trim(sheet_name);
  if (s.empty()) return "Excel";
  for (char& c : s)
    if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '_';
  // Spaces and dots are stripped at both ends after the replacement; Windows does not accept them
  // at the end of a name.
  const auto first = s.find_first_not_of(" .");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" .") - first + 1);
}

// Keeps digits and underscores only: "2024-05-01 10:20:30" becomes "20240501102030".
std::string report_pdf_stamp(std::string_view created_at) {
  std::string out;
  for (char c : created_at)
    if ((c >= '0' && c <= '9') || c == '_') out += c;
  return out;
}

// The stamp goes in unchanged, so it should already have passed through report_pdf_stamp or be
// equally free of characters such as ":".
std::string report_pdf_file_name(std::string_view sheet_name, std::string_view stamp) {
  return report_pdf_sheet_part(sheet_name) + "_Reporte_Envio_" + std::string(stamp) + ".pdf";
}

}  // namespace mail
