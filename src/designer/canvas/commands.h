#pragma once
// The canvas's undoable actions: a finished drag, a deletion, a duplication.
// Each command holds its objects through guarded pointers: an object that was
// destroyed meanwhile (a cleared scene) is skipped, never touched.
#include <QGraphicsScene>
#include <QPointF>
#include <QPointer>
#include <QUndoCommand>
#include <memory>
#include <vector>

#include "designer/canvas/resizable_item.h"

namespace designer {

class MoveCommand : public QUndoCommand {
 public:
  MoveCommand(ResizableGraphicsItem* item, QPointF old_pos, QPointF new_pos);
  void undo() override;
  void redo() override;

  QPointer<ResizableGraphicsItem> item;
  QPointF old_pos;
  QPointF new_pos;
};

// Takes objects off the page and puts them back. While it holds them off the
// page it owns them, so destroying the command destroys them.
class DeleteCommand : public QUndoCommand {
 public:
  DeleteCommand(QGraphicsScene* scene, const std::vector<ResizableGraphicsItem*>& items);
  ~DeleteCommand() override;
  void undo() override;
  void redo() override;

  struct Record {
    QPointer<ResizableGraphicsItem> item;
    QPointF pos;
    double z = 0;
    std::unique_ptr<ResizableGraphicsItem> held;  // set while this command took it off the scene
  };
  QPointer<QGraphicsScene> scene;
  std::vector<Record> items_data;
};

// Adds a ready-made copy to the page and takes it away again; owns the copy
// while it is off the page.
class DuplicateCommand : public QUndoCommand {
 public:
  DuplicateCommand(QGraphicsScene* scene, ResizableGraphicsItem* original_item,
                   std::unique_ptr<ResizableGraphicsItem> duplicated_item);
  ~DuplicateCommand() override;
  void undo() override;
  void redo() override;

  QPointer<QGraphicsScene> scene;
  QPointer<ResizableGraphicsItem> duplicated_item;

 private:
  std::unique_ptr<ResizableGraphicsItem> held_;
};

}  // namespace designer
