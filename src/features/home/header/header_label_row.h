#pragma once

// The row above the home header's command bar in the brands that have one: the field's label and
// the note that the link came from the clipboard, on the label's line when there is room.

#include <QtWidgets/QWidget>

class QBoxLayout;
class QLabel;

namespace app::home {

class BannerText;

class HeaderLabelRow final : public QWidget {
 public:
  explicit HeaderLabelRow(QWidget* parent = nullptr);

  QLabel* label() const { return label_; }
  BannerText* note() const { return note_; }
  // The texts in the current language; the note shows while the field holds the clipboard's video.
  void refresh(bool noteShown);
  // Places the note for a header `headerWidth` wide.
  void fitTo(int headerWidth);

 private:
  QLabel* label_ = nullptr;
  BannerText* note_ = nullptr;
  QBoxLayout* layout_ = nullptr;
};

}  // namespace app::home
