#pragma once

// Lays its items out in rows, left to right, starting a new row when the next item does not fit,
// each row centred (or from the leading edge). Used where a row of buttons must wrap in a narrow window.

#include <QtWidgets/QLayout>

#include <QtCore/QList>

namespace app::core {

class FlowLayout final : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int horizontalSpacing = 8, int verticalSpacing = 8);
  ~FlowLayout() override;
  Q_DISABLE_COPY_MOVE(FlowLayout)

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;
  // Rows start at the leading edge (the right in right-to-left layouts) instead of centred.
  void setStartAligned(bool start) { startAligned_ = start; }

 private:
  // Places the visible items within `rect` (or only measures) and answers the height used.
  int arrange(const QRect& rect, bool place) const;

  QList<QLayoutItem*> items_;
  int horizontalSpacing_;
  int verticalSpacing_;
  bool startAligned_ = false;
};

}  // namespace app::core
