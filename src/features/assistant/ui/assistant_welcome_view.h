#pragma once

// The assistant's first view: a greeting by the hour, a field for the first message and six
// prepared questions. It opens no session itself: the first message goes to `onStartChat`, and
// until that has finished another submission does nothing.

#include "core/utils/task_forward.h"

#include <QtCore/QHash>
#include <QtWidgets/QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QToolButton;

namespace app::controls {
class ProgressRing;
}

namespace app::assistant {

class FadeLevels;

// The six prepared questions as cards; a click looks its message up in the current language.
class QuickActionChips final : public QWidget {
  Q_OBJECT

 public:
  struct QuickAction {
    QString objectName;
    QString (*label)();
    QString (*message)();
  };
  static const QList<QuickAction>& actions();

  explicit QuickActionChips(std::function<void(const QString&)> onSelected, QWidget* parent = nullptr);
  void retranslate();
  int heightForWidth(int width) const override;
  bool hasHeightForWidth() const override { return true; }
  // How far card `objectName` is highlighted: 1 under the pointer, easing to 0 over 150 ms after.
  qreal hoverLevel(const QString& objectName) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void placeCards(int width) const;
  QString cardSheet(qreal hovered) const;
  void restyleCard(QToolButton* card);
  int cardWidth(QToolButton* card) const;
  std::function<void(const QString&)> onSelected_;
  QList<QToolButton*> cards_;
  QHash<QToolButton*, int> widths_;
  FadeLevels* hover_ = nullptr;
};

class AssistantWelcomeView final : public QWidget {
  Q_OBJECT

 public:
  using StartChat = std::function<QCoro::Task<void>(QString message)>;
  // The local hour the greeting is chosen by; the clock's by default.
  using LocalHour = std::function<int()>;

  explicit AssistantWelcomeView(StartChat onStartChat, LocalHour hour = {}, QWidget* parent = nullptr);
  ~AssistantWelcomeView() override;
  Q_DISABLE_COPY_MOVE(AssistantWelcomeView)

  bool isSubmitting() const { return isSubmitting_; }
  QPlainTextEdit* field() const { return field_; }
  QString greeting() const;

  QCoro::Task<void> submit();
  QCoro::Task<void> submitFromChip(QString message);

 Q_SIGNALS:
  void submittingChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void retranslate();
  void setSubmitting(bool submitting);
  QCoro::Task<void> start(QString message);

  StartChat onStartChat_;
  LocalHour hour_;
  bool isSubmitting_ = false;
  QLabel* mark_ = nullptr;
  QLabel* greeting_ = nullptr;
  QLabel* question_ = nullptr;
  QPlainTextEdit* field_ = nullptr;
  QToolButton* send_ = nullptr;
  controls::ProgressRing* busy_ = nullptr;
  QuickActionChips* chips_ = nullptr;
  QLabel* tipIcon_ = nullptr;
  QLabel* tip_ = nullptr;
};

}  // namespace app::assistant
