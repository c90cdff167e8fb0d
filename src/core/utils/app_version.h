#pragma once

// Ordering of application version texts ("v1.2.3-beta.2+45"): core numbers, then pre-release,
// then numeric build. Numbers of any length compare exactly.

#include <QtCore/QString>

namespace app::core {

// -1, 0 or 1.
int compareAppVersions(const QString& lhs, const QString& rhs);

// True when `version` is `minimum` or newer.
bool appVersionAtLeast(const QString& version, const QString& minimum);

}  // namespace app::core
