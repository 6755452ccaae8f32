// Ribbon builders, the two ribbon pages and the window's shortcuts.
#include <QAction>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPixmap>
#include <QStyle>
#include <QVBoxLayout>
#include <functional>

#include "designer/window/generador_window.h"
#include "shell/window_fit.h"

namespace designer {

namespace {

const char* kFlatButton =
    "QToolButton { background: transparent; border: none; }"
    "QToolButton:hover { background-color: #E6E6E6; border-radius: 4px; }";

// An icon from the "assets" folder; a missing file gives a button without an image.
QIcon icono_assets(const QString& nombre) {
  const QString path = QString::fromStdString(shell::resource_path({"assets", nombre.toStdString()}).string());
  if (!QFileInfo::exists(path)) return QIcon();
  return QIcon(path);
}

}  // namespace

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
  ribbon_tooltips[boton] = {titulo, descripcion};
  boton->setToolTip("");
  boton->installEventFilter(this);
}

QWidget* GeneradorWindow::crear_ribbon_archivo() {
  auto* page = new QWidget();
  auto* layout = new QHBoxLayout(page);
  layout->setContentsMargins(20, 10, 20, 10);
  layout->setSpacing(25);
  auto boton = [&](const QString& texto, QStyle::StandardPixmap icono, std::function<void()> handler) {
    auto* b = new QToolButton();
    b->setText(texto);
    // Some standard icons exist only at 16 pixels and would be drawn at that
    // size, with their label higher than their neighbours'; all are 32.
    QPixmap pm = style()->standardIcon(icono).pixmap(QSize(32, 32));
    if (!pm.isNull() && pm.width() < 32) pm = pm.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    b->setIcon(QIcon(pm));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setIconSize(QSize(32, 32));
    connect(b, &QToolButton::clicked, this, [handler] { handler(); });
    b->setStyleSheet(
        "QToolButton { background: transparent; border: none; font-size: 12px; padding: 6px; }"
        "QToolButton:hover { background-color: #E6E6E6; border-radius: 6px; }");
    layout->addWidget(b);
  };
  boton("Cargar PDF", QStyle::SP_DirOpenIcon, [this] { cargar_pdf_base(); });
  boton("Nuevo", QStyle::SP_FileIcon, [this] { nuevo_proyecto(); });
  // "Abrir" (SP_DialogOpenButton), "Guardar" (SP_DialogSaveButton) and
  // "Guardar como" (SP_DriveHDIcon) come here, with the project file commands.
  boton("Cerrar", QStyle::SP_DialogCloseButton, [this] { cerrar_proyecto(); });
  layout->addStretch();
  return page;
}

QWidget* GeneradorWindow::crear_ribbon_herramientas() {
  auto* page = new QWidget();
  auto* layout = new QHBoxLayout(page);
  layout->setContentsMargins(20, 10, 20, 5);
  layout->setSpacing(20);
  layout->setAlignment(Qt::AlignLeft | Qt::AlignBottom);

  // Groups, left to right, each followed by a separator but the last:
  // "Portapapeles", "Insertar", "Fuente", "Párrafo" and "Transferencia de
  // datos" come here, with the object and merge commands.

  auto [vista, arriba, abajo] = crear_grupo_ribbon("Vista");
  btn_mostrar_cuadricula = crear_boton_ribbon("mostrar_cuadricula.svg", 22);
  btn_mostrar_reglas = crear_boton_ribbon("mostrar_reglas.svg", 22);
  btn_ajustar_cuadricula = crear_boton_ribbon("ajustar_cuadricula.svg", 22);
  registrar_tooltip(btn_mostrar_cuadricula, "Mostrar cuadrícula", "Activa o desactiva la cuadrícula.");
  registrar_tooltip(btn_mostrar_reglas, "Mostrar reglas", "Activa o desactiva las reglas.");
  registrar_tooltip(btn_ajustar_cuadricula, "Ajustar a cuadrícula",
                    "Alinea automáticamente los objetos a la cuadrícula.");
  for (QToolButton* b : {btn_mostrar_cuadricula, btn_mostrar_reglas, btn_ajustar_cuadricula}) b->setCheckable(true);
  connect(btn_mostrar_cuadricula, &QToolButton::clicked, this, [this] { toggle_cuadricula(); });
  connect(btn_mostrar_reglas, &QToolButton::clicked, this, [this] { toggle_reglas(); });
  connect(btn_ajustar_cuadricula, &QToolButton::clicked, this, [this] { toggle_ajustar_cuadricula(); });
  arriba->addWidget(btn_mostrar_cuadricula);
  arriba->addWidget(btn_mostrar_reglas);
  abajo->addWidget(btn_ajustar_cuadricula);
  // "Bloquear objetos" joins the bottom row with the object commands.
  layout->addWidget(vista);
  layout->addWidget(crear_linea_ribbon());

  // "Progreso" comes here, with certificate generation.

  layout->addStretch();
  return page;
}

void GeneradorWindow::crear_acciones() {
  struct Atajo {
    const char* texto;
    const char* teclas;
    std::function<void()> handler;
  };
  // The save, open, delete, duplicate and text-format shortcuts join this
  // table, in their order, with their commands.
  const Atajo atajos[] = {
      {"nuevo", "Ctrl+N", [this] { nuevo_proyecto(); }},
      {"deshacer", "Ctrl+Z", [this] { undo_stack->undo(); }},
      {"rehacer", "Ctrl+Y", [this] { undo_stack->redo(); }},
  };
  for (const Atajo& a : atajos) {
    auto* action = new QAction(a.texto, this);
    if (*a.teclas) action->setShortcut(QKeySequence(a.teclas));
    connect(action, &QAction::triggered, this, [h = a.handler] { h(); });
    addAction(action);
  }
}

}  // namespace designer
