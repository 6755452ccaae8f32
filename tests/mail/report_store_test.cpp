// The mail report files: their exact bytes, their names, loading a folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "mail/report_store.h"
#include "support/support.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

using Clock = mail::ReportClock;

Clock::time_point at_micros(long long us) { return Clock::time_point(std::chrono::microseconds(us)); }

// Must stay equal, value for value, to the rows in kPythonDoc. The texts hold what JSON writers
// treat differently: quotes, a backslash, control characters, DEL, U+2028, a slash and an emoji.
// The second row has index 7 in position 1, so an index taken from the position would show.
std::vector<mail::MailReportRow> sample_rows() {
  mail::MailReportRow a;
  a.index = 0;
  a.nombre = "José \"Pepe\" 😀";
  a.email = "a@b.co";
  a.pdf = "/tmp/x/José.pdf";
  a.status = "mail_status_sent";
  mail::MailReportRow b;
  b.index = 7;
  b.email = "c@d.co";
  b.status = "mail_status_error";
  b.error = "línea1\nlínea2\t\\ \x01 \x7f \u2028 / ñ";
  return {a, b};
}

// The same document built by Python and written by json.dumps.
const char* kPythonDoc = R"(
import json, sys
rows = [
  {"idx": 0, "name": "José \"Pepe\" \U0001F600", "email": "a@b.co", "pdf": "/tmp/x/José.pdf",
   "status_key": "mail_status_sent", "error": ""},
  {"idx": 7, "name": "", "email": "c@d.co", "pdf": "", "status_key": "mail_status_error",
   "error": "línea1\nlínea2\t\\ \x01 \x7f \u2028 / ñ"},
]
doc = {"created_at": sys.argv[1], "excel_sheet_name": "Hoja ñ", "rows": rows if sys.argv[2] == "1" else []}
sys.stdout.buffer.write(json.dumps(doc, indent=2, ensure_ascii=False).encode("utf-8"))
)";

}  // namespace

TEST(ReportStore, FileBytesEqualPythonJsonDumps) {
  testsupport::TempDir dir;
  const auto t0 = at_micros(1738333501004512LL);
  for (bool with_rows : {true, false}) {
    int calls = 0;
    // Moves on by 1500 microseconds with each reading, so the second one gives 1738333501006012,
    // the other number handed to Python below. Counting the calls pins down that the writer reads
    // the clock exactly twice.
    auto clock = [&] { return at_micros(1738333501004512LL + 1500 * calls++); };
    auto rows = with_rows ? sample_rows() : std::vector<mail::MailReportRow>{};
    fs::path file = mail::write_mail_report(dir.path(), rows, "Hoja ñ", clock);
    EXPECT_EQ(calls, 2);
    // The name comes from the first reading, created_at from the second.
    auto names = testsupport::python(
        "import datetime, sys\n"
        "t = datetime.datetime.fromtimestamp(int(sys.argv[1]) / 1e6)\n"
        "u = datetime.datetime.fromtimestamp(int(sys.argv[2]) / 1e6)\n"
        "print('Reporte_Envio_' + t.strftime('%Y%m%d_%H%M%S_%f') + '.json')\n"
        "print(u.strftime('%Y-%m-%d %H:%M:%S'))\n",
        {"1738333501004512", "1738333501006012"});
    ASSERT_EQ(names.status, 0) << names.err;
    const std::string expected_name = names.out.substr(0, names.out.find('\n'));
    // The second line of the output; 19 is the length of a date such as 2025-01-31 09:25:01.
    const std::string created = names.out.substr(names.out.find('\n') + 1, 19);
    EXPECT_EQ(file.filename().string(), expected_name);
    // The second argument selects the sample rows or an empty list, so the way an empty array is
    // written is compared too.
    auto py = testsupport::python(kPythonDoc, {created, with_rows ? "1" : "0"});
    ASSERT_EQ(py.status, 0) << py.err;
    // Byte for byte: the indent of two, letters outside ASCII left unescaped, and no newline at
    // the end of the file.
    EXPECT_EQ(testsupport::read_file(file), py.out);
    // And it loads back identically.
    auto loaded = mail::read_mail_report(file);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->created_at, created);
    EXPECT_EQ(loaded->excel_sheet_name, "Hoja ñ");
    auto back = mail::report_rows_from_saved(*loaded);
    ASSERT_EQ(back.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(back[i].index, rows[i].index);
      EXPECT_EQ(back[i].nombre, rows[i].nombre);
      EXPECT_EQ(back[i].error, rows[i].error);
      EXPECT_EQ(back[i].status, rows[i].status);
    }
    // The clock starts over in the next round and gives the same file name again, so the folder is
    // emptied first.
    fs::remove(file);
  }
  (void)t0;
}

TEST(ReportStore, TwoSavesInOneSecondGetTwoFiles) {
  testsupport::TempDir dir;
  auto rows = sample_rows();
  // The two clocks stand one microsecond apart, and the last part of the name, the microseconds,
  // is what keeps the files from colliding.
  fs::path a = mail::write_mail_report(dir.path(), rows, "", [] { return at_micros(1738333501000001LL); });
  fs::path b = mail::write_mail_report(dir.path(), rows, "", [] { return at_micros(1738333501000002LL); });
  EXPECT_NE(a, b);
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  // Only the two reports are left in the folder: no temporary files.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(ReportStore, FolderLoadsOnlyValidReportsNewestFirst) {
  testsupport::TempDir dir;
  // Starting an hour back keeps the times in the past. Each put is dated one minute after the one
  // before, so the order of the calls is the order of age and no two files share a time.
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
  int minute = 0;
  auto put = [&](const std::string& name, const std::string& text) {
    testsupport::write_file(dir / name, text);
    fs::last_write_time(dir / name, base + std::chrono::minutes(minute++));
  };
  // Oldest first.
  put("Reporte_Envio_20250101_000000_000001.json",
      R"({"created_at": "2025-01-01 00:00:00", "excel_sheet_name": "H1", "rows": [)"
      R"({"idx": 0, "status_key": "mail_status_sent"}, {"idx": 1, "status_key": "mail_status_error"},)"
      R"({"idx": 2, "status_key": "mail_status_cancelled"}, {"idx": 3, "status_key": "mail_status_pending"},)"
      R"({"idx": 4, "status_key": ""}, {"idx": 5}, {"idx": 6, "status_key": "MAIL_STATUS_SENT"}]})");
  // A byte order mark is enough to leave a report out, though its JSON is otherwise valid.
  put("Reporte_Envio_bom.json", "\xEF\xBB\xBF{\"rows\": []}");
  put("Reporte_Envio_rows_object.json", R"({"rows": {"idx": 0}})");
  put("Reporte_Envio_rows_text.json", R"({"rows": "x"})");
  // One row that is not an object discards the whole report, not just that row.
  put("Reporte_Envio_row_not_object.json", R"({"rows": [{"idx": 0}, 5]})");
  put("Reporte_Envio_top_array.json", R"([1, 2])");
  put("Reporte_Envio_broken.json", R"({"rows": [)");
  // The single byte F1 is ñ in Latin-1 but not valid UTF-8.
  put("Reporte_Envio_latin1.json", "{\"excel_sheet_name\": \"Hoja \xF1\", \"rows\": []}");
  // This file and the next two hold valid JSON and fail by name alone: another prefix, lower case,
  // and an ending after .json.
  put("Otro_20250101.json", R"({"rows": []})");
  put("reporte_envio_lower.json", R"({"rows": []})");
  put("Reporte_Envio_x.json.bak", R"({"rows": []})");
  // Newest: no rows member, null sheet, no created_at.
  put("Reporte_Envio_20240101_000000_000000.json", R"({"excel_sheet_name": null})");
  // Modified after the first: the order follows the modification time, not the name.
  fs::last_write_time(dir / "Reporte_Envio_20250101_000000_000001.json", base + std::chrono::minutes(30));

  auto reports = mail::load_mail_reports(dir.path());
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].path.filename(), "Reporte_Envio_20250101_000000_000001.json");
  EXPECT_EQ(reports[0].created_at, "2025-01-01 00:00:00");
  EXPECT_EQ(reports[0].excel_sheet_name, "H1");
  // The total takes in all seven rows, while the counters want the exact key: pending, empty,
  // missing and upper-case statuses count nowhere else.
  EXPECT_EQ(reports[0].total, 7);
  EXPECT_EQ(reports[0].sent, 1);
  EXPECT_EQ(reports[0].errors, 1);
  EXPECT_EQ(reports[0].cancelled, 1);
  EXPECT_EQ(reports[1].path.filename(), "Reporte_Envio_20240101_000000_000000.json");
  EXPECT_EQ(reports[1].created_at, "");
  EXPECT_EQ(reports[1].excel_sheet_name, "");
  EXPECT_EQ(reports[1].total, 0);
  EXPECT_EQ(reports[1].sent + reports[1].errors + reports[1].cancelled, 0);

  // A missing folder is an error and not an empty list.
  EXPECT_THROW(mail::load_mail_reports(dir / "missing"), std::exception);
}

TEST(ReportStore, HostileReportsAreLeftOutWithoutEndingTheManager) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "Reporte_Envio_bueno.json", R"({"rows": [{"idx": 0}]})");
  // The rows are valid; the 70000 nested arrays sit in a member the report does not need, so the
  // depth alone has to rule it out.
  std::string deep = "{\"rows\": [], \"x\": " + std::string(70000, '[') + std::string(70000, ']') + "}";
  testsupport::write_file(dir / "Reporte_Envio_hondo.json", deep);
  // Over the size any run could leave (sparse: nothing of it is read).
  testsupport::write_file(dir / "Reporte_Envio_enorme.json", "{\"rows\": [");
  fs::resize_file(dir / "Reporte_Envio_enorme.json", 1ull << 30);
  fs::create_symlink(dir / "no_existe.json", dir / "Reporte_Envio_enlace.json");
  // Loading runs in a child process, so a crash or runaway memory shows up in its result and does
  // not take the test program down.
  auto r = testsupport::in_child([&] {
    auto reports = mail::load_mail_reports(dir.path());
    return reports.size() == 1 && reports[0].path.filename() == "Reporte_Envio_bueno.json" ? 0 : 1;
  });
  EXPECT_EQ(r.status, 0);
  // The limit of 400 MB lies well below the 1 GB size of the sparse file, so reading that file
  // whole would break it.
  EXPECT_LT(r.peak_kb, 400 * 1024);
}

// What a report costs to load is bounded, not only its bytes: what a run of
// 50,000 recipients leaves loads, a 63 MB file of tiny values (some 1.3 GB
// once built) is left out within the cap and stays, and a row of a million
// members loads at once.
TEST(ReportStore, ReportsBeyondAnyRunAreLeftOutWithinAMemoryCap) {
  testsupport::TempDir dir;
  std::vector<mail::MailReportRow> rows(50000);
  for (int i = 0; i < 50000; ++i) {
    rows[i].index = i;
    rows[i].nombre = "Participante número " + std::to_string(i);
    rows[i].email = "participante" + std::to_string(i) + "@ejemplo.com";
    rows[i].pdf = "/home/usuario/Documentos/certificados del curso/Participante " + std::to_string(i) + ".pdf";
    // One row in ten fails, which gives the 45000 sent and 5000 errors expected below.
    rows[i].status = i % 10 ? "mail_status_sent" : "mail_status_error";
    rows[i].error = i % 10 ? "" : "550 Buzón no disponible";
  }
  const fs::path real = mail::write_mail_report(dir.path(), rows, "Hoja", [] { return at_micros(3000000); });
  {
    // Three bytes a row make about 22 million empty objects, so the cost lies in the values built
    // and not in the size of the text.
    std::string text = "{\"rows\": [";
    text.reserve(63u << 20);
    while (text.size() < (63u << 20)) text += "{},";
    testsupport::write_file(dir / "Reporte_Envio_vacias.json", text + "{}]}");
  }
  {
    // A million different keys in one row, then k0 once more. A linear search for each new key
    // would need some 500 billion comparisons.
    std::string text = "{\"rows\": [{";
    for (int i = 0; i < 1000000; ++i) text += "\"k" + std::to_string(i) + "\": 0, ";
    testsupport::write_file(dir / "Reporte_Envio_ancha.json", text + "\"k0\": 1}]}");
  }
  auto r = testsupport::in_child([&] {
    // The return codes tell the failures apart: 1 for the number of reports, 2 for the wide row, 3
    // for the real one. Reports are recognised by path, so their order does not matter here.
    auto reports = mail::load_mail_reports(dir.path());
    if (reports.size() != 2) return 1;
    for (const auto& rep : reports) {
      if (rep.path.filename() == "Reporte_Envio_ancha.json") {
        // A repeated key keeps its place and takes the last value, as in Python.
        const auto& row = rep.rows.at(0);
        if (row.size() != 1000000 || row.begin().key() != "k0" || row["k0"] != 1) return 2;
      } else if (rep.path != real || rep.total != 50000 || rep.sent != 45000 || rep.errors != 5000) {
        return 3;
      }
    }
    return 0;
  }, 60, 1ull << 30);
  EXPECT_EQ(r.status, 0);
  EXPECT_LT(r.peak_kb, 600 * 1024);
  // The file left out of the list must still be on disk at its full size.
  EXPECT_GT(fs::file_size(dir / "Reporte_Envio_vacias.json"), 63u << 20);
}

TEST(ReportStore, RowsFromSavedKeepEveryMemberAndWholeIndexes) {
  mail::LoadedMailReport r;
  // Covers the lenient readings: an index given as text is parsed, 2.9 is cut to 2, a missing
  // index is 0 and a null name is empty. Members without a field of their own go to extra.
  r.rows = json::parse(R"([
    {"idx": 3, "name": "Ana", "email": "a@b.co", "pdf": "", "status_key": "mail_status_sent", "error": "", "extra": [1]},
    {"idx": "12", "name": null, "email": "x@y.co"},
    {"idx": 2.9, "status_key": "mail_status_error", "error": "boom"},
    {"name": "sin idx"}
  ])");
  auto rows = mail::report_rows_from_saved(r);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].index, 3);
  EXPECT_EQ(rows[0].nombre, "Ana");
  EXPECT_EQ(rows[0].extra, json::parse(R"({"extra": [1]})"));
  EXPECT_EQ(rows[1].index, 12);
  EXPECT_EQ(rows[1].nombre, "");
  EXPECT_EQ(rows[2].index, 2);
  EXPECT_EQ(rows[2].error, "boom");
  EXPECT_EQ(rows[3].index, 0);
  EXPECT_EQ(rows[3].nombre, "sin idx");

  // Numbers beyond a position are held at the ends of the range, not wrapped.
  mail::LoadedMailReport far;
  // The integers lie past 64 and 32 bits as well: 2147483648 is one more than INT32_MAX and has to
  // come out as INT32_MAX, not as a negative number.
  far.rows = json::parse(R"([{"idx": 1e308}, {"idx": -1e308}, {"idx": 18446744073709551615},
                             {"idx": "99999999999999999999"}, {"idx": "-99999999999999999999"}, {"idx": 2147483648}])");
  std::vector<int> held;
  for (const auto& row : mail::report_rows_from_saved(far)) held.push_back(row.index);
  EXPECT_EQ(held, (std::vector<int>{INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX}));

  // A null index throws although a missing one reads as 0, and text must be a number to its end,
  // so 3a is refused.
  for (const char* bad : {R"([5])", R"([{"idx": "3a"}])", R"([{"idx": null}])", R"([{"idx": [1]}])"}) {
    mail::LoadedMailReport b;
    b.rows = json::parse(bad);
    EXPECT_THROW(mail::report_rows_from_saved(b), std::runtime_error) << bad;
  }
}
