/*
 * Turns the JSON description of a yt-dlp run into one verdict: go on, fail for lack of disk space,
 * or cancel as an unwanted duplicate. The disk check comes first, then the duplicate question, and
 * the row and the remembered analysis are touched only once both have passed. The helpers parse
 * the raw document on their own and answer with nothing when a field is missing or of the wrong
 * type, so a sparse description skips a step instead of stopping the run.
 */
#include "features/downloads/run/run_description_checks.h"

#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "core/utils/outside_json.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/domain/services/start_disk_estimate.h"

#include <QCoro/QCoroTask>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <nlohmann/json.hpp>

namespace app::downloads {

using core::appLogger;

namespace {

// Zero, negative and non-numeric values count as unknown, so a null "filesize" falls through to
// the approximate one. Reading as double also accepts a fractional estimate, cut to whole bytes:
// 1048576.7 gives 1048576.
std::optional<qint64> describedSize(const nlohmann::json& format) {
  for (const char* key : {"filesize", "filesize_approx"}) {
    const auto found = format.find(key);
    if (found != format.end() && found->is_number() && found->get<double>() > 0) {
      return static_cast<qint64>(found->get<double>());
    }
  }
  return std::nullopt;
}

std::optional<QString> describedFileName(const QByteArray& document, const QString& extension) {
  const nlohmann::json info = core::readOutsideJsonOverflowsAsNull(core::outsideJsonText(document));
  if (!info.is_object()) return std::nullopt;
  for (const char* key : {"filename", "_filename"}) {
    const auto found = info.find(key);
    if (found == info.end() || !found->is_string()) continue;
    // Only the last suffix goes here, since the format mark is matched at the end of what remains.
    // With extension "mkv", "/tmp/Clip.f137.mp4" becomes "Clip.f137", then "Clip", and is returned
    // as "Clip.mkv".
    QString stem = QFileInfo(QString::fromStdString(found->get<std::string>())).completeBaseName();
    static const QRegularExpression formatMark(QStringLiteral("\\.f[0-9A-Za-z_+-]+$"));
    stem.remove(formatMark);
    // A blank stem moves on to the next key, so the row never gets a name made of an extension
    // alone.
    if (!stem.trimmed().isEmpty()) return stem + QLatin1Char('.') + extension;
  }
  return std::nullopt;
}

QString describedPage(const QByteArray& document) {
  const nlohmann::json info = core::readOutsideJsonOverflowsAsNull(core::outsideJsonText(document));
  if (!info.is_object()) return {};
  const auto page = info.find("webpage_url");
  return page != info.end() && page->is_string() ? QString::fromStdString(page->get<std::string>()) : QString();
}

}  // namespace

RunDescriptionChecks::RunDescriptionChecks(Dependencies dependencies, Download download)
    : deps_(std::move(dependencies)), download_(std::move(download)) {}

std::optional<qint64> RunDescriptionChecks::expectedBytes(const QByteArray& document) {
  const nlohmann::json info = core::readOutsideJsonOverflowsAsNull(core::outsideJsonText(document));
  if (!info.is_object()) return std::nullopt;
  // A joined selection describes its parts; its own size fields are absent or the first part's.
  const auto parts = info.find("requested_formats");
  if (parts != info.end() && parts->is_array() && !parts->empty()) {
    qint64 total = 0;
    for (const nlohmann::json& part : *parts) {
      const std::optional<qint64> size = part.is_object() ? describedSize(part) : std::nullopt;
      // One part of unknown size makes the whole sum unknown: 700 and 300 give 1000, but 700 and
      // nothing gives no estimate, because a total that is too low would let the disk check pass
      // wrongly.
      if (!size) return std::nullopt;
      total += *size;
    }
    return total;
  }
  return describedSize(info);
}

QString RunDescriptionChecks::outputTemplate(const std::optional<QString>& qualityLabel) {
  QString label;
  if (qualityLabel && !qualityLabel->trimmed().isEmpty()) {
    label = QStringLiteral(" [") + core::FileUtils::sanitizeFilename(*qualityLabel) + QLatin1Char(']');
    // yt-dlp reads % as the start of a field, so one inside the label must be doubled to come out
    // as plain text.
    label.replace(QLatin1Char('%'), QStringLiteral("%%"));
  }
  // The byte limit applies to the title alone, so a long title cannot push out the label or the
  // extension.
  return QStringLiteral("%(title).180B") + label + QStringLiteral(".%(ext)s");
}

QCoro::Task<engines::YtDlpRunVerdict> RunDescriptionChecks::described(VideoInfo info, QByteArray document) {
  // The copies live in the coroutine frame, so the steps after each co_await do not depend on this
  // object still existing.
  const Dependencies deps = deps_;
  const Download download = download_;
  // Set before the checks, so it stays true when the run is then refused for space or withdrawn.
  if (deps.outcome) deps.outcome->described = true;

  // The save folder must hold what the run will deliver, as a start with an analysis checks.
  if (const std::optional<qint64> expected = expectedBytes(document)) {
    std::optional<qint64> free;
    if (deps.freeBytes) {
      free = co_await deps.freeBytes(download.savePath);
    } else {
      free = co_await core::FileUtils::getAvailableBytes(download.savePath);
    }
    // Unknown free space lets the run go on, and so does space exactly equal to the expected size.
    if (free && *free < *expected) {
      appLogger.warning(QStringLiteral("🛑 Preflight: not enough disk space for download #%1: %2 bytes free, %3 needed")
                            .arg(download.id)
                            .arg(*free)
                            .arg(*expected));
      co_return engines::YtDlpRunVerdict::fail(
          {engines::YtDlpErrorType::diskFull,
           StartDiskEstimate::diskSpaceFailureMessage(free, *expected, true, download.savePath, download.savePath,
                                                      std::nullopt, 0, false, true),
           {}});
    }
  }

  if (deps.keepDuplicate) {
    const bool keep = co_await deps.keepDuplicate(download.id, info, describedPage(document));
    if (!keep) {
      // Noted before the cancel verdict, which by itself does not tell the settlement that the
      // duplicate answer caused it.
      if (deps.outcome) deps.outcome->withdrawn = true;
      co_return engines::YtDlpRunVerdict::cancel();
    }
  }

  // The row shows the media instead of its link, and notes which media it is for a later link to it.
  if (deps.rows) {
    if (const std::optional<QString> key = info.mediaKey()) {
      // The result of this write, like those of the two row updates below, is dropped, so it has
      // no effect on the verdict.
      static_cast<void>(co_await deps.rows->recordMediaKey(download.id, *key));
    }
    const std::optional<QString> uploader =
        info.uploader ? info.uploader : (info.author ? std::optional<QString>(info.author->username) : std::nullopt);
    static_cast<void>(co_await deps.rows->updateDownloadMetadata(
        download.id, info.title.isEmpty() ? std::nullopt : std::optional<QString>(info.title), info.thumbnail, uploader));
    // The name yt-dlp gives the file in the workspace, with the container the plan delivers.
    if (const std::optional<QString> name = describedFileName(document, download.extension)) {
      static_cast<void>(co_await deps.rows->updateLocation(download.id, *name, download.savePath));
    }
  }
  // Stored under the link the download was started with, not the page address found in the
  // description.
  if (deps.remember) deps.remember(download.link, info);
  co_return engines::YtDlpRunVerdict::goOn();
}

}  // namespace app::downloads
