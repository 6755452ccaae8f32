// Loading the participants sheet, detecting its columns and checking its
// addresses, on workbooks written by openpyxl and LibreOffice.
#include <gtest/gtest.h>

#include "renamer/participants.h"
#include "support/support.h"
#include "workbook/fixtures.h"

using namespace renamer;
using testsupport::workbook_fixture;
using workbook::Value;

namespace {

// The texts come out in row order, one for each row the load kept, so comparing the result with a
// list also checks how many rows there are.
std::vector<std::string> column_of(const ParticipantsLoad& r, const std::string& col) {
  std::vector<std::string> out;
  for (const auto& row : r.rows) out.push_back(row.get(col));
  return out;
}

using Strings = std::vector<std::string>;
using Opt = std::optional<std::string>;

}  // namespace

TEST(ParticipantsDetect, PrioritiesAndNormalisation) {
  // All four detectors run on each header list, so a line also shows what a detector must not
  // claim: "CCO" and "BCC" next to "cc" leave "cc" as the CC column. An empty optional means that
  // no header was recognised.
  struct Case {
    Strings columns;
    Opt email, cc, bcc, subject;
  } cases[] = {
      {{"Nombre", "EMAIL", "Correo"}, "Correo", {}, {}, {}},
      {{"Nombre", "Correo", "CORREO"}, "CORREO", {}, {}, {}},
      {{"E-mail", "Correo Usuario", "  correo   destinatario "}, "  correo   destinatario ", {}, {}, {}},
      {{"Córreo"}, "Córreo", {}, {}, {}},
      {{"e-mail"}, "e-mail", {}, {}, {}},
      {{"E mail", "Correo personal", "Mail"}, {}, {}, {}, {}},
      {{"CC", "Con copia"}, {}, "Con copia", {}, {}},
      {{"cc", "CCO", "con copia oculta", "BCC"}, {}, "cc", "con copia oculta", {}},
      {{"BCC", "Cco"}, {}, {}, "Cco", {}},
      {{"Tema", "Subject", "Asunto"}, {}, {}, {}, "Asunto"},
      {{"TEMA", "subject"}, {}, {}, {}, "subject"},
      {{}, {}, {}, {}, {}},
  };
  // Preference beats position: in {"Nombre", "EMAIL", "Correo"} the answer is "Correo", though
  // "EMAIL" comes first. When two headers differ only in case, as "Correo" and "CORREO" do, the
  // later one is expected. "E mail", "Correo personal" and "Mail" look close but match nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.columns));
    // The expected value is the header exactly as it was passed in, with its own case, accents and
    // blanks: "  correo   destinatario " comes back untrimmed. Callers can therefore use the
    // result to look the column up. A detector that gave an empty string for "not found" would
    // fail here, because an optional holding "" is not equal to an empty one.
    EXPECT_EQ(detect_email_column(c.columns), c.email);
    EXPECT_EQ(detect_cc_column(c.columns), c.cc);
    EXPECT_EQ(detect_bcc_column(c.columns), c.bcc);
    EXPECT_EQ(detect_subject_column(c.columns), c.subject);
  }
}

TEST(ParticipantsText, CellTexts) {
  using workbook::Date;
  using workbook::DateTime;
  using workbook::ErrorValue;
  using workbook::Time;
  // The second member matters for numbers: 40 reads "40" without it and "40.0" with it, and it
  // makes no difference whether the cell holds an integer or a real. Booleans, blanks and errors
  // are given their usual text whichever way it is set.
  struct Case {
    Value v;
    bool as_real;
    std::string text;
  } cases[] = {
      {Value(), false, ""},
      {Value(""), false, ""},
      {Value(ErrorValue{"#N/A"}), true, ""},
      {Value("  dos  espacios \t"), false, "dos  espacios"},
      {Value(40), false, "40"},
      {Value(40), true, "40.0"},
      {Value(40.0), false, "40"},
      {Value(40.0), true, "40.0"},
      {Value(8.5), false, "8.5"},
      {Value(0.1), true, "0.1"},
      {Value(1e16), true, "1e+16"},
      {Value(1e20), false, "100000000000000000000"},
      {Value(1e-05), false, "1e-05"},
      {Value(true), false, "True"},
      {Value(false), true, "False"},
      {Value(Date{2024, 3, 5}), false, "2024-03-05"},
      {Value(DateTime{{2024, 1, 2}, {23, 59, 0, 0}}), false, "2024-01-02"},
      {Value(Time{10, 30, 0, 0}), false, "10:30:00"},
  };
  // Without as_real a whole number is written out in full, so 1e20 becomes 21 digits, while 1e16
  // as a real takes the exponent form. Outer blanks go but the pair inside "dos  espacios" stays.
  // A DateTime loses its time of day even when that is 23:59.
  for (const auto& c : cases) EXPECT_EQ(participant_cell_text(c.v, c.as_real), c.text) << c.text;
  // Headers follow other rules than cells: the time of day stays here, and the outer blanks stay
  // in "  Nombre " below. Sharing one function between the two would change column names.
  EXPECT_EQ(header_cell_text(Value(DateTime{{2024, 1, 2}, {8, 0, 0, 0}})), "2024-01-02 08:00:00");
  EXPECT_EQ(header_cell_text(Value(2024.0)), "2024");
  EXPECT_EQ(header_cell_text(Value("  Nombre ")), "  Nombre ");
}

// The column rules, the per-column number typing, dropped rows, and the
// detected columns on one sheet.
TEST(ParticipantsLoad, ColumnRulesAndCellTexts) {
  auto r = load_participants(workbook_fixture("participantes.xlsx"), "", true);
  // The streamed text is evaluated only when the assertion fails, so the optional error is
  // dereferenced only after ok() has returned false.
  ASSERT_TRUE(r.ok()) << *r.error;
  EXPECT_EQ(r.sheet, "Participantes");
  // "CC" has no values and goes; the empty header and "unnamed: 5" are
  // numbered; the header of blanks becomes the empty name.
  EXPECT_EQ(r.columns, (Strings{"Nombre", "Correo", "Edad", "Nota", "Código", "Fecha", "Activo", "Campo opcional 1",
                                "", "Campo opcional 2", "Texto", "Mixto"}));
  EXPECT_EQ(r.name_col, "Nombre");
  EXPECT_EQ(r.email_col, "Correo");
  // The sheet has a "CC" header, but its column was dropped for want of values. Nothing is
  // detected because detection works on the columns that are kept, not on the header row as
  // written.
  EXPECT_EQ(r.cc_col, std::nullopt);
  EXPECT_EQ(r.bcc_col, std::nullopt);
  EXPECT_EQ(r.subject_col, std::nullopt);
  // The blank row and the row of blanks are left out; the row with only an
  // address stays.
  ASSERT_EQ(r.rows.size(), 3u);
  // The third row has no name and is still loaded: one cell with a value is enough to keep a row,
  // so code that uses the rows must cope with an empty name.
  EXPECT_EQ(column_of(r, "Nombre"), (Strings{"Ana Pérez", "Luis", ""}));
  EXPECT_EQ(column_of(r, "Correo"), (Strings{"ana@example.com", "luis@example.com", "solo@example.com"}));
  // One gap or one fraction changes the text of the whole column, not just of that cell: the
  // number 40 turns into "40.0" because the cell below it is empty.
  EXPECT_EQ(column_of(r, "Edad"), (Strings{"40.0", "", "33.0"}));    // an empty cell
  EXPECT_EQ(column_of(r, "Nota"), (Strings{"7.0", "8.5", "9.0"}));   // a fraction
  // The blank row gives every column an empty cell, so whole numbers read
  // as reals here too.
  EXPECT_EQ(column_of(r, "Código"), (Strings{"101.0", "102.0", "103.0"}));
  EXPECT_EQ(column_of(r, "Fecha"), (Strings{"2024-03-15", "2024-01-02", ""}));
  EXPECT_EQ(column_of(r, "Activo"), (Strings{"True", "False", ""}));
  EXPECT_EQ(column_of(r, "Campo opcional 1"), (Strings{"x1", "", ""}));
  EXPECT_EQ(column_of(r, ""), (Strings{"y1", "", ""}));
  EXPECT_EQ(column_of(r, "Texto"), (Strings{"dos  espacios", "b", ""}));
  // A text among the numbers switches the column-wide typing off. 5 stays "5" although 7.5 stands
  // in the same column, where a column holding only numbers would have given "5.0".
  EXPECT_EQ(column_of(r, "Mixto"), (Strings{"5", "abc", "7.5"}));  // mixed kinds keep their own form
  for (const auto& row : r.rows) {
    // Rows carry a cell for each column, empty ones included, and in the order of the columns, so
    // a position in one list is valid in the other. The size is asserted first because the loop
    // below indexes the cells by column number.
    ASSERT_EQ(row.cells.size(), r.columns.size());
    for (std::size_t i = 0; i < r.columns.size(); ++i) EXPECT_EQ(row.cells[i].first, r.columns[i]);
  }
}

TEST(ParticipantsLoad, SheetChoice) {
  const auto book = workbook_fixture("participantes.xlsx");
  struct Case {
    // The requested name is trimmed but its case counts: " Otra " finds "Otra", while "otra" does
    // not and falls back to the first sheet. The fallback is not an error, so a caller learns
    // which sheet was read only from the result's sheet member.
    std::string requested, read;
  } cases[] = {{" Otra ", "Otra"}, {"otra", "Participantes"}, {"No existe", "Participantes"},
               {"otra minúscula", "otra minúscula"}};
  for (const auto& c : cases) {
    // The e-mail column is not required here, so the outcome depends on the choice of sheet and
    // not on which columns that sheet happens to have.
    auto r = load_participants(book, c.requested, false);
    ASSERT_TRUE(r.ok()) << *r.error;
    EXPECT_EQ(r.sheet, c.read) << c.requested;
  }
  auto otra = load_participants(book, "Otra", true);
  EXPECT_EQ(otra.name_col, "Persona");
  EXPECT_EQ(otra.email_col, "E-mail");
  EXPECT_EQ(otra.cc_col, "CC");
  EXPECT_EQ(otra.bcc_col, "BCC");
  EXPECT_EQ(otra.subject_col, "Asunto");
  auto prio = load_participants(workbook_fixture("prioridad.xlsx"), "", true);
  EXPECT_EQ(prio.email_col, "Correo");
  // Two blanks inside the header do not stop the match, and the name comes back with both of them.
  EXPECT_EQ(prio.cc_col, "Con  Copia");
  EXPECT_EQ(prio.bcc_col, "BCC");
  EXPECT_EQ(prio.subject_col, "asunto");
  // A workbook whose only column with values has no header.
  auto one = load_participants(workbook_fixture("una_columna.xlsx"), "", false);
  ASSERT_TRUE(one.ok()) << *one.error;
  EXPECT_EQ(one.columns, Strings{"Campo opcional 1"});
  // The generated name serves as the name column too, so a sheet without headers can still be
  // used.
  EXPECT_EQ(one.name_col, "Campo opcional 1");
  EXPECT_EQ(column_of(one, "Campo opcional 1"), (Strings{"Ana", "Luis"}));
}

// Every failure with its text, and what the load had learnt before it.
TEST(ParticipantsLoad, FailureTexts) {
  struct Case {
    // An empty optional stands for no file chosen. It gives the same text as a path that does not
    // exist, whereas a file that exists but cannot be read gets a more exact one.
    std::optional<std::filesystem::path> file;
    std::string sheet;
    bool require_email;
    std::string error;
    // The sheet is recorded once it has been chosen, before its cells are read. That is why
    // xml_roto.xlsx reports "Tipos" although that sheet's XML cannot be parsed, and why a file
    // that does not open as a workbook reports none.
    Opt sheet_read;
    Opt name_col;
  } cases[] = {
      {std::nullopt, "", true, "Selecciona un Excel válido.", {}, {}},
      {workbook_fixture("no_existe.xlsx"), "", true, "Selecciona un Excel válido.", {}, {}},
      // A file that cannot be opened says why, in the reader's words.
      {workbook_fixture("texto.xlsx"), "", true, "El archivo no es un libro de Excel válido (.xlsx o .xls).", {}, {}},
      {workbook_fixture("truncado.xls"), "", true, "El archivo Excel está dañado o incompleto.", {}, {}},
      {workbook_fixture("xml_roto.xlsx"), "", true,
       "El archivo Excel está dañado: la parte xl/worksheets/sheet1.xml no es XML válido.", "Tipos", {}},
      {workbook_fixture("sin_correo.xlsx"), "", true, "No se encontró una columna de correo válida.", "Datos",
       "Nombre"},
      {workbook_fixture("sin_datos.xlsx"), "", true, "La hoja 'Encabezados' no tiene ninguna columna con datos.",
       "Encabezados", {}},
      {workbook_fixture("sin_datos.xlsx"), "Blancos", true, "No encontré filas válidas (NOMBRE es obligatorio).",
       "Blancos", "Nombre"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = load_participants(c.file, c.sheet, c.require_email);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(*r.error, c.error);
    EXPECT_EQ(r.sheet, c.sheet_read);
    // The name column stands in for a separate expected flag: in these cases the columns are known
    // exactly when a name column was found. "Encabezados" has a sheet but no column with data, so
    // both stay unset there.
    EXPECT_EQ(r.columns_known, c.name_col.has_value());
    EXPECT_EQ(r.name_col, c.name_col);
    // Rows stay empty after a failure even when the columns are known, as with "Blancos", so a
    // failed load can fill a list of columns but never a list of participants.
    EXPECT_TRUE(r.rows.empty());
  }
  // Without the e-mail requirement the same sheet loads; a column of whole
  // numbers without empty cells keeps its digits.
  auto plain = load_participants(workbook_fixture("sin_correo.xlsx"), "", false);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(column_of(plain, "Teléfono"), Strings{"5551234"});
}

// Equal headers are told apart, left to right, skipping names a column
// already has; detection and the e-mail check see the told-apart names.
TEST(ParticipantsLoad, TellsEqualHeadersApart) {
  struct Case {
    std::string file, sheet;
    Strings columns;
  } cases[] = {
      {"email_doble.xlsx", "Iguales", {"Nombre", "EMAIL", "EMAIL (3)", "EMAIL (2)", "EMAIL (4)"}},
      {"duplicados.xlsx", "Repetidos", {"Nombre", "Correo", "Nombre (2)"}},
      {"duplicados.xlsx", "Generado", {"Nombre", "Correo", "Campo opcional 1", "Campo opcional 1 (2)"}},
  };
  // The e-mail requirement is off because the names are what counts here. In "Generado" two
  // columns would both be called "Campo opcional 1", and the second gets a number just as a
  // repeated header does.
  for (const auto& c : cases) {
    auto r = load_participants(workbook_fixture(c.file), c.sheet, false);
    ASSERT_TRUE(r.ok()) << *r.error;
    EXPECT_EQ(r.columns, c.columns);
  }
  auto r = load_participants(workbook_fixture("email_doble.xlsx"), "Iguales", true);
  ASSERT_TRUE(r.ok()) << *r.error;
  EXPECT_EQ(r.email_col, "EMAIL");
  EXPECT_EQ(column_of(r, "EMAIL"), (Strings{"ana@example.com", "luis@example.com"}));
  // "mal correo" is not a valid address. It stands in a told-apart column on purpose: the check
  // further down must still return no errors, which it could not do if it read this column as
  // well.
  EXPECT_EQ(column_of(r, "EMAIL (3)"), (Strings{"otra@example.com", "mal correo"}));
  EXPECT_EQ(column_of(r, "EMAIL (2)"), (Strings{"x", "x2"}));
  // The check before sending looks at the first EMAIL column, as the run does.
  EXPECT_TRUE(validate_email_column(workbook_fixture("email_doble.xlsx"), "Iguales").empty());
  // Names already present are reserved before any number is given out. The second "A" cannot
  // become "A (2)", because the third header has that name, so it takes "A (3)"; the fourth goes
  // on to "A (4)". Numbering without looking ahead would produce "A (2)" twice.
  EXPECT_EQ(workbook::tell_apart({"A", "A", "A (2)", "A", "B"}), (Strings{"A", "A (3)", "A (2)", "A (4)", "B"}));
}

// "_x0000_" is a zero character in the cell; the load hands it on as it is
// (the file-name cleaner is the one that removes it).
TEST(ParticipantsLoad, ZeroCharacterCell) {
  auto r = load_participants(workbook_fixture("email_doble.xlsx"), "Nulo", true);
  ASSERT_TRUE(r.ok()) << *r.error;
  // The length is passed explicitly because building the string from the bare literal would stop
  // at the leading zero and give an empty name.
  EXPECT_EQ(column_of(r, "Nombre"), Strings{std::string("\0Ana", 4)});
}

// The same sheet from LibreOffice's .xlsx and .xls.
TEST(ParticipantsLoad, LibreOfficeXlsxAndXls) {
  // The sheet is asked for by name, so the result does not depend on where it stands in the
  // workbook.
  auto x = load_participants(workbook_fixture("lo.xlsx"), "Datos", true);
  ASSERT_TRUE(x.ok()) << *x.error;
  EXPECT_EQ(column_of(x, "Nombre"), (Strings{"Ana María", "Luis"}));
  EXPECT_EQ(column_of(x, "Edad"), (Strings{"40.0", "2.5"}));
  // These are twice the values of "Edad". The 5 comes from 2.5 and is still written without ".0",
  // because the column holds only whole numbers and has no gap.
  EXPECT_EQ(column_of(x, "Doble"), (Strings{"80", "5"}));
  EXPECT_EQ(column_of(x, "Fecha"), (Strings{"2024-03-15", ""}));
  EXPECT_EQ(column_of(x, "FechaHora"), (Strings{"2024-03-15", ""}));
  EXPECT_EQ(column_of(x, "Hora"), (Strings{"10:30:00", ""}));
  EXPECT_EQ(column_of(x, "Activo"), (Strings{"True", "False"}));
  EXPECT_EQ(column_of(x, "Saludo"), (Strings{"Luis!", ""}));
  // The error value counts as no value: its column goes.
  EXPECT_EQ(x.columns.size(), 9u);
  auto l = load_participants(workbook_fixture("lo.xls"), "Datos", true);
  ASSERT_TRUE(l.ok()) << *l.error;
  EXPECT_EQ(column_of(l, "Edad"), (Strings{"40.0", "2.5"}));
  EXPECT_EQ(column_of(l, "Fecha"), (Strings{"2024-03-15", ""}));
  // Formula results and booleans arrive from .xls too.
  EXPECT_EQ(column_of(l, "Doble"), (Strings{"80", "5"}));
  EXPECT_EQ(column_of(l, "Activo"), (Strings{"True", "False"}));
  EXPECT_EQ(column_of(l, "Hora"), (Strings{"10:30:00", ""}));
  EXPECT_EQ(l.email_col, "Correo");
  // The first sheet is empty; a request for no sheet reads it and fails.
  auto first = load_participants(workbook_fixture("lo.xls"), "", true);
  // The sheet name is filled in although the load fails, so the message shown to the user can be
  // tied to the sheet that was tried.
  EXPECT_EQ(first.sheet, "Vacía");
  EXPECT_FALSE(first.ok());
}

TEST(ParticipantsSheets, NamesAndChoice) {
  const auto book = workbook_fixture("participantes.xlsx");
  // Names come in workbook order. The three calls below return an empty list for no file, a
  // missing file and an unreadable one, so the caller cannot tell these apart from the list.
  EXPECT_EQ(excel_sheet_names(book), (Strings{"Participantes", "Otra", "otra minúscula"}));
  EXPECT_TRUE(excel_sheet_names(std::nullopt).empty());
  EXPECT_TRUE(excel_sheet_names(workbook_fixture("no_existe.xlsx")).empty());
  EXPECT_TRUE(excel_sheet_names(workbook_fixture("texto.xlsx")).empty());
  const std::string pick = "Selecciona una hoja de Excel.";
  const std::string gone = "La hoja seleccionada ya no está disponible en el archivo Excel.";
  // The last member has two meanings: the trimmed sheet name when the choice is accepted, and the
  // message to show when it is refused.
  struct Case {
    std::optional<std::filesystem::path> file;
    Opt sheet;
    bool ok;
    std::string text;
  } cases[] = {
      {book, std::nullopt, false, pick}, {book, "", false, pick},   {book, "   ", false, pick},
      {book, "otra", false, gone},       {book, " Otra ", true, "Otra"}, {std::nullopt, "Otra", false, gone},
      {workbook_fixture("texto.xlsx"), "Otra", false, gone},
  };
  // This check is stricter than the load: "otra" is refused here, where load_participants would
  // silently read the first sheet. A missing or unreadable file gives the same message as a sheet
  // that has gone, since neither offers the name.
  for (const auto& c : cases) EXPECT_EQ(check_sheet_choice(c.file, c.sheet), std::make_pair(c.ok, c.text));
}

// The address pattern against Python's re.fullmatch of the same pattern.
TEST(ParticipantsEmail, PatternMatchesPython) {
  // The pairs sit on either side of a limit. A domain label may have 1 + 61 + 1 = 63 characters,
  // so 63 passes and 64 does not, and at least one full stop must follow the first label. The
  // sample ending in a line feed shows why fullmatch is used: "$" alone would accept it.
  const Strings samples = {
      "a@b.co", "ana.perez@example.com", "o'neil+tag@sub.example.org", ".a.@b.co", "a..b@c.de",
      "a!#$%&'*+/=?^_`{|}~-@x.io", "a@b", "a@b.", "a@.b.co", "a@b..co", "a@-b.co", "a@b-.co", "a@b.c-o",
      "a@b-c.d-e", "a@1.2", "a@@b.co", "@b.co", "a@", "", "a b@c.de", "á@b.co", "a@bé.co", "a@b.co\n",
      "\"a\"@b.co", "a@[1.2.3.4]", "a@b_c.de", "a@B.CO", "a(b)@c.de", "a@b.co.", "tab\t@b.co",
      "x@" + std::string(63, 'a') + ".com", "x@" + std::string(64, 'a') + ".com", "x@a." + std::string(63, 'b'),
      "a,b@c.de", "a@b,c.de", "a\\b@c.de"};
  std::string input;
  for (const auto& s : samples) {
    // Samples travel one per line, so a line feed or tab inside one is sent as a backslash and a
    // letter, and the script turns it back. A new sample must not itself contain a backslash
    // followed by n or t, as it would come out changed.
    for (char ch : s) input += ch == '\n' ? std::string("\\n") : ch == '\t' ? std::string("\\t") : std::string(1, ch);
    input += '\n';
  }
  // The input ends in a line feed, so split leaves one empty piece at the end, which [:-1]
  // removes. The empty sample has a line of its own and is still tested.
  const std::string code =
      "import re, sys\n"
      "P = r\"^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
      "(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)+$\"\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    s = line.replace('\\\\n', '\\n').replace('\\\\t', '\\t')\n"
      "    print(1 if re.fullmatch(P, s) else 0)\n";
  auto r = testsupport::python(code, {}, input);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string ours;
  // The answers are built in the script's output format, so line n of either text belongs to
  // sample n, and the first differing line points to the sample that disagrees.
  for (const auto& s : samples) ours += is_valid_email(s) ? "1\n" : "0\n";
  EXPECT_EQ(ours, r.out);
}

TEST(ParticipantsEmail, ValidationLists) {
  const auto book = workbook_fixture("correos.xlsx");
  using E = std::vector<EmailCellError>;
  // "Correo electrónico" adds a word, so the column is "Correo". A blank
  // row is checked like the others; surrounding blanks are trimmed.
  EXPECT_EQ(validate_email_column(book, "Envio"), (E{{3, "Correo vacío"},
                                                     {4, "Correo vacío"},
                                                     {5, "Correo mal escrito: eva@example"},
                                                     {6, "Correo mal escrito: pía@example.com"},
                                                     {7, "Correo mal escrito: 12345"},
                                                     {9, "Correo mal escrito: a b@example.com"}}));
  EXPECT_TRUE(validate_email_column(book, "Buenos").empty());
  // An error without a row concerns the whole sheet or file. Such an error comes alone in these
  // cases, since no cell could be checked.
  EXPECT_EQ(validate_email_column(book, "Sin correo"),
            (E{{std::nullopt, "No se encontró una columna de correo válida."}}));
  // A missing sheet is reported here and not replaced by the first one, as load_participants would
  // do; otherwise the check could approve addresses from another sheet.
  EXPECT_EQ(validate_email_column(book, "Nada"),
            (E{{std::nullopt, "No se pudo leer la hoja 'Nada': El libro no tiene la hoja «Nada»."}}));
  EXPECT_EQ(validate_email_column(workbook_fixture("no_existe.xlsx"), "Envio"),
            (E{{std::nullopt, "No se encontró el archivo Excel seleccionado."}}));
  EXPECT_EQ(validate_email_column(std::nullopt, "Envio"),
            (E{{std::nullopt, "No se encontró el archivo Excel seleccionado."}}));
}

TEST(ParticipantsEmail, ErrorBoxText) {
  const std::string head =
      "Se han localizado uno o varios errores en la columna de correo.\n\n"
      "El envío ha sido detenido para evitar confirmar como enviados correos que no llegarán.\n\n";
  const std::string tail =
      "\n\nCorrige las celdas indicadas en el archivo Excel, guarda los cambios y vuelve a cargar el archivo antes "
      "de intentar enviar nuevamente.";
  // No errors means no message at all, not an empty box, so the result itself tells the caller
  // whether to stop.
  EXPECT_EQ(email_errors_message({}), std::nullopt);
  EXPECT_EQ(email_errors_message({{std::nullopt, "No se encontró el archivo Excel seleccionado."}}),
            head + "• No se encontró el archivo Excel seleccionado." + tail);
  EXPECT_EQ(email_errors_message({{2, "Correo vacío"}, {5, "Correo mal escrito: x"}}),
            head + "• Fila 2: Correo vacío\n• Fila 5: Correo mal escrito: x" + tail);
  // 31 faulty cells read from a workbook: 30 lines and the count of the rest.
  auto errors = validate_email_column(workbook_fixture("correos.xlsx"), "Muchos");
  ASSERT_EQ(errors.size(), 31u);
  EXPECT_EQ(errors.front(), (EmailCellError{2, "Correo mal escrito: malo0@"}));
  EXPECT_EQ(errors.back(), (EmailCellError{32, "Correo mal escrito: malo30@"}));
  std::string lines;
  // Sheet rows count from 1 and the header takes the first, so cell i stands in row i + 2: malo0@
  // in row 2 and malo29@ in row 31.
  for (int i = 0; i < 30; ++i) lines += "• Fila " + std::to_string(i + 2) + ": Correo mal escrito: malo" +
                                        std::to_string(i) + "@\n";
  EXPECT_EQ(email_errors_message(errors), head + lines + "• ... y 1 error(es) más" + tail);
  // With exactly 30 errors the line with the count must disappear. The other pop_back takes the
  // last line feed off the expected text, because bullets are separated by line feeds and not
  // ended by them.
  errors.pop_back();
  lines.pop_back();
  EXPECT_EQ(email_errors_message(errors), head + lines + tail);
}
