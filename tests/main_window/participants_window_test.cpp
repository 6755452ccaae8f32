// "Importar datos" through the real window: table columns and failure boxes.
#include <gtest/gtest.h>

#include "main_window/window_fixture.h"

#include <optional>

#include "long_box_fixture.h"
#include "renamer/participants.h"

namespace fs = std::filesystem;

namespace {

// Runs a short openpyxl script. rows_py is pasted in as Python source, so it may be any expression
// that yields rows, and None leaves a cell empty. The path travels as an argument and needs no
// quoting.
void make_workbook(const fs::path& path, const std::string& rows_py) {
  auto r = testsupport::python(
      "import sys, openpyxl\n"
      "wb = openpyxl.Workbook(); ws = wb.active\n"
      "for row in " + rows_py + ":\n"
      "    ws.append(row)\n"
      "wb.save(sys.argv[1])\n",
      {path.string()});
  // A failure returns from this helper only; the calling test goes on, with Python's error text in
  // the report.
  ASSERT_EQ(r.status, 0) << r.err;
}

struct Fixture : MainWindowFixture {
  // Column identifiers, which can differ from the texts that headings() reads: the status column
  // is "MAIL" here and "📧" there.
  tk::Args columns() { return in.split_list(in.call({w->participants_tree, "cget", "-columns"})); }
  tk::Args headings() {
    tk::Args h;
    for (const auto& c : columns()) h.push_back(in.call({w->participants_tree, "heading", c, "-text"}));
    return h;
  }
  tk::Args first_row() {
    auto items = in.split_list(in.call({w->participants_tree, "children", ""}));
    // An empty table gives an empty list, so a whole-row comparison fails cleanly instead of
    // reading items[0].
    return items.empty() ? tk::Args{} : in.split_list(in.call({w->participants_tree, "item", items[0], "-values"}));
  }
};

}  // namespace

TEST(ParticipantsWindow, HeadersAreOnlyHeadingTextsAndMailIsTheStatusColumn) {
  Fixture f;
  const fs::path book = f.home.path() / "p.xlsx";
  // "#1" and "[exit]" are ordinary headers; an empty header gets a generated name;
  // a sheet column "MAIL" among the first five becomes the status column.
  make_workbook(book, "[['#1', 'Correo', None, 'MAIL', '[exit]', 'Sexta'],"
                      " ['Ana', 'ana@example.com', 'x', 'propio', 'v', 's']]");
  f.prompts->file_answers = {{book.string()}};
  f.w->pick_excel();
  // The message after << is evaluated only when the check fails, and then there is an error to
  // point to.
  ASSERT_EQ(f.prompts->count("error"), 0u) << f.prompts->last("error")->message;
  // Six headers give five columns: "Sexta" is past the fifth and is dropped, and the empty third
  // one becomes "Campo opcional 1".
  EXPECT_EQ(f.headings(), (tk::Args{"#1", "Correo", "Campo opcional 1", "📧", "[exit]"}));
  EXPECT_EQ(f.columns()[3], "MAIL");
  // The sheet's own "propio" is not shown: the status cell starts empty.
  EXPECT_EQ(f.first_row(), (tk::Args{"Ana", "ana@example.com", "x", "", "v"}));
  EXPECT_EQ(f.w->name_col, "#1");
  EXPECT_EQ(f.w->email_col, "Correo");
  EXPECT_EQ(f.in.get_var(f.w->_status_var), "Listo · Archivos: 0 · Registros: 1");
}

TEST(ParticipantsWindow, EqualHeadersAreToldApartInTheTable) {
  Fixture f;
  const fs::path book = f.home.path() / "doble.xlsx";
  make_workbook(book, "[['NOMBRE', 'EMAIL', 'EMAIL'], ['Ana', 'a@b.co', 'otra@b.co']]");
  f.prompts->file_answers = {{book.string()}};
  f.w->pick_excel();
  ASSERT_EQ(f.prompts->count("error"), 0u) << f.prompts->last("error")->message;
  // The second "EMAIL" gets a number and keeps its own value. With no "MAIL" in the sheet, the
  // status column is added at the end.
  EXPECT_EQ(f.headings(), (tk::Args{"NOMBRE", "EMAIL", "EMAIL (2)", "📧"}));
  EXPECT_EQ(f.first_row(), (tk::Args{"Ana", "a@b.co", "otra@b.co", ""}));
  EXPECT_EQ(f.w->email_col, "EMAIL");
}

TEST(ParticipantsWindow, FailuresShowTheirBoxAndKeepTheTable) {
  Fixture f;
  const fs::path good = f.home.path() / "good.xlsx", no_mail = f.home.path() / "nomail.xlsx",
                 broken = f.home.path() / "broken.xlsx";
  make_workbook(good, "[['NOMBRE', 'EMAIL'], ['Ana', 'a@b.co'], ['Luis', 'l@b.co']]");
  make_workbook(no_mail, "[['NOMBRE', 'CIUDAD'], ['Ana', 'Lima']]");
  // The name ends in .xlsx but the content is plain text, so it is the content that gets refused.
  testsupport::write_file(broken, "esto no es un libro");
  // One answer for each pick_excel call, in this order; the empty one at the end stands for a
  // cancelled dialog. The cases below must follow the same order.
  f.prompts->file_answers = {{good.string()}, {no_mail.string()}, {broken.string()}, {}};
  f.w->pick_excel();
  // The two rows of the good workbook are the state that each failure must leave as it was.
  ASSERT_EQ(f.w->_participants_cache.size(), 2u);
  struct Case {
    const char* what;
    std::string message;
  } cases[] = {{"no e-mail column", "No se encontró una columna de correo válida."},
               {"not a workbook", "El archivo no es un libro de Excel válido (.xlsx o .xls)."}};
  for (const auto& c : cases) {
    f.w->pick_excel();
    ASSERT_NE(f.prompts->last("error"), nullptr) << c.what;
    EXPECT_EQ(f.prompts->last("error")->title, "Error");
    EXPECT_EQ(f.prompts->last("error")->message, c.message) << c.what;
    EXPECT_EQ(f.w->_participants_cache.size(), 2u) << c.what;
    EXPECT_EQ(f.first_row()[0], "Ana") << c.what;
  }
  // Cancelling the dialog changes nothing.
  const auto before = f.w->excel;
  f.w->pick_excel();
  EXPECT_EQ(f.w->excel, before);
}

// 35 faulty addresses of 132 characters each: the box keeps its paragraphs,
// its closing instruction and "OK" on a 1366 x 768 screen, with and without
// a window manager.
class EmailErrorsBox : public testing::TestWithParam<bool> {};
// The function names the two runs; googletest accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(ParticipantsWindow, EmailErrorsBox, testing::Values(false, true),
                         [](const auto& i) { return i.param ? std::string("Openbox") : std::string("SinGestor"); });

TEST_P(EmailErrorsBox, FitsTheScreenWithItsClosingTextAndButton) {
  MainWindowFixture f(1366, 768);
  // Declared after the fixture, so openbox starts once the display exists and is stopped before
  // the display goes away.
  std::optional<boxtest::WindowManager> wm;
  if (GetParam()) wm.emplace();
  const fs::path book = f.home.path() / "correos.xlsx";
  // Each address has 16 characters seven times, 12 of "x" and 8 of "@ejemplo": 112 + 12 + 8 = 132.
  make_workbook(book, "[['NOMBRE', 'CORREO']] + [['P%d' % i, ('participante%03d.' % i) * 7 + 'x' * 12 + '@ejemplo'] "
                      "for i in range(35)]");
  f.w->excel = book;
  // "Sheet" is the name openpyxl gives the first sheet of a new workbook.
  const auto errors = f.w->_validar_correos_excel("Sheet");
  ASSERT_EQ(errors.size(), 35u);
  ASSERT_EQ(errors[0].message.size(), std::string("Correo mal escrito: ").size() + 132);
  auto boxes = std::make_shared<boxtest::RealBoxes>(f.in);
  boxes->screenshot_name = GetParam() ? "email_errors_openbox" : "email_errors";
  tk::set_prompts(boxes);
  // RealBoxes queues its timers before opening the box, and they measure and close it while it is
  // open, so the result is ready when this call returns.
  f.w->_mostrar_errores_correos_excel(errors);
  // Put back before the checks, because a failed ASSERT returns at once.
  tk::set_prompts(f.prompts);
  ASSERT_EQ(boxes->seen.size(), 1u);
  const auto& b = boxes->seen[0];
  EXPECT_TRUE(b.long_box);
  EXPECT_EQ(boxes->shown[0].title, "No se puede iniciar el envío");
  EXPECT_EQ(boxes->shown[0].message, *renamer::email_errors_message(errors));
  // 30 of the 35 errors are listed and the other 5 only counted.
  EXPECT_NE(b.message.find("\n• ... y 5 error(es) más\n\nCorrige las celdas"), std::string::npos);
  // Part of the list must be out of view, or fitting the screen would prove nothing about
  // scrolling.
  EXPECT_LT(b.shown_fraction, 1.0);
  boxtest::expect_on_screen(b, 1366, 768);
}
