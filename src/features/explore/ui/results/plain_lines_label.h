/*
 * Breaks the text into lines for a given width and uses that one routine for both measuring and
 * painting, so the height always fits the lines drawn. Text, font and colour are fixed at
 * construction; a new width sets a new fixed height.
 */
#pragma once

// Plain text over at most `lines` lines, the last one cut with an ellipsis.
// Drawn on the widget's reading side whatever the direction of the text itself. Nothing in it is
// ever rendered as markup.

#include "features/explore/domain/result_text.h"

#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtWidgets/QWidget>

#include <algorithm>

namespace app::explore {

class PlainLinesLabel final : public QWidget {
 public:
  // The text is converted before it is stored, so text() and the accessible name give the
  // converted form, which may differ from the argument.
  PlainLinesLabel(QString text, int lines, QRgb colour, int pixelSize, int weight, QWidget* parent)
      : QWidget(parent), text_(plainResultText(text)), lines_(lines), colour_(colour) {
    QFont f = font();
    f.setPixelSize(pixelSize);
    f.setWeight(static_cast<QFont::Weight>(weight));
    setFont(f);
    setAccessibleName(text_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  QString text() const { return text_; }
  // Lines centred instead of on the reading side.
  void setCentred(bool centred) {
    centred_ = centred;
    update();
  }
  bool hasHeightForWidth() const override { return true; }
  // Three lines with a spacing of 17 give 51; an empty text gives 0.
  int heightForWidth(int width) const override { return static_cast<int>(layoutLines(width).size()) * lineHeight(); }
  QSize sizeHint() const override { return {200, heightForWidth(std::max(width(), 200))}; }
  QSize minimumSizeHint() const override { return {40, lineHeight()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // The resize this causes keeps the same width, so it yields the same height and the chain
    // ends.
    setFixedHeight(heightForWidth(width()));
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(QColor::fromRgba(colour_));
    int y = 0;
    for (const QString& line : layoutLines(width())) {
      const Qt::Alignment side =
          centred_ ? Qt::Alignment(Qt::AlignHCenter)
                   : (Qt::AlignAbsolute | (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
      p.drawText(QRect(0, y, width(), lineHeight()), side | Qt::AlignVCenter | Qt::TextSingleLine, line);
      y += lineHeight();
    }
  }

 private:
  int lineHeight() const { return QFontMetrics(font()).lineSpacing(); }
  QStringList layoutLines(int width) const {
    QStringList out;
    if (text_.isEmpty() || width <= 0) return out;
    QTextLayout layout(text_, font());
    QTextOption option;
    // Breaks inside a word too long for a line, such as a long address.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(layoutDirection());
    layout.setTextOption(option);
    layout.beginLayout();
    for (int n = 0; n < lines_; ++n) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(width);
      const bool last = n == lines_ - 1;
      // The last permitted line takes all the remaining text, so that eliding can tell whether
      // anything is left over. With `lines_` = 2 and text for five, the second piece runs from the
      // second line's start to the end and is cut to the width. simplified() turns line breaks in
      // it into spaces.
      QString piece = text_.mid(line.textStart(), last ? -1 : line.textLength());
      if (last) piece = QFontMetrics(font()).elidedText(piece.simplified(), Qt::ElideRight, width);
      out << piece.trimmed();
    }
    layout.endLayout();
    return out;
  }

  QString text_;
  int lines_;
  QRgb colour_;
  bool centred_ = false;
};

}  // namespace app::explore
