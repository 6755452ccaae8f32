/*
 * Paints a row as its family name alone, using the font the model supplies under FontRole.
 */
#include "designer/window/font_combo_delegate.h"

#include <QFont>
#include <QPainter>

namespace designer {

void FontComboDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  painter->save();
  const QVariant font = index.data(Qt::FontRole);
  const QString family = index.data(Qt::DisplayRole).toString();
  // Without a font in the model the painter keeps its current one; save and restore stop this
  // row's font reaching the next.
  if (font.isValid()) painter->setFont(font.value<QFont>());
  painter->drawText(option.rect.adjusted(6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, family);
  painter->restore();
}

}  // namespace designer
