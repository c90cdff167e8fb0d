/*
 * Checks, as one table, how the end of a yt-dlp run turns into a row's status, error code and
 * text. The small builders fill just the facts that one kind of end looks at, and the rest keep
 * their defaults. Each case hands end, path and facts to `YtDlpRunSettlements::of` and compares
 * the three results. Retry cases go on to check the text that is stored, once for an ordinary row
 * and once for a vault row.
 */
#include "features/downloads/data/ytdlp_run_settlement.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using Path = YtDlpRunPath;
using End = YtDlpRunEnd;

// One row of the table: the first four fields are the label and the input, the others the expected
// outcome.
struct SettlementCase {
  const char* what;
  End end;
  Path path;
  YtDlpRunEndFacts facts;
  DownloadStatus status;
  // None is an expected value of its own and not a gap in the table: a container mismatch, for
  // example, hands on no code on either path.
  std::optional<DownloadErrorCode> code;
  QString message;
  // What a retry of a vault row stores; empty: the same text as for any other row.
  QString retryVaultText;
};

// Facts for post-processing that ran out of time. The new path writes the budget in short form,
// 300 seconds as "5m" and 5400 as "1h 30m", while a retry writes 1800 as "30 minutes". On the new
// path a recode target or `conversionSeen` turns the plain merge text into the one about a
// conversion, and `audio` gives a text of its own.
YtDlpRunEndFacts timedOutAfter(qint64 seconds, bool audio, std::optional<QString> recode,
                               std::optional<QString> container, bool conversionSeen = false) {
  YtDlpRunEndFacts facts;
  facts.budget = std::chrono::seconds(seconds);
  facts.extractAudio = audio;
  facts.recodeVideo = std::move(recode);
  facts.videoFormat = std::move(container);
  facts.conversionSeen = conversionSeen;
  return facts;
}

// The message names both extensions, expected first, so swapping the two would be noticed. On the
// new path the expected one appears a second time, in the hint about native streams.
YtDlpRunEndFacts mismatch() {
  YtDlpRunEndFacts facts;
  facts.expectedExtension = QStringLiteral("mp4");
  facts.actualExtension = QStringLiteral("webm");
  return facts;
}

// Either value may be missing: without a message the general integrity text is used, and without a
// code the settlement falls back to `ffmpegError`. With `vault` set, a new download drops the
// message altogether, so a path inside it does not reach the row.
YtDlpRunEndFacts integrity(std::optional<QString> message, std::optional<DownloadErrorCode> code, bool vault = false) {
  YtDlpRunEndFacts facts;
  facts.integrityMessage = std::move(message);
  facts.integrityCode = code;
  facts.vault = vault;
  return facts;
}

// The message holds a file path on purpose. An ordinary new download shows it as it is, while a
// vault row has to replace it with a fixed text: the new path appends the code's name, and a retry
// uses "vault_retry_engine_error" instead.
YtDlpRunEndFacts engine(bool vault) {
  YtDlpRunEndFacts facts;
  facts.engineMessage = QStringLiteral("ERROR: unable to open /home/me/clip.mp4");
  facts.engineCode = DownloadErrorCode::permissionDenied;
  facts.vault = vault;
  return facts;
}

// For a run whose watching broke off, with the reason as the sole hint. An ordinary row gets its
// code from that text, so "No space left on device" becomes `diskFull`. A new vault download gets
// no code and carries the reason at the end of its text, as in "vault_download_failed_disk_full".
YtDlpRunEndFacts abandoned(QString reason, bool vault = false) {
  YtDlpRunEndFacts facts;
  facts.abandonReason = std::move(reason);
  facts.vault = vault;
  return facts;
}

// What a vault row stores when a retry fails for lack of permission: the code's name, a colon and
// a neutral text in place of the message shown for other rows.
const QString kVaultFailed = QStringLiteral("permissionDenied:vault_download_failed");

// Every end of a run on both paths: the status, the code handed on and the text, as the rows
// show them today.
TEST(YtDlpRunSettlementTableTest, EveryEndOnEitherPathGivesItsStatusCodeAndText) {
  const auto ffmpeg = DownloadErrorCode::ffmpegError;
  const auto failed = DownloadStatus::failed;
  // With recode mp4 and container mkv, a new download's timeout names MKV, the container, but a
  // retry names MP4, the recode target. A retry without a recode target names the container, and a
  // new download with neither says VIDEO. A retry uses the conversion text for audio too. An end
  // without a terminal event has no code when new and `unknown` on a retry. Rows whose last field
  // is `{}` either belong to the new path, where that field is not read, or store the same text
  // for vault rows. A cancelled run has no code and no message.
  const SettlementCase cases[] = {
      {"folder missing",
       End::saveFolderMissing,
       Path::retry,
       {},
       failed,
       DownloadErrorCode::pathNotFound,
       QStringLiteral("Cannot save the download — the destination folder is missing and could not be recreated. "
                      "Choose a new download folder and try again."),
       QStringLiteral("pathNotFound:vault_download_failed")},
      {"folder read-only",
       End::saveFolderNotWritable,
       Path::retry,
       {},
       failed,
       DownloadErrorCode::permissionDenied,
       QStringLiteral("Cannot save the download — no write permission to the destination folder. Choose a new "
                      "download folder and try again."),
       kVaultFailed},
      {"empty file, new",
       End::outputEmpty,
       Path::newDownload,
       {},
       failed,
       ffmpeg,
       QStringLiteral("Download produced an empty file (merge may have failed)"),
       {}},
      {"empty file, retry",
       End::outputEmpty,
       Path::retry,
       {},
       failed,
       ffmpeg,
       QStringLiteral("Download could not be finalized — the saved file is empty. Please try again."),
       QStringLiteral("ffmpegError:vault_download_failed")},
      {"no file, new",
       End::outputMissing,
       Path::newDownload,
       {},
       failed,
       DownloadErrorCode::pathNotFound,
       QStringLiteral("Output file not found after download (merge may have failed)"),
       {}},
      {"no file, retry",
       End::outputMissing,
       Path::retry,
       {},
       failed,
       DownloadErrorCode::pathNotFound,
       QStringLiteral("Download could not be finalized — the saved file is missing. It may have been moved or "
                      "deleted during the download. Please try again."),
       QStringLiteral("pathNotFound:vault_download_failed")},
      {"integrity, new",
       End::integrityFailed,
       Path::newDownload,
       integrity(QStringLiteral("No video stream"), DownloadErrorCode::formatUnavailable),
       failed,
       DownloadErrorCode::formatUnavailable,
       QStringLiteral("No video stream"),
       {}},
      {"integrity without verdict text", End::integrityFailed, Path::retry, integrity(std::nullopt, std::nullopt),
       failed, ffmpeg, QStringLiteral("Downloaded file failed integrity check"),
       QStringLiteral("ffmpegError:vault_download_failed")},
      {"integrity, new, vault",
       End::integrityFailed,
       Path::newDownload,
       integrity(QStringLiteral("/vault/x.mp4 is broken"), std::nullopt, true),
       failed,
       ffmpeg,
       QStringLiteral("vault_download_integrity_failed"),
       {}},
      {"container, new",
       End::containerMismatch,
       Path::newDownload,
       mismatch(),
       failed,
       std::nullopt,
       QStringLiteral("Container mismatch — expected .mp4 but output is .webm. The source may not provide a "
                      "mp4-native stream."),
       {}},
      {"container, retry",
       End::containerMismatch,
       Path::retry,
       mismatch(),
       failed,
       std::nullopt,
       QStringLiteral("Container mismatch on retry — expected .mp4 but output is .webm."),
       {}},
      {"merge timed out, new",
       End::postProcessingTimedOut,
       Path::newDownload,
       timedOutAfter(300, false, std::nullopt, QStringLiteral("mp4")),
       failed,
       ffmpeg,
       QStringLiteral("FFmpeg merge exceeded 5m"),
       {}},
      {"conversion timed out, new",
       End::postProcessingTimedOut,
       Path::newDownload,
       timedOutAfter(5400, false, QStringLiteral("mp4"), QStringLiteral("mkv")),
       failed,
       ffmpeg,
       QStringLiteral("FFmpeg post-processing exceeded 1h 30m while converting to MKV. Try MKV/WebM for "
                      "high-resolution YouTube videos to avoid a slow full conversion."),
       {}},
      {"conversion seen, new",
       End::postProcessingTimedOut,
       Path::newDownload,
       timedOutAfter(45, false, std::nullopt, std::nullopt, true),
       failed,
       ffmpeg,
       QStringLiteral("FFmpeg post-processing exceeded 45s while converting to VIDEO. Try MKV/WebM for "
                      "high-resolution YouTube videos to avoid a slow full conversion."),
       {}},
      {"conversion timed out, retry", End::postProcessingTimedOut, Path::retry,
       timedOutAfter(1800, false, QStringLiteral("mp4"), QStringLiteral("mkv")), failed, ffmpeg,
       QStringLiteral("FFmpeg post-processing exceeded 30 minutes while converting to MP4 (retry)."),
       QStringLiteral("ffmpegError:FFmpeg post-processing exceeded 30 minutes while converting to MP4 (retry).")},
      {"audio extraction timed out, new",
       End::postProcessingTimedOut,
       Path::newDownload,
       timedOutAfter(900, true, std::nullopt, std::nullopt),
       failed,
       ffmpeg,
       QStringLiteral("FFmpeg post-processing exceeded 15m during audio extraction."),
       {}},
      {"audio extraction timed out, retry", End::postProcessingTimedOut, Path::retry,
       timedOutAfter(900, true, std::nullopt, QStringLiteral("mp4")), failed, ffmpeg,
       QStringLiteral("FFmpeg post-processing exceeded 15 minutes while converting to MP4 (retry)."),
       QStringLiteral("ffmpegError:FFmpeg post-processing exceeded 15 minutes while converting to MP4 (retry).")},
      {"live never began",
       End::liveStartNeverBegan,
       Path::retry,
       {},
       failed,
       std::nullopt,
       QStringLiteral("Live stream did not begin within the startup grace. Try again when the stream is available."),
       {}},
      {"engine, new",
       End::engineFailed,
       Path::newDownload,
       engine(false),
       failed,
       DownloadErrorCode::permissionDenied,
       QStringLiteral("ERROR: unable to open /home/me/clip.mp4"),
       {}},
      {"engine, new, vault",
       End::engineFailed,
       Path::newDownload,
       engine(true),
       failed,
       DownloadErrorCode::permissionDenied,
       QStringLiteral("vault_download_engine_error_permissionDenied"),
       {}},
      {"engine, retry, vault", End::engineFailed, Path::retry, engine(true), failed,
       DownloadErrorCode::permissionDenied, QStringLiteral("vault_retry_engine_error"),
       QStringLiteral("permissionDenied:vault_retry_engine_error")},
      {"no terminal event, new",
       End::endedUnexpectedly,
       Path::newDownload,
       {},
       failed,
       std::nullopt,
       QStringLiteral("Download ended unexpectedly"),
       {}},
      {"no terminal event, retry",
       End::endedUnexpectedly,
       Path::retry,
       {},
       failed,
       DownloadErrorCode::unknown,
       QStringLiteral("Download ended unexpectedly"),
       QStringLiteral("unknown:vault_download_failed")},
      {"monitor failed, new", End::endedUnexpectedly, Path::newDownload,
       abandoned(QStringLiteral("No space left on device")), failed, DownloadErrorCode::diskFull,
       QStringLiteral("yt-dlp download failed: No space left on device"), {}},
      {"vault monitor failed, new", End::endedUnexpectedly, Path::newDownload,
       abandoned(QStringLiteral("disk_full"), true), failed, std::nullopt,
       QStringLiteral("vault_download_failed_disk_full"), {}},
      {"monitor failed, retry", End::endedUnexpectedly, Path::retry,
       abandoned(QStringLiteral("No space left on device")), failed, DownloadErrorCode::diskFull,
       QStringLiteral("yt-dlp download failed: No space left on device"),
       QStringLiteral("diskFull:vault_download_failed")},
      {"cancelled, new", End::cancelled, Path::newDownload, {}, DownloadStatus::cancelled, std::nullopt, QString(), {}},
      {"cancelled, retry", End::cancelled, Path::retry, {}, DownloadStatus::cancelled, std::nullopt, QString(), {}},
  };
  for (const SettlementCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The settlement follows from the three arguments, so the cases do not depend on each other or
    // on their order.
    const YtDlpRunSettlement settled = YtDlpRunSettlements::of(c.end, c.path, c.facts);
    EXPECT_EQ(settled.status, c.status);
    EXPECT_EQ(settled.code, c.code);
    EXPECT_EQ(settled.message.toStdString(), c.message.toStdString());
    // `storedText` is checked for retries alone, so the vault text of a new download is covered by
    // its message above.
    if (c.path != Path::retry) continue;
    // A code is put in front of the message, as in "ffmpegError:" followed by the timeout text.
    // Without a code the message is stored bare, which holds for the container mismatch, the live
    // stream that never began and the cancelled run.
    const QString plain = c.code ? DownloadErrorCodeX::toStoredMessage(*c.code, c.message) : c.message;
    EXPECT_EQ(settled.storedText(false).toStdString(), plain.toStdString());
    // Some vault texts equal the ordinary one, such as the timeout on a retry, which names no
    // file. Others swap the message for a neutral text but keep the code in front, so the kind of
    // failure can still be read from the row.
    EXPECT_EQ(settled.storedText(true).toStdString(),
              (c.retryVaultText.isEmpty() ? plain : c.retryVaultText).toStdString());
  }
}

}  // namespace
}  // namespace app::downloads
