#pragma once

// A word-wrapped label that keeps the height it gave for each width. Qt's own label lays its text
// out again for every height a layout asks for, and a scroll area that follows its content's
// height asks for it many times while the screen is laid out; the kept heights are dropped when
// the text, the font, the margins or the wrapping change.

#include <QtCore/QHash>
#include <QtCore/QMargins>
#include <QtGui/QFont>
#include <QtWidgets/QLabel>

namespace app::studio {

class WrapLabel final : public QLabel {
  Q_OBJECT

 public:
  explicit WrapLabel(QWidget* parent = nullptr);
  int heightForWidth(int width) const override;

 private:
  mutable QHash<int, int> heights_;
  mutable QString text_;
  mutable QFont font_;
  mutable QMargins margins_;
  mutable int margin_ = 0;
  mutable int indent_ = 0;
  mutable bool wrap_ = true;
};

}  // namespace app::studio
