#pragma once

// The widget of one toast (AppSnackBar shows them). Its parts carry object names: "snack_message",
// "snack_badge", "snack_action", "snack_close", "snack_countdown", "snack_progress_percent".

#include "core/l10n/language_change.h"

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtWidgets/QFrame>

#include <chrono>
#include <functional>

class QAbstractButton;
class QLabel;
class QTimer;

namespace app::controls {

class ToastMessageLabel;

struct SnackToastLook {
  QColor accent;
  QColor background;
  QColor text;
  QColor meta;
  QColor labelInk;
  QColor border;
  QColor focus;
  int radius = 12;
  bool dark = false;
  // 0 check (success), 1 error, 2 warning, 3 info, 4 clock (prompt and progress): also the tone
  // whose colours the toast takes again when the theme changes.
  int icon = 0;
};

class SnackToast final : public QFrame {
  Q_OBJECT

 public:
  // A regular toast; the message and the action's label are read again at each language change.
  SnackToast(l10n::LiveText message, int repeatCount, int maxLines, std::chrono::milliseconds duration,
             const SnackToastLook& look, l10n::LiveText actionLabel, std::function<void()> action, QWidget* parent);
  // A progress toast.
  SnackToast(const QString& message, double fraction, const SnackToastLook& look, QWidget* parent);
  ~SnackToast() override;

  QString message() const { return message_; }
  int repeatCount() const { return repeatCount_; }
  int maxLines() const { return maxLines_; }
  std::chrono::milliseconds duration() const { return duration_; }
  bool hasCountdown() const;
  bool isProgress() const { return progress_; }
  double fraction() const { return fraction_; }
  bool done() const { return done_; }
  bool lifted() const { return isWindow(); }
  QColor accent() const { return look_.accent; }
  // Lines the message takes on screen.
  int shownLines() const;

  void setProgress(const QString& message, double fraction, const QColor& colour, bool done);
  // Hides and deletes the toast.
  void close();
  void startTimers();

 Q_SIGNALS:
  void closed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void build(std::function<void()> action);
  void retranslate();
  void styleBadge();

  l10n::LiveText text_;
  l10n::LiveText actionLabel_;
  QString message_;
  int repeatCount_ = 1;
  int maxLines_ = 5;
  std::chrono::milliseconds duration_{0};
  SnackToastLook look_;
  bool progress_ = false;
  double fraction_ = 0;
  bool done_ = false;
  bool closing_ = false;
  bool restyling_ = false;
  QWidget* strip_ = nullptr;
  QLabel* badge_ = nullptr;
  ToastMessageLabel* label_ = nullptr;
  QLabel* percent_ = nullptr;
  QAbstractButton* action_ = nullptr;
  QWidget* ring_ = nullptr;
  QWidget* bar_ = nullptr;
  QTimer* expiry_ = nullptr;
};

}  // namespace app::controls
