/*
 * Builds the long-lived studio services, with output folder and presets sharing one preference
 * store, and a fixed job count until the queue supplies its own.
 */
#include "features/studio/domain/studio_providers.h"

#include "features/conversion/public/data/whisper_service.h"

namespace app::studio {

StudioProviders::StudioProviders(std::shared_ptr<preferences::PreferenceStore> store,
                                 StudioOutputDirNotifier::Platform platform)
    : outputDir_(store, std::move(platform)), jobCount_(std::make_unique<FixedStudioJobCount>()), presets_(store) {
  engines_.whisperService = std::make_shared<conversion::WhisperService>();
}

void StudioProviders::setJobCount(std::unique_ptr<StudioJobCount> count) {
  // Null is ignored, so jobCount() can always dereference.
  if (count) jobCount_ = std::move(count);
}

}  // namespace app::studio
