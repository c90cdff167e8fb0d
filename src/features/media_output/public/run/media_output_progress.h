#pragma once

// The latest encoding progress of each download, shared by every media output run and read by the
// download list and the download monitors. Lives on the main event loop; at most 64 downloads keep
// a record.

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace app::media_output {

struct MediaOutputProgressRecord {
  QDateTime at;
  std::optional<QString> encoder;  // a hardware encoder; nothing for libx264
  double fraction = 0;             // 0 to 1
  std::optional<std::chrono::milliseconds> remaining;

  bool operator==(const MediaOutputProgressRecord&) const = default;
};

class MediaOutputProgress final : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxDownloads = 64;

  static MediaOutputProgress& instance();

  // A fraction that is not a number counts as 0; others are held within 0 to 1.
  void report(qint64 downloadId, std::chrono::milliseconds elapsed, const std::optional<QString>& encoder, double fraction);
  std::optional<MediaOutputProgressRecord> of(qint64 downloadId) const;
  void clear(qint64 downloadId);
  // Grows by one with every report.
  qint64 reports() const { return reports_; }

 Q_SIGNALS:
  void reportsChanged(qint64 reports);

 private:
  MediaOutputProgress() = default;

  std::vector<std::pair<qint64, MediaOutputProgressRecord>> byDownload_;  // in insertion order
  qint64 reports_ = 0;
};

}  // namespace app::media_output
