#pragma once

// Whether a finished download is a plausible, whole media file: present and not empty, an audio
// file that starts like its format, and a container ffprobe opens with the streams and playable
// length a real download has. Lenient about its own tools: when ffmpeg or ffprobe is missing,
// slow or confused, the file passes.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/media_output/public/run/file_integrity_port.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace app::core {
struct ProcessResult;
}

namespace app::media_output {

class FileIntegrityService final : public ports::FileIntegrityService {
 public:
  // The installed ffmpeg, or nothing.
  using FfmpegLookup = std::function<QCoro::Task<std::optional<QString>>()>;
  // Runs a program directly with a time limit.
  using ProbeRunner = std::function<QCoro::Task<core::Result<core::ProcessResult>>(QString program, QStringList arguments,
                                                                                   std::chrono::milliseconds limit)>;
  // The proxy the app's downloads use ("http://…", "socks5://…"), or nothing.
  using ProxyLookup = std::function<std::optional<QString>()>;

  static constexpr std::chrono::seconds kProbeTimeLimit{10};

  explicit FileIntegrityService(FfmpegLookup ffmpeg, ProbeRunner runner = {}, ProxyLookup proxy = {});

  QCoro::Task<std::optional<ports::FileIntegrityResult>> verifyFile(QString path, bool expectAudio,
                                                                    bool requireVideoStream = true) override;
  QCoro::Task<ports::FileIntegrityResult> check(QString path, bool expectAudio, bool requireVideoStream = true);
  // A missing audio stream is forgiven when the source itself has none.
  QCoro::Task<ports::FileIntegrityResult> verifyFileAgainstSource(QString path, bool expectAudio, QString sourceUrl);
  // Whether the source's media has an audio stream; nothing when that cannot be told.
  QCoro::Task<std::optional<bool>> probeRemoteAudioPresence(QString sourceUrl);

  // The soft failure of an audio file whose first bytes do not match its format; nothing when they
  // do or the format has no signature.
  static std::optional<ports::FileIntegrityResult> audioSignatureFailure(const QString& path);

 private:
  QCoro::Task<ports::FileIntegrityResult> containerCheck(QString path, qint64 length, bool expectAudio, bool requireVideo);
  QCoro::Task<std::optional<QString>> ffprobePath();

  FfmpegLookup ffmpeg_;
  ProbeRunner runner_;
  ProxyLookup proxy_;
};

// Whether a yt-dlp request needs ffmpeg: audio extraction, or a selector that merges streams.
bool ytdlpRequestRequiresFfmpeg(bool audioExtraction, const std::optional<QString>& formatSelector);

}  // namespace app::media_output
