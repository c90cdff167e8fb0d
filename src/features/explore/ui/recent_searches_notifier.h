#pragma once

// The recent searches as the search sheet, the discovery view and the home header show them:
// loading, then the stored list or the failure. Every change goes through the service and then
// publishes what was stored; a failed change publishes the failure and leaves the stored list.

#include "core/utils/task_forward.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <memory>
#include <optional>

namespace app::core {
template <typename T>
class Result;
}

namespace app::explore {

class RecentSearchesService;

struct RecentSearchesState {
  bool isLoading = true;
  QStringList searches;
  std::optional<QString> error;

  bool operator==(const RecentSearchesState&) const = default;
};

class RecentSearchesNotifier final : public QObject {
  Q_OBJECT

 public:
  // Loads the stored list at once.
  explicit RecentSearchesNotifier(std::shared_ptr<RecentSearchesService> service, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(RecentSearchesNotifier)

  const RecentSearchesState& state() const { return state_; }
  // The list shown: empty while loading and after a failure.
  QStringList searches() const { return state_.error ? QStringList() : state_.searches; }

  QCoro::Task<void> addSearch(QString query);
  QCoro::Task<void> removeSearch(QString query);
  QCoro::Task<void> clearAll();

 Q_SIGNALS:
  void changed();

 private:
  void publish(const core::Result<QStringList>& stored);

  std::shared_ptr<RecentSearchesService> service_;
  RecentSearchesState state_;
};

}  // namespace app::explore
