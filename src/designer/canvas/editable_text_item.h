#pragma once
// The rich text inside a text box: edited in place, with the check-mark
// continuation, automatic capitals at sentence starts, the knob press passed
// on to the box and a plain-text context menu.
#include <QGraphicsTextItem>
#include <QString>

namespace designer {

class EditableTextItem : public QGraphicsTextItem {
  Q_OBJECT

 public:
  EditableTextItem(const QString& text, QGraphicsItem* parent);

  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

  // One entry of the context menu: "Copiar", "Cortar", "Pegar" or "Conservar solo texto".
  void accion_menu(const QString& entrada);

 protected:
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;
  // Delete, Backspace and the other editing keys go to the text, never to a
  // window shortcut, while the text is being edited.
  bool sceneEvent(QEvent* event) override;

 private:
  void insertar_mayusculas(const QString& texto);
};

}  // namespace designer
