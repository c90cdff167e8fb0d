#pragma once

// Whether this profile may have request contexts of direct downloads in the keychain, kept in the
// profile's preferences. A profile that never stored one finishes its downloads without saying
// anything to the keychain; the record is on disk before the first context goes in, so a crash
// between the two only makes the app ask the keychain again.

#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <memory>

namespace app::preferences {
class PreferenceStore;
}  // namespace app::preferences

namespace app::browser {

class BrowserRequestContextRecord final {
 public:
  enum class State {
    // A profile of an earlier version: the keychain is asked.
    unknown,
    noneStored,
    mayHold,
  };

  explicit BrowserRequestContextRecord(std::shared_ptr<preferences::PreferenceStore> preferences);

  static QString preferenceKey();
  // A profile whose preferences were made by this run starts with none stored.
  static void startFresh(preferences::PreferenceStore& preferences);

  State state() const;
  // True once the preferences file says a context may be stored; false when it could not be
  // written, and then nothing may be stored.
  QCoro::Task<bool> markMayHold();
  // The keychain was seen to hold none of the profile's contexts.
  void markNoneStored();

 private:
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  // The file, not only the view, says "may hold": a failed write changes the view all the same.
  bool mayHoldOnDisk_ = false;
};

}  // namespace app::browser
