#pragma once

// The quality choices kept in the preference file: the default selection of a new download (file
// type, intent, target) and each site's last choice. The target and the site choices are JSON
// documents stored as text; what cannot be read of them reads as nothing, and one damaged site
// record never costs the others.

#include "core/utils/task_forward.h"
#include "features/settings/public/domain/platform_quality_preference.h"
#include "features/settings/public/domain/preference_enums.h"

#include <QtCore/QtGlobal>

#include <memory>
#include <optional>

namespace app::settings {

class RefusalSafePreferences;

class QualityChoiceStore final {
 public:
  explicit QualityChoiceStore(std::shared_ptr<RefusalSafePreferences> preferences);
  Q_DISABLE_COPY_MOVE(QualityChoiceStore)

  // Nothing when the key is missing or names no choice.
  std::optional<DownloadFileType> getDefaultDownloadFileType() const;
  std::optional<DownloadQualityIntent> getDefaultDownloadQualityIntent() const;
  std::optional<PortableQualityTarget> getDefaultDownloadQualityTarget() const;
  // Nothing removes the key.
  QCoro::Task<bool> saveDefaultDownloadQualityTarget(std::optional<PortableQualityTarget> value);

  // A member that cannot be read is skipped; the others are kept.
  PlatformPreferenceMap getPlatformPreferences() const;
  // Stores one site's choice and keeps the others.
  QCoro::Task<bool> savePlatformPreference(core::VideoPlatform platform, PlatformQualityPreference preference);

 private:
  std::shared_ptr<RefusalSafePreferences> preferences_;
};

}  // namespace app::settings
