#pragma once

// The row the bottom bar shows in trim mode: the in and out marks, the marked length, preview,
// reset and export. It only shows the marks; the controls decide what each button does. Where the
// row is short the marks scroll and the buttons stay whole at its end.

#include <QtWidgets/QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace app::player {

class VideoTrimToolbar final : public QWidget {
  Q_OBJECT
 public:
  struct Commands {
    std::function<void()> onInPoint;
    std::function<void()> onOutPoint;
    std::function<void()> onPreview;
    std::function<void()> onReset;
    std::function<void()> onExport;
  };
  using Mark = std::optional<std::chrono::microseconds>;

  VideoTrimToolbar(Commands commands, QWidget* parent);

  // Preview shows with an in mark, reset with any mark, export once the range can be exported.
  void setMarks(Mark start, Mark end);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  void keepTextsWhole();

  Commands commands_;
  Mark start_;
  Mark end_;
  QScrollArea* marksScroll_ = nullptr;
  QWidget* marks_ = nullptr;
  QPushButton* in_ = nullptr;
  QPushButton* out_ = nullptr;
  QLabel* length_ = nullptr;
  QToolButton* preview_ = nullptr;
  QToolButton* reset_ = nullptr;
  QPushButton* export_ = nullptr;
};

}  // namespace app::player
