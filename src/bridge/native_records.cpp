#include "bridge/native_records.h"

namespace app::bridge::wire {
namespace {

using native::wire::Reader;

QString text(Reader& reader) { return QString::fromStdString(reader.text()); }

std::optional<QString> optionalText(Reader& reader) {
  const std::optional<std::string> value = reader.optionalText();
  return value ? std::optional<QString>(QString::fromStdString(*value)) : std::nullopt;
}

}  // namespace

DownloadProgressDto readDownloadProgress(Reader& reader) {
  DownloadProgressDto dto;
  dto.transferId = text(reader);
  dto.downloadedBytes = reader.u64();
  dto.totalBytes = reader.u64();
  dto.status = text(reader);
  return dto;
}

std::optional<YtDlpProgressDto> readOptionalYtDlpProgress(Reader& reader) {
  if (!reader.boolean()) return std::nullopt;
  YtDlpProgressDto dto;
  dto.progress = reader.f64();
  dto.downloadedBytes = reader.optionalU64();
  dto.totalBytes = reader.optionalU64();
  dto.speed = reader.optionalF64();
  dto.etaSeconds = reader.optionalU64();
  dto.status = text(reader);
  return dto;
}

DownloadDaemonJobDto readDaemonJob(Reader& reader) {
  DownloadDaemonJobDto dto;
  dto.jobId = text(reader);
  dto.commandId = text(reader);
  dto.browserIntentId = optionalText(reader);
  dto.url = text(reader);
  dto.outputPath = text(reader);
  dto.state = text(reader);
  dto.revision = reader.i64();
  dto.priority = reader.i32();
  dto.downloadedBytes = reader.u64();
  dto.totalBytes = reader.u64();
  dto.errorMessage = optionalText(reader);
  dto.createdAtMs = reader.i64();
  dto.updatedAtMs = reader.i64();
  return dto;
}

DownloadDaemonEventDto readDaemonEvent(Reader& reader) {
  DownloadDaemonEventDto dto;
  dto.sequence = reader.i64();
  dto.jobId = text(reader);
  dto.kind = text(reader);
  dto.atMs = reader.i64();
  dto.downloadedBytes = reader.u64();
  dto.totalBytes = reader.u64();
  return dto;
}

DownloadDaemonSnapshotDto readDaemonSnapshot(Reader& reader) {
  DownloadDaemonSnapshotDto dto;
  const std::uint32_t jobs = reader.count();
  for (std::uint32_t i = 0; i < jobs && reader.ok(); ++i) dto.jobs.append(readDaemonJob(reader));
  const std::uint32_t events = reader.count();
  for (std::uint32_t i = 0; i < events && reader.ok(); ++i) dto.events.append(readDaemonEvent(reader));
  dto.latestSequence = reader.i64();
  dto.eventsTruncated = reader.boolean();
  return dto;
}

DownloadDaemonCommandDto readDaemonCommand(Reader& reader) {
  DownloadDaemonCommandDto dto;
  dto.commandId = text(reader);
  dto.jobId = text(reader);
  dto.state = text(reader);
  dto.revision = reader.i64();
  dto.changed = reader.boolean();
  return dto;
}

DownloadDaemonCreateJobDto readDaemonCreateJob(Reader& reader) {
  DownloadDaemonCreateJobDto dto;
  dto.job = readDaemonJob(reader);
  dto.created = reader.boolean();
  return dto;
}

}  // namespace app::bridge::wire
