/*
 * Builds the designer's main window and runs its frame: bar sizes, page switching, zoom and the
 * view switches. The constructor picks a geometry from the primary screen, init_ui creates the
 * widgets and the scene, and the undo stack and actions follow. A tab change reaches
 * cambiar_ribbon, which shows the ribbon and the central page of the same index. The zoom slider
 * holds the zoom value, and its signal makes actualizar_zoom rescale the view once a PDF is
 * loaded. The scene owns its items, so _vaciar_escena drops whatever points at them before
 * clearing it.
 */
#include "designer/window/generador_window.h"

#include <QGraphicsTextItem>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

namespace designer {

namespace {

// A label that acts on any mouse press (the "Autoajustar" link).
class PressLabel : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> on_press;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // An accepted press stops here and is not passed on to the parent widget.
    event->accept();
    if (on_press) on_press();
  }
};

// Pixels: the first four are bar heights, the last is the zoom slider's width.
struct Sizes {
  int top_bar, tabs, ribbon, status_bar, slider;
};
constexpr Sizes kNormal{36, 32, 110, 28, 150};
// The four bars take 174 px instead of 206, which leaves 32 px more for the canvas.
constexpr Sizes kCompact{32, 28, 90, 24, 120};

const char* kViewStyle =
    "QGraphicsView { background-color: #F2F2F2; border: none; }"
    "QScrollBar:vertical { background: transparent; width: 14px; margin: 0px; }"
    "QScrollBar:horizontal { background: transparent; height: 14px; margin: 0px; }"
    "QScrollBar::handle:vertical { background: #A8A8A8; border-radius: 6px; min-height: 30px; }"
    "QScrollBar::handle:horizontal { background: #A8A8A8; border-radius: 6px; min-width: 30px; }"
    "QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover { background: #909090; }"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }"
    "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }";

const char* kToolTipStyle =
    "QToolTip { background-color: #FFFFFF; color: #444444; border: 1px solid #DADADA; padding: 4px; "
    "border-radius: 6px; font-size: 11px; }";

const char* kVistaOn =
    "QToolButton { background-color: #DCEBFA; border: 1px solid #8CB4E8; border-radius: 4px; }"
    "QToolButton:hover { background-color: #CFE2F8; }";
const char* kVistaOff =
    "QToolButton { background: transparent; border: none; }"
    "QToolButton:hover { background-color: #E6E6E6; border-radius: 4px; }";

// Runs at every window resize, so a height that is already right is left untouched. A null widget
// is skipped.
void fix_height(QWidget* w, int h) {
  if (w && (w->minimumHeight() != h || w->maximumHeight() != h)) w->setFixedHeight(h);
}

}  // namespace

QRect _geometria_gestor(const QRect& a) {
  // The rectangle is the window's inside: room is kept above it for the
  // title bar, so that the whole frame lies in the work area.
  constexpr int kBarraTitulo = 32;
  // Aims at 1300 x 800, less on small screens. An area of 1920 x 1080 at the origin gives 1300 x
  // 800 at (310, 156); one of 1366 x 728 gives 1300 x 672 at (33, 44).
  int w = std::min(1300, std::max(760, a.width() - 24));
  int h = std::min(800, std::max(520, a.height() - 24 - kBarraTitulo));
  // The minimums of 760 and 520 can exceed a small area, so the area has the last word: 640 x 480
  // gives 640 x 448, just under the title bar.
  w = std::min(w, a.width());
  h = std::max(0, std::min(h, a.height() - kBarraTitulo));
  return QRect(a.x() + std::max(0, (a.width() - w) / 2),
               a.y() + std::max(0, (a.height() - h - kBarraTitulo) / 2) + kBarraTitulo, w, h);
}

bool _pantalla_compacta(int alto_disponible) { return alto_disponible <= 800; }

GeneradorWindow::GeneradorWindow() {
  setWindowTitle("Varlinde");
  // Kept when there is no screen or its available area is empty.
  QRect g(100, 100, 1300, 800);
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    QRect a = s->availableGeometry();
    if (a.width() > 0 && a.height() > 0) g = _geometria_gestor(a);
  }
  setGeometry(g);
  // The document fields start at their member initialisers.
  init_ui();
  // Created after init_ui, which already empties the scene once through mostrar_mensaje_inicio;
  // that is why _vaciar_escena checks this pointer.
  undo_stack = new QUndoStack(this);
  crear_acciones();
}

// Qt deletes the scene and the undo stack as children in the base destructors, when this class's
// own members are already gone, so whatever needs those members is done here.
GeneradorWindow::~GeneradorWindow() {
  // The scene outlives the widgets torn down below it: a selection change
  // while it clears must not reach this half-destroyed window.
  if (scene) scene->disconnect(this);
  // Commands holding objects off the page free them while everything is alive.
  if (undo_stack) undo_stack->clear();
  _soltar_copias();
}

void GeneradorWindow::init_ui() {
  auto* central = new QWidget(this);
  auto* main_layout = new QVBoxLayout(central);
  main_layout->setContentsMargins(0, 0, 0, 0);
  main_layout->setSpacing(0);

  top_bar = new QWidget(central);
  top_bar->setFixedHeight(kNormal.top_bar);
  top_bar->setStyleSheet("background-color: #2B579A;");
  auto* top_layout = new QHBoxLayout(top_bar);
  top_layout->setContentsMargins(15, 0, 0, 0);
  label_proyecto = new QLabel("Sin proyecto", top_bar);
  label_proyecto->setStyleSheet("color: white; font-size: 13px; font-weight: bold;");
  top_layout->addWidget(label_proyecto);
  top_layout->addStretch();

  tabs = new QTabWidget(central);
  tabs->setFixedHeight(kNormal.tabs);
  // The tab pages stay empty: the fixed height leaves room for the tab bar only, and the content
  // lives in ribbon_stack and area_central.
  tabs->addTab(new QWidget(), "Archivo");
  tabs->addTab(new QWidget(), "Herramientas");
  // Connected after the tabs are added: the first addTab emits currentChanged, and cambiar_ribbon
  // would then use stacks that do not exist yet. The call at the end of init_ui sets the first
  // page instead.
  connect(tabs, &QTabWidget::currentChanged, this, &GeneradorWindow::cambiar_ribbon);

  ribbon_stack = new QStackedWidget(central);
  // The keys are plain widget pointers, so old entries are dropped before the ribbons are built.
  ribbon_tooltips.clear();
  ribbon_stack->setFixedHeight(kNormal.ribbon);
  ribbon_stack->setStyleSheet("QStackedWidget { background-color: #F8F8F8; border-bottom: 2px solid #CFCFCF; }");
  // The order must match the tabs and the pages of area_central, since one index selects in all
  // three: 0 for Archivo, 1 for Herramientas.
  ribbon_stack->addWidget(crear_ribbon_archivo());
  ribbon_stack->addWidget(crear_ribbon_herramientas());

  scene = new QGraphicsScene(this);
  connect(scene, &QGraphicsScene::selectionChanged, this, &GeneradorWindow::actualizar_botones_color);

  // Made before the view, which takes it in its constructor; the status bar's layout gives it a
  // parent later.
  slider_zoom = new QSlider(Qt::Horizontal);
  view = new GraphicsViewZoom(scene, slider_zoom);
  view->setDragMode(QGraphicsView::RubberBandDrag);
  // Mouse presses and size changes of the canvas arrive at the viewport, and eventFilter compares
  // against that widget, not the view.
  view->viewport()->installEventFilter(this);
  view->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  // Grid and rulers are painted whole at every paint.
  view->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
  crear_menu_flotante_imagen();
  crear_menu_flotante_texto();
  view->setFrameShape(QFrame::NoFrame);
  view->setStyleSheet(kViewStyle);
  view->setAlignment(Qt::AlignCenter);

  mostrar_mensaje_inicio();

  status_bar = new QWidget();
  status_bar->setFixedHeight(kNormal.status_bar);
  auto* status_layout = new QHBoxLayout(status_bar);
  status_layout->setContentsMargins(10, 0, 10, 0);
  label_zoom = new QLabel("Zoom: 100%");
  slider_zoom->setMinimum(25);
  slider_zoom->setMaximum(200);
  // Set after the range: a new slider runs from 0 to 99 and would cut 100 down to 99.
  slider_zoom->setValue(100);
  slider_zoom->setFixedWidth(kNormal.slider);
  connect(slider_zoom, &QSlider::valueChanged, this, &GeneradorWindow::actualizar_zoom);
  auto* link = new PressLabel("Autoajustar");
  link->setStyleSheet("color: #0066CC; padding-left: 10px;");
  link->setCursor(Qt::PointingHandCursor);
  link->on_press = [this] { autoajustar_zoom(); };
  btn_autoajustar = link;
  status_layout->addStretch();
  status_layout->addWidget(label_zoom);
  status_layout->addWidget(slider_zoom);
  status_layout->addWidget(btn_autoajustar);

  area_central = new QStackedWidget(central);
  pagina_archivo = new QWidget();
  pagina_herramientas = new QWidget();
  auto* tools_layout = new QVBoxLayout(pagina_herramientas);
  tools_layout->setContentsMargins(0, 0, 0, 0);
  tools_layout->setSpacing(0);
  tools_layout->addWidget(view);
  tools_layout->addWidget(status_bar);
  area_central->addWidget(pagina_archivo);
  area_central->addWidget(pagina_herramientas);

  main_layout->addWidget(top_bar);
  main_layout->addWidget(tabs);
  main_layout->addWidget(ribbon_stack);
  main_layout->addWidget(area_central);
  setCentralWidget(central);

  _adaptar_gestor_a_pantalla();
  // Appended, so that a style sheet the window already has is kept.
  setStyleSheet(styleSheet() + kToolTipStyle);
  cambiar_ribbon(0);
}

void GeneradorWindow::_adaptar_gestor_a_pantalla() {
  QScreen* s = screen();
  if (!s) return;
  // Judged by the screen's available height, not the window's: shrinking the window does not make
  // the bars compact. Since each resize comes here, a move to another screen takes effect at the
  // next resize.
  const Sizes& t = _pantalla_compacta(s->availableGeometry().height()) ? kCompact : kNormal;
  fix_height(top_bar, t.top_bar);
  fix_height(tabs, t.tabs);
  fix_height(ribbon_stack, t.ribbon);
  fix_height(status_bar, t.status_bar);
  if (slider_zoom && (slider_zoom->minimumWidth() != t.slider || slider_zoom->maximumWidth() != t.slider))
    slider_zoom->setFixedWidth(t.slider);
  _ajustar_ribbon_a_ancho(s->availableGeometry().width());
}

void GeneradorWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  _adaptar_gestor_a_pantalla();
}

void GeneradorWindow::cambiar_ribbon(int index) {
  ribbon_stack->setCurrentIndex(index);
  area_central->setCurrentIndex(index);
}

void GeneradorWindow::actualizar_zoom(int valor) {
  // Without a page the label and the scale stay as they are, even if the slider moves.
  if (!pdf_cargado) return;
  label_zoom->setText(QString("Zoom: %1%").arg(valor));
  const double f = valor / 100.0;
  // Absolute: each value replaces the previous scale.
  view->resetTransform();
  view->scale(f, f);
}

void GeneradorWindow::autoajustar_zoom() {
  // Only the slider is set; its signal updates the label and the view. If it already stands at
  // 100, no signal is sent and nothing changes.
  if (pdf_cargado) slider_zoom->setValue(100);
}

void GeneradorWindow::_estilo_boton_vista(QToolButton* b, bool on) { b->setStyleSheet(on ? kVistaOn : kVistaOff); }

void GeneradorWindow::toggle_cuadricula() {
  // Copies the button's state to the field that grid_visible() reports to the view. No scene item
  // changes, so the repaint has to be requested explicitly.
  cuadricula_visible = btn_mostrar_cuadricula->isChecked();
  _estilo_boton_vista(btn_mostrar_cuadricula, cuadricula_visible);
  view->viewport()->update();
}

void GeneradorWindow::toggle_reglas() {
  reglas_visibles = btn_mostrar_reglas->isChecked();
  _estilo_boton_vista(btn_mostrar_reglas, reglas_visibles);
  view->viewport()->update();
}

void GeneradorWindow::toggle_ajustar_cuadricula() {
  ajustar_a_cuadricula = btn_ajustar_cuadricula->isChecked();
  _estilo_boton_vista(btn_ajustar_cuadricula, ajustar_a_cuadricula);
  view->viewport()->update();
}

void GeneradorWindow::_vaciar_escena() {
  // The history goes first, while the objects its commands refer to still exist.
  if (undo_stack) undo_stack->clear();
  // Nulled before the scene deletes the page, so that a page_rect() call made during or after the
  // clearing finds no page instead of a dead item.
  pixmap_item = nullptr;
  scene->clear();
}

void GeneradorWindow::mostrar_mensaje_inicio() {
  // Also removes any earlier page, so page_rect() reports none while the hint is shown.
  _vaciar_escena();
  QGraphicsTextItem* hint = scene->addText("Cargue un PDF base para comenzar");
  hint->setDefaultTextColor(Qt::gray);
  hint->setPos(400, 250);
}

std::optional<QRectF> GeneradorWindow::page_rect() const {
  if (!pixmap_item) return std::nullopt;
  // In scene coordinates, so the item's position and transformation are included.
  return pixmap_item->sceneBoundingRect();
}

}  // namespace designer
