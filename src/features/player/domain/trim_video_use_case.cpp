/*
 * Validates a trim request in a fixed order, picks a free output name in the download's folder and
 * then passes the cut to the shared runner. The first failed check reports its message through
 * onItem and ends the coroutine before the runner is started. Progress after that point comes from
 * the runner alone.
 */
#include "features/player/domain/trim_video_use_case.h"

#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "features/player/domain/video_controls_rules.h"

#include <QCoro/QCoroTask>

#include <QtCore/QFileInfo>

namespace app::player {

TrimVideoUseCase::TrimVideoUseCase(std::shared_ptr<FFmpegDatasource> runner, PathSource ffmpegPath)
    : runner_(std::move(runner)), ffmpegPath_(std::move(ffmpegPath)) {}

QString TrimVideoUseCase::trimmedName(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  // Covers both a name without a dot and one whose only dot leads it: ".clip" becomes ".clip
  // (trimmed)". Otherwise only the last dot counts, so "a.b.mkv" becomes "a.b (trimmed).mkv".
  if (dot <= 0) return fileName + QStringLiteral(" (trimmed)");
  return fileName.left(dot) + QStringLiteral(" (trimmed)") + fileName.mid(dot);
}

// The arguments are taken by value so that the coroutine owns them across its suspensions;
// references could outlive the caller's objects.
QCoro::Task<void> TrimVideoUseCase::call(downloads::DownloadEntity download, Micros start, Micros end, TrimMode mode,
                                         std::function<void(const TrimProgress&)> onItem) {
  // Captures onItem by reference, so it must not be used after onItem is moved into the runner
  // call at the end.
  const auto refuse = [&onItem](const QString& message) {
    if (onItem) onItem(TrimProgress::error(message));
  };
  const std::optional<QString> ffmpeg = ffmpegPath_ ? co_await ffmpegPath_() : std::nullopt;
  if (!ffmpeg || ffmpeg->isEmpty()) {
    refuse(QStringLiteral("FFmpeg is not installed. Go to Settings \u2192 Binaries to download it."));
    co_return;
  }
  const QString input = download.savePath + QLatin1Char('/') + download.filename;
  if (!QFileInfo(input).isFile()) {
    refuse(QStringLiteral("Source file not found: ") + download.filename);
    co_return;
  }
  if (start.count() < 0) {
    refuse(QStringLiteral("Start time cannot be negative"));
    co_return;
  }
  // canExportTrim would turn this range down as well; testing it first gives the more exact
  // message.
  if (start >= end) {
    refuse(QStringLiteral("End time must be after start time"));
    co_return;
  }
  if (!canExportTrim(start, end)) {
    refuse(QStringLiteral("Trim duration must be at least 1 second"));
    co_return;
  }
  const QString unique = co_await core::FileUtils::getUniqueFilename(download.savePath, trimmedName(download.filename));
  const QString output = download.savePath + QLatin1Char('/') + unique;
  if (!co_await core::FileUtils::canWriteToDirectory(download.savePath)) {
    refuse(QStringLiteral("Cannot write to directory: ") + download.savePath);
    co_return;
  }
  core::appLogger.info(QStringLiteral("[Trim] Starting: ") + download.filename + QStringLiteral(" (") +
                       trimClockText(start) + QStringLiteral(" \u2192 ") + trimClockText(end) + QStringLiteral(") mode=") +
                       trimModeName(mode) + QStringLiteral(" \u2192 ") + unique);
  // This copy keeps the runner alive until the trim completes, even if the use case is destroyed
  // meanwhile.
  std::shared_ptr<FFmpegDatasource> runner = runner_;
  co_await runner->trimVideo(input, output, start, end, mode, std::move(onItem));
}

void TrimVideoUseCase::cancel() {
  if (runner_) runner_->cancel();
}

}  // namespace app::player
