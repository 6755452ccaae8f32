// The merge workbook in the window: loading through the workbook reader
// (openpyxl files), sheet switching, row moves, the row preview and field
// insertion.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>

#include "designer/canvas/qr_item.h"
#include "designer/canvas/text_box_item.h"
#include "designer/document/merge_text.h"
#include "doc_fixtures.h"
#include "qt_env.h"

using designer::GeneradorWindow;
using designer::Valor;
using doctest::qs;

namespace {

// Sheet A covers the odd cases: a number as a header, an empty row in the middle and a gap in the
// IMPORTE column. B is hidden and has a header but no rows, and C has 20 rows for moving about.
// The order counts, as the tests expect the codes H01, H02 and H03 for A, B and C.
const char* kTresHojas = R"(
ws = wb.active
ws.title = "A"
ws.append(["NOMBRE", 100, "IMPORTE", "FECHA"])
ws.append(["José Núñez", "x", 1000, datetime.datetime(2024, 3, 15)])
ws.append([None, None, None, None])
ws.append(["Ana", "y", None, datetime.datetime(2024, 3, 16, 8, 30)])
ws.append(["Luis", "z", 7, datetime.datetime(2024, 3, 17)])
b = wb.create_sheet("B")
b.sheet_state = "hidden"
b.append(["NOMBRE"])
c = wb.create_sheet("C")
c.append(["NOMBRE", "N"])
for i in range(20): c.append(["P%d" % (i + 1), i + 1])
)";

// Today's local date as it stands in the third part of an identifier, between the sheet code and
// the row number.
QString hoy() { return QDate::currentDate().toString("yyyyMMdd"); }

}  // namespace

TEST(MergeWorkbook, LoadsEverySheetInOrderWithTypedCells) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  auto xlsx = doctest::make_workbook(dir / "libro.xlsx", kTresHojas);
  GeneradorWindow w;
  doctest::equipar(w);
  // The scripted dialogs take their answers from a list, so the path has to be there before
  // cargar_excel asks for a file.
  app.dialogs->file_answers.push_back(qs(xlsx));
  w.cargar_excel();
  // The text after << is evaluated on failure alone, so a critical box is asked for just when
  // there is one. ASSERT stops here because the lines below reach into sheets and rows by index.
  ASSERT_EQ(app.dialogs->count("critical"), 0u) << app.dialogs->last("critical")->text.toStdString();
  EXPECT_EQ(app.dialogs->last("information")->title, "Excel cargado");
  EXPECT_EQ(app.dialogs->last("information")->text, "Se cargaron 3 hojas correctamente.\n\nHoja activa: A");
  EXPECT_EQ(app.dialogs->last("open_file")->text, "Excel (*.xlsx *.xls)");
  ASSERT_EQ(w.hojas_excel.size(), 3u);
  // Names and codes come from two containers of the window. Both are gathered into lists, as
  // comparing lists checks the order too.
  QStringList nombres, codigos;
  for (const auto& [n, h] : w.hojas_excel) nombres << n;
  for (const auto& [n, c] : w.ids_hojas) codigos << n + "=" + c;
  EXPECT_EQ(nombres, QStringList({"A", "B", "C"}));
  // Codes count the sheets by position from 1, and a hidden sheet takes its number as well: C is
  // H03, not H02.
  EXPECT_EQ(codigos, QStringList({"A=H01", "B=H02", "C=H03"}));
  EXPECT_EQ(w.combo_hojas_excel->count(), 3);
  EXPECT_EQ(w.combo_hojas_excel->currentText(), "A");
  EXPECT_EQ(w.hoja_excel_actual, QString("A"));
  // The field counts rows from 1 for the user, while fila_actual counts from 0.
  EXPECT_EQ(w.input_fila->text(), "1");
  // The active lists are the sheet's own.
  EXPECT_EQ(&w.datos_excel(), &w.hojas_excel.buscar("A")->datos);

  // Typed header, blank middle row kept, a number column with an empty cell
  // holds reals, dates at midnight.
  ASSERT_EQ(w.columnas_excel().size(), 4u);
  // The header keeps its integer type; its marker «100» is matched by the text form of that
  // number.
  EXPECT_EQ(w.columnas_excel()[1], Valor(std::int64_t{100}));
  ASSERT_EQ(w.datos_excel().size(), 4u);
  const auto& f0 = w.datos_excel()[0];
  // IMPORTE is 1000 in the sheet but reads 1000.0, because the gaps further down turn the whole
  // column into reals. The template has no {id_certificado}, so the identifier "id" leaves no
  // trace in the result.
  EXPECT_EQ(designer::combinar_fila_texto("«NOMBRE|upper» «100» «IMPORTE» «FECHA»", f0, "id"),
            "JOSÉ NÚÑEZ x 1000.0 2024-03-15 00:00:00");
  // An empty cell loads as an empty string in all four columns, the number and date ones included,
  // so its markers vanish in a merge.
  for (const auto& c : w.datos_excel()[1].celdas) EXPECT_EQ(c.valor, Valor(std::string()));
  EXPECT_EQ(designer::texto_celda(*w.datos_excel()[3].buscar("IMPORTE")), "7.0");
  // Column N has no gap, so its numbers stay integers: the row at index 4 gives "5", where IMPORTE
  // above gives "7.0".
  EXPECT_EQ(designer::texto_celda(*w.hojas_excel.buscar("C")->datos[4].buscar("N")), "5");
  EXPECT_TRUE(w.hojas_excel.buscar("B")->datos.empty());

  // Switching resets the progress display; a stale or empty name is ignored.
  w.progress_generacion->setValue(70);
  w.progress_generacion->setTextVisible(true);
  w.label_estado_generacion->setText("Proceso completado");
  // Setting the selector is enough: the switch follows from its change, and the test makes no call
  // of its own.
  w.combo_hojas_excel->setCurrentText("B");
  EXPECT_EQ(w.hoja_excel_actual, QString("B"));
  // B has no rows, so there is no row number to show.
  EXPECT_EQ(w.input_fila->text(), "");
  EXPECT_EQ(w.progress_generacion->value(), 0);
  EXPECT_FALSE(w.progress_generacion->isTextVisible());
  EXPECT_EQ(w.label_estado_generacion->text(), "");
  w.cambiar_hoja_excel("nada");
  w.cambiar_hoja_excel("");
  EXPECT_EQ(w.hoja_excel_actual, QString("B"));
  // The number is the row index plus one, filled to four digits: 6 gives 0007. With no sheet
  // passed, the current one counts, here B as H02. That B has no row at that index does not
  // matter.
  EXPECT_EQ(w.generar_id_certificado(6), "XVKT-H02-" + hoy() + "-0007");

  // A damaged file changes nothing.
  doctest::fs::path roto = dir / "roto.xlsx";
  // The first four bytes are the ZIP signature that a real .xlsx also starts with, so a look at
  // the start of the file does not tell the two apart.
  testsupport::write_file(roto, "PK\x03\x04 no es un libro");
  app.dialogs->file_answers.push_back(qs(roto));
  w.cargar_excel();
  EXPECT_TRUE(app.dialogs->last("critical")->text.startsWith("No se pudo cargar el archivo Excel:\n"));
  EXPECT_EQ(w.hojas_excel.size(), 3u);
  EXPECT_EQ(*w.ruta_excel, qs(xlsx));
}

TEST(MergeWorkbook, RowNavigationAndTypedRowNumbers) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  auto xlsx = doctest::make_workbook(dir / "libro.xlsx", kTresHojas);
  GeneradorWindow w;
  doctest::equipar(w);
  // Without a workbook: Return empties the field, arrows do nothing.
  w.input_fila->setText("3");
  w.ir_a_fila_manual();
  EXPECT_EQ(w.input_fila->text(), "");
  w.ir_fila_siguiente();
  EXPECT_EQ(w.fila_actual, 0);
  // Neither call above may open a box: having no workbook is not treated as a wrong entry.
  EXPECT_EQ(app.dialogs->shown.size(), 0u);

  app.dialogs->file_answers.push_back(qs(xlsx));
  w.cargar_excel();
  w.combo_hojas_excel->setCurrentText("C");  // 20 rows
  // The cases run in order on one window, and a refused entry leaves the last accepted row in
  // place. "007" sets index 6, so the eight refusals after it expect row 6 and field "7". Digits
  // alone are judged by range, even forty of them, which no integer type here could hold; a sign,
  // a point, letters or nothing at all give the other message.
  struct Case {
    const char* typed;
    int row;            // 0-based current row afterwards
    const char* field;  // field text afterwards
    // Null where the entry is accepted and no box may appear.
    const char* message;
  } cases[] = {
      {" 12 ", 11, "12", nullptr},
      {"007", 6, "7", nullptr},
      {"0", 6, "7", "La fila debe estar entre 1 y 20."},
      {"21", 6, "7", "La fila debe estar entre 1 y 20."},
      {"1234567890123456789012345678901234567890", 6, "7", "La fila debe estar entre 1 y 20."},
      {"-1", 6, "7", "Debe escribir un número de fila válido."},
      {"+2", 6, "7", "Debe escribir un número de fila válido."},
      {"2.5", 6, "7", "Debe escribir un número de fila válido."},
      {"abc", 6, "7", "Debe escribir un número de fila válido."},
      {"", 6, "7", "Debe escribir un número de fila válido."},
      {"20", 19, "20", nullptr},
  };
  for (const auto& c : cases) {
    // Boxes pile up in one list over the whole test, so the checks compare with the count before
    // this entry.
    const size_t before = app.dialogs->shown.size();
    w.input_fila->setText(QString::fromUtf8(c.typed));
    w.ir_a_fila_manual();
    EXPECT_EQ(w.fila_actual, c.row) << c.typed;
    // The field is rewritten either way: an accepted number in its plain form, a refused one with
    // the row still in force.
    EXPECT_EQ(w.input_fila->text(), c.field) << c.typed;
    if (c.message) {
      ASSERT_EQ(app.dialogs->shown.size(), before + 1) << c.typed;
      EXPECT_EQ(app.dialogs->shown.back().title, "Información");
      EXPECT_EQ(app.dialogs->shown.back().text, QString::fromUtf8(c.message));
    } else {
      EXPECT_EQ(app.dialogs->shown.size(), before) << c.typed;
    }
  }
  // Last row: next stays; with the preview off the field is not rewritten.
  w.ir_fila_siguiente();
  EXPECT_EQ(w.fila_actual, 19);
  // Setting the member does not touch the field, so the next line brings the field into step by
  // hand.
  w.fila_actual = 0;
  w.input_fila->setText("1");
  w.ir_fila_anterior();
  EXPECT_EQ(w.fila_actual, 0);
  w.ir_fila_siguiente();
  w.ir_fila_siguiente();
  EXPECT_EQ(w.fila_actual, 2);
  EXPECT_EQ(w.input_fila->text(), "1");
  // Turning the preview on writes the field: index 2 shows as "3".
  w.toggle_visualizacion();
  EXPECT_EQ(w.input_fila->text(), "3");
}

TEST(MergePreview, TextBoxesAndQrCodesFollowTheCurrentRow) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  auto xlsx = doctest::make_workbook(dir / "libro.xlsx", R"(
ws = wb.active
ws.append(["NOMBRE", "CURSO"])
ws.append(["Juan", "taller básico"])
ws.append(["ana maría", "otro"])
)");
  GeneradorWindow w;
  doctest::equipar(w);
  // Without rows: the box and nothing else.
  w.toggle_visualizacion();
  EXPECT_EQ(app.dialogs->last("information")->text, "Primero debe cargar un archivo Excel.");
  EXPECT_FALSE(w.visualizando_datos);

  app.dialogs->file_answers.push_back(qs(xlsx));
  w.cargar_excel();
  auto* box = new designer::TextBoxItem();
  // addItem hands the item to the scene, which deletes it at the end; the same goes for the other
  // items made with new in these tests.
  w.scene->addItem(box);
  // template_html keeps the markers, while text_item holds what is shown. APELLIDO is no column of
  // the sheet, so its marker has to survive the merge.
  box->template_html = "«NOMBRE|upper» «NOMBRE|lower» «NOMBRE|title» «NOMBRE» «APELLIDO|title» {id_certificado}";
  auto* qr = new designer::QRItem();
  w.scene->addItem(qr);
  qr->qr_template = "«NOMBRE» «NOMBRE|upper» {id_certificado}";
  const QString plantilla = box->template_html;

  w.toggle_visualizacion();
  EXPECT_TRUE(w.visualizando_datos);
  const QString id = "XVKT-H01-" + hoy() + "-0001";
  // The merge leaves the marker of an unknown column as it is, modifier included; what the box
  // shows has lost the "|title".
  EXPECT_EQ(box->text_item->toPlainText(), "JUAN juan Juan Juan «APELLIDO» " + id);
  EXPECT_EQ(box->template_html, plantilla);  // the write did not become the template
  EXPECT_FALSE(box->bloquear_guardado_template);
  const QImage juan = qr->imagen();
  // A QR code fills plain markers and leaves «NOMBRE|upper» in its text. Both images are brought
  // to one format first, since the format takes part in a QImage comparison.
  EXPECT_EQ(juan, designer::imagen_qr("Juan «NOMBRE|upper» " + id).convertToFormat(juan.format()));

  w.ir_fila_siguiente();
  EXPECT_EQ(box->text_item->toPlainText(),
            "ANA MARÍA ana maría Ana María ana maría «APELLIDO» XVKT-H01-" + hoy() + "-0002");
  EXPECT_EQ(w.input_fila->text(), "2");

  // Off: markers shown plain, the identifier marker literal; QR codes still merged.
  w.toggle_visualizacion();
  EXPECT_FALSE(w.visualizando_datos);
  EXPECT_EQ(box->text_item->toPlainText(), "«NOMBRE» «NOMBRE» «NOMBRE» «NOMBRE» «APELLIDO» {id_certificado}");
  EXPECT_NE(qr->imagen(), juan);

  // Out-of-range rows are brought back before anything is shown.
  w.fila_actual = 9;
  w.actualizar_visualizacion();
  // Index 9 goes back to the last row, 1, and -3 below goes to the first, 0.
  EXPECT_EQ(w.fila_actual, 1);
  EXPECT_EQ(w.input_fila->text(), "2");
  w.fila_actual = -3;
  w.actualizar_visualizacion();
  EXPECT_EQ(w.input_fila->text(), "1");

  // Identifiers: no sheet gives H00; five-digit row numbers are not cut.
  w.hoja_excel_actual.reset();
  // With no argument the row is the current one, which the correction above left at index 0.
  EXPECT_EQ(w.generar_id_certificado(), "XVKT-H00-" + hoy() + "-0001");
  // Four digits are a minimum width: index 9999 becomes 10000. "Sheet" is the name openpyxl gives
  // its first sheet, and a sheet passed in counts even though the current one was just cleared.
  EXPECT_EQ(w.generar_id_certificado(9999, QString("Sheet")), "XVKT-H01-" + hoy() + "-10000");
}

TEST(MergePreview, FieldMenuLeavesOutTheSecondColumn) {
  designertest::QtApp app;
  testsupport::TempDir dir;
  auto xlsx = doctest::make_workbook(dir / "libro.xlsx", R"(
ws = wb.active
ws.append(["NOMBRE", "CORREO", "A&B", 2024])
ws.append(["Juan", "j@x", "1", "2"])
)");
  GeneradorWindow w;
  doctest::equipar(w);
  app.dialogs->file_answers.push_back(qs(xlsx));
  w.cargar_excel();
  w.combinar_campos();
  // A loaded workbook is not enough: without a selected box the call ends in this message and no
  // menu opens.
  EXPECT_EQ(app.dialogs->last("information")->text, "Seleccione primero un cuadro de texto.");

  auto* box = new designer::TextBoxItem();
  w.scene->addItem(box);
  box->text_item->setPlainText("Hola XX fin");
  QTextCursor c = box->text_item->textCursor();
  // Positions 5 to 7 cover the "XX". textCursor() returns a copy, so the selection takes effect
  // when the cursor is set back on the item.
  c.setPosition(5);
  c.setPosition(7, QTextCursor::KeepAnchor);
  box->text_item->setTextCursor(c);
  box->setSelected(true);

  app.dialogs->menu_answers.push_back("2024");
  w.combinar_campos();
  ASSERT_EQ(app.dialogs->menus_shown.size(), 1u);
  // CORREO is missing because it is the second column. The & is doubled because Qt reads a single
  // one in a menu text as the mark of a shortcut letter.
  EXPECT_EQ(app.dialogs->menus_shown[0], QStringList({"NOMBRE", "A&&B", "2024"}));
  // The marker replaces the selected "XX" and keeps the text around it; the number header 2024
  // goes in as text.
  EXPECT_EQ(box->text_item->toPlainText(), "Hola «2024» fin");
  EXPECT_TRUE(box->template_html.contains("«2024»"));
  // Closed without a choice: nothing inserted.
  w.combinar_campos();
  // The first call used up the queued answer, so this menu closed with none.
  EXPECT_EQ(box->text_item->toPlainText(), "Hola «2024» fin");
}
