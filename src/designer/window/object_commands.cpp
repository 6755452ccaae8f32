// Commands on the selected objects: colours, the colour buttons, lock,
// delete, duplicate and the window's context menu.
#include <QContextMenuEvent>
#include <QMenu>

#include "designer/canvas/commands.h"
#include "designer/canvas/image_item.h"
#include "designer/canvas/qr_item.h"
#include "designer/canvas/shape_item.h"
#include "designer/canvas/text_box_item.h"
#include "designer/window/dialogs.h"
#include "designer/window/generador_window.h"

namespace designer {

// Carries out commands on the objects of the scene. Most act on the one item returned here, tell
// its kind by dynamic_cast and leave unsupported kinds alone; with several objects selected, Qt
// does not promise which comes first. Deleting takes the whole selection, and locking goes through
// every item in the scene. Colour changes are written straight into the item's pen or brush, while
// delete and duplicate go through undo_stack, whose push runs the command at once.
QGraphicsItem* GeneradorWindow::obtener_shape_seleccionado() const {
  const auto sel = scene->selectedItems();
  return sel.isEmpty() ? nullptr : sel.first();
}

namespace {

// The pen or brush a colour command changes; none for kinds without one.
QPen* pen_de(QGraphicsItem* item) {
  if (auto* s = dynamic_cast<ShapeItem*>(item)) return &s->pen;
  if (auto* t = dynamic_cast<TextBoxItem*>(item)) return &t->pen;
  return nullptr;
}
QBrush* brush_de(QGraphicsItem* item) {
  if (auto* s = dynamic_cast<ShapeItem*>(item)) return &s->brush;
  if (auto* t = dynamic_cast<TextBoxItem*>(item)) return &t->brush;
  return nullptr;
}

// The chosen colour is opaque, so it shows: a text box records a style that
// shows it, or a reopened project would hide it again.
void estilo_que_muestra(QGraphicsItem* item, bool borde) {
  auto* t = dynamic_cast<TextBoxItem*>(item);
  if (!t) return;
  // This is a reference to the field assigned below, so both flags must be worked out before that
  // assignment.
  const QString& e = t->textbox_style;
  // The part just coloured is added to what the style already showed. A box with style "border"
  // that gets a fill colour has both flags true and becomes "original"; one showing neither part
  // becomes just "fill".
  const bool con_borde = borde || e == "original" || e == "border";
  const bool con_relleno = !borde || e == "original" || e == "fill";
  t->textbox_style = con_borde && con_relleno ? "original" : con_borde ? "border" : "fill";
}

}  // namespace

void GeneradorWindow::cambiar_color_borde() {
  QGraphicsItem* item = obtener_shape_seleccionado();
  if (!item || dynamic_cast<ImageItem*>(item)) return;
  const QColor color = dialogs().color(Qt::white);
  if (!color.isValid()) return;
  if (QPen* pen = pen_de(item)) {
    // Only the colour changes; the pen keeps its width and line style. The pen is a plain member,
    // so Qt learns of the change only through the update() call below.
    pen->setColor(color);
    estilo_que_muestra(item, true);
    item->update();
    actualizar_menu_flotante_texto();
  }
}

void GeneradorWindow::cambiar_color_relleno() {
  QGraphicsItem* item = obtener_shape_seleccionado();
  if (!item || dynamic_cast<ImageItem*>(item)) return;
  const QColor color = dialogs().color(Qt::white);
  if (!color.isValid()) return;
  if (QBrush* brush = brush_de(item)) {
    brush->setColor(color);
    // Passing false marks the fill as the part that must show; the border stays only if the style
    // already had it.
    estilo_que_muestra(item, false);
    item->update();
    actualizar_menu_flotante_texto();
  }
}

void GeneradorWindow::actualizar_botones_color() {
  actualizar_menu_flotante_imagen();
  actualizar_menu_flotante_texto();
  actualizar_botones_color_legacy();
}

// With nothing selected the pointer is null, every cast fails and both buttons go off, as they do
// for images and QR codes. A line has a border but no interior, so it enables only the first
// button.
void GeneradorWindow::actualizar_botones_color_legacy() {
  QGraphicsItem* item = obtener_shape_seleccionado();
  bool borde = false, relleno = false;
  if (auto* s = dynamic_cast<ShapeItem*>(item)) {
    borde = true;
    relleno = !s->es_linea();
  } else if (dynamic_cast<TextBoxItem*>(item)) {
    borde = relleno = true;
  }
  btn_color_borde->setEnabled(borde);
  btn_color_relleno->setEnabled(relleno);
}

void GeneradorWindow::toggle_bloquear_objetos() {
  // The button is checkable and has already flipped when the click arrives, so this is the new
  // state.
  const bool bloqueado = btn_bloquear_objetos->isChecked();
  for (QGraphicsItem* item : scene->items()) {
    if (!dynamic_cast<ShapeItem*>(item) && !dynamic_cast<TextBoxItem*>(item) && !dynamic_cast<ImageItem*>(item) &&
        !dynamic_cast<QRItem*>(item))
      continue;
    item->setFlag(QGraphicsItem::ItemIsMovable, !bloqueado);
    // Qt deselects an item that stops being selectable, so after locking, the commands that work
    // on the selection find nothing.
    item->setFlag(QGraphicsItem::ItemIsSelectable, !bloqueado);
  }
}

void GeneradorWindow::delete_selected_object() {
  std::vector<ResizableGraphicsItem*> objetos;
  for (QGraphicsItem* item : scene->selectedItems())
    if (auto* o = dynamic_cast<ResizableGraphicsItem*>(item)) objetos.push_back(o);
  // Without this check, pressing Delete with nothing selected would add an empty step to the undo
  // history. All the objects go into one command, so a single undo covers them.
  if (objetos.empty()) return;
  undo_stack->push(new DeleteCommand(scene, objetos));
}

// Each kind is copied field by field, so a new field in an item class must be added here too or
// duplicates will lose it.
void GeneradorWindow::duplicar_objeto() {
  QGraphicsItem* item = obtener_shape_seleccionado();
  if (!item) return;
  std::unique_ptr<ResizableGraphicsItem> copia;
  if (auto* s = dynamic_cast<ShapeItem*>(item)) {
    auto c = std::make_unique<ShapeItem>(s->shape_type);
    c->pen = s->pen;
    c->brush = s->brush;
    // A line is defined by its two end points, the other shapes by their rectangle.
    if (s->es_linea()) {
      c->p1 = s->p1;
      c->p2 = s->p2;
    } else {
      c->rect = s->rect;
    }
    copia = std::move(c);
  } else if (auto* q = dynamic_cast<QRItem*>(item)) {
    auto c = std::make_unique<QRItem>();
    c->rect = q->rect;
    c->qr_template = q->qr_template;
    c->qr_modulos = q->qr_modulos;
    copia = std::move(c);
  } else if (auto* im = dynamic_cast<ImageItem*>(item)) {
    auto c = std::make_unique<ImageItem>(im->image_base_pixmap, im->path);
    c->image_base_pixmap = im->image_base_pixmap;
    c->image_base_data = im->image_base_data;
    c->image_background_style = im->image_background_style;
    c->image_tint = im->image_tint;
    c->image_intensity = im->image_intensity;
    c->image_saturation = im->image_saturation;
    // The adjusted picture is copied along with its settings, so the copy needs no new
    // aplicar_ajustes.
    c->pixmap = im->pixmap;
    c->image_data = im->image_data;
    c->rect = im->rect;
    copia = std::move(c);
  } else if (auto* t = dynamic_cast<TextBoxItem*>(item)) {
    auto c = std::make_unique<TextBoxItem>();
    c->rect = t->rect;
    c->resize_extra();
    c->pen = t->pen;
    c->brush = t->brush;
    c->textbox_style = t->textbox_style;
    c->textbox_original_border = t->textbox_original_border;
    c->textbox_original_fill = t->textbox_original_fill;
    // The shown text (merged, in preview) goes in without becoming the template.
    c->bloquear_guardado_template = true;
    c->text_item->setHtml(t->text_item->toHtml());
    c->bloquear_guardado_template = false;
    c->template_html = t->template_html;
    c->setZValue(t->zValue() + 1);
    copia = std::move(c);
  } else {
    return;
  }
  // The offset keeps the copy from hiding its source: an item at (100, 50) gets its copy at (120,
  // 70).
  copia->setPos(item->pos() + QPointF(20, 20));
  copia->setRotation(item->rotation());
  // The static_cast holds because any kind not handled above has already returned.
  auto* origen = static_cast<ResizableGraphicsItem*>(item);
  undo_stack->push(new DuplicateCommand(scene, origen, std::move(copia)));
}

void GeneradorWindow::contextMenuEvent(QContextMenuEvent* event) {
  QGraphicsItem* item = obtener_shape_seleccionado();
  if (!item) return;
  QMenu menu(this);
  connect(menu.addAction("Duplicar"), &QAction::triggered, this, [this] { duplicar_objeto(); });
  connect(menu.addAction("Eliminar"), &QAction::triggered, this, [this] { delete_selected_object(); });
  if (auto* box = dynamic_cast<TextBoxItem*>(item)) {
    menu.addSeparator();
    EditableTextItem* texto = box->text_item;
    for (const char* entrada : {"Copiar", "Cortar", "Pegar", "Conservar solo texto"}) {
      // The same string is the menu label and the command given to accion_menu, so rewording an
      // entry also changes what that method receives.
      const QString e = QString::fromUtf8(entrada);
      connect(menu.addAction(e), &QAction::triggered, this, [texto, e] { texto->accion_menu(e); });
    }
  }
  dialogs().menu(menu, event->globalPos());
  event->accept();
}

}  // namespace designer
