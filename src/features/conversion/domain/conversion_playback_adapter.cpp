/*
 * Presents a conversion job as a completed download entity, so that code written for downloads can
 * take a converted file. The entity gets a negative id computed from the job's text id.
 */
#include "features/conversion/public/domain/conversion_playback_adapter.h"

#include "features/conversion/public/domain/studio_tools.h"

#include <QtCore/QFileInfo>

#include <cstdint>

namespace app::conversion {

namespace {

// Gives 0 for a missing path and for a folder.
qint64 safeFileSize(const QString& path) {
  const QFileInfo info(path);
  return info.isFile() ? info.size() : 0;
}

}  // namespace

// Hashes the UTF-16 units, keeping 31 bits per round, so one id gives the same number in every
// run. Negating it keeps the result below zero, and a hash of 0 becomes -1 for the same reason.
// Different ids can still collide.
qint64 ConversionPlaybackAdapter::stablePlaybackId(const QString& id) {
  std::uint32_t h = 2166136261u;
  for (const QChar unit : id) h = ((h ^ unit.unicode()) * 16777619u) & 2147483647u;
  // The start value holds the top bit, so only an empty id returns it unmasked.
  return h == 0 ? -1 : -qint64(h);
}

downloads::DownloadEntity ConversionPlaybackAdapter::toDownloadEntity(const ConversionJob& job) {
  const QFileInfo output(job.outputPath);
  downloads::DownloadEntity entity;
  entity.id = stablePlaybackId(job.id);
  entity.url = QStringLiteral("file://") + job.outputPath;
  entity.filename = output.fileName();
  entity.savePath = output.path();
  entity.status = downloads::DownloadStatus::completed;
  // The recorded size is preferred; the disk is asked only when the job has none.
  entity.totalBytes = entity.downloadedBytes = job.outputSize ? *job.outputSize : safeFileSize(job.outputPath);
  entity.speed = 0;
  entity.platform = QStringLiteral("converter");
  entity.engine = downloads::DownloadEngine::converter;
  entity.createdAt = job.completedAt.value_or(job.createdAt);
  // Without a completion time this is the current time, so two calls for such a job give different
  // entities.
  entity.updatedAt = job.completedAt.value_or(QDateTime::currentDateTime());
  entity.retryCount = 0;
  entity.title = output.completeBaseName();
  if (job.duration) entity.duration = std::chrono::duration_cast<std::chrono::seconds>(*job.duration).count();
  entity.qualityLabel = job.presetName ? studioJobPresetLabel(*job.presetName) : label(job.config.outputFormat);
  entity.userNote = QString();
  entity.isWatched = false;
  entity.sourceUrl = QString();
  entity.priority = 0;
  return entity;
}

}  // namespace app::conversion
