#pragma once

// What the studio keeps for as long as the container lives: the launch request from the download
// list, the output folder and name, the queue's job count, and the slots of the engines that the
// noise removal and transcription tools fill in.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/conversion/public/conversion_providers.h"
#include "features/studio/domain/studio_job_count.h"
#include "features/studio/domain/studio_library_rules.h"
#include "features/studio/domain/studio_output_dir.h"
#include "features/studio/domain/studio_presets.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::conversion {
class WhisperService;
}

namespace app::studio {

// The engines' services, filled by the tools that need them; empty slots mean "not installed".
struct StudioEngineSlots {
  // The installed noise-removal engine's path, or none.
  std::function<QCoro::Task<std::optional<QString>>()> deepFilterExistingPath;
  // Installs it, reporting progress 0..1; its path, or none when no source delivered it.
  std::function<QCoro::Task<std::optional<QString>>(std::function<void(double)> progress)> deepFilterEnsure;
  // The rnnoise model file, copied into place once; a failure reaches its readers.
  std::function<QCoro::Task<core::Result<QString>>()> rnnoiseModelPath;
  // The one transcription service.
  std::shared_ptr<conversion::WhisperService> whisperService;
};

class StudioProviders final {
 public:
  StudioProviders(std::shared_ptr<preferences::PreferenceStore> store, StudioOutputDirNotifier::Platform platform);
  Q_DISABLE_COPY_MOVE(StudioProviders)

  conversion::StudioLaunchRequestNotifier& studioLaunchRequestProvider() { return launch_; }
  // The player's quick edit: one configuration for every video, kept while the app runs.
  conversion::ConversionConfigNotifier& conversionConfigProvider() { return quickEditConfig_; }
  StudioOutputDirNotifier& studioOutputDirProvider() { return outputDir_; }
  StudioOutputNameNotifier& studioOutputNameProvider() { return outputName_; }
  StudioJobCount& jobCount() { return *jobCount_; }
  // The queue hands in its own count when it exists.
  void setJobCount(std::unique_ptr<StudioJobCount> count);
  // whisperServiceProvider (one transcription service), deepFilterServiceProvider and
  // rnnoiseModelPathProvider (empty until the tools that use them are built).
  StudioEngineSlots& engines() { return engines_; }
  // The job library's grouping, status tab and search (studioGroupByProvider,
  // studioStatusFilterProvider, studioSearchProvider) and its selection, for the run.
  StudioLibraryChoices& studioLibraryChoices() { return libraryChoices_; }
  StudioSelectionNotifier& studioSelectionProvider() { return selection_; }
  // The jobs hidden from the recent outputs, for the run.
  StudioRecentHiddenNotifier& studioRecentHiddenProvider() { return recentHidden_; }
  StudioPresetsNotifier& studioPresetsProvider() { return presets_; }

 private:
  conversion::StudioLaunchRequestNotifier launch_;
  conversion::ConversionConfigNotifier quickEditConfig_;
  StudioOutputDirNotifier outputDir_;
  StudioOutputNameNotifier outputName_;
  std::unique_ptr<StudioJobCount> jobCount_;
  StudioEngineSlots engines_;
  StudioLibraryChoices libraryChoices_;
  StudioSelectionNotifier selection_;
  StudioRecentHiddenNotifier recentHidden_;
  StudioPresetsNotifier presets_;
};

}  // namespace app::studio
