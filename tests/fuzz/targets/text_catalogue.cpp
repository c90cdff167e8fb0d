// A text catalogue document, loaded as the language switch loads one, then asked for each of its
// texts (as text, plural and with arguments) the way the screens ask.
#include "core/l10n/localization_layer.h"
#include "fuzz_support.h"

#include <nlohmann/json.hpp>

#include <functional>

APP_FUZZ_TARGET(text_catalogue) {
  app::l10n::LocalizationLayer layer;
  if (!layer.loadFromJson(QStringLiteral("de"), app::fuzz::bytesOf(data, size))) return 0;
  // The dotted keys of the document's texts, a bounded number of them.
  QStringList keys;
  const nlohmann::json document = nlohmann::json::parse(data, data + size, nullptr, false);
  std::function<void(const nlohmann::json&, const QString&, int)> collect = [&](const nlohmann::json& node,
                                                                               const QString& prefix, int depth) {
    if (!node.is_object() || depth > 8) return;
    for (auto it = node.begin(); it != node.end() && keys.size() < 64; ++it) {
      const QString key = prefix + QString::fromStdString(it.key());
      keys.append(key);
      collect(it.value(), key + QLatin1Char('.'), depth + 1);
    }
  };
  if (!document.is_discarded()) collect(document, QString(), 0);
  keys.append(QStringLiteral("missing.key"));
  const app::l10n::NamedArgs named = {{QStringLiteral("count"), QStringLiteral("3")},
                                      {QStringLiteral("appName"), QStringLiteral("App")}};
  for (const QString& key : keys) {
    (void)layer.exists(key);
    (void)layer.translate(key, named, {QStringLiteral("x"), QStringLiteral("y")});
    for (const qint64 count : {qint64(0), qint64(1), qint64(2), qint64(5), qint64(-1), qint64(1'000'001)}) {
      (void)layer.plural(key, count, named);
    }
  }
  (void)layer.pluralCategory(3);
  return 0;
}
