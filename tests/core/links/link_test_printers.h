#pragma once

// Readable failure output for the Qt and enum values these tests compare.

#include "core/platform/video_platform.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '[';
    for (qsizetype i = 0; i < list.size(); ++i) *os << (i ? ", \"" : "\"") << list[i].toStdString() << '"';
    *os << ']';
}

namespace app::core {
inline void PrintTo(VideoPlatform platform, std::ostream* os) { *os << toString(platform).toStdString(); }
inline void PrintTo(FacebookMediaType type, std::ostream* os) { *os << toString(type).toStdString(); }
}  // namespace app::core
