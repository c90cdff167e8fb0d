#pragma once

// The scans the sound tools run over an input before a job is built: silencedetect for the
// silence tool and loudnorm's measuring pass for normalising. Each runs ffmpeg directly with a
// time limit that grows with the input's length and stops as soon as `stop` completes (another
// input chosen, the studio closed), so a hung ffmpeg never leaves a scan running.

#include "core/errors/result.h"
#include "core/process/cancellation_signal.h"
#include "core/utils/task_forward.h"
#include "features/studio/domain/studio_screen_state.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>

namespace app::studio {

// One minute, plus a tenth of the input's length: ten times real time at the least.
std::chrono::milliseconds studioScanTimeLimit(qint64 durationMs);

QCoro::Task<core::Result<QList<MsRange>>> detectSilence(QString ffmpeg, QString input, SilenceLevel level,
                                                        qint64 durationMs, core::CancellationSignal stop);

// The values with the file's size and change time filled in.
QCoro::Task<core::Result<LoudnessValues>> measureLoudness(QString ffmpeg, QString input, int target, qint64 durationMs,
                                                          core::CancellationSignal stop);

// True while `values` were measured on the file now at `path` (same size and change time).
bool loudnessIsFresh(const LoudnessValues& values, const QString& path);

}  // namespace app::studio
