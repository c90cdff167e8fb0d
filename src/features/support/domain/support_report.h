#pragma once

// The diagnostics attached to a message to support, and the failed downloads folded into one
// entry per kind of problem. Built from state other parts own: the settings, the tools' states and
// the download list; nothing here writes them. Every failure detail is scrubbed of personal data
// before it is kept.

#include "core/utils/task_forward.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>

namespace app::preferences {
class PreferenceStore;
}
namespace app::settings {
struct SettingsState;
}

namespace app::support {

inline constexpr int kReportedFailures = 8;
inline constexpr int kFailureDetailChars = 240;
inline constexpr char kDismissedFailuresKey[] = "support_dismissed_failures";

struct SupportReport {
  QString appVersion;
  // "linux " and the distribution's name and version.
  QString osDescription;
  QString localeKey;
  // Tool name to its state or version, in the order given.
  QList<QPair<QString, QString>> toolVersions;
  QString engine;
  bool proxyEnabled = false;
  qint64 maxConcurrentDownloads = 0;
  QStringList recentFailures;

  bool operator==(const SupportReport&) const = default;

  // The running app's version and system; each failure through describeFailure.
  static SupportReport build(qint64 maxConcurrentDownloads, const QString& engine, const QList<downloads::DownloadEntity>& failures,
                             const QString& localeKey, bool proxyEnabled, QList<QPair<QString, QString>> toolVersions);
  // "<platform> · <code name or unknown>" and " · <detail>" when there is one.
  static QString describeFailure(const downloads::DownloadEntity& download);
  // The stored detail trimmed, scrubbed, its whitespace runs made one blank, cut to 240
  // characters and "…"; none when nothing is left.
  static std::optional<QString> errorDetailOf(const downloads::DownloadEntity& download);

  // "--- <app> diagnostics ---", the labelled lines with values from column 10, the tool lines,
  // and "Recent failures:" with one "  - " line each when there are any; no trailing line feed.
  QString toPlainText() const;
};

// "linux " + the distribution's name and version.
QString supportSystemText();

// "checking" while the availability is unknown, "MISSING", "installed" or the trimmed version.
QString toolStatusText(std::optional<bool> available, const std::optional<QString>& version);
// A proxy address or a proxy list is set.
bool proxyEnabledIn(const settings::SettingsState& state);
// The failed downloads, newest update first, at most eight (dismissed ones too).
QList<downloads::DownloadEntity> failuresForReport(const QList<downloads::DownloadEntity>& downloads);

// Failed downloads of one platform, error code and title (case and surrounding blanks aside),
// newest first.
struct FailureGroup {
  QList<downloads::DownloadEntity> groupDownloads;

  const downloads::DownloadEntity& latestDownload() const { return groupDownloads.front(); }
  QList<qint64> ids() const;
  qsizetype count() const { return groupDownloads.size(); }
  bool operator==(const FailureGroup&) const;
};

// "<platform>|<code name or unknown>|<title lower-cased and trimmed>"; the file name stands in
// for a missing title.
QString failureGroupKey(const downloads::DownloadEntity& download);
// The failed downloads not dismissed, newest first, grouped in the order their keys first appear.
QList<FailureGroup> recentFailureGroups(const QList<downloads::DownloadEntity>& downloads, const QList<qint64>& dismissed);

// The failed downloads the user hid from the problems list, kept across restarts.
class DismissedFailuresNotifier final : public QObject {
  Q_OBJECT

 public:
  // Reads the stored ids once; entries that are not whole numbers are skipped.
  explicit DismissedFailuresNotifier(std::shared_ptr<preferences::PreferenceStore> preferences, QObject* parent = nullptr);
  ~DismissedFailuresNotifier() override;
  Q_DISABLE_COPY_MOVE(DismissedFailuresNotifier)

  // Insertion order, no duplicates.
  const QList<qint64>& state() const { return ids_; }
  // The union is shown at once, then written; false when the store did not take it.
  QCoro::Task<bool> dismiss(QList<qint64> ids);
  QCoro::Task<bool> restoreAll();

 Q_SIGNALS:
  void changed();

 private:
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  QList<qint64> ids_;
};

}  // namespace app::support
