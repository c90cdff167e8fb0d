#pragma once

// The texts of the library workspace: every "libraryExplorer." key goes through _lx, every plural
// one through _lxp (which always passes the count as "count").

#include "core/l10n/localization_layer.h"

#include <QtCore/QString>

namespace app::library {

inline QString _lx(const QString& key, const l10n::NamedArgs& named = {}) {
  return l10n::translate(QStringLiteral("libraryExplorer.") + key, named);
}

inline QString _lx(const char* key, const l10n::NamedArgs& named = {}) { return _lx(QLatin1String(key), named); }

inline QString _lxp(const QString& key, qint64 count, l10n::NamedArgs named = {}) {
  named.emplace_back(QStringLiteral("count"), QString::number(count));
  return l10n::plural(QStringLiteral("libraryExplorer.") + key, count, named);
}

inline QString _lxp(const char* key, qint64 count, l10n::NamedArgs named = {}) {
  return _lxp(QLatin1String(key), count, std::move(named));
}

// Texts under other prefixes, looked up as they stand.
inline QString _tx(const char* key) { return l10n::translate(QLatin1String(key)); }

}  // namespace app::library
