#pragma once

// The small "Saved" toast at the top right of the settings page: 1.4 s after each stored change,
// 4 s in its refused look after each refused one. It ignores the pointer and is announced to
// assistive technology each time it shows.

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QParallelAnimationGroup;

namespace app::settings {

class SettingsSaveFeedback;

class SettingsSavedIndicator final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSavedMs = 1400;
  static constexpr int kFailedMs = 4000;

  SettingsSavedIndicator(SettingsSaveFeedback* feedback, QWidget* parent = nullptr);

  bool shown() const { return visible_; }
  bool failed() const { return failed_; }
  int hideInterval() const { return hideTimer_.interval(); }
  QString text() const;
  // The toast's box in its own coordinates; around it lies the margin its shadow is painted in.
  QRect boxRect() const;
  // Where it rests, in its parent's coordinates (the box's top-right corner 16 px down, 24 px in).
  void place();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void show(bool failed);
  void hideNow();
  void animate(bool in);
  void refresh();

  QPointer<SettingsSaveFeedback> feedback_;
  QTimer hideTimer_;
  bool visible_ = false;
  bool failed_ = false;
  QLabel* icon_ = nullptr;
  QLabel* label_ = nullptr;
  QGraphicsOpacityEffect* opacity_ = nullptr;
  QPointer<QParallelAnimationGroup> animation_;
};

}  // namespace app::settings
