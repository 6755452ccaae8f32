// Ribbon builders, the two ribbon pages and the window's shortcuts.
#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QFontComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPixmap>
#include <QLineEdit>
#include <QProgressBar>
#include <QStyle>
#include <QVBoxLayout>
#include <functional>

#include "designer/window/font_combo_delegate.h"
#include "designer/window/generador_window.h"
#include "shell/window_fit.h"

namespace designer {

namespace {

// Builds the contents of the ribbon and the window's keyboard shortcuts. The builders create
// widgets, keep those needed later in members of the window and connect their signals to its
// methods. Widgets mostly start without a parent and are adopted when their layout is installed on
// a page; the finished page goes to the caller. Help texts are collected in ribbon_tooltips, and
// the window filters the events of those widgets. Once the tools page is in ribbon_stack,
// _ajustar_ribbon_a_ancho tightens its gaps to suit the screen.
const char* kFlatButton =
    "QToolButton { background: transparent; border: none; }"
    "QToolButton:hover { background-color: #E6E6E6; border-radius: 4px; }";

// An icon from the "assets" folder; a missing file gives a button without an image.
QIcon icono_assets(const QString& nombre) {
  const QString path = QString::fromStdString(shell::resource_path({"assets", nombre.toStdString()}).string());
  // QIcon accepts a path without reading the file and does not count as null even if the file is
  // missing. The check gives callers a truly empty icon instead.
  if (!QFileInfo::exists(path)) return QIcon();
  return QIcon(path);
}

}  // namespace

// The button is always 28 by 28; size changes only the picture inside it. The native tooltip stays
// empty and the window watches the button's events. Callers still add the help text with
// registrar_tooltip.
QToolButton* GeneradorWindow::crear_boton_ribbon(const QString& icono, int size) {
  auto* b = new QToolButton();
  b->setIcon(icono_assets(icono));
  b->setIconSize(QSize(size, size));
  b->setFixedSize(28, 28);
  b->setStyleSheet(kFlatButton);
  b->setToolTip("");
  b->installEventFilter(this);
  return b;
}

QFrame* GeneradorWindow::crear_linea_ribbon() {
  auto* f = new QFrame();
  f->setFixedWidth(1);
  f->setFixedHeight(80);
  f->setStyleSheet("background-color: #C8C8C8; margin-top: 2px; margin-bottom: 0px; margin-left: 8px; margin-right: 8px;");
  return f;
}

// Returns the group with two empty rows for the caller to fill. The column holds the rows at index
// 0, the stretch at 1 and the caption at 2. The stretch pushes captions to the bottom, so they
// line up across groups, and the progress group relies on these positions to insert its status
// label. The group has no parent until the caller adds it to a layout.
std::tuple<QWidget*, QHBoxLayout*, QHBoxLayout*> GeneradorWindow::crear_grupo_ribbon(const QString& nombre) {
  auto* grupo = new QWidget();
  auto* columna = new QVBoxLayout(grupo);
  columna->setSpacing(1);
  columna->setContentsMargins(0, 0, 0, 0);
  auto* filas = new QVBoxLayout();
  filas->setSpacing(4);
  auto* arriba = new QHBoxLayout();
  arriba->setSpacing(8);
  arriba->setAlignment(Qt::AlignLeft);
  auto* abajo = new QHBoxLayout();
  abajo->setSpacing(8);
  abajo->setAlignment(Qt::AlignLeft);
  filas->addLayout(arriba);
  filas->addLayout(abajo);
  columna->addLayout(filas);
  columna->addStretch();
  auto* caption = new QLabel(nombre);
  caption->setAlignment(Qt::AlignCenter);
  caption->setStyleSheet("font-size: 10px; color: gray;");
  columna->addWidget(caption);
  return {grupo, arriba, abajo};
}

void GeneradorWindow::registrar_tooltip(QWidget* boton, const QString& titulo, const QString& descripcion) {
  // The widget's address is the key, so registering the same widget again replaces its text.
  ribbon_tooltips[boton] = {titulo, descripcion};
  boton->setToolTip("");
  // Qt moves a filter that is already installed instead of adding it twice, so the call does no
  // harm for buttons from crear_boton_ribbon, which have it already.
  boton->installEventFilter(this);
}

QWidget* GeneradorWindow::crear_ribbon_archivo() {
  auto* page = new QWidget();
  auto* layout = new QHBoxLayout(page);
  layout->setContentsMargins(20, 10, 20, 10);
  layout->setSpacing(25);
  // This lambda captures by reference, which holds because it is used only while the function
  // runs. The click handler connected inside it lives longer, so it takes its own copy of handler.
  auto boton = [&](const QString& texto, QStyle::StandardPixmap icono, std::function<void()> handler) {
    auto* b = new QToolButton();
    b->setText(texto);
    // Some standard icons exist only at 16 pixels and would be drawn at that
    // size, with their label higher than their neighbours'; all are 32.
    QPixmap pm = style()->standardIcon(icono).pixmap(QSize(32, 32));
    // A 16 by 16 icon is enlarged to 32 by 32. A null pixmap is left out because there is nothing
    // to scale.
    if (!pm.isNull() && pm.width() < 32) pm = pm.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    b->setIcon(QIcon(pm));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setIconSize(QSize(32, 32));
    // Calling an empty std::function throws, so a button given no handler is left unconnected.
    if (handler) connect(b, &QToolButton::clicked, this, [handler] { handler(); });
    b->setStyleSheet(
        "QToolButton { background: transparent; border: none; font-size: 12px; padding: 6px; }"
        "QToolButton:hover { background-color: #E6E6E6; border-radius: 6px; }");
    layout->addWidget(b);
  };
  boton("Cargar PDF", QStyle::SP_DirOpenIcon, [this] { cargar_pdf_base(); });
  boton("Nuevo", QStyle::SP_FileIcon, [this] { nuevo_proyecto(); });
  boton("Abrir", QStyle::SP_DialogOpenButton, [this] { abrir_proyecto(); });
  boton("Guardar", QStyle::SP_DialogSaveButton, [this] { guardar_proyecto(); });
  boton("Guardar como", QStyle::SP_DriveHDIcon, [this] { guardar_como(); });
  boton("Cerrar", QStyle::SP_DialogCloseButton, [this] { cerrar_proyecto(); });
  // The stretch takes up the spare width and keeps the buttons together on the left.
  layout->addStretch();
  return page;
}

namespace {

const char* kArrowStyle =
    "QToolButton { background: transparent; border: none; font-weight: bold; font-size: 22px; }"
    "QToolButton:hover { color: #2B579A; }"
    "QToolButton:pressed { color: #1A3E73; }";
const char* kProgressStyle =
    "QProgressBar { border: none; border-radius: 8px; background: #F2F2F2; text-align: center; font-size: 11px; "
    "font-weight: bold; color: black; }"
    "QProgressBar::chunk { background-color: #39FF14; border-radius: 8px; }";
const char* kCaptionStyle = "font-size: 10px; color: gray;";
const char* kSeparatorStyle =
    "background-color: #C8C8C8; margin-top: 2px; margin-bottom: 0px; margin-left: 8px; margin-right: 8px;";

// Draws the same line as crear_linea_ribbon, which has its own copy of the style text. The tools
// page uses both, so a change of look has to be made in both places.
QFrame* separador() {
  auto* f = new QFrame();
  f->setFixedWidth(1);
  f->setFixedHeight(80);
  f->setStyleSheet(kSeparatorStyle);
  return f;
}

}  // namespace

// Creates the controls that other methods reach through members, so it must run before them;
// actualizar_botones_color_legacy, for one, uses btn_color_borde and btn_color_relleno without a
// null check. Each block builds one group, connects its controls and adds it to the page, so the
// order of the blocks is the order on screen.
QWidget* GeneradorWindow::crear_ribbon_herramientas() {
  auto* page = new QWidget();
  auto* layout = new QHBoxLayout(page);
  layout->setContentsMargins(20, 10, 20, 5);
  layout->setSpacing(20);
  layout->setAlignment(Qt::AlignLeft | Qt::AlignBottom);

  auto caption = [](const QString& texto) {
    auto* l = new QLabel(texto);
    l->setAlignment(Qt::AlignCenter);
    l->setStyleSheet(kCaptionStyle);
    return l;
  };

  // "Portapapeles": one row.
  btn_pegar_formato = crear_boton_ribbon("mantener_formato.svg");
  registrar_tooltip(btn_pegar_formato, "Mantener formato",
                    "Pega el contenido manteniendo el formato original del origen.");
  btn_pegar_combinar = crear_boton_ribbon("combinar_formato.svg");
  registrar_tooltip(btn_pegar_combinar, "Combinar formato",
                    "Pega el contenido manteniendo negrita y cursiva pero adaptando la fuente del documento.");
  btn_conservar_texto = new QToolButton();
  btn_conservar_texto->setToolTip("");
  btn_conservar_texto->setIcon(icono_assets("mantener_solo_texto.svg"));
  btn_conservar_texto->setIconSize(QSize(30, 30));
  btn_conservar_texto->setFixedSize(28, 28);
  btn_conservar_texto->setStyleSheet(kFlatButton);
  btn_conservar_texto->installEventFilter(this);  // its tooltip text is fixed in the event filter
  connect(btn_pegar_formato, &QToolButton::clicked, this, [this] { pegar_mantener_formato(); });
  connect(btn_pegar_combinar, &QToolButton::clicked, this, [this] { pegar_combinar_formato(); });
  connect(btn_conservar_texto, &QToolButton::clicked, this, [this] { conservar_solo_texto(); });
  {
    // Put together by hand because crear_grupo_ribbon always makes two rows. The order of row,
    // stretch and caption is the same, which keeps this caption level with the others.
    auto* grupo = new QWidget();
    auto* columna = new QVBoxLayout(grupo);
    columna->setSpacing(1);
    columna->setContentsMargins(0, 0, 0, 0);
    auto* fila = new QHBoxLayout();
    fila->setSpacing(12);
    fila->addWidget(btn_pegar_formato);
    fila->addWidget(btn_pegar_combinar);
    fila->addWidget(btn_conservar_texto);
    columna->addLayout(fila);
    columna->addStretch();
    columna->addWidget(caption("Portapapeles"));
    layout->addWidget(grupo);
  }
  layout->addWidget(separador());

  // "Insertar".
  auto crear_boton_insertar = [](const QString& nombre_icono) {
    auto* b = new QToolButton();
    b->setIcon(icono_assets(nombre_icono));
    b->setIconSize(QSize(25, 25));
    b->setFixedSize(28, 28);
    b->setStyleSheet(kFlatButton);
    return b;
  };
  {
    // One row describes one button. campo is the address of the window's member, so the loop can
    // store the new button there, and handler is a pointer to a method without arguments.
    struct Insertar {
      QToolButton** campo;
      const char* icono;
      const char* titulo;
      const char* descripcion;
      void (GeneradorWindow::*handler)();
    };
    const Insertar inserts[] = {
        {&btn_insertar_cuadro, "cuadro_texto.svg", "Cuadro de texto", "Inserta un contenedor editable.",
         &GeneradorWindow::accion_cuadro_texto},
        {&btn_insertar_formas, "formas.svg", "Formas", "Agrega elementos gráficos.", &GeneradorWindow::accion_formas},
        {&btn_insertar_imagen, "imagen.svg", "Imagen/logo",
         "Inserta cualquier imagen puede ser logo, sello, firma o fondo.", &GeneradorWindow::accion_imagen},
        {&btn_insertar_id, "id_certificado.svg", "ID Certificado", "Inserta un identificador único.",
         &GeneradorWindow::accion_id_certificado},
        {&btn_insertar_qr, "codigo_qr.svg", "Código QR", "Genera un código QR.", &GeneradorWindow::accion_codigo_qr},
    };
    // The buttons must exist before the next loop connects them, because both reach them through
    // the members filled here.
    for (const Insertar& i : inserts) {
      *i.campo = crear_boton_insertar(i.icono);
      registrar_tooltip(*i.campo, QString::fromUtf8(i.titulo), QString::fromUtf8(i.descripcion));
    }
    for (const Insertar& i : inserts) {
      // The method pointer is copied into the lambda, since the inserts array is gone by the time
      // anyone clicks.
      connect(*i.campo, &QToolButton::clicked, this, [this, h = i.handler] { (this->*h)(); });
      (*i.campo)->setToolTip("");
      (*i.campo)->installEventFilter(this);
    }
    btn_color_borde = crear_boton_ribbon("borde.svg");
    // Both colour buttons start disabled, as nothing is selected yet.
    // actualizar_botones_color_legacy enables them when the selected object has a border or a fill
    // to colour.
    btn_color_borde->setEnabled(false);
    connect(btn_color_borde, &QToolButton::clicked, this, [this] { cambiar_color_borde(); });
    registrar_tooltip(btn_color_borde, "Color de borde", "Permite cambiar el color del borde del objeto seleccionado.");
    btn_color_relleno = crear_boton_ribbon("relleno.svg");
    btn_color_relleno->setEnabled(false);
    connect(btn_color_relleno, &QToolButton::clicked, this, [this] { cambiar_color_relleno(); });
    registrar_tooltip(btn_color_relleno, "Color de relleno",
                      "Permite cambiar el color interno de la figura o cuadro de texto.");

    auto [grupo, arriba, abajo] = crear_grupo_ribbon("Insertar");
    for (QToolButton* b : {btn_insertar_cuadro, btn_insertar_formas, btn_insertar_imagen}) arriba->addWidget(b);
    for (QToolButton* b : {btn_insertar_id, btn_insertar_qr, btn_color_borde, btn_color_relleno}) abajo->addWidget(b);
    layout->addWidget(grupo);
  }
  layout->addWidget(separador());

  // "Fuente". The combos are connected after they are filled.
  {
    auto [grupo, arriba, abajo] = crear_grupo_ribbon("Fuente");
    combo_fuente = new QFontComboBox();
    combo_fuente->setFixedWidth(150);
    combo_fuente->setItemDelegate(new FontComboDelegate(combo_fuente));
    registrar_tooltip(combo_fuente, "Fuente", "Selecciona la tipografía del texto.");
    combo_size = new QComboBox();
    combo_size->setFixedWidth(60);
    // The combo is not editable, so a size can be picked only from the list below.
    combo_size->setEditable(false);
    registrar_tooltip(combo_size, "Tamaño de fuente", "Define el tamaño del texto seleccionado.");
    // Adding the first entry to an empty combo selects it and emits currentTextChanged. Were the
    // signal already connected, filling the list would call cambiar_tamano_fuente with "8".
    for (int t : {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72}) combo_size->addItem(QString::number(t));
    btn_negrita = new QToolButton();
    btn_negrita->setText("B");
    btn_negrita->setStyleSheet("font-weight:bold;");
    registrar_tooltip(btn_negrita, "Negrita", "Aplica formato de texto en negrita.");
    btn_cursiva = new QToolButton();
    btn_cursiva->setText("I");
    btn_cursiva->setStyleSheet("font-style:italic;");
    registrar_tooltip(btn_cursiva, "Cursiva", "Aplica formato de texto en cursiva.");
    btn_subrayado = new QToolButton();
    btn_subrayado->setText("U");
    btn_subrayado->setStyleSheet("text-decoration: underline;");
    registrar_tooltip(btn_subrayado, "Subrayado", "Subraya el texto seleccionado.");
    btn_color_fuente = new QToolButton();
    btn_color_fuente->setText("A");
    btn_color_fuente->setStyleSheet("QToolButton { font-weight:bold; border:none; } QToolButton::after { content: \"\"; }");
    // The coloured bar is a child placed by coordinates, not by a layout. It starts at x 6 and is
    // 16 wide, which leaves 6 on each side of the 28 px button, so a new button size needs new
    // numbers here. A plain label ignores mouse presses, so a click on the bar still reaches the
    // button.
    auto* linea_color = new QLabel(btn_color_fuente);
    linea_color->setGeometry(6, 22, 16, 3);
    linea_color->setStyleSheet("background:red;");
    registrar_tooltip(btn_color_fuente, "Color de fuente", "Permite cambiar el color del texto.");
    btn_aa = new QToolButton();
    btn_aa->setText("Aa");
    registrar_tooltip(btn_aa, "Cambiar mayúsculas", "Convierte el texto en MAYÚSCULAS, minúsculas o Tipo oración.");
    // These buttons are created directly and not by crear_boton_ribbon, so they get the common
    // size here.
    for (QToolButton* b : {btn_negrita, btn_cursiva, btn_subrayado, btn_color_fuente, btn_aa}) b->setFixedSize(28, 28);
    arriba->addWidget(combo_fuente);
    arriba->addWidget(combo_size);
    arriba->addWidget(btn_negrita);
    arriba->addWidget(btn_cursiva);
    abajo->addWidget(btn_subrayado);
    abajo->addWidget(btn_color_fuente);
    abajo->addWidget(btn_aa);
    connect(combo_fuente, &QFontComboBox::currentFontChanged, this, [this](const QFont& f) { cambiar_fuente(f); });
    connect(combo_size, &QComboBox::currentTextChanged, this, [this](const QString& t) { cambiar_tamano_fuente(t); });
    connect(btn_negrita, &QToolButton::clicked, this, [this] { toggle_negrita(); });
    connect(btn_cursiva, &QToolButton::clicked, this, [this] { toggle_cursiva(); });
    connect(btn_subrayado, &QToolButton::clicked, this, [this] { toggle_subrayado(); });
    connect(btn_color_fuente, &QToolButton::clicked, this, [this] { cambiar_color_texto(); });
    connect(btn_aa, &QToolButton::clicked, this, [this] { menu_transformar_texto(); });
    layout->addWidget(grupo);
  }
  layout->addWidget(crear_linea_ribbon());

  // "Párrafo".
  {
    auto [grupo, arriba, abajo] = crear_grupo_ribbon("Párrafo");
    struct Boton {
      QToolButton** campo;
      const char* icono;
      const char* titulo;
      const char* descripcion;
    };
    // The order of this table matters: the loops below place the buttons by index.
    const Boton botones[] = {
        {&btn_align_left, "alinear_izquierda.svg", "Alinear izquierda", "Alinea el texto seleccionado al margen izquierdo."},
        {&btn_align_center, "alinear_centro.svg", "Centrar", "Centra el texto dentro del cuadro."},
        {&btn_align_right, "alinear_derecha.svg", "Alinear derecha", "Alinea el texto al margen derecho."},
        {&btn_align_justify, "alinear_justificar.svg", "Justificar",
         "Distribuye el texto uniformemente entre ambos márgenes."},
        {&btn_vinetas, "vinetas.svg", "Lista con viñetas", "Convierte el texto en una lista con viñetas."},
        {&btn_numeracion, "numeracion.svg", "Lista numerada", "Convierte el texto en una lista numerada."},
        {&btn_interlineado, "interlineado.svg", "Interlineado", "Ajusta el espacio vertical entre líneas."},
    };
    // This loop fills the members, and everything after it in the block reads them. Reading one
    // earlier would pick up a pointer that is not set yet.
    for (const Boton& b : botones) *b.campo = crear_boton_ribbon(b.icono);
    for (const Boton& b : botones) registrar_tooltip(*b.campo, QString::fromUtf8(b.titulo), QString::fromUtf8(b.descripcion));
    // Entries 0 to 3, the alignments, go in the upper row and entries 4 to 6 in the lower one. A
    // button added to the table needs these bounds changed, or it will not appear where expected.
    for (int i = 0; i < 4; ++i) arriba->addWidget(*botones[i].campo);
    for (int i = 4; i < 7; ++i) abajo->addWidget(*botones[i].campo);
    // The array copies the button pointers, so it has to be built after the members are filled.
    const std::pair<QToolButton*, Qt::Alignment> alineaciones[] = {{btn_align_left, Qt::AlignLeft},
                                                                   {btn_align_center, Qt::AlignCenter},
                                                                   {btn_align_right, Qt::AlignRight},
                                                                   {btn_align_justify, Qt::AlignJustify}};
    // The alignment is copied into each lambda, because the array ends with this block while the
    // connections last as long as the buttons.
    for (const auto& [b, a] : alineaciones) connect(b, &QToolButton::clicked, this, [this, a = a] { set_align(a); });
    connect(btn_vinetas, &QToolButton::clicked, this, [this] { menu_vinetas(); });
    connect(btn_numeracion, &QToolButton::clicked, this, [this] { menu_numeracion(); });
    connect(btn_interlineado, &QToolButton::clicked, this, [this] { menu_interlineado(); });
    layout->addWidget(grupo);
  }
  layout->addWidget(crear_linea_ribbon());

  // "Transferencia de datos".
  {
    auto [grupo, arriba, abajo] = crear_grupo_ribbon("Transferencia de datos");
    btn_cargar_excel = crear_boton_ribbon("cargar_datos_excel.svg");
    registrar_tooltip(btn_cargar_excel, "Cargar datos Excel",
                      "Permite seleccionar el archivo Excel que contiene la base de datos.");
    btn_combinar_campos = crear_boton_ribbon("combinar_campos.svg");
    registrar_tooltip(btn_combinar_campos, "Combinar campos",
                      "Combina los datos del archivo de Excel con los campos del certificado.");
    btn_visualizar = crear_boton_ribbon("visualizar.svg");
    registrar_tooltip(btn_visualizar, "Visualizar", "Permite visualizar cómo quedará el certificado con los datos.");
    btn_generar_certificados = crear_boton_ribbon("generar_certificados.svg");
    registrar_tooltip(btn_generar_certificados, "Generar certificados", "Genera automáticamente los certificados.");
    btn_reporte = crear_boton_ribbon("reporte.svg");
    registrar_tooltip(btn_reporte, "Reporte", "Genera un reporte de certificados generados.");
    for (QToolButton* b : {btn_cargar_excel, btn_combinar_campos, btn_visualizar, btn_generar_certificados, btn_reporte})
      arriba->addWidget(b);
    btn_fila_anterior = new QToolButton();
    btn_fila_anterior->setText("◀");
    btn_fila_anterior->setFixedSize(34, 34);
    btn_fila_siguiente = new QToolButton();
    btn_fila_siguiente->setText("▶");
    btn_fila_siguiente->setFixedSize(34, 34);
    for (QToolButton* b : {btn_fila_anterior, btn_fila_siguiente}) b->setStyleSheet(kArrowStyle);
    // The box starts at "1", so the row number shown to the user begins at one.
    input_fila = new QLineEdit("1");
    input_fila->setFixedWidth(45);
    input_fila->setAlignment(Qt::AlignCenter);
    combo_hojas_excel = new QComboBox();
    combo_hojas_excel->setFixedWidth(140);
    abajo->addWidget(combo_hojas_excel);
    abajo->addWidget(btn_fila_anterior);
    abajo->addWidget(input_fila);
    abajo->addWidget(btn_fila_siguiente);
    connect(btn_cargar_excel, &QToolButton::clicked, this, [this] { cargar_excel(); });
    connect(btn_combinar_campos, &QToolButton::clicked, this, [this] { combinar_campos(); });
    connect(btn_visualizar, &QToolButton::clicked, this, [this] { toggle_visualizacion(); });
    connect(btn_generar_certificados, &QToolButton::clicked, this, [this] { generar_certificados_pdf(); });
    connect(btn_reporte, &QToolButton::clicked, this, [this] { generar_reporte_estadistico(); });
    connect(btn_fila_anterior, &QToolButton::clicked, this, [this] { ir_fila_anterior(); });
    connect(btn_fila_siguiente, &QToolButton::clicked, this, [this] { ir_fila_siguiente(); });
    // The jump happens on Enter and not on each keystroke, so typing 12 does not visit row 1 on
    // the way.
    connect(input_fila, &QLineEdit::returnPressed, this, [this] { ir_a_fila_manual(); });
    // The combo is still empty when it is connected. Adding its first sheet later selects that
    // sheet and emits this signal, so code that fills the list will run cambiar_hoja_excel unless
    // it blocks signals.
    connect(combo_hojas_excel, &QComboBox::currentTextChanged, this, [this](const QString& t) { cambiar_hoja_excel(t); });
    layout->addWidget(grupo);
  }
  layout->addWidget(crear_linea_ribbon());

  // "Vista".
  {
    auto [vista, arriba, abajo] = crear_grupo_ribbon("Vista");
    btn_mostrar_cuadricula = crear_boton_ribbon("mostrar_cuadricula.svg", 22);
    btn_mostrar_reglas = crear_boton_ribbon("mostrar_reglas.svg", 22);
    btn_ajustar_cuadricula = crear_boton_ribbon("ajustar_cuadricula.svg", 22);
    btn_bloquear_objetos = crear_boton_ribbon("bloquear_objetos.svg", 22);
    registrar_tooltip(btn_mostrar_cuadricula, "Mostrar cuadrícula", "Activa o desactiva la cuadrícula.");
    registrar_tooltip(btn_mostrar_reglas, "Mostrar reglas", "Activa o desactiva las reglas.");
    registrar_tooltip(btn_ajustar_cuadricula, "Ajustar a cuadrícula",
                      "Alinea automáticamente los objetos a la cuadrícula.");
    registrar_tooltip(btn_bloquear_objetos, "Bloquear objetos", "Impide mover o redimensionar objetos del certificado.");
    // The buttons must be checkable for their state to flip on a click; toggle_bloquear_objetos
    // reads isChecked() to decide whether to lock or unlock.
    for (QToolButton* b : {btn_mostrar_cuadricula, btn_mostrar_reglas, btn_ajustar_cuadricula, btn_bloquear_objetos})
      b->setCheckable(true);
    connect(btn_mostrar_cuadricula, &QToolButton::clicked, this, [this] { toggle_cuadricula(); });
    connect(btn_mostrar_reglas, &QToolButton::clicked, this, [this] { toggle_reglas(); });
    connect(btn_ajustar_cuadricula, &QToolButton::clicked, this, [this] { toggle_ajustar_cuadricula(); });
    connect(btn_bloquear_objetos, &QToolButton::clicked, this, [this] { toggle_bloquear_objetos(); });
    arriba->addWidget(btn_mostrar_cuadricula);
    arriba->addWidget(btn_mostrar_reglas);
    abajo->addWidget(btn_ajustar_cuadricula);
    abajo->addWidget(btn_bloquear_objetos);
    layout->addWidget(vista);
  }
  layout->addWidget(crear_linea_ribbon());

  // "Progreso".
  {
    auto [grupo, arriba, abajo] = crear_grupo_ribbon("Progreso");
    progress_generacion = new QProgressBar();
    progress_generacion->setFixedSize(140, 22);
    // The bar runs from 0 to 100, so values passed to it are percentages.
    progress_generacion->setMinimum(0);
    progress_generacion->setMaximum(100);
    progress_generacion->setValue(0);
    // The text is hidden at first; the format set below shows only once the text is made visible.
    progress_generacion->setTextVisible(false);
    progress_generacion->setFormat("%p%");
    progress_generacion->setStyleSheet(kProgressStyle);
    btn_pausar = new QToolButton();
    // The two control icons come from the platform style, so they do not depend on the assets
    // folder.
    btn_pausar->setIcon(style()->standardIcon(QStyle::SP_MediaPause));
    btn_pausar->setIconSize(QSize(14, 14));
    btn_pausar->setFixedSize(24, 24);
    registrar_tooltip(btn_pausar, "Pausar", "Pausa temporalmente la generación.");
    connect(btn_pausar, &QToolButton::clicked, this, [this] { pausar_generacion(); });
    btn_detener = new QToolButton();
    btn_detener->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    btn_detener->setIconSize(QSize(14, 14));
    btn_detener->setFixedSize(24, 24);
    registrar_tooltip(btn_detener, "Detener", "Cancela el proceso de generación.");
    connect(btn_detener, &QToolButton::clicked, this, [this] { detener_generacion(); });
    arriba->addWidget(progress_generacion);
    abajo->addWidget(btn_pausar);
    abajo->addWidget(btn_detener);
    label_estado_generacion = new QLabel("");
    label_estado_generacion->setAlignment(Qt::AlignCenter);
    label_estado_generacion->setStyleSheet("color: #555555; font-size: 10px; padding-top: 2px;");
    // Room for the longest status from the start: a text that widened the
    // group mid-batch would push the window past a 1366 px screen.
    label_estado_generacion->ensurePolished();
    // With the Ignored policy the layout pays no heed to the width of the text, so the minimum
    // width set next is all the label asks for, whatever status it shows later.
    label_estado_generacion->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The font metrics are read after polishing, so they measure the 10 px font from the style
    // sheet and not the default one. The sample has five digits in both numbers, and 4 px are
    // added to spare.
    label_estado_generacion->setMinimumWidth(
        label_estado_generacion->fontMetrics().horizontalAdvance("Generando 00000 certificados de 00000") + 4);
    // Index 1 puts the label under the two rows and above the stretch. The cast and the index both
    // rely on how crear_grupo_ribbon builds its column.
    static_cast<QVBoxLayout*>(grupo->layout())->insertWidget(1, label_estado_generacion);
    layout->addWidget(grupo);
  }

  layout->addStretch();
  return page;
}

// The tools page must be the second one in ribbon_stack; with fewer than two pages there is
// nothing to adjust yet. ancho is the width of the screen area, not of the window.
void GeneradorWindow::_ajustar_ribbon_a_ancho(int ancho) {
  if (!ribbon_stack || ribbon_stack->count() < 2) return;
  auto* layout = qobject_cast<QHBoxLayout*>(ribbon_stack->widget(1)->layout());
  if (!layout) return;
  // The groups need about 1440 px with their usual gaps; a 1366 px screen
  // would cut off the last ones.
  const auto poner = [&](int espacio, int margen) {
    // Setting the same values again would invalidate the layout for nothing, so unchanged gaps are
    // left alone. The top and bottom margins are fixed and need no comparison.
    if (layout->spacing() == espacio && layout->contentsMargins().left() == margen) return;
    layout->setSpacing(espacio);
    layout->setContentsMargins(margen, 10, margen, 5);
  };
  // The window stands centred and narrower than the screen (1300 px on 1366),
  // so it can only grow rightwards up to the screen's edge.
  const int ventana = _geometria_gestor(QRect(0, 0, ancho, 1)).width();
  // Half of what the window leaves free lies to its right. With a screen of 1366 and a window of
  // 1300 that is 1300 + 66 / 2 = 1333 px.
  const int cabe = ventana + (ancho - ventana) / 2;
  // The usual gaps are restored first, because the minimum width depends on the gaps in force and
  // a wider screen should get them back. Going from 20 to 12 saves 8 px in each of the 12 gaps
  // between the 13 groups and lines, plus 20 px of margins, 116 in all. A page of about 1440 px
  // then needs about 1324, which fits in 1333. Only if that is not enough does the last step
  // apply.
  poner(20, 20);
  if (layout->minimumSize().width() > cabe) poner(12, 10);
  if (layout->minimumSize().width() > cabe) poner(6, 4);
}

void GeneradorWindow::crear_acciones() {
  struct Atajo {
    const char* texto;
    const char* teclas;
    std::function<void()> handler;
  };
  // Most entries call the same methods as the ribbon buttons, so a shortcut and its button behave
  // alike. Delete and Backspace are two actions with one handler.
  const Atajo atajos[] = {
      {"guardar", "Ctrl+S", [this] { guardar_proyecto(); }},
      {"abrir", "Ctrl+O", [this] { abrir_proyecto(); }},
      {"nuevo", "Ctrl+N", [this] { nuevo_proyecto(); }},
      {"eliminar", "Delete", [this] { delete_selected_object(); }},
      {"eliminar_backspace", "Backspace", [this] { delete_selected_object(); }},
      {"duplicar", "Ctrl+D", [this] { duplicar_objeto(); }},
      {"deshacer", "Ctrl+Z", [this] { undo_stack->undo(); }},
      {"rehacer", "Ctrl+Y", [this] { undo_stack->redo(); }},
      {"seleccionar_textos", "Ctrl+Shift+T", [this] { seleccionar_todos_textos(); }},
      {"negrita", "Ctrl+B", [this] { toggle_negrita(); }},
      {"cursiva", "Ctrl+I", [this] { toggle_cursiva(); }},
      {"subrayado", "Ctrl+U", [this] { toggle_subrayado(); }},
  };
  for (const Atajo& a : atajos) {
    auto* action = new QAction(a.texto, this);
    // An entry without keys still becomes an action of the window, just with no shortcut.
    if (*a.teclas) action->setShortcut(QKeySequence(a.teclas));
    // The handler is copied, since the table disappears when this method returns.
    connect(action, &QAction::triggered, this, [h = a.handler] { h(); });
    // A shortcut works only once its action belongs to a widget. Having the window as parent
    // settles who deletes the action but does not make its keys active.
    addAction(action);
  }
}

}  // namespace designer
