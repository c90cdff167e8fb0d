#pragma once

// Reads the time base of a caption file's first caption stream with ffprobe: the caption clip
// filters take their times in that unit.

#include "core/errors/result.h"
#include "features/media_output/plan/media_subtitle_window.h"

#include "core/utils/task_forward.h"

#include <QtCore/QString>

namespace app::media_output {

// Fails when ffprobe cannot run, exits with an error or reports no usable time base.
QCoro::Task<core::Result<SubtitleTimeBase>> readSubtitleTimeBase(QString ffprobePath, QString captionFile);

}  // namespace app::media_output
