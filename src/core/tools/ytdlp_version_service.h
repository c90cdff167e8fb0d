#pragma once

// The newest yt-dlp master build, read from the code host's release API, and the comparison of
// yt-dlp version texts ("2026.03.10", "2026.03.10.232350").

#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <chrono>
#include <memory>
#include <optional>

namespace app::core {

class ToolHttpClient;

// The answer of one release lookup: the tag, or why there is none.
struct LatestYtDlpRelease {
  std::optional<QString> tag;
  QString failure;  // empty when a tag was read

  bool operator==(const LatestYtDlpRelease&) const = default;
};

class YtDlpVersionService final {
 public:
  struct Options {
    // None: the process-wide tool client. Never closed here.
    std::shared_ptr<ToolHttpClient> client;
    // REST API host, no trailing "/".
    QString releaseApiRoot = QStringLiteral("https://api.github.com");
    std::chrono::milliseconds limit{15000};
    // A release description is a few kilobytes; anything this large is not one.
    qint64 maxBody = qint64(1) << 20;
    // Empty: the brand's name and the app version ("Tarnu/1.4.0").
    QString userAgent;
  };

  explicit YtDlpVersionService(Options options);
  YtDlpVersionService();
  ~YtDlpVersionService();
  Q_DISABLE_COPY_MOVE(YtDlpVersionService)

  // The release lookup; never fails. No answer, another status than 200, a body that is no JSON
  // object, an oversized body and a "tag_name" that is not a text all come back without a tag.
  QCoro::Task<LatestYtDlpRelease> fetchLatestRelease();
  // The newest tag, or nothing.
  QCoro::Task<std::optional<QString>> fetchLatestVersion();
  // False for an empty current version or when the newest tag cannot be read.
  QCoro::Task<bool> isUpdateAvailable(QString currentVersion);
  // The same decision with the tag already at hand.
  static bool isUpdateAvailable(const QString& currentVersion, const std::optional<QString>& latestTag);

  // True when `latest` is strictly newer. Both must read as at least three dot-separated integers;
  // a missing part counts as 0.
  static bool isNewerVersion(const QString& latest, const QString& current);

  // Nothing to release: the client is shared.
  void dispose() {}

 private:
  Options options_;
};

}  // namespace app::core
