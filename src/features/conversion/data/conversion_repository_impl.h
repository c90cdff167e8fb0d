/*
 * Declares the conversion repository as a thin layer that shares ownership of one data source and
 * forwards to it. Long runs answer with a stream of progress events that the caller pulls, single
 * questions with a task to await, and the cancel and log calls return directly. A run is named by
 * its job id, and the same id is what the cancel and log calls take.
 */
#pragma once

// The repository over the one data source: calls pass through unchanged; the operations that
// write one output file delete what a failed run left at that path before the failure is delivered.

#include "features/conversion/public/domain/conversion_repository.h"

#include <memory>

namespace app::conversion {

// A forward declaration is enough here: a shared_ptr can be held for an incomplete type, and the
// data source's methods are called only in the source file.
class ConversionDatasource;

class ConversionRepositoryImpl final : public ConversionRepository {
 public:
  // The pointer must not be null: the methods use it without a check.
  explicit ConversionRepositoryImpl(std::shared_ptr<ConversionDatasource> datasource);
  ~ConversionRepositoryImpl() override;

  QCoro::AsyncGenerator<ConversionProgress> convertFile(ConversionJob job) override;
  QCoro::AsyncGenerator<ConversionProgress> stabilizeFile(ConversionJob job) override;
  QCoro::AsyncGenerator<ConversionProgress> concatFiles(ConversionConfig config, QStringList files, QString jobId,
                                                        QString outputPath, Duration duration) override;
  QCoro::AsyncGenerator<ConversionProgress> concatWithTransitions(ConversionConfig config, QStringList files, QString jobId,
                                                                  QString outputPath, double transitionSeconds) override;
  QCoro::AsyncGenerator<ConversionProgress> muxSubtitleTracks(ConversionConfig config, Duration duration, QString inputPath,
                                                              QString jobId, QString outputPath) override;
  QCoro::AsyncGenerator<ConversionProgress> denoiseWithDeepFilter(ConversionConfig config, Duration duration, QString inputPath,
                                                                  QString jobId, QString outputPath) override;
  // Takes a folder instead of an output path; asFrames and imageExt go to the data source
  // unexamined.
  QCoro::AsyncGenerator<ConversionProgress> splitVideo(Duration duration, QString inputPath, qint64 segmentSeconds,
                                                       QString jobId, QString outputDir, bool asFrames,
                                                       std::optional<QString> imageExt) override;
  QCoro::Task<core::Result<std::optional<QString>>> extractSubtitles(QString inputPath, QString jobId, QString outputPath,
                                                                     qint64 trackIndex) override;
  QCoro::Task<core::Result<std::optional<QString>>> extractThumbnail(QString inputPath, QString jobId, QString outputPath,
                                                                     double timestampSeconds) override;
  QCoro::Task<core::Result<MediaInfo>> probeFile(QString path) override;
  void cancelConversion(const QString& jobId) override;
  void appendJobLog(const QString& jobId, const QString& line) override;
  std::optional<QString> getJobLog(const QString& jobId) const override;
  void clearJobLog(const QString& jobId) override;
  QCoro::Task<std::optional<QString>> getOrExtractInputThumbnail(QString inputPath) override;

 private:
  // Shared, so the data source lives at least as long as this repository and may outlive it.
  std::shared_ptr<ConversionDatasource> datasource_;
};

}  // namespace app::conversion
