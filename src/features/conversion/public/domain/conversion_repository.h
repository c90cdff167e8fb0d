/*
 * Declares an abstract interface that separates callers from the engine running the media work,
 * plus a small use case that forwards to it. Long operations hand back asynchronous streams of
 * progress, while single-result operations hand back tasks. A job id passed to an operation is
 * also the handle for cancelling it and for its log.
 */
#pragma once

// How the queue and the studio reach the conversion engine. Streams end with one completion or one
// failure event; the operations that write one output file leave none behind after a failure.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/conversion/public/domain/conversion_config.h"
#include "features/conversion/public/domain/conversion_job.h"
#include "features/conversion/domain/conversion_progress.h"
#include "features/conversion/public/domain/media_info.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <optional>

namespace QCoro {
// A forward declaration is enough to name the return type below. Code that calls or implements the
// stream methods needs the full QCoro generator definition.
template <typename T>
class AsyncGenerator;
}  // namespace QCoro

namespace app::conversion {

class ConversionRepository {
 public:
  using Duration = std::optional<std::chrono::milliseconds>;

  virtual ~ConversionRepository() = default;

  // The job is taken by value: a coroutine keeps such a parameter in its own frame, whereas a
  // reference could dangle once the caller's object goes while the stream is suspended.
  virtual QCoro::AsyncGenerator<ConversionProgress> convertFile(ConversionJob job) = 0;
  virtual QCoro::AsyncGenerator<ConversionProgress> stabilizeFile(ConversionJob job) = 0;
  virtual QCoro::AsyncGenerator<ConversionProgress> concatFiles(ConversionConfig config, QStringList files, QString jobId,
                                                                QString outputPath, Duration duration) = 0;
  // Seconds as a real number here, unlike Duration's whole milliseconds: 1.5 against 1500.
  // `config.transitionSeconds()` gives 1.0 when the configuration sets no length.
  virtual QCoro::AsyncGenerator<ConversionProgress> concatWithTransitions(ConversionConfig config, QStringList files,
                                                                          QString jobId, QString outputPath,
                                                                          double transitionSeconds) = 0;
  virtual QCoro::AsyncGenerator<ConversionProgress> muxSubtitleTracks(ConversionConfig config, Duration duration,
                                                                      QString inputPath, QString jobId, QString outputPath) = 0;
  virtual QCoro::AsyncGenerator<ConversionProgress> denoiseWithDeepFilter(ConversionConfig config, Duration duration,
                                                                          QString inputPath, QString jobId,
                                                                          QString outputPath) = 0;
  // Default arguments of a virtual method come from the static type of the call, so an override
  // called through its own class does not inherit these two.
  virtual QCoro::AsyncGenerator<ConversionProgress> splitVideo(Duration duration, QString inputPath, qint64 segmentSeconds,
                                                               QString jobId, QString outputDir, bool asFrames = false,
                                                               std::optional<QString> imageExt = std::nullopt) = 0;
  // Two layers to check: a success can still hold no string, so test the result first and the
  // optional second.
  virtual QCoro::Task<core::Result<std::optional<QString>>> extractSubtitles(QString inputPath, QString jobId,
                                                                             QString outputPath, qint64 trackIndex) = 0;
  virtual QCoro::Task<core::Result<std::optional<QString>>> extractThumbnail(QString inputPath, QString jobId,
                                                                             QString outputPath, double timestampSeconds) = 0;
  virtual QCoro::Task<core::Result<MediaInfo>> probeFile(QString path) = 0;
  virtual void cancelConversion(const QString& jobId) = 0;
  virtual void appendJobLog(const QString& jobId, const QString& line) = 0;
  // An absent log is distinct from an empty one.
  virtual std::optional<QString> getJobLog(const QString& jobId) const = 0;
  virtual void clearJobLog(const QString& jobId) = 0;
  virtual QCoro::Task<std::optional<QString>> getOrExtractInputThumbnail(QString inputPath) = 0;
};

// Probes a media file; every probe error is a failure value.
class ProbeMediaUseCase final {
 public:
  explicit ProbeMediaUseCase(ConversionRepository& repository) : repository_(repository) {}
  QCoro::Task<core::Result<MediaInfo>> call(QString path);

 private:
  // Not owned: the repository must outlive this object and any probe still running through it.
  ConversionRepository& repository_;
};

}  // namespace app::conversion
