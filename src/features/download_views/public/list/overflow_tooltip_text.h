#pragma once

// One line of plain text cut with an ellipsis, which offers its full wording as a tooltip only when
// it is cut. The painting functions serve list delegates; the widget serves screens. Titles come
// from the web, so the text is always drawn as plain text on one line: control characters become
// spaces and directional overrides are dropped before anything is measured.

#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtWidgets/QWidget>

#include <optional>

class QPainter;

namespace app::download_views {

// Longest text a row measures; a longer title is cut before the ellipsis is placed.
inline constexpr qsizetype kOverflowTextMaxChars = 512;

// Control characters, line and paragraph separators become spaces; embeddings, overrides and
// isolates go; the result is at most kOverflowTextMaxChars long (never splitting a pair).
QString plainOneLineText(const QString& text);

// Right-to-left when the first strong character is right-to-left, left-to-right when it is
// left-to-right, else the ambient direction.
Qt::LayoutDirection overflowTextDirection(const QString& text, Qt::LayoutDirection ambient);
// The default (leading) alignment when both directions agree; otherwise the ambient start edge.
Qt::Alignment overflowTextAlignment(Qt::LayoutDirection textDirection, Qt::LayoutDirection ambient);

struct OverflowTextLayout {
  QString shown;   // what is drawn: the cleaned text, or its elided form
  QString full;    // the cleaned text
  bool elided = false;
  Qt::LayoutDirection direction = Qt::LeftToRight;
  Qt::Alignment alignment = Qt::AlignLeading;
};

OverflowTextLayout layoutOverflowText(const QString& text, const QFont& font, double width,
                                      Qt::LayoutDirection ambient = Qt::LeftToRight);
// The tooltip of the text at that width: the full text when cut, else none.
std::optional<QString> overflowTooltip(const QString& text, const QFont& font, double width,
                                       Qt::LayoutDirection ambient = Qt::LeftToRight);
// Draws the line vertically centred in `box`; returns its layout.
OverflowTextLayout paintOverflowText(QPainter& painter, const QRectF& box, const QString& text, const QFont& font,
                                     const QColor& colour, Qt::LayoutDirection ambient = Qt::LeftToRight);

class OverflowTooltipText final : public QWidget {
  Q_OBJECT

 public:
  explicit OverflowTooltipText(const QString& text = {}, QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const { return text_; }
  void setColour(const QColor& colour);
  // A tooltip shown whether or not the text is cut (e.g. the full path behind a shortened one);
  // empty gives back the default: the full text only when cut.
  void setFixedToolTip(const QString& tip);
  // Whether the last layout cut the text (and so offers a tooltip).
  bool isElided() const { return layout_.elided; }
  QString shownText() const { return layout_.shown; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void relayout();

  QString text_;
  std::optional<QColor> colour_;
  QString fixedToolTip_;
  OverflowTextLayout layout_;
};

}  // namespace app::download_views
