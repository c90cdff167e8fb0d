/*
 * Hands the calls to the one data source and, for the runs that convert, stabilize, denoise or
 * join into a single output, wraps the returned stream in removingPartialOutput(). That wrapper
 * sits between the data source and the listener, and events travel through it one at a time, as
 * the listener asks for the next. Muxing, splitting, extraction, probing and the job log reach the
 * caller just as the data source returns them. The one thing the calls share is the data source
 * pointer.
 */
#include "features/conversion/data/conversion_repository_impl.h"

#include "features/conversion/data/conversion_datasource.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace app::conversion {

namespace {

// The events as they come; a failure removes the partial output first, so a listener that has the
// failure never finds a half-written file.
QCoro::AsyncGenerator<ConversionProgress> removingPartialOutput(QCoro::AsyncGenerator<ConversionProgress> events,
                                                                QString outputPath) {
  // Both parameters are taken by value because they must live in the coroutine's frame, long after
  // the caller's own variables are gone. The loop runs until the source stream ends and does not
  // stop at a failure, so an event that followed one would be passed on too. The body advances
  // only when the listener asks, so the removal below happens when the failure is pulled.
  for (auto it = co_await events.begin(); it != events.end(); co_await ++it) {
    ConversionProgress event = std::move(*it);
    if (event.isFailure()) {
      const QFileInfo output(outputPath);
      // exists() follows a link and is false when the target is gone, so isSymLink() is asked as
      // well to catch a dangling link. The removal takes the link itself, not the file it points
      // to. Its result is not looked at: the failure is delivered either way.
      if (output.exists() || output.isSymLink()) QFile::remove(outputPath);
    }
    co_yield std::move(event);
  }
}

}  // namespace

ConversionRepositoryImpl::ConversionRepositoryImpl(std::shared_ptr<ConversionDatasource> datasource)
    : datasource_(std::move(datasource)) {}

ConversionRepositoryImpl::~ConversionRepositoryImpl() = default;

// Not a coroutine itself: the data source is called at once, and the wrapper around its stream
// keeps no reference to this repository.
QCoro::AsyncGenerator<ConversionProgress> ConversionRepositoryImpl::convertFile(ConversionJob job) {
  // The job's fields are passed as they are, not moved, because outputPath is read twice: once for
  // the run and once for the removal. Both must name the same file.
  return removingPartialOutput(datasource_->convert(job.config, job.duration, job.inputPath, job.id, job.outputPath),
                               job.outputPath);
}

QCoro::AsyncGenerator<ConversionProgress> ConversionRepositoryImpl::stabilizeFile(ConversionJob job) {
  return removingPartialOutput(datasource_->stabilize(job.config, job.duration, job.inputPath, job.id, job.outputPath),
                               job.outputPath);
}

QCoro::AsyncGenerator<ConversionProgress> ConversionRepositoryImpl::denoiseWithDeepFilter(ConversionConfig config,
                                                                                          Duration duration, QString inputPath,
                                                                                          QString jobId, QString outputPath) {
  // The path is copied here while the other strings are moved, since the wrapper needs it
  // afterwards; a moved-from path would leave it nothing to remove. A statement of its own also
  // keeps this call clear of the unspecified order in which arguments are evaluated.
  QCoro::AsyncGenerator<ConversionProgress> events = datasource_->denoiseWithDeepFilter(
      std::move(config), duration, std::move(inputPath), std::move(jobId), outputPath);
  return removingPartialOutput(std::move(events), outputPath);
}

QCoro::AsyncGenerator<ConversionProgress> ConversionRepositoryImpl::concatFiles(ConversionConfig config, QStringList files,
                                                                                QString jobId, QString outputPath,
                                                                                Duration duration) {
  // As in denoiseWithDeepFilter(), outputPath must stay unmoved until the wrapper has it.
  QCoro::AsyncGenerator<ConversionProgress> events = datasource_->concat(std::move(config), std::move(files), std::move(jobId), outputPath, duration);
  return removingPartialOutput(std::move(events), outputPath);
}

QCoro::AsyncGenerator<ConversionProgress> ConversionRepositoryImpl::concatWithTransitions(ConversionConfig config,
                                                                                          QStringList files, QString jobId,
                                                                                          QString outputPath,
                                                                                          double transitionSeconds) {
  QCoro::AsyncGenerator<ConversionProgress> events =
      datasource_->concatWithTransitions(std::move(config), std::move(files), std::move(jobId), outputPath, transitionSeconds);
  return removingPartialOutput(std::move(events), outputPath);
}

QCoro::AsyncGenerator<ConversionProgress> ConversionRepositoryImpl::muxSubtitleTracks(ConversionConfig config, Duration duration,
                                                                                      QString inputPath, QString jobId,
                                                                                      QString outputPath) {
  // No wrapper follows, so outputPath can be moved like the rest; on a failure this layer deletes
  // nothing.
  return datasource_->muxSubtitleTracks(std::move(config), duration, std::move(inputPath), std::move(jobId), std::move(outputPath));
}

QCoro::AsyncGenerator<ConversionProgress> ConversionRepositoryImpl::splitVideo(Duration duration, QString inputPath,
                                                                               qint64 segmentSeconds, QString jobId,
                                                                               QString outputDir, bool asFrames,
                                                                               std::optional<QString> imageExt) {
  // The target is a folder that can take many files, so there is no single path for
  // removingPartialOutput() to delete.
  return datasource_->splitVideo(duration, std::move(inputPath), segmentSeconds, std::move(jobId), std::move(outputDir),
                                 asFrames, std::move(imageExt));
}

QCoro::Task<core::Result<std::optional<QString>>> ConversionRepositoryImpl::extractSubtitles(QString inputPath, QString jobId,
                                                                                             QString outputPath,
                                                                                             qint64 trackIndex) {
  return datasource_->extractSubtitles(std::move(inputPath), std::move(jobId), std::move(outputPath), trackIndex);
}

QCoro::Task<core::Result<std::optional<QString>>> ConversionRepositoryImpl::extractThumbnail(QString inputPath, QString jobId,
                                                                                             QString outputPath,
                                                                                             double timestampSeconds) {
  return datasource_->extractThumbnail(std::move(inputPath), std::move(jobId), std::move(outputPath), timestampSeconds);
}

QCoro::Task<core::Result<MediaInfo>> ConversionRepositoryImpl::probeFile(QString path) {
  return datasource_->probeMediaInfo(std::move(path));
}

// Only the id is needed. Whatever event the run then ends on still comes through the run's own
// stream, and through the removal if that stream is wrapped and the event is a failure.
void ConversionRepositoryImpl::cancelConversion(const QString& jobId) { datasource_->cancelConversion(jobId); }

void ConversionRepositoryImpl::appendJobLog(const QString& jobId, const QString& line) { datasource_->appendJobLog(jobId, line); }

std::optional<QString> ConversionRepositoryImpl::getJobLog(const QString& jobId) const { return datasource_->getJobLog(jobId); }

void ConversionRepositoryImpl::clearJobLog(const QString& jobId) { datasource_->clearJobLog(jobId); }

QCoro::Task<std::optional<QString>> ConversionRepositoryImpl::getOrExtractInputThumbnail(QString inputPath) {
  return datasource_->getOrExtractInputThumbnail(std::move(inputPath));
}

}  // namespace app::conversion
