#include "features/studio/domain/studio_media_probe.h"

#include "core/errors/exception.h"
#include "core/process/cancellation_signal.h"
#include "features/media_output/plan/media_probe.h"

#include <QtCore/QFileInfo>
#include <QtCore/QObject>
#include <QtCore/QTimer>

#include <QCoro/QCoroTask>

#include <cmath>
#include <memory>

namespace app::studio {

conversion::MediaInfo mediaInfoFrom(const downloads::MediaOutputSource& source, qint64 size) {
  conversion::MediaInfo info;
  info.path = source.path;
  info.filename = QFileInfo(source.path).fileName();
  info.size = size;
  if (source.duration && std::isfinite(*source.duration) && *source.duration >= 0)
    info.duration = std::chrono::milliseconds(static_cast<qint64>(std::llround(*source.duration * 1000.0)));
  for (const downloads::MediaOutputStream& stream : source.streams) {
    if (stream.codecType == QLatin1String("video") && !stream.attachedPic && !info.videoPresent) {
      info.videoPresent = true;
      info.videoCodec = stream.codecName;
      if (stream.width) info.width = *stream.width;
      if (stream.height) info.height = *stream.height;
    } else if (stream.codecType == QLatin1String("audio") && !info.audioPresent) {
      info.audioPresent = true;
      info.audioCodec = stream.codecName;
      if (stream.channels) info.channels = *stream.channels;
    } else if (stream.codecType == QLatin1String("subtitle")) {
      info.subtitleLanguages.append(stream.language.value_or(QStringLiteral("und")));
    }
  }
  return info;
}

StudioProbe ffprobeStudioProbe(FfprobeLookup ffprobe, std::chrono::milliseconds limit) {
  return [ffprobe = std::move(ffprobe), limit](QString path) -> QCoro::Task<core::Result<conversion::MediaInfo>> {
    using Answer = core::Result<conversion::MediaInfo>;
    const std::optional<QString> program = ffprobe ? co_await ffprobe() : std::nullopt;
    if (!program || program->isEmpty())
      co_return Answer::failure(core::PlainException(QStringLiteral("ffprobe is not installed")));
    core::CancellationSignal cancel;
    // The timer lives on the probe's own guard object, so a probe that ends first stops it.
    auto guard = std::make_unique<QObject>();
    QTimer::singleShot(limit, guard.get(), [cancel]() mutable {
      cancel.fail(std::make_shared<const core::PlainException>(QStringLiteral("The probe took too long")));
    });
    downloads::MediaProbe probe(*program, cancel);
    const core::Result<downloads::MediaOutputSource> found = co_await probe.probe(path);
    guard.reset();
    if (found.isFailure()) co_return Answer::failure(found.exceptionOrNull());
    co_return Answer::success(mediaInfoFrom(found.dataOrThrow(), QFileInfo(path).size()));
  };
}

}  // namespace app::studio
