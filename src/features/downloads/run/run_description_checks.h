#pragma once

// The checks of a download started from its link alone, run when its own yt-dlp run describes the
// media (before the transfer): the row takes the media's title, picture, uploader and file name
// in place of the provisional ones; the description is remembered as the link's analysis; a save
// folder that cannot hold the expected size, or a duplicate the user does not want, stops the run
// before anything reaches the save folder.

#include "core/utils/task_forward.h"
#include "features/engines/public/ytdlp/ytdlp_run_description.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::downloads {

class DownloadRowRepository;

// What the checks made of the run's description, for the download's settlement once the run
// ended.
struct RunDescriptionOutcome {
  // A readable description of the link arrived: the run read the media.
  bool described = false;
  // The user does not want this download next to the other one: it leaves the list.
  bool withdrawn = false;
};

// What the screens that started such a download answer once its run describes the media; a
// download queued at its start keeps them with the run owner until the queue runs it.
struct RunDescriptionAnswers {
  // The link's analysis as the screens keep it; none: nothing is kept.
  std::function<void(QString link, VideoInfo info)> remember;
  // Whether the download goes on now that its media and the page it is on are known (another
  // listed download may have them). None: it goes on.
  std::function<QCoro::Task<bool>(qint64 downloadId, VideoInfo info, QString pageLink)> keepDuplicate;
};

class RunDescriptionChecks final : public engines::YtDlpRunDescriptionGate {
 public:
  struct Dependencies {
    // The rows the description is written to; none: nothing is written.
    std::shared_ptr<DownloadRowRepository> rows;
    // Free bytes at a folder; none: asks the file system.
    std::function<QCoro::Task<std::optional<qint64>>(QString folder)> freeBytes;
    // The link's analysis as the screens keep it; none: nothing is kept.
    std::function<void(QString link, VideoInfo info)> remember;
    // Whether the download goes on now that its media and the page it is on are known (another
    // listed download may have them). None: it goes on.
    std::function<QCoro::Task<bool>(qint64 downloadId, VideoInfo info, QString pageLink)> keepDuplicate;
    // Where the checks note their outcome; none: nobody asks.
    std::shared_ptr<RunDescriptionOutcome> outcome;
  };
  struct Download {
    qint64 id = 0;
    QString link;
    QString savePath;
    QString extension;
    std::optional<QString> qualityLabel;
  };

  RunDescriptionChecks(Dependencies dependencies, Download download);

  QCoro::Task<engines::YtDlpRunVerdict> described(VideoInfo info, QByteArray document) override;

  // The bytes the described selection will take: its size, else its approximate size, else the
  // sum over the formats it joins; none when the description tells none.
  static std::optional<qint64> expectedBytes(const QByteArray& document);
  // "<title> [<label>].<ext>", as a start names an analysed download, the title cut to 180 bytes:
  // the output of a run whose provisional name is its link's.
  static QString outputTemplate(const std::optional<QString>& qualityLabel);

 private:
  Dependencies deps_;
  Download download_;
};

}  // namespace app::downloads
