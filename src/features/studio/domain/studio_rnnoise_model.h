#pragma once

// rnnoiseModelPathProvider: the application's rnnoise model, copied out of the resources into
// the application-support folder, where ffmpeg's arnndn can read it by path. A build without the
// model answers a failure, and the Voice method runs as Balanced.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QString>

namespace app::studio {

// The model inside the application.
inline constexpr char kRnnoiseModelResource[] = ":/models/rnnoise.rnnn";

bool rnnoiseModelShipped(const QString& resource = QString::fromLatin1(kRnnoiseModelResource));

// The model at "<folder>/models/rnnoise.rnnn", written anew (through a temporary name) unless
// a regular file with the same bytes is already there; whatever else sits there (another file,
// a FIFO, a folder) is replaced.
QCoro::Task<core::Result<QString>> rnnoiseModelPath(QString supportFolder,
                                                    QString resource = QString::fromLatin1(kRnnoiseModelResource));

}  // namespace app::studio
