// Canvas object base, move command, delete and duplicate commands.
#include <gtest/gtest.h>

#include <QGraphicsView>
#include <QPixmap>
#include <QUndoStack>

#include "designer/canvas/commands.h"
#include "designer/canvas/resizable_item.h"
#include "designer/window/generador_window.h"
#include "qt_env.h"

using designer::DeleteCommand;
using designer::DuplicateCommand;
using designer::GeneradorWindow;
using designer::MoveCommand;
using designertest::drag;
using designertest::mouse;
using designertest::TestItem;

namespace {

// A designer window on screen (so the scene refreshes its objects' transforms
// between events, as in use) with a 612 x 792 page at the origin.
struct Desk {
  designertest::QtApp app;
  GeneradorWindow w;
  Desk() {
    w.pixmap_item = w.scene->addPixmap(QPixmap(612, 792));
    w.tabs->setCurrentIndex(1);
    w.show();
  }
  TestItem* add(QPointF at, QRectF rect = QRectF(0, 0, 140, 90)) {
    auto* it = new TestItem();  // the scene owns it
    it->rect = rect;
    it->setPos(at);
    w.scene->addItem(it);
    return it;
  }
};

}  // namespace

TEST(CanvasObject, ClampAndSnapRule) {
  const QRectF page(0, 0, 612, 792);
  struct Case {
    QPointF proposed;
    double w, h;
    bool snap;
    QPointF want;
  } cases[] = {
      {{-10, -5}, 140, 90, false, {0, 0}},
      {{600, 780}, 140, 90, false, {472, 702}},
      {{100.5, 33.3}, 140, 90, false, {100.5, 33.3}},
      {{10, 10}, 140, 90, true, {0, 0}},      // halves go to the even multiple
      {{30, 30}, 140, 90, true, {40, 40}},
      {{50, 50}, 140, 90, true, {40, 40}},
      {{475, 30}, 140, 90, true, {472, 40}},  // snapped past the right edge, pulled back off the grid
      {{0, 0}, 700, 90, false, {-88, 0}},     // wider than the page: right edges meet
      {{0, 0}, 140, 900, false, {0, -108}},
      {{-5, -5}, -30, -30, false, {0, 0}},    // a negative size counts as stored
  };
  for (const auto& c : cases) {
    QPointF got = designer::clamp_to_page(c.proposed, c.w, c.h, page, c.snap);
    EXPECT_DOUBLE_EQ(got.x(), c.want.x()) << c.proposed.x() << "," << c.proposed.y();
    EXPECT_DOUBLE_EQ(got.y(), c.want.y()) << c.proposed.x() << "," << c.proposed.y();
  }
}

TEST(CanvasObject, PositionChangesFollowTheWindowsPageAndSnapSwitch) {
  Desk d;
  TestItem* it = d.add({100, 100});
  it->setPos(-30, 900);
  EXPECT_EQ(it->pos(), QPointF(0, 702));
  d.w.ajustar_a_cuadricula = true;
  it->setPos(30, 50);
  EXPECT_EQ(it->pos(), QPointF(40, 40));

  // Undo after snapping was switched on lands on the snapped form of the old position.
  d.w.ajustar_a_cuadricula = false;
  it->setPos(13, 7);
  drag(*d.w.scene, {50, 50}, {150, 150});
  ASSERT_EQ(d.w.undo_stack->count(), 1);
  d.w.ajustar_a_cuadricula = true;
  d.w.undo_stack->undo();
  EXPECT_EQ(it->pos(), QPointF(20, 0));

  // Without a page neither clamping nor snapping applies, snap switch or not.
  d.w._vaciar_escena();
  TestItem* free_item = d.add({-13, -7});
  EXPECT_EQ(free_item->pos(), QPointF(-13, -7));
  free_item->setPos(1013, 7);
  EXPECT_EQ(free_item->pos(), QPointF(1013, 7));

  // A position set outside any scene is taken as it is.
  TestItem loose;
  loose.setPos(-50, -50);
  EXPECT_EQ(loose.pos(), QPointF(-50, -50));
}

TEST(CanvasObject, HandleAndKnobHitOrder) {
  designertest::QtApp app;
  TestItem it;
  it.rect = QRectF(0, 0, 30, 30);  // handles closer than 20 units to each other
  struct Case {
    QPointF at;
    const char* want;
  } cases[] = {
      {{7, 0}, "tl"},    // tl 7, tm 8
      {{8, 0}, "tl"},    // tl 8, tm 7: table order wins over nearness
      {{9.9, 0}, "tl"},
      {{10, 0}, "tm"},   // exactly 10 from tl is no hit
      {{30, 14}, "mr"},
      {{30, 8}, "tr"},   // tr 8, mr 7
      {{15, 15}, ""},
      {{15, -25}, ""},   // the knob is not a handle
  };
  for (const auto& c : cases) EXPECT_EQ(it.detect_handle(c.at), c.want) << c.at.x() << "," << c.at.y();
  EXPECT_TRUE(it.detect_rotation({15, -15.1}));
  EXPECT_FALSE(it.detect_rotation({15, -15}));
  EXPECT_TRUE(it.detect_rotation({24.9, -25}));

  struct CursorCase {
    QPointF at;
    Qt::CursorShape want;
  } cursors[] = {{{0, 0}, Qt::SizeFDiagCursor}, {{30, 0}, Qt::SizeBDiagCursor}, {{0, 30}, Qt::SizeBDiagCursor},
                 {{30, 30}, Qt::SizeFDiagCursor}, {{15, 30}, Qt::SizeVerCursor}, {{0, 15}, Qt::SizeHorCursor},
                 {{15, -25}, Qt::ArrowCursor}};
  for (const auto& c : cursors) {
    it.update_cursor(c.at);
    EXPECT_EQ(it.cursor().shape(), c.want) << c.at.x() << "," << c.at.y();
  }
}

TEST(CanvasObject, PressesStartRotationBeforeResizeAndIgnoreSelectionAndButton) {
  Desk d;
  // A negative height puts the bottom-middle handle 5 units from the knob.
  TestItem* it = d.add({100, 100}, QRectF(0, 0, 30, -30));
  mouse(*d.w.scene, QEvent::GraphicsSceneMousePress, {115, 73});
  EXPECT_TRUE(it->rotating);
  EXPECT_FALSE(it->resizing);
  mouse(*d.w.scene, QEvent::GraphicsSceneMouseRelease, {115, 73});

  // A handle of an unselected object resizes it and leaves it unselected, right button too.
  TestItem* other = d.add({300, 300});
  mouse(*d.w.scene, QEvent::GraphicsSceneMousePress, {440, 390}, Qt::RightButton);
  EXPECT_TRUE(other->resizing);
  EXPECT_EQ(other->handle_selected, "br");
  EXPECT_FALSE(other->isSelected());
  mouse(*d.w.scene, QEvent::GraphicsSceneMouseRelease, {440, 390}, Qt::RightButton);
  EXPECT_FALSE(other->resizing);
  EXPECT_TRUE(other->handle_selected.isEmpty());
}

TEST(CanvasObject, ResizeMovesEdgesInPlaceAndPushesNothing) {
  Desk d;
  TestItem* it = d.add({100, 100});
  drag(*d.w.scene, {170, 100}, {170, 80});  // "tm" up by 20
  EXPECT_EQ(it->rect, QRectF(0, -20, 140, 110));
  drag(*d.w.scene, {240, 190}, {90, 70});  // "br" dragged up and left past the top-left corner
  EXPECT_DOUBLE_EQ(it->rect.right(), -10);
  EXPECT_DOUBLE_EQ(it->rect.bottom(), -30);
  EXPECT_LT(it->rect.width(), 0);
  EXPECT_EQ(it->transformOriginPoint(), it->rect.center());
  EXPECT_EQ(it->pos(), QPointF(100, 100));
  EXPECT_EQ(d.w.undo_stack->count(), 0);
}

TEST(CanvasObject, KnobFollowsThePointer) {
  Desk d;
  TestItem* it = d.add({100, 100});  // centre at scene (170, 145), knob at (170, 75)
  auto& s = *d.w.scene;
  mouse(s, QEvent::GraphicsSceneMousePress, {170, 75});
  mouse(s, QEvent::GraphicsSceneMouseMove, {240, 145});
  EXPECT_NEAR(it->rotation(), 90, 1e-9);
  mouse(s, QEvent::GraphicsSceneMouseMove, {170, 215});
  EXPECT_NEAR(it->rotation(), 180, 1e-9);
  mouse(s, QEvent::GraphicsSceneMouseMove, {100, 145});
  EXPECT_NEAR(it->rotation(), 270, 1e-9);
  mouse(s, QEvent::GraphicsSceneMouseRelease, {100, 145});
  EXPECT_FALSE(it->rotating);
  EXPECT_EQ(it->pos(), QPointF(100, 100));
  EXPECT_EQ(d.w.undo_stack->count(), 0);
}

TEST(CanvasObject, OneMoveCommandPerDragNoneForAClick) {
  Desk d;
  TestItem* a = d.add({100, 100});
  TestItem* b = d.add({300, 300});
  auto& stack = *d.w.undo_stack;
  drag(*d.w.scene, {150, 150}, {230, 190});
  EXPECT_EQ(a->pos(), QPointF(180, 140));
  ASSERT_EQ(stack.count(), 1);
  EXPECT_EQ(stack.text(0), "Mover objeto");
  stack.undo();
  EXPECT_EQ(a->pos(), QPointF(100, 100));
  stack.redo();
  EXPECT_EQ(a->pos(), QPointF(180, 140));

  drag(*d.w.scene, {200, 160}, {200, 160});  // a click
  EXPECT_EQ(stack.count(), 1);

  // Two selected objects dragged together: only the pressed one is recorded.
  a->setSelected(true);
  b->setSelected(true);
  drag(*d.w.scene, {350, 350}, {370, 360});
  EXPECT_EQ(a->pos(), QPointF(200, 150));
  EXPECT_EQ(b->pos(), QPointF(320, 310));
  ASSERT_EQ(stack.count(), 2);
  stack.undo();
  EXPECT_EQ(b->pos(), QPointF(300, 300));
  EXPECT_EQ(a->pos(), QPointF(200, 150));
}

TEST(CanvasObject, DragWithoutDesignerWindowMovesAndRecordsNothing) {
  designertest::QtApp app;
  QGraphicsScene bare;
  auto* it = new TestItem();
  bare.addItem(it);
  drag(bare, {50, 50}, {10, 20});
  EXPECT_EQ(it->pos(), QPointF(-40, -30));  // no page: no clamping

  QGraphicsView plain(&bare);  // a view whose window is no designer
  drag(bare, {10, 20}, {60, 70});
  EXPECT_EQ(it->pos(), QPointF(10, 20));
}

TEST(CanvasCommands, DeleteAndUndoRestorePositionsAndStackingOrder) {
  Desk d;
  TestItem* items[] = {d.add({10, 10}), d.add({200, 50}), d.add({300, 400})};
  for (int i = 0; i < 3; ++i) items[i]->setZValue(3 - i);
  auto& stack = *d.w.undo_stack;
  stack.push(new DeleteCommand(d.w.scene, {items[0], items[1], items[2]}));
  EXPECT_EQ(stack.text(0), "Eliminar objeto");
  for (auto* it : items) EXPECT_EQ(it->scene(), nullptr);
  stack.undo();
  for (auto* it : items) EXPECT_EQ(it->scene(), d.w.scene);
  // Moved and restacked meanwhile, then deleted and restored again.
  for (auto* it : items) {
    it->setPos(it->pos() + QPointF(5, 5));
    it->setZValue(0);
  }
  stack.redo();
  stack.undo();
  EXPECT_EQ(items[0]->pos(), QPointF(10, 10));
  EXPECT_EQ(items[1]->pos(), QPointF(200, 50));
  EXPECT_EQ(items[2]->pos(), QPointF(300, 400));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(items[i]->zValue(), 3 - i);
  stack.redo();  // left deleted: the command frees them with the window
}

TEST(CanvasCommands, DuplicateRedoBringsBackTheSameCopy) {
  Desk d;
  TestItem* original = d.add({10, 10});
  auto copy = std::make_unique<TestItem>();
  TestItem* c = copy.get();
  c->setPos(30, 30);
  auto& stack = *d.w.undo_stack;
  stack.push(new DuplicateCommand(d.w.scene, original, std::move(copy)));
  EXPECT_EQ(stack.text(0), "Duplicar objeto");
  EXPECT_EQ(c->scene(), d.w.scene);
  stack.undo();
  EXPECT_EQ(c->scene(), nullptr);
  stack.redo();
  EXPECT_EQ(c->scene(), d.w.scene);
  EXPECT_EQ(d.w.scene->items().count(c), 1);
  stack.undo();  // left off the page: the command frees it
}

TEST(CanvasCommands, CommandsSkipObjectsThatAreGone) {
  designertest::QtApp app;
  QUndoStack stack;
  auto scene = std::make_unique<QGraphicsScene>();
  auto* moved = new TestItem();
  auto* deleted = new TestItem();
  scene->addItem(moved);
  scene->addItem(deleted);
  auto copy = std::make_unique<TestItem>();
  stack.push(new MoveCommand(moved, {0, 0}, {5, 5}));
  stack.push(new DuplicateCommand(scene.get(), nullptr, std::move(copy)));
  stack.push(new DeleteCommand(scene.get(), {deleted}));
  // The scene goes with its objects (the moved one and the copy); the deleted
  // one is held by its command and outlives it.
  scene.reset();
  stack.undo();  // the deleted object has no scene to return to
  stack.undo();
  stack.undo();
  stack.redo();
  stack.redo();
  stack.redo();
  stack.clear();  // frees the held object (leak-checked under AddressSanitizer)
  SUCCEED();
}
