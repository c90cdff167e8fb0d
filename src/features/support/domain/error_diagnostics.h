#pragma once

// What a failed download means and what to do about it: a title, an explanation and a short list
// of recommended actions, decided by the download's error code. Recurring errors read once from
// the stored list of earlier error incidents can sharpen the title and the explanation and, for
// the three network codes, add a VPN action. Nothing in the app writes that list; without it every
// diagnosis is the plain one for its code.

#include "core/errors/result.h"
#include "features/downloads/records/download_error_code.h"

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>
#include <optional>

namespace app::core {
class AppLogger;
}
namespace app::preferences {
class PreferenceStore;
}
namespace app::downloads {
struct DownloadEntity;
}

namespace app::support {

// The preference key of the recorded error incidents (a JSON array in one string).
inline constexpr char kErrorIncidentsKey[] = "agent_error_incidents";
// A stored list longer than this text is not read at all (it counts as unreadable).
inline constexpr qsizetype kErrorIncidentsMaxChars = 16 * 1024 * 1024;

// Compared in memory only; the settings section of a failure follows from the kinds (see
// settingsSectionForRecommendedActions of the support screen).
enum class RecommendedActionType {
  autoRetry,
  updateYtdlp,
  checkNetwork,
  useVpn,
  addCookies,
  changeSavePath,
  freeDiskSpace,
  tryAlternateQuality,
  waitAndRetry,
  manualRetry,
};

struct RecommendedAction {
  QString id;  // "waitAndRetry"; the description is the text of "diagnostics.action.<id>Desc"
  QString description;
  RecommendedActionType type = RecommendedActionType::manualRetry;
  bool operator==(const RecommendedAction&) const = default;
};

struct ErrorDiagnosis {
  downloads::DownloadErrorCode code = downloads::DownloadErrorCode::unknown;
  QString title;
  QString explanation;
  QList<RecommendedAction> actions;
  bool operator==(const ErrorDiagnosis&) const = default;
};

// One recorded failure: {"p": platform, "c": code name, "d": text|null, "u": text|null,
// "t": epoch milliseconds, "h": healed|null}.
struct ErrorIncident {
  QString platform;
  downloads::DownloadErrorCode code = downloads::DownloadErrorCode::unknown;
  std::optional<QString> d;
  std::optional<QString> u;
  QDateTime time;
  bool healed = false;
  bool operator==(const ErrorIncident&) const = default;

  // Fails on a missing or mistyped required key or a time out of the date range; a code name
  // that names no code reads as unknown.
  static core::Result<ErrorIncident> fromJson(const nlohmann::ordered_json& map);
  nlohmann::ordered_json toJson() const;
};

struct ErrorPattern {
  downloads::DownloadErrorCode code = downloads::DownloadErrorCode::unknown;
  std::optional<QString> platform;  // none: the pattern spans platforms
  qint64 count = 0;
  QDateTime firstSeen;
  QDateTime lastSeen;
  qint64 healedCount = 0;
  bool operator==(const ErrorPattern&) const = default;

  // Three or more failures, the last within the day before `now`.
  bool isHot(const QDateTime& now) const;
  // lastSeen - firstSeen in minutes below an hour, days above 23 hours, else hours.
  QString timeSpan() const;
};

// Per platform (two or more) before across platforms (three or more from two or more platforms),
// then hot ones first and larger counts first. Linear in the incidents.
QList<ErrorPattern> computeErrorPatterns(const QList<ErrorIncident>& incidents, const QDateTime& now);
// The stored text read in full: one bad element (or bad JSON, or a text over the bound) fails it.
core::Result<QList<ErrorPattern>> readErrorPatterns(const QString& stored, const QDateTime& now);

// The pattern that sharpens a diagnosis of `code` on `platform`, if any: the largest count among
// those of that code on that platform or across platforms, the earlier on a tie.
const ErrorPattern* matchingErrorPattern(const QList<ErrorPattern>& patterns, downloads::DownloadErrorCode code,
                                         const QString& platform);
// The whole diagnosis; reads the stored error message, platform, url, engine and browser intent.
ErrorDiagnosis diagnoseDownload(const downloads::DownloadEntity& download, const QList<ErrorPattern>& patterns,
                                const QDateTime& now);

// Loads the stored incidents once, when made, and keeps the patterns for its life.
class ErrorDiagnosticsNotifier final : public QObject {
  Q_OBJECT

 public:
  // An unreadable list is logged to `logger` (the app's logger when none is given) and ignored.
  explicit ErrorDiagnosticsNotifier(std::shared_ptr<preferences::PreferenceStore> preferences,
                                    const core::AppLogger* logger = nullptr, QObject* parent = nullptr);
  ~ErrorDiagnosticsNotifier() override;
  Q_DISABLE_COPY_MOVE(ErrorDiagnosticsNotifier)

  const QList<ErrorPattern>& patterns() const { return patterns_; }
  ErrorDiagnosis diagnose(const downloads::DownloadEntity& download) const;

 private:
  void load(const preferences::PreferenceStore& preferences, const core::AppLogger& logger);

  QList<ErrorPattern> patterns_;
};

}  // namespace app::support
