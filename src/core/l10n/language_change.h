#pragma once

// The language change as a signal, for what is not a widget (the tray's menu and tooltip, texts
// kept by services): widgets hear QEvent::LanguageChange, these connect here.

#include <QtCore/QObject>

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

}  // namespace app::l10n
