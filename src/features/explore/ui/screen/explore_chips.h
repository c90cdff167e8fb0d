#pragma once

// The discovery view's chips: a category or topic chip with its own colour that can be selected,
// and a recent-search chip with a remove button. Both are painted, lift a little under the pointer
// in the light theme, and animate every change of look (hover, and a category chip's selection)
// over 150 ms.

#include <QtCore/QVariantAnimation>
#include <QtGui/QRgb>
#include <QtWidgets/QAbstractButton>

#include <functional>

namespace app::explore {

class CategoryTabChip final : public QAbstractButton {
 public:
  static constexpr int kHoverMs = 150;
  // `glyph`: an AppGlyph; `colour`: the chip's own.
  CategoryTabChip(QString label, int glyph, QRgb colour, bool selected, std::function<void()> tap,
                  QWidget* parent = nullptr);
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  void setLabel(const QString& label);
  QSize sizeHint() const override;
  // The hover's and the selection's progress, 0 to 1.
  qreal hoverProgress() const { return hover_; }
  qreal selectionProgress() const { return selection_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void animateHover(bool on);
  int glyph_;
  QRgb colour_;
  bool selected_;
  qreal hover_ = 0;
  qreal selection_;
  QVariantAnimation hoverAnimation_;
  QVariantAnimation selectionAnimation_;
};

class RecentSearchChip final : public QAbstractButton {
 public:
  RecentSearchChip(QString text, std::function<void()> tap, std::function<void()> remove, QWidget* parent = nullptr);
  QAbstractButton* removeButton() const { return remove_; }
  QSize sizeHint() const override;
  qreal hoverProgress() const { return hover_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void animateHover(bool on);
  QAbstractButton* remove_;
  qreal hover_ = 0;
  QVariantAnimation hoverAnimation_;
};

}  // namespace app::explore
