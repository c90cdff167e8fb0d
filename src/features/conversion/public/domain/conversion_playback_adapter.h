#pragma once

// Lets the player open a finished conversion output as if it were a completed download.

#include "features/conversion/public/domain/conversion_job.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QString>

namespace app::conversion {

class ConversionPlaybackAdapter final {
public:
  ConversionPlaybackAdapter() = delete;

  static downloads::DownloadEntity toDownloadEntity(const ConversionJob& job);
  // A negative id derived from the job id (32-bit FNV-1a over its UTF-16 units, kept to 31 bits),
  // so it never meets a real download's id; the same for the same job every time.
  static qint64 stablePlaybackId(const QString& id);
};

}  // namespace app::conversion
