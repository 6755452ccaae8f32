#pragma once
// Draws each family of the font combo's list in its own font, and nothing
// else: no background, highlight or focus frame.
#include <QStyledItemDelegate>

namespace designer {

class FontComboDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace designer
