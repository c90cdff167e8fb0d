#pragma once

// The language change as a signal, for what is not a widget (the tray's menu and tooltip, texts
// kept by services): widgets hear QEvent::LanguageChange, these connect here.

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>

namespace app::l10n {

class LanguageChange final : public QObject {
  Q_OBJECT

 public:
  static LanguageChange& instance();

 Q_SIGNALS:
  // After the new texts are active and every widget has taken them.
  void changed();

 private:
  LanguageChange() = default;
};

// A text made again at each language change: the catalogue call that reads it.
using LiveText = std::function<QString()>;
// A text that stays as it is (a name, a path, or what a caller has already worded).
LiveText fixedText(QString text);

// Runs `apply` now and again each time `target` hears QEvent::LanguageChange, for widgets built
// in place by a function rather than a class of their own. `apply` lives as long as `target`.
void retranslateOn(QObject* target, std::function<void()> apply);

}  // namespace app::l10n
