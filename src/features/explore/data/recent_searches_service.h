#pragma once

// The last fifteen submitted queries, newest first, in the preference store. Entries compare
// exactly (case-sensitive), so "Cats" and "cats" are two entries.

#include "core/utils/task_forward.h"

#include <QtCore/QStringList>

#include <memory>

namespace app::core {
template <typename T>
class Result;
}

namespace app::preferences {
class PreferenceStore;
}

namespace app::explore {

inline constexpr char kRecentSearchesKey[] = "youtube_recent_searches";
inline constexpr int kRecentSearchesLimit = 15;

class RecentSearchesService final {
 public:
  explicit RecentSearchesService(std::shared_ptr<preferences::PreferenceStore> store);

  // Absent is an empty list; a stored value that is no list of texts is a failure.
  core::Result<QStringList> getRecentSearches() const;
  // Trimmed; a blank query changes nothing. A stored value that is no list is replaced.
  QCoro::Task<core::Result<QStringList>> addSearch(QString query);
  // The first entry equal to the text as given (not trimmed).
  QCoro::Task<core::Result<QStringList>> removeSearch(QString query);
  QCoro::Task<core::Result<QStringList>> clearAll();

 private:
  QCoro::Task<core::Result<QStringList>> store(QStringList list);

  std::shared_ptr<preferences::PreferenceStore> store_;
};

}  // namespace app::explore
