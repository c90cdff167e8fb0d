#pragma once

#include "core/l10n/localization_layer.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace app::testing {

// Texts of our own, so the tests do not depend on the wording of the shipped translations.
inline void loadErrorTexts() {
  app::l10n::LocalizationLayer::instance().loadFromJson(
      QStringLiteral("en"), QByteArrayLiteral(R"({
        "downloads": {"startHeldForUpdate": "Held until the update is installed"},
        "errors": {"unexpectedError": "Something went wrong"}
      })"));
}

// QCoro::waitFor needs a default-constructible value; results have no empty state.
template <typename T>
T awaitValue(QCoro::Task<T> task) {
  auto wrapped = [](QCoro::Task<T> inner) -> QCoro::Task<std::optional<T>> { co_return co_await std::move(inner); };
  return *QCoro::waitFor(wrapped(std::move(task)));
}

}  // namespace app::testing
