#pragma once

// The subtitle-only branch of a new download: one subtitle track of a video as a file, without the
// media. It picks a free name in the save folder, creates the record with a plan that fetches only
// that track, admits or parks it, and runs yt-dlp in the background until the file is found and
// the download completed or failed.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/domain/usecases/start_download_usecase.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <memory>
#include <optional>

namespace app::downloads {

struct StartRunServices;

struct SubtitleOnlyDownloadRun final {
  SubtitleOnlyDownloadRun() = delete;

  static QCoro::Task<core::Result<DownloadEntity>> start(std::shared_ptr<const StartRunServices> services,
                                                         DecidedDownloadStart start);

  struct Track {
    QString language;
    bool automatic = false;
  };
  // "ytdlp:subtitle:en", "ytdlp:subtitle:auto:de"; none for a missing or unsafe language.
  static std::optional<Track> trackOfKey(const QString& qualityKey);
  // "My Talk.en.srt" for "en" gives "My Talk"; "My Talk (1).en.srt" gives "My Talk (1)"; a name
  // ending ".<lang> (n)" gives the part before it and " (n)"; any other name loses its extension.
  static QString subtitleOutputStemForFilename(const QString& fileName, const QString& language);
  // "T.L.F", then "T (n).L.F" for n = 1, 2, ...
  static QString candidateName(const QString& title, const QString& language, const QString& format, int n);
  // The one fresh, non-empty file the run wrote for the planned name; none when there is none or
  // more than one.
  static QCoro::Task<std::optional<QString>> findSubtitleOutputCandidate(QString plannedFileName, QString format,
                                                                         QString saveFolder, QDateTime runStart);
};

}  // namespace app::downloads
