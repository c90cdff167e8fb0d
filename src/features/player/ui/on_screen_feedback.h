#pragma once

// The badge in the middle of the video that confirms a command without a control of its own
// (a volume or speed step, a screenshot, a frame step, cinema mode). It pops in, holds and fades
// out over 800 ms, then calls its completion once; removed earlier, it calls nothing.

#include "features/player/domain/video_controls_rules.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QTimer;

namespace app::player {

struct FeedbackData {
  FeedbackType type = FeedbackType::volume;
  std::optional<double> value;
  std::optional<QString> label;
  std::optional<QString> icon;  // a Material Design icon name: camera_alt, error_outline, skip_next, skip_previous
  bool operator==(const FeedbackData&) const = default;
};

// What a badge shows, decided without a window.
struct FeedbackContent {
  QString icon;  // Material Design name
  QString text;
  std::optional<double> level;  // the volume bar's fill, 0..1
  bool accent = true;           // icon in the brand colour (muted otherwise)
};
FeedbackContent feedbackContent(const FeedbackData& data);

class OnScreenFeedback final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDurationMs = 800;
  OnScreenFeedback(FeedbackData feedback, std::function<void()> onComplete, QWidget* parent = nullptr);
  ~OnScreenFeedback() override;

  const FeedbackData& feedback() const { return feedback_; }
  const FeedbackContent& content() const { return content_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  FeedbackData feedback_;
  FeedbackContent content_;
  std::function<void()> onComplete_;
  QElapsedTimer clock_;
  QTimer* ticker_ = nullptr;
  bool done_ = false;
};

}  // namespace app::player
