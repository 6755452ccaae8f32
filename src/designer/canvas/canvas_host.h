#pragma once
// What the canvas objects and the canvas view read from the designer window.
// They only read: every value has a default (the undo stack excepted, which
// reads as none), so objects also work in a scene shown outside the designer.
#include <QList>
#include <QRectF>
#include <QStringList>
#include <optional>
#include <vector>

#include "designer/document/merge_types.h"

class QGraphicsScene;
class QGraphicsView;
class QUndoStack;
class QWidget;

namespace designer {

class CanvasHost {
 public:
  virtual ~CanvasHost() = default;

  // Scene bounding rectangle of the base page; none while no page is loaded.
  virtual std::optional<QRectF> page_rect() const { return std::nullopt; }
  virtual bool snap_to_grid() const { return false; }
  virtual bool grid_visible() const { return false; }
  virtual bool rulers_visible() const { return false; }
  // The window's undo history; none outside a designer window.
  virtual QUndoStack* undo_history() const { return nullptr; }

  // Row preview: on/off, the active sheet's columns and rows, the 0-based row.
  virtual bool preview_on() const { return false; }
  virtual const std::vector<Valor>* preview_columns() const { return nullptr; }
  virtual const std::vector<FilaDatos>* preview_rows() const { return nullptr; }
  virtual int preview_row() const { return 0; }
};

// The host a widget belongs to: its top-level window when that is a host,
// else the defaults.
const CanvasHost& host_of_widget(const QWidget* w);
// The host of a scene: the top-level window of its first view.
const CanvasHost& host_of_scene(const QGraphicsScene* scene);

}  // namespace designer
