#pragma once

// The texts the update screens show for a failed or held-back update, and the byte sizes of a
// running download.

#include "core/update/auto_update_notifier.h"

#include <QtCore/QString>

#include <optional>

namespace app::core {

// The hint of a failure kind; network and none share the "could not be downloaded" hint.
QString updateFailureHint(std::optional<UpdateFailureKind> kind);

// Only for a ready update that carries an error (an install that failed or was held back): what
// the user should know; none otherwise. `versionText` stands in for a state without a version.
// An install held back for running work is asked again by itself only for a `required` update;
// for an optional one the user is told to install it later.
std::optional<QString> retainedInstallFailureMessage(const UpdateState& state, const QString& versionText, bool required);

// "512 B", "12.3 KB", "29.0 MB", "1.25 GB" (binary units; gigabytes from 1 GiB on).
QString formatUpdateBytes(qint64 bytes);

}  // namespace app::core
