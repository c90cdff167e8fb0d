/*
 * Turns the stored description of a run into what launching yt-dlp needs: the engine request, the
 * extension the plan promises, and the checks of a run that describes its media. The request
 * starts from the options shared through YtDlpRunDriver::takePlanOptions, and the run's own link,
 * folder, output template, cookies and container are laid over them. Nothing here changes the plan
 * or keeps state between calls.
 */
#include "features/downloads/run/ytdlp_run_plan.h"

#include "features/downloads/public/domain/usecases/start_download_usecase.h"
#include "features/downloads/domain/usecases/subtitle_only_download_run.h"
#include "features/downloads/records/chapter_range.h"
#include "features/downloads/run/ytdlp_run_driver.h"

#include <QtCore/QFileInfo>

namespace app::downloads {

namespace {

// The order of the cases matters: a subtitle-only run with exactly one language is named first,
// then a failed read, then a run that describes itself. With two or more languages the subtitle
// case is passed over.
QString outputTemplateOf(const YtDlpRunPlan& run) {
  const RetryDownloadPlan& plan = run.plan;
  if (plan.skipDownload && plan.extras.subtitlesLanguages.size() == 1) {
    const QFileInfo info(run.fileName);
    // The dot is added only when there is a suffix: "talk.vtt" gives ".vtt", while "talk" gives
    // nothing rather than a stray dot.
    const QString extension = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    return StartDownloadUseCase::outputTemplateFor(
        SubtitleOnlyDownloadRun::subtitleOutputStemForFilename(run.fileName, plan.extras.subtitlesLanguages.first()) +
            extension,
        QStringLiteral("%(title)s.%(ext)s"));
  }
  // yt-dlp names the file from the title it reads.
  if (plan.filenameTemplate == QLatin1String("%(title)s.%(ext)s") && run.namedAsFailedRead) {
    // The precision counts bytes, not characters: 180 bytes hold 60 characters of three bytes
    // each, which leaves room for the extension under a 255-byte name limit.
    return QStringLiteral("%(title).180B.%(ext)s");
  }
  const QString named = StartDownloadUseCase::outputTemplateFor(run.fileName, plan.filenameTemplate);
  // The provisional name is the link's: yt-dlp names the file from the title it reads. A vault
  // download keeps its provisional name (nothing of the media names its staging file).
  if (plan.describedByRun && !run.isVault && named != plan.filenameTemplate) {
    return RunDescriptionChecks::outputTemplate(run.qualityLabel);
  }
  return named;
}

}  // namespace

// The mp3 and mp4 fallbacks must match those in request(), or the checks from describeGate would
// expect another extension than the one yt-dlp is asked for.
QString YtDlpRunPlan::promisedExtension() const {
  return plan.extractAudio ? plan.audioFormat.value_or(QStringLiteral("mp3"))
                           : plan.videoFormat.value_or(QStringLiteral("mp4"));
}

std::shared_ptr<RunDescriptionChecks> YtDlpRunPlan::describeGate(RunDescriptionChecks::Dependencies checks) const {
  RunDescriptionChecks::Download download;
  download.id = downloadId;
  download.link = url;
  download.savePath = savePath;
  download.extension = promisedExtension();
  download.qualityLabel = qualityLabel;
  return std::make_shared<RunDescriptionChecks>(std::move(checks), std::move(download));
}

// takePlanOptions runs first, so any field also assigned below ends with the value set here.
engines::YtDlpDownloadRequest YtDlpRunPlan::request() const {
  engines::YtDlpDownloadRequest request;
  YtDlpRunDriver::takePlanOptions(plan, request);
  request.url = url;
  request.downloadId = downloadId;
  request.saveFolder = savePath;
  request.outputTemplate = outputTemplateOf(*this);
  request.contentBlind = isVault;
  request.cookiesFile = plan.cookiesFile;
  request.cookiesFromBrowser = plan.cookiesFromBrowser;
  request.requireProcessTreeContainment = true;
  // Only the side the run delivers is asked for, with the container the plan promises.
  if (plan.extractAudio) {
    request.audioFormat = plan.audioFormat.value_or(QStringLiteral("mp3"));
    request.audioBitrateKbps = plan.audioBitrateKbps;
    request.enforceUniversalPlaybackProfile = false;
  } else {
    request.videoFormat = plan.videoFormat.value_or(QStringLiteral("mp4"));
    request.remuxVideo = plan.remuxVideo;
    request.recodeVideo = plan.recodeVideo;
    request.enforceUniversalPlaybackProfile = plan.enforceUniversalPlaybackProfile;
  }
  request.requireAudioStream = requireAudioStream;
  request.sectionStartTime = storedSectionBound(sectionStartMs, "start");
  request.sectionEndTime = storedSectionBound(sectionEndMs, "end");
  request.skipDownload = plan.skipDownload;
  request.liveFromStart = plan.liveFromStart;
  return request;
}

}  // namespace app::downloads
