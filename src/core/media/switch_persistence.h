#pragma once

// Storing an engine switch in the background: the value applies at once, storing it is best effort.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <functional>
#include <memory>

namespace app::preferences {
class PreferenceStore;
}

namespace app::core {

using PreferenceStoreOpener = std::function<QCoro::Task<Result<std::shared_ptr<preferences::PreferenceStore>>>()>;

// Writes `value` under `key` to `store`, or to the store `openStore` gives when there is none.
// `pending` counts the writes still under way; nothing else is touched after a suspension.
void persistSwitchInBackground(std::shared_ptr<preferences::PreferenceStore> store, PreferenceStoreOpener openStore,
                               std::shared_ptr<int> pending, QString key, bool value);

}  // namespace app::core
