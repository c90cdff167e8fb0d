#pragma once

// The holder of the maker's public incident feed: the last feed the backend delivered (kept as it
// came under "messages.feed.v1", so a restart starts from it) and the advice published with it,
// both replaced whole. Unforced refreshes ask the backend at most once per 300 seconds after an
// answer; callers that arrive while a fetch runs share it. A backend without the route empties
// everything and says so, which switches the incident and messages features off.

#include "core/errors/result.h"
#include "features/incidents/public/domain/incident_rules.h"

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace app::preferences {
class PreferenceStore;
}

namespace app::core::tools_detail {
template <typename T>
class SharedOutcome;
}

namespace app::incidents {

inline constexpr char kIncidentFeedCacheKey[] = "messages.feed.v1";
inline constexpr std::chrono::seconds kFeedRefreshInterval{300};

class IncidentFeedNotifier final : public QObject {
  Q_OBJECT

 public:
  // The feed's data object as the backend answered it.
  using Fetch = std::function<QCoro::Task<core::Result<nlohmann::ordered_json>>()>;
  // Told after every answer whether the backend offers the messages routes.
  using RecordRoutes = std::function<void(bool)>;
  using Clock = std::function<IncidentTime()>;

  IncidentFeedNotifier(Fetch fetch, std::shared_ptr<preferences::PreferenceStore> preferences, RecordRoutes record,
                       Clock clock = {}, QObject* parent = nullptr);
  ~IncidentFeedNotifier() override;
  Q_DISABLE_COPY_MOVE(IncidentFeedNotifier)

  const backend::IncidentFeedDto& state() const { return feed_; }
  const QList<FeedAdvice>& advice() const { return advice_; }

  // Completes once the feed is as fresh as asked; never fails.
  QCoro::Task<void> refresh(bool force = false);

 Q_SIGNALS:
  void changed();

 private:
  using FetchOutcome = core::tools_detail::SharedOutcome<bool>;
  static QCoro::Task<void> fetchInto(QPointer<IncidentFeedNotifier> self, Fetch fetch, std::shared_ptr<FetchOutcome> outcome);
  void applyMissingRoute();
  void applyAnswer(const nlohmann::ordered_json& answer);

  Fetch fetch_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  RecordRoutes record_;
  Clock clock_;
  backend::IncidentFeedDto feed_;
  QList<FeedAdvice> advice_;
  std::optional<IncidentTime> lastFetchAt_;
  std::shared_ptr<FetchOutcome> inFlight_;
};

}  // namespace app::incidents
