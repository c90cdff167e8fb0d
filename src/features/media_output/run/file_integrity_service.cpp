/*
 * Judges whether a downloaded file is usable, first by existence and size, then by extension:
 * ffprobe reads the container, and audio files also have their leading bytes compared with known
 * signatures. A verdict is a pass, a soft failure (suspect or undetermined) or a definite failure.
 * A missing ffprobe, a run that gives no result and an empty answer all count as a pass, so tool
 * trouble does not condemn a file. Both public verifications go through check(); the one that
 * knows the source can also ask the source whether it has sound before it accepts a silent video.
 * The ffmpeg lookup, process runner and proxy lookup are handed in as callables.
 */
#include "features/media_output/public/run/file_integrity_service.h"
#include "core/utils/outside_json.h"

#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "core/process/process_errors.h"
#include "core/process/process_helper.h"
#include "features/downloads/records/download_error_code.h"
#include "features/media_output/public/plan/media_probe.h"

#include <QCoro/QCoroTask>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QUrl>

#include <nlohmann/json.hpp>

namespace app::media_output {

namespace {

using IntegrityResult = ports::FileIntegrityResult;

// Relies on the defaults of the result type standing for a pass, so changing those defaults would
// change every lenient exit here.
IntegrityResult integrityPass() { return {}; }

// Differs from integritySoft() in the second flag and in carrying an error code. That flag marks
// the failure as definite, which lets it outrank a signature complaint in check().
IntegrityResult integrityFatal(const QString& message, downloads::DownloadErrorCode code = downloads::DownloadErrorCode::ffmpegError) {
  return {false, true, code, message};
}

// Carries no error code, because the file is suspect or could not be judged, not proven bad.
IntegrityResult integritySoft(const QString& message) { return {false, false, std::nullopt, message}; }

// ffmpeg's code for invalid data found when processing input.
constexpr qint64 kIntegrityInvalidData = -1094995529;

// Sorts a nonzero ffprobe exit into two cases. Evidence of invalid data, as text or as the numeric
// code, is a definite failure; every other reason, such as an option this ffprobe does not know,
// stays a soft one.
IntegrityResult integrityFailedProbe(const QString& standardOutput, const QString& standardError) {
  const nlohmann::json answer = core::readOutsideJson(standardOutput.toStdString());
  // Both streams are searched because -show_error puts the error into the JSON on standard output,
  // while log lines go to standard error.
  bool corrupt = standardError.contains(QLatin1String("Invalid data found when processing input")) ||
                 standardOutput.contains(QLatin1String("Invalid data found when processing input"));
  if (answer.is_object() && answer.contains("error") && answer["error"].is_object()) {
    const nlohmann::json& error = answer["error"];
    // The numeric code decides even when the wording is absent. It must be a JSON integer; a code
    // of another type is ignored and does not throw.
    corrupt = corrupt || (error.contains("code") && error["code"].is_number_integer() &&
                          error["code"].get<qint64>() == kIntegrityInvalidData);
  }
  if (corrupt) {
    return integrityFatal(QStringLiteral("Downloaded media is corrupt (FFprobe rejected invalid data). The file has been "
                                         "kept for inspection. Retry the download."));
  }
  return integritySoft(QStringLiteral("Media integrity could not be determined (FFprobe unavailable or unsupported)"));
}

// Judges a successful ffprobe answer. An answer without a usable stream list passes. With a video
// stream, the duration is tested first, then the file size if there is no duration, then the
// presence of sound, so a truncated file is reported as truncated even if it is also silent.
IntegrityResult integrityStreams(const QString& text, const QString& path, qint64 length, bool expectAudio,
                                 bool requireVideo) {
  const nlohmann::json answer = core::readOutsideJson(text.toStdString());
  if (!answer.is_object()) {
    core::appLogger.debug(QStringLiteral("[FileIntegrity] FFprobe JSON parse failed: not an object — assuming valid"));
    return integrityPass();
  }
  if (!answer.contains("streams") || !answer["streams"].is_array() || answer["streams"].empty()) return integrityPass();
  int videos = 0;
  int audios = 0;
  for (const nlohmann::json& stream : answer["streams"]) {
    // Entries without a textual codec_type count as neither kind. A list of nothing but such
    // entries, or of subtitles alone, leaves both counters at 0 and ends in the "no video stream"
    // failure.
    if (!stream.is_object() || !stream.contains("codec_type") || !stream["codec_type"].is_string()) continue;
    const std::string type = stream["codec_type"].get<std::string>();
    if (type == "video") ++videos;
    if (type == "audio") ++audios;
  }
  if (videos > 0) {
    std::optional<double> duration;
    if (answer.contains("format") && answer["format"].is_object() && answer["format"].contains("duration")) {
      const nlohmann::json& value = answer["format"]["duration"];
      // Accepts the duration as a JSON string or as a number: "12.5" and 12.5 both become the text
      // 12.5 and parse alike. "N/A", empty or unparsable text leaves the duration unset, which
      // brings the size test below into play.
      const QString textForm =
          (value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump())).trimmed();
      bool ok = false;
      const double parsed = textForm.toDouble(&ok);
      if (!textForm.isEmpty() && textForm != QLatin1String("N/A") && ok) duration = parsed;
    }
    // The floor is exclusive: 0.4 s fails and 0.5 s passes. A duration of zero also fails here.
    if (duration && *duration < 0.5) {
      core::appLogger.warning(QStringLiteral("[FileIntegrity] Video duration %1s below floor — truncated/incomplete: %2")
                                  .arg(*duration)
                                  .arg(path));
      return integrityFatal(QStringLiteral("Downloaded video is incomplete (truncated — playable length too short). The "
                                           "source may have been rate-limited mid-download; retry."));
    }
    // Size counts only when no duration could be read. The floor is 50 KiB: 51199 bytes fail and
    // 51200 pass, while a 30000 byte clip with a readable duration of 2 s is not touched.
    if (!duration && length < 51200) {
      core::appLogger.warning(QStringLiteral("[FileIntegrity] Unmeasurable duration + %1B below floor — truncated/incomplete: %2")
                                  .arg(length)
                                  .arg(path));
      return integrityFatal(QStringLiteral("Downloaded video is incomplete (truncated — file too small to be a real video). "
                                           "The source may have been rate-limited mid-download; retry."));
    }
    if (audios == 0 && expectAudio) {
      core::appLogger.warning(QStringLiteral("[FileIntegrity] No audio stream found in ") + path +
                              QStringLiteral(" — likely a container/codec mismatch (e.g. Opus written into MP4 then dropped "
                                             "during merge)."));
      // verifyFileAgainstSource() recognises this failure by the words "no audio" in the message.
      // Rewording it without them would switch off the comparison with the source.
      return integrityFatal(QStringLiteral("Downloaded video has no audio. This usually happens when the requested container "
                                           "cannot hold the source audio codec — try switching to MKV in settings, or pick a "
                                           "1080p quality."));
    }
    return integrityPass();
  }
  // Reached without a video stream. A file with sound alone passes unless the caller demands
  // video; a file with neither fails in both cases.
  if (requireVideo || audios == 0) {
    core::appLogger.warning(QStringLiteral("[FileIntegrity] No video stream found in ") + path);
    return integrityFatal(QStringLiteral("Downloaded video file has no video stream"));
  }
  return integrityPass();
}

}  // namespace

FileIntegrityService::FileIntegrityService(FfmpegLookup ffmpeg, ProbeRunner runner, ProxyLookup proxy)
    : ffmpeg_(std::move(ffmpeg)), runner_(std::move(runner)), proxy_(std::move(proxy)) {
  // containerCheck() and probeRemoteAudioPresence() call runner_ without testing it, so it must be
  // callable from here on. The ffmpeg and proxy lookups may stay empty, as they are tested at each
  // use.
  if (!runner_) {
    runner_ = [](QString program, QStringList arguments, std::chrono::milliseconds limit) {
      return core::ProcessHelper::runDirectWithTimeout(std::move(program), std::move(arguments), limit);
    };
  }
}

// An empty optional means no complaint. That is also the answer for a file that cannot be opened
// and for an extension without a known signature. A complaint from here is a soft failure at most,
// so it cannot overrule a definite one from the container.
std::optional<ports::FileIntegrityResult> FileIntegrityService::audioSignatureFailure(const QString& path) {
  const QString extension = core::FileUtils::getExtension(path);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    core::appLogger.debug(QStringLiteral("[FileIntegrity] Audio magic check error: ") + file.errorString() +
                          QStringLiteral(" — assuming valid"));
    return std::nullopt;
  }
  // Sixteen bytes cover every test below: the M4A test reaches byte 7 and the log line prints the
  // first 8.
  const QByteArray head = file.read(16);
  // check() has already turned away files of 0 bytes, so an empty read here points to a read that
  // failed or a file that shrank since then.
  if (head.isEmpty()) return integritySoft(QStringLiteral("Audio file header is unreadable"));
  if (extension == QLatin1String(".m4a")) {
    // An MP4 family file begins with a four byte box size that varies, so the fixed mark "ftyp" is
    // looked for at bytes 4 to 7 and not at the start. This is why .m4a is handled apart from the
    // table below.
    if (head.size() >= 8 && head.mid(4, 4) == "ftyp") return std::nullopt;
    core::appLogger.warning(QStringLiteral("[FileIntegrity] .m4a missing ftyp atom at offset 4"));
    return integritySoft(QStringLiteral("Audio file header invalid (not a valid M4A)"));
  }
  // One matching entry is enough. The names carry the leading dot and are compared exactly with
  // the extension, and an extension that is not listed leaves the loop without a verdict.
  static const QList<std::pair<QString, QList<QByteArray>>> signatures{
      {".mp3", {"ID3", "\xFF\xFB", "\xFF\xF3", "\xFF\xF2", "\xFF\xFA"}},
      {".wav", {"RIFF"}},
      {".flac", {"fLaC"}},
      {".ogg", {"OggS"}},
      {".aac", {"\xFF\xF1", "\xFF\xF9", "\xFF\xF0", "\xFF\xF8"}},
      {".wma", {QByteArray("\x30\x26\xB2\x75", 4)}},
  };
  for (const auto& [name, accepted] : signatures) {
    if (name != extension) continue;
    for (const QByteArray& signature : accepted) {
      if (head.startsWith(signature)) return std::nullopt;
    }
    QStringList bytes;
    // The cast to an unsigned byte makes 0xFF print as "ff"; a plain char may be signed and would
    // not be formatted as a two digit number.
    for (const char byte : head.left(8)) bytes << QStringLiteral("%1").arg(static_cast<quint8>(byte), 2, 16, QLatin1Char('0'));
    core::appLogger.warning(QStringLiteral("[FileIntegrity] Audio magic bytes mismatch for ") + extension +
                            QStringLiteral(": ") + bytes.join(QLatin1Char(' ')));
    return integritySoft(QStringLiteral("Audio file header invalid (not a valid ") + extension + QStringLiteral(" file)"));
  }
  return std::nullopt;
}

// Looks for ffprobe beside the ffmpeg in use, so both tools come from the same place. The result
// is empty if there is no lookup, no ffmpeg, or no regular file at the derived path.
QCoro::Task<std::optional<QString>> FileIntegrityService::ffprobePath() {
  std::optional<QString> ffmpeg = ffmpeg_ ? co_await ffmpeg_() : std::nullopt;
  if (!ffmpeg) co_return std::nullopt;
  const QString ffprobe = MediaProbe::ffprobeBesideFfmpeg(*ffmpeg);
  if (!QFileInfo(ffprobe).isFile()) co_return std::nullopt;
  co_return ffprobe;
}

// Runs ffprobe on the local file and hands its answer on: a nonzero exit goes to
// integrityFailedProbe(), readable output to integrityStreams(). It repeats the steps of
// ffprobePath() so that the log can tell which tool was missing. A path that begins with "-" gets
// "./" in front, since ffprobe would otherwise read it as an option.
QCoro::Task<ports::FileIntegrityResult> FileIntegrityService::containerCheck(QString path, qint64 length, bool expectAudio,
                                                                            bool requireVideo) {
  std::optional<QString> ffmpeg = ffmpeg_ ? co_await ffmpeg_() : std::nullopt;
  if (!ffmpeg) {
    core::appLogger.debug(QStringLiteral("[FileIntegrity] FFmpeg not available — skipping container check"));
    co_return integrityPass();
  }
  const QString ffprobe = MediaProbe::ffprobeBesideFfmpeg(*ffmpeg);
  if (!QFileInfo(ffprobe).isFile()) {
    core::appLogger.debug(QStringLiteral("[FileIntegrity] FFprobe not found — skipping container check"));
    co_return integrityPass();
  }
  // Local files only: a download that is really a playlist must not make ffprobe fetch anything.
  const core::Result<core::ProcessResult> run = co_await runner_(
      ffprobe,
      {QStringLiteral("-v"), QStringLiteral("fatal"), QStringLiteral("-protocol_whitelist"), QStringLiteral("file"),
       QStringLiteral("-show_error"), QStringLiteral("-show_entries"),
       QStringLiteral("error=code:format=format_name,duration:stream=codec_type,codec_name"), QStringLiteral("-of"),
       QStringLiteral("json"), path.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + path : path},
      kProbeTimeLimit);
  // A failure here means the run produced no result at all, for example because of the time limit.
  // A process that ran and reported an error is a success with a nonzero exit code and is treated
  // further down.
  if (run.isFailure()) {
    if (dynamic_cast<const core::TimeoutException*>(run.exceptionOrNull().get())) {
      core::appLogger.debug(QStringLiteral("[FileIntegrity] FFprobe container check timed out — assuming valid"));
    } else {
      core::appLogger.debug(QStringLiteral("[FileIntegrity] FFprobe container check error: ") +
                            run.exceptionOrNull()->toString() + QStringLiteral(" — assuming valid"));
    }
    co_return integrityPass();
  }
  const core::ProcessResult& result = run.dataOrThrow();
  if (result.exitCode != 0) {
    core::appLogger.warning(QStringLiteral("[FileIntegrity] FFprobe container check exited %1").arg(result.exitCode));
    co_return integrityFailedProbe(result.standardOutput, result.standardError);
  }
  const QString answer = result.standardOutput.trimmed();
  if (answer.isEmpty()) {
    core::appLogger.debug(QStringLiteral("[FileIntegrity] FFprobe produced no JSON for ") + path +
                          QStringLiteral(" — assuming valid (fail open)"));
    co_return integrityPass();
  }
  co_return integrityStreams(answer, path, length, expectAudio, requireVideo);
}

// The cheap tests come first, so ffprobe is not started for a missing or empty file. The list of
// video extensions is asked before the audio one. An extension in neither list passes on existence
// and size alone.
QCoro::Task<ports::FileIntegrityResult> FileIntegrityService::check(QString path, bool expectAudio, bool requireVideoStream) {
  const QFileInfo file(path);
  if (!file.exists()) co_return integrityFatal(QStringLiteral("File does not exist"), downloads::DownloadErrorCode::pathNotFound);
  if (file.size() == 0) co_return integrityFatal(QStringLiteral("File is empty (0 bytes)"));
  const QString extension = core::FileUtils::getExtension(path);
  if (core::FileUtils::videoExtensions().contains(extension)) {
    co_return co_await containerCheck(path, file.size(), expectAudio, requireVideoStream);
  }
  if (core::FileUtils::audioExtensions().contains(extension)) {
    // The signature verdict is held back until the container has been read. A definite container
    // failure wins, then the signature complaint, then whatever the container said. So a wrong
    // header with a readable container still ends as a soft failure.
    const std::optional<IntegrityResult> signature = audioSignatureFailure(path);
    const IntegrityResult container = co_await containerCheck(path, file.size(), false, false);
    if (container.isDefiniteFailure()) co_return container;
    if (signature) co_return *signature;
    co_return container;
  }
  co_return integrityPass();
}

QCoro::Task<std::optional<ports::FileIntegrityResult>> FileIntegrityService::verifyFile(QString path, bool expectAudio,
                                                                                       bool requireVideoStream) {
  // The optional is filled in every case, because check() ends each path with a verdict.
  co_return co_await check(std::move(path), expectAudio, requireVideoStream);
}

// Same checks as verifyFile() with a video stream required, plus one way out: a silent output is
// accepted if the source is shown to have no sound either. The other failures are returned
// unchanged.
QCoro::Task<ports::FileIntegrityResult> FileIntegrityService::verifyFileAgainstSource(QString path, bool expectAudio,
                                                                                     QString sourceUrl) {
  const IntegrityResult result = co_await check(path, expectAudio, true);
  if (expectAudio && result.isDefiniteFailure() && result.message &&
      result.message->toLower().contains(QLatin1String("no audio"))) {
    const std::optional<bool> sourceHasAudio = co_await probeRemoteAudioPresence(sourceUrl);
    // Comparing the optional with false is true only for a definite "no". An undetermined source,
    // which is an empty optional, leaves the failure in place.
    if (sourceHasAudio == false) {
      core::appLogger.info(QStringLiteral("[FileIntegrity] Output has no audio because the source is video-only; accepting "
                                          "the validated video stream."));
      co_return integrityPass();
    }
  }
  co_return result;
}

// Gives three answers: true if the source lists an audio stream, false if it lists streams but
// none with audio, and empty if it could not be asked. Callers must keep the last two apart.
QCoro::Task<std::optional<bool>> FileIntegrityService::probeRemoteAudioPresence(QString sourceUrl) {
  // Strict parsing refuses malformed addresses instead of repairing them, and the scheme test
  // keeps local paths and other protocols away from ffprobe.
  const QUrl url(sourceUrl, QUrl::StrictMode);
  if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
    co_return std::nullopt;
  }
  const std::optional<QString> ffprobe = co_await ffprobePath();
  if (!ffprobe) co_return std::nullopt;
  // ffprobe speaks only HTTP proxies; a download that must go through another kind is not probed
  // around it.
  const std::optional<QString> proxy = proxy_ ? proxy_() : std::nullopt;
  QStringList arguments{QStringLiteral("-v"), QStringLiteral("fatal"), QStringLiteral("-protocol_whitelist"),
                        QStringLiteral("http,https,tcp,tls,crypto")};
  if (proxy && !proxy->isEmpty()) {
    if (!proxy->startsWith(QLatin1String("http://"))) co_return std::nullopt;
    arguments << QStringLiteral("-http_proxy") << *proxy;
  }
  arguments << QStringLiteral("-show_entries") << QStringLiteral("stream=codec_type") << QStringLiteral("-of")
            << QStringLiteral("json") << url.toString(QUrl::FullyEncoded);
  const core::Result<core::ProcessResult> run = co_await runner_(*ffprobe, arguments, kProbeTimeLimit);
  if (run.isFailure()) {
    if (!dynamic_cast<const core::TimeoutException*>(run.exceptionOrNull().get())) {
      core::appLogger.debug(QStringLiteral("[FileIntegrity] Source audio probe unavailable: ") +
                            run.exceptionOrNull()->toString());
    }
    co_return std::nullopt;
  }
  if (run.dataOrThrow().exitCode != 0) co_return std::nullopt;
  const QString text = run.dataOrThrow().standardOutput.trimmed();
  if (text.isEmpty()) co_return std::nullopt;
  const nlohmann::json answer = core::readOutsideJson(text.toStdString());
  // An empty stream list proves nothing about sound. Reading it as "no audio" would let a poor
  // answer from the source excuse a broken output.
  if (!answer.is_object() || !answer.contains("streams") || !answer["streams"].is_array() || answer["streams"].empty()) {
    co_return std::nullopt;
  }
  for (const nlohmann::json& stream : answer["streams"]) {
    // Comparing a JSON value that is not a string with "audio" gives false and does not throw, so
    // no type test is needed.
    if (stream.is_object() && stream.contains("codec_type") && stream["codec_type"] == "audio") co_return true;
  }
  co_return false;
}

// In a yt-dlp format selector "+" asks for separate streams to be merged, which ffmpeg does:
// "bestvideo+bestaudio" gives true and "best" gives false. Without a selector, only audio
// extraction counts.
bool ytdlpRequestRequiresFfmpeg(bool audioExtraction, const std::optional<QString>& formatSelector) {
  return audioExtraction || (formatSelector && formatSelector->contains(QLatin1Char('+')));
}

}  // namespace app::media_output
