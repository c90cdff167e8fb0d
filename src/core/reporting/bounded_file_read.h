#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

namespace app::reporting {

// The whole of a regular file of at most `limit` bytes, opened without following a link or
// blocking on a FIFO; nothing for anything else, or for a file that grew past `limit` meanwhile.
std::optional<QByteArray> readBoundedRegularFile(const QString& path, qint64 limit);

}  // namespace app::reporting
