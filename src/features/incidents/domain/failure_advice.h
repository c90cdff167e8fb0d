#pragma once

// The one piece of advice a failed download's card shows: the maker's published advice for the
// error code when one applies to this version, else the code's built-in hint. The notifier reports
// once per attempt and code that advice was shown, and learns from the card's retries: network
// advice the user waited a minute on, retried and saw fail the same way is disproven for this
// version, and from then on the card offers a person instead of repeating it. A new version or
// newly published advice drops what was learnt.

#include "features/downloads/records/download_error_code.h"
#include "features/incidents/public/domain/incident_rules.h"

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace app::preferences {
class PreferenceStore;
}

namespace app::incidents {

inline constexpr char kFailureAdviceKey[] = "user_signals.advice.v1";
inline constexpr int kMaxReportedAdviceKeys = 200;

enum class AdviceAction { none, showMeHow };

struct CardAdvice {
  std::optional<QString> adviceId;
  bool line = false;
  bool person = false;
  bool operator==(const CardAdvice&) const = default;
};

struct CardRetry {
  QString downloadKey;
  QString errorCode;
  QString adviceId;
  IncidentTime shownAt{};
  IncidentTime retriedAt{};
  bool operator==(const CardRetry&) const = default;
};

struct DisprovenAdvice {
  QString errorCode;
  QString adviceId;
  QString appVersion;
  QString published;  // the published advice's signature then, or empty
  QString downloadKey;
  IncidentTime at{};

  bool holds(const QString& currentAppVersion, const QString& currentPublished) const {
    return appVersion == currentAppVersion && published == currentPublished;
  }
  nlohmann::ordered_json toJson() const;
  static std::optional<DisprovenAdvice> tryParse(const nlohmann::ordered_json& value);
  bool operator==(const DisprovenAdvice&) const = default;
};

struct FailureAdviceState {
  // By error code name.
  QMap<QString, DisprovenAdvice> disproven;
  bool operator==(const FailureAdviceState&) const = default;
};

// Whether the id names a built-in hint: the localization name of any code but browserContextRequired.
bool isHintAdviceId(const QString& adviceId);
std::optional<FeedAdvice> publishedAdvice(const QList<FeedAdvice>& advices, const QString& appVersion, const QString& errorCode);
std::optional<QString> defaultAdviceId(downloads::DownloadErrorCode code);
QString adviceText(const QString& adviceId);
AdviceAction adviceAction(const QString& adviceId);
CardAdvice cardAdvice(const QString& appVersion, const std::optional<QString>& defaultId,
                      const std::optional<DisprovenAdvice>& disproven, const QString& downloadKey, const QString& errorCode,
                      const std::optional<FeedAdvice>& published);
std::optional<DisprovenAdvice> disprovenBy(const CardRetry& retry, const QString& appVersion, const QString& errorCode,
                                           IncidentTime now, const std::optional<FeedAdvice>& published);

class FailureAdviceNotifier final : public QObject {
  Q_OBJECT

 public:
  struct Dependencies {
    std::shared_ptr<preferences::PreferenceStore> preferences;
    std::function<IncidentTime()> clock;  // the system clock when none
    std::function<QString()> appVersion;
    // The feed's published advice list of the moment.
    std::function<QList<FeedAdvice>()> feedAdvice;
    // A diagnostics event; failures are the sender's own.
    std::function<void(const QString& event, const QList<QPair<QString, QString>>& properties)> track;
    // Focuses the Support screen's FAQ entry of that id and shows the screen; none: no help.
    std::function<void(const QString& faqId)> openSupportFaq;
  };

  explicit FailureAdviceNotifier(Dependencies dependencies, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(FailureAdviceNotifier)

  const FailureAdviceState& state() const { return state_; }
  const QStringList& reportedKeys() const { return reported_; }

  CardAdvice adviceFor(const std::optional<QString>& defaultId, const QString& downloadKey, const QString& errorCode) const;
  void cardShown(const QString& adviceId, const QString& downloadKey, const QString& errorCode);
  std::optional<IncidentTime> firstShownAt(const QString& adviceId, const QString& downloadKey, const QString& errorCode) const;
  void cardRetried(qint64 downloadId, const QString& adviceId, const QString& downloadKey, const QString& errorCode);
  void cardRetryRefused(qint64 downloadId);
  bool hasPendingRetry(qint64 downloadId) const { return pending_.contains(downloadId); }
  // Judges the pending retries against a new download list.
  void observe(const QList<downloads::DownloadEntity>& downloads);
  void openAdviceHelp(const QString& adviceId) const;

 Q_SIGNALS:
  void changed();

 private:
  struct PendingRetry {
    bool left = false;
    CardRetry retry;
  };
  std::optional<FeedAdvice> publishedFor(const QString& errorCode) const;
  void load();
  void store();

  Dependencies deps_;
  FailureAdviceState state_;
  QHash<QString, IncidentTime> shownAt_;
  QHash<qint64, PendingRetry> pending_;
  QStringList reported_;
};

}  // namespace app::incidents
