// Designer window shell: frame, tabs, geometry, icons, New/Close and the undo
// history across scene clears.
#include <gtest/gtest.h>

#include <QAbstractProxyModel>
#include <QDateTime>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QRegularExpression>
#include <QTest>
#include <filesystem>
#include <map>

#include <QAction>
#include <QLabel>
#include <QDir>
#include <QScreen>
#include <QGraphicsTextItem>
#include <QSvgRenderer>
#include <QToolButton>

#include "designer/canvas/commands.h"
#include "designer/window/generador_window.h"
#include "qt_env.h"
#include "support/support.h"
#include "designer/window/dialogs.h"
#include "support/support.h"

using designer::GeneradorWindow;

namespace {

// Collects the texts in the order of the child tree, so a comparison with a list also checks the
// order of the buttons.
QStringList tool_texts(QWidget* page) {
  QStringList out;
  for (auto* b : page->findChildren<QToolButton*>()) out << b->text();
  return out;
}

// Checks the state of a scene without a document: the grey hint is its single item and the window
// keeps no pointer to a page pixmap. A failed ASSERT leaves only this helper; the calling test
// goes on.
void expect_only_start_hint(GeneradorWindow& w) {
  auto items = w.scene->items();
  ASSERT_EQ(items.size(), 1);
  auto* hint = dynamic_cast<QGraphicsTextItem*>(items[0]);
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->toPlainText(), "Cargue un PDF base para comenzar");
  EXPECT_EQ(hint->pos(), QPointF(400, 250));
  EXPECT_EQ(hint->defaultTextColor(), QColor(Qt::gray));
  EXPECT_EQ(w.pixmap_item, nullptr);
}

// Finds an action of the window by its exact text. The result is nullptr when there is none, so a
// renamed action must be renamed in the tests too.
QAction* action(GeneradorWindow& w, const QString& text) {
  for (QAction* a : w.actions())
    if (a->text() == text) return a;
  return nullptr;
}

}  // namespace

TEST(DesignerWindow, RestoredGeometryForTheScreen) {
  struct Case {
    QRect available, want;
  } cases[] = {
      // The inside of the window, 32 px left above it for the title bar.
      {{0, 0, 1920, 1040}, {310, 136, 1300, 800}},
      {{0, 0, 1366, 728}, {33, 44, 1300, 672}},
      {{0, 0, 1366, 768}, {33, 44, 1300, 712}},
      {{0, 0, 1280, 800}, {12, 44, 1256, 744}},
      {{0, 0, 700, 500}, {0, 32, 700, 468}},
      {{1920, 0, 1920, 1040}, {2230, 136, 1300, 800}},
  };
  // The size is at most 1300 x 800, centred in what is left under the 32 px title bar. For 1920 x
  // 1040, x is (1920 - 1300) / 2 = 310 and y is 32 + (1008 - 800) / 2 = 136. On 1366 x 728 a 12 px
  // margin remains above and below, so the height is 728 - 32 - 24 = 672. The 700 x 500 screen
  // gets no margins, and a second screen shifts x by its own origin: 1920 + 310 = 2230.
  for (const auto& c : cases) EXPECT_EQ(designer::_geometria_gestor(c.available), c.want) << c.available.width();
  EXPECT_TRUE(designer::_pantalla_compacta(728));
  EXPECT_TRUE(designer::_pantalla_compacta(800));
  // The limit is inclusive: a height of 800 is still compact, 801 is not.
  EXPECT_FALSE(designer::_pantalla_compacta(801));
}

TEST(DesignerWindow, StartsOnArchivoWithAnEmptyDocument) {
  designertest::QtApp app;
  GeneradorWindow w;
  EXPECT_EQ(w.windowTitle(), "Varlinde");
  EXPECT_EQ(w.label_proyecto->text(), "Sin proyecto");
  ASSERT_EQ(w.tabs->count(), 2);
  EXPECT_EQ(w.tabs->tabText(0), "Archivo");
  EXPECT_EQ(w.tabs->tabText(1), "Herramientas");
  EXPECT_EQ(w.tabs->currentIndex(), 0);
  EXPECT_EQ(w.ribbon_stack->currentIndex(), 0);
  EXPECT_EQ(w.area_central->currentWidget(), w.pagina_archivo);
  EXPECT_FALSE(w.pdf_cargado);
  // These four have to be unset altogether; an optional holding an empty text would count as true
  // here.
  EXPECT_FALSE(w.ruta_pdf_base || w.ruta_proyecto || w.ruta_excel || w.hoja_excel_actual);
  EXPECT_FALSE(w.cuadricula_visible || w.reglas_visibles || w.ajustar_a_cuadricula);
  EXPECT_EQ(w.slider_zoom->value(), 100);
  EXPECT_EQ(w.slider_zoom->minimum(), 25);
  EXPECT_EQ(w.slider_zoom->maximum(), 200);
  EXPECT_EQ(w.label_zoom->text(), "Zoom: 100%");
  EXPECT_EQ(w.undo_stack->count(), 0);
  expect_only_start_hint(w);
  EXPECT_EQ(tool_texts(w.ribbon_stack->widget(0)), (QStringList{"Cargar PDF", "Nuevo", "Abrir", "Guardar", "Guardar como", "Cerrar"}));

  // The bars follow the compact rule of the window's screen.
  const bool compact = designer::_pantalla_compacta(w.screen()->availableGeometry().height());
  // The expected heights are picked with the same rule for whatever screen the test runs on, so
  // both layouts are acceptable but a mixture of them is not.
  EXPECT_EQ(w.top_bar->maximumHeight(), compact ? 32 : 36);
  EXPECT_EQ(w.tabs->maximumHeight(), compact ? 28 : 32);
  EXPECT_EQ(w.ribbon_stack->maximumHeight(), compact ? 90 : 110);
  EXPECT_EQ(w.status_bar->maximumHeight(), compact ? 24 : 28);
  EXPECT_EQ(w.slider_zoom->maximumWidth(), compact ? 120 : 150);

  w.tabs->setCurrentIndex(1);
  // One tab change must move the ribbon and the central page together.
  EXPECT_EQ(w.ribbon_stack->currentIndex(), 1);
  EXPECT_EQ(w.area_central->currentWidget(), w.pagina_herramientas);
  EXPECT_TRUE(w.pagina_herramientas->isAncestorOf(w.view));
  w.tabs->setCurrentIndex(0);
  EXPECT_EQ(w.area_central->currentWidget(), w.pagina_archivo);
}

TEST(DesignerWindow, VistaButtonsDriveTheSwitches) {
  designertest::QtApp app;
  GeneradorWindow w;
  struct Case {
    QToolButton* button;
    // Address of the window's own switch, so that reading it after a click gives the live value
    // and not a copy taken when the table was built.
    bool* field;
    const char* title;
  } cases[] = {{w.btn_mostrar_cuadricula, &w.cuadricula_visible, "Mostrar cuadrícula"},
               {w.btn_mostrar_reglas, &w.reglas_visibles, "Mostrar reglas"},
               {w.btn_ajustar_cuadricula, &w.ajustar_a_cuadricula, "Ajustar a cuadrícula"}};
  for (const auto& c : cases) {
    ASSERT_NE(c.button, nullptr);
    EXPECT_TRUE(c.button->isCheckable());
    EXPECT_EQ(c.button->size(), QSize(28, 28));
    EXPECT_EQ(c.button->iconSize(), QSize(22, 22));
    EXPECT_TRUE(c.button->toolTip().isEmpty());
    // Qt's own tooltip stays empty; the title is kept in the window's map, keyed by the button.
    EXPECT_EQ(w.ribbon_tooltips.value(c.button).first, c.title);
    c.button->click();
    EXPECT_TRUE(*c.field);
    // The checked state shows as this colour in the style sheet, so it must come with the first
    // click and go with the second.
    EXPECT_TRUE(c.button->styleSheet().contains("#DCEBFA"));
    c.button->click();
    EXPECT_FALSE(*c.field);
    EXPECT_FALSE(c.button->styleSheet().contains("#DCEBFA"));
  }
}

TEST(DesignerWindow, RibbonIconsLoadAndAMissingOneIsTolerated) {
  // Every SVG we ship is a valid drawing.
  QDir assets(QString::fromUtf8(std::getenv("VARLINDE_ASSETS")));
  const auto svgs = assets.entryList({"*.svg"});
  for (const char* needed : {"mostrar_cuadricula.svg", "mostrar_reglas.svg", "ajustar_cuadricula.svg"})
    EXPECT_TRUE(svgs.contains(needed)) << needed;
  for (const QString& f : svgs) EXPECT_TRUE(QSvgRenderer(assets.filePath(f)).isValid()) << f.toStdString();

  {
    // The block ends the window and the application before the next pair is created, since a
    // process can hold only one QApplication at a time.
    designertest::QtApp app;
    GeneradorWindow w;
    EXPECT_FALSE(w.btn_mostrar_cuadricula->icon().pixmap(22, 22).isNull());
  }
  testsupport::TempDir empty;
  // Copied into a string, because the pointer from getenv may become invalid once setenv changes
  // the variable.
  const std::string old = std::getenv("VARLINDE_ASSETS");
  // Has to be set before the second window is built, as its icons are looked up during
  // construction.
  setenv("VARLINDE_ASSETS", empty.path().c_str(), 1);
  {
    designertest::QtApp app;
    GeneradorWindow w;
    // Without its drawing the button has a null icon, but it must still exist and work the switch.
    EXPECT_TRUE(w.btn_mostrar_cuadricula->icon().isNull());
    w.btn_mostrar_cuadricula->click();
    EXPECT_TRUE(w.cuadricula_visible);
  }
  // Later tests in the same process need the real assets folder again.
  setenv("VARLINDE_ASSETS", old.c_str(), 1);
}

TEST(DesignerWindow, NewAndCloseResetTheDocumentAndKeepViewState) {
  designertest::QtApp app;
  GeneradorWindow w;
  // Both member functions run the same checks on the same window, so the second pass also shows
  // that a window can be filled again after a reset.
  for (auto reset : {&GeneradorWindow::nuevo_proyecto, &GeneradorWindow::cerrar_proyecto}) {
    w.pixmap_item = w.scene->addPixmap(QPixmap(612, 792));
    w.pdf_cargado = true;
    w.ruta_pdf_base = "/tmp/a.pdf";
    w.ruta_proyecto = "/tmp/a.zr";
    w.ruta_excel = "/tmp/a.xlsx";
    w.hoja_excel_actual = "Hoja1";
    w.hojas_excel.poner("Hoja1", {{designer::Valor("NOMBRE")}, {{{{"NOMBRE", "Ana"}}}}});
    w.hoja_activa = w.hojas_excel.buscar("Hoja1");
    w.ids_hojas.poner("Hoja1", "H01");
    w.visualizando_datos = true;
    w.fila_actual = 3;
    w.label_proyecto->setText("a.pdf");
    w.slider_zoom->setValue(150);
    w.btn_mostrar_cuadricula->click();
    w.tabs->setCurrentIndex(1);
    // The scene owns the item once it is added. The reset has to remove it along with the page,
    // which the check for a single hint item covers.
    auto* obj = new designertest::TestItem();
    w.scene->addItem(obj);
    // The panel lives on the stack with the viewport as parent. The reset may hide it but must not
    // delete it; at the end of the pass it is destroyed and leaves its parent by itself.
    QWidget panel(w.view->viewport());
    w.menu_imagen = &panel;
    panel.show();

    (w.*reset)();
    EXPECT_FALSE(w.pdf_cargado);
    EXPECT_FALSE(w.ruta_pdf_base || w.ruta_proyecto || w.ruta_excel || w.hoja_excel_actual);
    EXPECT_TRUE(w.columnas_excel().empty() && w.datos_excel().empty() && w.hojas_excel.empty() &&
                w.ids_hojas.empty());
    EXPECT_FALSE(w.visualizando_datos);
    EXPECT_EQ(w.fila_actual, 0);
    EXPECT_EQ(w.label_proyecto->text(), "Sin proyecto");
    expect_only_start_hint(w);
    EXPECT_TRUE(panel.isHidden());
    // View state stays.
    EXPECT_EQ(w.slider_zoom->value(), 150);
    EXPECT_TRUE(w.cuadricula_visible);
    EXPECT_EQ(w.tabs->currentIndex(), 1);
    // The grid survives the reset, so it is switched off here; otherwise the click in the next
    // pass would turn it off instead of on.
    w.btn_mostrar_cuadricula->click();
    // Cleared before panel goes out of scope, so that the window is not left pointing at a
    // destroyed widget.
    w.menu_imagen = nullptr;
  }
  // Ctrl+N runs New.
  w.pdf_cargado = true;
  ASSERT_NE(action(w, "nuevo"), nullptr);
  EXPECT_EQ(action(w, "nuevo")->shortcut(), QKeySequence("Ctrl+N"));
  // The flag was set to true by hand just before, so it can only be false afterwards if the action
  // really ran the reset.
  action(w, "nuevo")->trigger();
  EXPECT_FALSE(w.pdf_cargado);
}

TEST(DesignerWindow, UndoHistoryGoesWithTheScene) {
  designertest::QtApp app;
  // Held by pointer so that the test can destroy the window itself while the application still
  // exists.
  auto w = std::make_unique<GeneradorWindow>();
  w->pixmap_item = w->scene->addPixmap(QPixmap(612, 792));
  auto* a = new designertest::TestItem();
  auto* b = new designertest::TestItem();
  w->scene->addItem(a);
  w->scene->addItem(b);
  a->setPos(50, 50);
  designertest::drag(*w->scene, {100, 100}, {150, 120});  // a move
  // Deleting takes the item off the scene while the command keeps it for undo. Clearing the scene
  // alone would therefore not reach it.
  w->undo_stack->push(new designer::DeleteCommand(w->scene, {a}));
  w->undo_stack->push(new designer::DuplicateCommand(w->scene, b, std::make_unique<designertest::TestItem>()));
  // The three entries are the move made by the drag, the deletion and the duplicate.
  ASSERT_EQ(w->undo_stack->count(), 3);

  w->nuevo_proyecto();
  EXPECT_EQ(w->undo_stack->count(), 0);
  action(*w, "deshacer")->trigger();  // Ctrl+Z
  action(*w, "rehacer")->trigger();   // Ctrl+Y
  // Tried through the actions and directly on the stack: a command that had survived the reset
  // would put an item back next to the hint or touch one already freed.
  w->undo_stack->undo();
  w->undo_stack->redo();
  expect_only_start_hint(*w);

  // Again with a deletion undone (object back on the page) and one left deleted.
  auto* c = new designertest::TestItem();
  auto* d = new designertest::TestItem();
  w->scene->addItem(c);
  w->scene->addItem(d);
  w->undo_stack->push(new designer::DeleteCommand(w->scene, {c}));
  w->undo_stack->undo();
  w->undo_stack->push(new designer::DeleteCommand(w->scene, {d}));
  // At this point the scene owns c and the last command holds d. Closing has to release both, each
  // through its own owner.
  w->cerrar_proyecto();
  w->undo_stack->undo();
  w->undo_stack->redo();
  expect_only_start_hint(*w);

  // Closing the window with a deletion pending frees the held object once.
  auto* e = new designertest::TestItem();
  w->scene->addItem(e);
  w->undo_stack->push(new designer::DeleteCommand(w->scene, {e}));
  w->close();
  // The window goes after close() with the command still on the stack. There is no value to
  // compare: a double free would show as a crash.
  w.reset();
  SUCCEED();
}

TEST(DesignerWindow, GenerationStatusNeverWidensTheRibbon) {
  // On a 1366 px screen the window stands at x 33, 1300 px wide: the ribbon
  // must fit in the 1333 px up to the screen's edge, and the status texts of
  // a batch must not push it (and with it the window) any wider.
  designertest::QtApp app;
  GeneradorWindow w;
  w.tabs->setCurrentIndex(1);
  w.show();
  w._ajustar_ribbon_a_ancho(1366);
  QApplication::processEvents();
  QWidget* page = w.ribbon_stack->widget(1);
  // Measured after the events have run, when the layout has settled; every status text is compared
  // with this width.
  const int before = page->minimumSizeHint().width();
  EXPECT_LE(before, 1333);
  QLabel* estado = w.label_estado_generacion;
  for (const char* texto : {"Generando 1000 certificados de 1000", "Proceso cancelado. Generados: 1000",
                            "Error durante la generación", "Proceso completado"}) {
    estado->setText(QString::fromUtf8(texto));
    QApplication::processEvents();
    EXPECT_EQ(page->minimumSizeHint().width(), before) << texto;
    // An unchanged minimum width is not enough: the label must also have room for the whole text,
    // so nothing is cut off.
    EXPECT_GE(estado->width(), estado->fontMetrics().horizontalAdvance(estado->text())) << texto;
  }
}

TEST(DesignerWindow, FileDialogsSpeakSpanishUnderACLocale) {
  setenv("LC_ALL", "C", 1);  // the system's locale, read when the application starts
  testsupport::TempDir dir;
  std::filesystem::create_directory(dir / "Carpeta nueva");
  // The length is 9 + 3000 + 7 = 3016 bytes, and 3016 / 1024 = 2.945, which the size column shows
  // as 2,95 kB.
  testsupport::write_file(dir / "base.pdf", "%PDF-1.4\n" + std::string(3000, ' ') + "\n%%EOF\n");
  designertest::QtApp app;
  designer::usar_espanol_en_qt(*qApp);
  QFileSystemModel fs;
  QAbstractProxyModel* modelo = designer::nuevo_modelo_archivos(&fs);
  modelo->setSourceModel(&fs);
  const QModelIndex raiz = fs.setRootPath(QString::fromStdString(dir.path().string()));
  // QFileSystemModel fills itself from a background thread, so the test waits up to 10 seconds for
  // both entries.
  QTRY_COMPARE_WITH_TIMEOUT(fs.rowCount(raiz), 2, 10000);
  std::map<QString, QStringList> filas;
  for (int r = 0; r < 2; ++r) {
    QStringList celdas;
    // The cells are read through the proxy, because that is where the Spanish texts are expected.
    // The columns are name, size, type and date.
    for (int c = 0; c < 4; ++c) celdas << modelo->data(modelo->mapFromSource(fs.index(r, c, raiz))).toString();
    // Keyed by name, so the checks do not depend on the order in which the entries are listed.
    filas[celdas[0]] = celdas;
  }
  EXPECT_EQ(filas["Carpeta nueva"][2], "Carpeta");
  EXPECT_EQ(filas["base.pdf"][2], "documento PDF");
  EXPECT_EQ(filas["base.pdf"][1], "2,95 kB");
  const QString fecha = filas["base.pdf"][3];
  const QDateTime cuando = QFileInfo(QString::fromStdString((dir / "base.pdf").string())).lastModified();
  EXPECT_EQ(fecha, QLocale(QLocale::Spanish, QLocale::Spain).toString(cuando, QLocale::ShortFormat));
  // The first check compares with Qt's Spanish format; this one pins the shape itself, two digits
  // each for day, month and year.
  EXPECT_TRUE(QRegularExpression("^\\d{2}/\\d{2}/\\d{2} ").match(fecha).hasMatch()) << fecha.toStdString();
}
