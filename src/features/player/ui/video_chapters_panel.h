#pragma once

// The chapters side panel of the full-window player: one row per chapter with its start time, the
// current one marked; a click on a row seeks to its start. Clicks on the panel never reach the
// controls beneath it.

#include "features/downloads/records/video_info.h"

#include <QtWidgets/QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace app::player {

class VideoChaptersPanel final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 280;

  VideoChaptersPanel(QList<downloads::ChapterInfo> chapters, std::function<void(qint64 startMs)> onSeek,
                     std::function<void()> onClose, QWidget* parent);

  // Marks the chapter the position lies in.
  void setPositionMs(qint64 positionMs);
  // The row of each chapter, in order.
  QList<QWidget*> rows() const;
  // The index of the marked row, none when no chapter has started.
  std::optional<int> currentRow() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();

  QList<downloads::ChapterInfo> chapters_;
  QLabel* heading_ = nullptr;
  QToolButton* close_ = nullptr;
  QWidget* list_ = nullptr;
};

}  // namespace app::player
