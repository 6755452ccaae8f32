/*
 * Undo steps that move, remove and re-add canvas objects, with ownership passing between scene and
 * command as an object leaves or joins the page. Taking an item off a scene hands it to the
 * caller, so redo of a deletion and undo of a duplication keep it in a unique_ptr, and the
 * opposite step releases that pointer to the scene. QUndoStack calls redo when a command is
 * pushed, so the constructors only record state.
 */
#include "designer/canvas/commands.h"

namespace designer {

MoveCommand::MoveCommand(ResizableGraphicsItem* item, QPointF old_pos, QPointF new_pos)
    : QUndoCommand(QStringLiteral("Mover objeto")), item(item), old_pos(old_pos), new_pos(new_pos) {}

void MoveCommand::undo() {
  if (item) item->setPos(old_pos);
}

void MoveCommand::redo() {
  if (item) item->setPos(new_pos);
}

DeleteCommand::DeleteCommand(QGraphicsScene* scene, const std::vector<ResizableGraphicsItem*>& items)
    : QUndoCommand(QStringLiteral("Eliminar objeto")), scene(scene) {
  for (ResizableGraphicsItem* it : items) {
    if (!it) continue;
    items_data.push_back(Record{it, it->pos(), it->zValue(), nullptr});
  }
}

// A record whose item is back on a scene must let go of its pointer, else the unique_ptr would
// delete an object the scene still owns.
DeleteCommand::~DeleteCommand() {
  // Objects still held off the page go with the command; the rest belong to
  // their scene.
  for (auto& r : items_data)
    if (r.held && (!r.item || r.item->scene())) (void)r.held.release();
}

void DeleteCommand::redo() {
  for (auto& r : items_data) {
    if (!r.item || !r.item->scene()) continue;
    r.item->scene()->removeItem(r.item);
    r.held.reset(r.item.data());
  }
}

void DeleteCommand::undo() {
  for (auto& r : items_data) {
    if (!r.item) continue;
    if (!r.item->scene()) {
      if (!scene) continue;  // nowhere to put it back
      scene->addItem(r.held ? r.held.release() : r.item.data());
    }
    // An item already on a scene is owned there, so a leftover pointer is dropped without
    // deleting.
    r.held.release();
    r.item->setPos(r.pos);
    r.item->setZValue(r.z);
  }
}

DuplicateCommand::DuplicateCommand(QGraphicsScene* scene, ResizableGraphicsItem* /*original_item*/,
                                   std::unique_ptr<ResizableGraphicsItem> copy)
    : QUndoCommand(QStringLiteral("Duplicar objeto")), scene(scene), duplicated_item(copy.get()) {
  if (copy && !copy->scene()) held_ = std::move(copy);
  else (void)copy.release();  // already on a scene, which owns it
}

DuplicateCommand::~DuplicateCommand() {
  if (held_ && held_->scene()) (void)held_.release();
}

void DuplicateCommand::redo() {
  if (!duplicated_item || duplicated_item->scene() || !scene) return;
  scene->addItem(duplicated_item);
  (void)held_.release();
}

void DuplicateCommand::undo() {
  if (!duplicated_item || !duplicated_item->scene()) return;
  duplicated_item->scene()->removeItem(duplicated_item);
  held_.reset(duplicated_item.data());
}

}  // namespace designer
