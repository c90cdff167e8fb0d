#include "core/l10n/language_change.h"

namespace app::l10n {

LanguageChange& LanguageChange::instance() {
  static LanguageChange* signal = new LanguageChange;
  return *signal;
}

}  // namespace app::l10n
