#pragma once

// The painted controls of the quick download sheet: an option row (radio mark, title, tag,
// trailing size) and a segment (icon and label) for the mode toggle and the option tabs.

#include "features/download_views/options/choice_controls.h"
#include "features/download_views/options/quick_download_sheet_model.h"
#include "widgets/controls/app_glyphs.h"

#include <QtWidgets/QLabel>

namespace app::download_views {

class QuickOptionRowWidget final : public KeyboardTappable {
  Q_OBJECT

 public:
  explicit QuickOptionRowWidget(const QuickOptionRow& row, QWidget* parent = nullptr);

  void setRow(const QuickOptionRow& row);
  const QuickOptionRow& row() const { return row_; }
  // The widest title and trailing text of the row's group, so that the columns line up.
  void setColumnWidths(int titleWidth, int trailingWidth);

  // Title box limit for a row `width` wide: width - 60 - reserve - (92 with a tag), in [48, width].
  static int titleLimit(int width, int trailingColumn, bool hasTag, bool hasTrailing);
  // The trailing column: the widest trailing text, within [0, 0.32 width].
  static int trailingColumn(int width, int trailingWidth);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The title as the row draws it at its width: elided only when its column cannot hold it.
  QString drawnTitle() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The title's font (bold when selected) and the width of its box.
  QFont titleFont() const;
  int titleBoxWidth() const;

  QuickOptionRow row_;
  int titleWidth_ = -1;
  int trailingWidth_ = -1;
};

// One segment of the mode toggle or one options tab: a selectable button of an exclusive group.
class QuickSegment final : public KeyboardTappable {
  Q_OBJECT

 public:
  enum class Look { segment, tab };

  QuickSegment(const QString& identifier, controls::AppGlyph glyph, Look look, QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const { return text_; }
  void setCurrent(bool current);
  bool isCurrent() const { return selected().value_or(false); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  controls::AppGlyph glyph_;
  Look look_;
  QString text_;
};

// One line of plain text cut with an ellipsis at its own width, at the start side of the layout
// whatever the text's own direction; the whole text is the tooltip.
class QuickElidedLabel final : public QLabel {
  Q_OBJECT

 public:
  explicit QuickElidedLabel(const QString& objectName, QWidget* parent = nullptr);

  void setFullText(const QString& text);
  QString fullText() const { return full_; }
  // The text is the sheet's own, whose isolates keep numbers in order in a right-to-left line:
  // shown with them. Otherwise direction controls are taken out (a title or path may carry any).
  void setKeepsIsolates(bool keeps);

  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void refit();

  QString full_;
  bool keepsIsolates_ = false;
};

}  // namespace app::download_views
