#pragma once

#include <QtCore/QStringView>

namespace app::core {

// Whether `label` (ASCII, any case; an internationalised one in its "xn--" form) is a top-level
// domain in use, or one reserved for tests and examples ("example", "test", "localhost").
bool isKnownTopLevelDomain(QStringView label);

}  // namespace app::core
