#include "features/tiktok/data/tiktok_download_profile_repository.h"

#include "core/errors/result.h"
#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

namespace app::tiktok {

using executions::TikTokDownloadOptions;

TikTokDownloadProfileRepository::TikTokDownloadProfileRepository(std::shared_ptr<preferences::PreferenceStore> preferences)
    : preferences_(std::move(preferences)) {}

TikTokDownloadOptions TikTokDownloadProfileRepository::load() const {
  if (!preferences_) return {};
  try {
    const core::Result<std::optional<QString>> stored = preferences_->getString(QString::fromLatin1(kTikTokDownloadProfileKey));
    if (stored.isFailure()) return {};
    const std::optional<QString> text = stored.dataOrThrow();
    if (!text || text->trimmed().isEmpty()) return {};
    const nlohmann::ordered_json value = nlohmann::ordered_json::parse(text->toStdString(), nullptr, false);
    if (value.is_discarded()) return {};
    const core::Result<std::optional<TikTokDownloadOptions>> read = TikTokDownloadOptions::tryFromJson(value);
    if (read.isFailure()) return {};
    return read.dataOrThrow().value_or(TikTokDownloadOptions{});
  } catch (...) {
    return {};
  }
}

QCoro::Task<core::Result<void>> TikTokDownloadProfileRepository::save(TikTokDownloadOptions options) const {
  if (!preferences_) co_return core::Result<void>::success();
  const QString text = QString::fromStdString(options.toJson().dump());
  const bool written = co_await preferences_->setString(QString::fromLatin1(kTikTokDownloadProfileKey), text);
  if (!written) {
    co_return core::Result<void>::failure(core::PlainException(QStringLiteral("TikTok download profile could not be saved")));
  }
  co_return core::Result<void>::success();
}

}  // namespace app::tiktok
