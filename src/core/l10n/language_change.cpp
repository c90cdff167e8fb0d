/*
 * Keeps texts current by running a callback at once and again whenever its target object receives
 * a LanguageChange event.
 */
#include "core/l10n/language_change.h"

#include <QtCore/QEvent>

namespace app::l10n {

LanguageChange& LanguageChange::instance() {
  static LanguageChange* signal = new LanguageChange;
  return *signal;
}

LiveText fixedText(QString text) {
  return [text = std::move(text)] { return text; };
}

namespace {

class RetranslateFilter final : public QObject {
 public:
  // The target is also the parent, so the filter is deleted with it.
  RetranslateFilter(QObject* target, std::function<void()> apply) : QObject(target), apply_(std::move(apply)) {
    target->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::LanguageChange) apply_();
    // Returning false lets the target handle the event too.
    return false;
  }

 private:
  std::function<void()> apply_;
};

}  // namespace

void retranslateOn(QObject* target, std::function<void()> apply) {
  if (!target || !apply) return;
  // Must run before the move below hands the function over.
  apply();
  new RetranslateFilter(target, std::move(apply));
}

}  // namespace app::l10n
