#pragma once

// Search suggestions for the header's link field while it holds search words rather than a link:
// when to ask, a pause in typing before asking, and only the newest query's answer shown.

#include "core/utils/task_forward.h"
#include "features/intake/public/domain/url_classifier_service.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace app::core {
template <typename T>
class Result;
}

namespace app::home {

struct HomeSearchSuggestionsState {
  // The trimmed text this state belongs to.
  QString query;
  // At most kMaxSuggestions.
  QStringList suggestions;
  // A fetch is waiting for the pause in typing or running.
  bool isLoading = false;
  // Text of the last failed fetch.
  std::optional<QString> error;
  bool isOnlineQuery = false;

  // Same query, settled: not loading, with these suggestions; the error is cleared when asked,
  // else replaced by `error`.
  HomeSearchSuggestionsState copyWith(QStringList nextSuggestions, std::optional<QString> nextError = std::nullopt,
                                      bool clearError = false) const;

  bool operator==(const HomeSearchSuggestionsState&) const = default;
};

class HomeSearchSuggestionsNotifier final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(HomeSearchSuggestionsNotifier)

 public:
  using Fetch = std::function<QCoro::Task<core::Result<QStringList>>(QString query)>;

  static constexpr int kMaxSuggestions = 8;
  static constexpr std::chrono::milliseconds kDebounce{300};

  explicit HomeSearchSuggestionsNotifier(Fetch fetch, QObject* parent = nullptr);
  ~HomeSearchSuggestionsNotifier() override;

  const HomeSearchSuggestionsState& state() const { return state_; }

  // On each edit of the field while suggestions may show; search words start a fetch after the
  // pause, anything else settles at once with no suggestions.
  void updateQuery(const QString& text);
  // Back to the empty state; a pending fetch never starts.
  void clear();

  // Search words of at least two characters that do not look like part of a link.
  static bool shouldFetchOnlineSuggestions(const QString& text, intake::SmartInputType inputType);
  static bool looksLikeUrlFragment(const QString& text);

 Q_SIGNALS:
  void changed();

 private:
  QCoro::Task<void> performFetch(QString query);
  bool stillWanted(const QString& query) const { return state_.query == query && state_.isOnlineQuery; }
  void publish(HomeSearchSuggestionsState next);

  Fetch fetch_;
  QTimer debounce_;
  QString pendingQuery_;
  HomeSearchSuggestionsState state_;
};

}  // namespace app::home
