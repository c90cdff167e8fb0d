/*
 * Stores one switch value from a detached coroutine, opening a store first if none was passed, and
 * counts the write as pending until it ends.
 */
#include "core/media/switch_persistence.h"

#include "core/preferences/preference_store.h"

#include <QCoro/QCoroTask>

namespace app::core {

void persistSwitchInBackground(std::shared_ptr<preferences::PreferenceStore> store, PreferenceStoreOpener openStore,
                               std::shared_ptr<int> pending, QString key, bool value) {
  ++*pending;
  // Everything is passed as a parameter and not captured: parameters live in the coroutine frame,
  // whereas captures would vanish with the temporary lambda at the first suspension.
  [](std::shared_ptr<preferences::PreferenceStore> target, PreferenceStoreOpener opener, std::shared_ptr<int> count,
     QString name, bool flag) -> QCoro::Task<> {
    if (!target) {
      auto opened = co_await opener();
      target = opened.isSuccess() ? std::move(opened).dataOrThrow() : nullptr;
    }
    if (target) co_await target->setBool(std::move(name), flag);
    --*count;
  }(std::move(store), std::move(openStore), std::move(pending), std::move(key), value);
}

}  // namespace app::core
