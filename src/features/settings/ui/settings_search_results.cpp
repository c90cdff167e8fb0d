/*
 * Feeds the search results to a list view and paints each as a two-line row: the label with its
 * matched part emphasised, and below it the section's icon and name. setResults replaces the whole
 * content, and the delegate reads what it paints through the model's roles, never the results
 * themselves. Highlight offsets travel as two ints counted in the full label, so painting has to
 * reconcile them with the elided text.
 */
#include "features/settings/ui/settings_search_results.h"

#include "core/config/brand_config.h"
#include "features/settings/ui/controls/settings_look.h"
#include "widgets/controls/app_glyphs.h"

#include <QtGui/QPainter>
#include <QtGui/QTextLayout>

namespace app::settings {

void SettingsSearchResultsModel::setResults(std::vector<SettingsSearchResult> results, SettingsSection selected) {
  // A reset makes attached views drop their current index and selection, so identical input is
  // ignored. The section is compared too because selectedRole depends on it: the same results
  // under another section must repaint.
  if (results == results_ && selected == selected_) return;
  beginResetModel();
  results_ = std::move(results);
  selected_ = selected;
  endResetModel();
}

int SettingsSearchResultsModel::rowCount(const QModelIndex& parent) const {
  // A flat list: rows have no children, so a valid parent reports none.
  return parent.isValid() ? 0 : static_cast<int>(results_.size());
}

QVariant SettingsSearchResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const SettingsSearchResult& result = results_[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole: return result.label;
    case Qt::AccessibleTextRole: return result.label + QStringLiteral(", ") + result.sectionLabel();
    case Qt::ToolTipRole: return result.label;
    // -1 in both roles stands for no highlight; paint tests for start >= 0.
    case highlightStartRole: return result.highlight ? result.highlight->first : -1;
    case highlightEndRole: return result.highlight ? result.highlight->second : -1;
    case sectionLabelRole: return result.sectionLabel();
    case sectionRole: return static_cast<int>(result.section);
    // True for every result of the selected section, so several rows can be marked at once; this
    // is separate from the view's own selection.
    case selectedRole: return result.section == selected_;
    case rowKeyRole: return result.rowKey;
    default: return {};
  }
}

SettingsSearchResultDelegate::SettingsSearchResultDelegate(core::Brand brand, QObject* parent)
    : QStyledItemDelegate(parent), brand_(brand) {}

QSize SettingsSearchResultDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // paint relies on this height: less 6 px above and below, 40 px remain for the label at the top
  // and the 16 px section line at the bottom.
  return {option.rect.width(), 52};
}

void SettingsSearchResultDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
  const SettingsLook look = SettingsLook::current(brand_);
  const bool selected = index.data(SettingsSearchResultsModel::selectedRole).toBool();
  const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
  const bool current = option.state.testFlag(QStyle::State_HasFocus) || option.state.testFlag(QStyle::State_Selected);
  // The painter is shared with the view's other rows, so pen, brush, font and render hint must be
  // put back by the restore at the end; an early return in between would leak them.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(option.rect).adjusted(2, 2, -2, -2);
  QColor outline = look.accent;
  outline.setAlphaF(0.46);
  if (selected) {
    painter->setPen(QPen(outline, 1));
    painter->setBrush(look.accentContainer);
  } else {
    painter->setPen(Qt::NoPen);
    painter->setBrush(hovered && core::brandTraits(brand_).settings.searchResultHover ? look.hover
                                                                                 : QColor(Qt::transparent));
  }
  painter->drawRoundedRect(box, look.cardRadius, look.cardRadius);
  if (current && option.state.testFlag(QStyle::State_HasFocus)) {
    painter->setPen(QPen(look.focus, 2));
    painter->setBrush(Qt::NoBrush);
    // A 2 px pen straddles its path, so the 1 px inset puts the ring's outer edge exactly on the
    // box's edge.
    painter->drawRoundedRect(box.adjusted(1, 1, -1, -1), look.cardRadius, look.cardRadius);
  }

  const bool rtl = option.direction == Qt::RightToLeft;
  const QRect inner = option.rect.adjusted(12, 6, -12, -6);
  const QString label = index.data(Qt::DisplayRole).toString();
  const int start = index.data(SettingsSearchResultsModel::highlightStartRole).toInt();
  const int end = index.data(SettingsSearchResultsModel::highlightEndRole).toInt();
  QFont labelFont = option.font;
  labelFont.setPixelSize(13);
  labelFont.setWeight(QFont::Medium);
  const QFontMetrics metrics(labelFont);
  // Right elision keeps the start of the label, so highlight offsets stay valid for the part that
  // remains.
  const QString shown = metrics.elidedText(label, Qt::ElideRight, inner.width());
  QTextLayout layout(shown, labelFont);
  QTextOption textOption;
  textOption.setTextDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
  textOption.setAlignment(rtl ? Qt::AlignRight : Qt::AlignLeft);
  textOption.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(textOption);
  QList<QTextLayout::FormatRange> formats;
  // Fits the range to the elided text. If 10 units are shown, {8, 14} shrinks to length 2,
  // covering the last kept unit and the ellipsis, while {12, 14} lies wholly in the cut part and
  // is dropped.
  if (start >= 0 && end > start && start < shown.size()) {
    QTextLayout::FormatRange range;
    range.start = start;
    range.length = std::min<int>(end, static_cast<int>(shown.size())) - start;
    range.format.setFontWeight(QFont::Bold);
    range.format.setBackground(look.accentContainer);
    formats.append(range);
  }
  layout.setFormats(formats);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  // Right alignment is measured against this width, so right-to-left labels need it to reach the
  // far edge.
  if (line.isValid()) line.setLineWidth(inner.width());
  layout.endLayout();
  painter->setPen(selected ? look.onAccentContainer : look.text);
  layout.draw(painter, QPointF(inner.left(), inner.top()));

  QFont small = option.font;
  small.setPixelSize(12);
  small.setWeight(QFont::Medium);
  painter->setFont(small);
  const auto section = static_cast<SettingsSection>(index.data(SettingsSearchResultsModel::sectionRole).toInt());
  // Icon and text share a centre line: in a row starting at y = 0, inner.bottom() is 45, so the
  // icon spans 31 to 43 and the text box 29 to 45, both centred on 37. The 18 px taken from the
  // text's width hold the 12 px icon and a gap, on the right when the direction is right-to-left.
  const QRect iconBox(rtl ? inner.right() - 12 : inner.left(), inner.bottom() - 14, 12, 12);
  controls::paintGlyph(*painter, sectionGlyph(section), iconBox, look.secondary);
  painter->setPen(look.secondary);
  const QRect sectionBox = rtl ? QRect(inner.left(), inner.bottom() - 16, inner.width() - 18, 16)
                               : QRect(inner.left() + 18, inner.bottom() - 16, inner.width() - 18, 16);
  const QString sectionText = QFontMetrics(small).elidedText(
      index.data(SettingsSearchResultsModel::sectionLabelRole).toString(), Qt::ElideRight, sectionBox.width());
  painter->drawText(sectionBox, (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, sectionText);
  painter->restore();
}

}  // namespace app::settings
