/*
 * Keeps the quality preferences per platform in memory in front of a shared store. The constructor
 * loads them, getPreference answers from memory alone, and savePreference writes to the store
 * first and then updates the map. Both paths replace state_ before emitting changed, so a listener
 * reads the new values. Exceptions on either path are logged and go no further.
 */
#include "features/settings/ui/platform_preferences_notifier.h"

#include "core/logging/app_logger.h"

#include <QtCore/QPointer>

namespace app::settings {

namespace {

using core::appLogger;

}  // namespace

PlatformPreferencesNotifier::PlatformPreferencesNotifier(std::shared_ptr<QualityChoiceStore> choices, QObject* parent)
    : QObject(parent), choices_(std::move(choices)) {
  // changed is emitted here before a creator can connect to it, so the creator has to read the
  // first state itself.
  load();
}

void PlatformPreferencesNotifier::load() {
  try {
    // Assigned only once the store has answered; if it throws, the earlier state stays.
    state_ = PlatformPreferencesState{choices_->getPlatformPreferences()};
    appLogger.info(QStringLiteral("📥 Loaded %1 platform preferences").arg(state_.preferences.size()));
    Q_EMIT changed();
  } catch (...) {
    appLogger.error(QStringLiteral("Failed to load platform preferences"), core::exceptionFromCurrent());
  }
}

std::optional<PlatformQualityPreference> PlatformPreferencesNotifier::getPreference(core::VideoPlatform platform) const {
  const PlatformQualityPreference* found = state_.preferences.find(platform);
  if (!found) return std::nullopt;
  return *found;
}

// The choice is taken by value so that it lives in the coroutine's frame across the suspension.
QCoro::Task<void> PlatformPreferencesNotifier::savePreference(PlatformQualityPreference choice) {
  if (choice.qualityIntent == DownloadQualityIntent::technicalStream) {
    appLogger.info(QStringLiteral("Skipping platform preference save for non-portable technical stream"));
    co_return;
  }
  // The notifier may be destroyed while the write is pending. The copied pointer keeps the store
  // alive, and members are touched again only after self is checked.
  const QPointer<PlatformPreferencesNotifier> self(this);
  const std::shared_ptr<QualityChoiceStore> choices = choices_;
  try {
    PlatformQualityPreference record = std::move(choice);
    record.savedAt = QDateTime::currentDateTime();
    // These four options are cleared whatever the caller passed, so neither the store nor the map
    // receives them.
    record.includeAutoSubs.reset();
    record.embedSubtitles.reset();
    record.writeThumbnail.reset();
    record.forceRemux.reset();
    const core::VideoPlatform platform = record.platform;

    // A refused write returns false and the map is still updated; a thrown one skips both the
    // update and the signal.
    QCoro::Task<bool> saving = choices->savePlatformPreference(platform, record);
    const bool saved = co_await saving;
    // The choice still holds for this run; say that it will not outlive it.
    if (!saved) appLogger.warning(QStringLiteral("⚠️ Platform preference not saved, storage refused the write"));
    if (!self) co_return;

    // Copy the map current now: another save may have finished meanwhile.
    PlatformPreferencesState next = state_;
    next.preferences.put(platform, record);
    state_ = std::move(next);
    Q_EMIT changed();
    appLogger.info(QStringLiteral("💾 Saved preference for ") + core::displayName(platform) + QStringLiteral(": ") +
                   record.qualityText);
  } catch (...) {
    appLogger.error(QStringLiteral("Failed to save platform preference"), core::exceptionFromCurrent());
  }
}

}  // namespace app::settings
