#pragma once

// The single link the header starts at once: it becomes a one-item source execution ("hero-" and
// a UUID) that runs in the background with the active preset, and asks for download options
// only when the preset finds no matching format. Choices are asked one at a time, in arrival
// order, and repeated requests for one execution collapse into one.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/home/batch/source_browse_submissions.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::settings {
struct ActivePresetState;
}  // namespace app::settings

namespace app::intake {
class UrlClassifierService;
}  // namespace app::intake

namespace app::home {

// Defaults of the auto start: HD video and photos, a library folder, no save location.
executions::TikTokDownloadOptions heroDefaultTikTokOptions();

// None in manual preset mode and for anything but one media item.
std::optional<SourceBrowseDownloadSubmission> heroAutoStartSubmission(
    const QString& downloadPath, const QString& input, const settings::ActivePresetState& activePreset,
    const std::optional<executions::TikTokDownloadOptions>& tiktokOptions = std::nullopt,
    const intake::UrlClassifierService* classifier = nullptr);

// "hero-" and a version 4 UUID.
QString newHeroExecutionId();
bool isHeroExecutionId(const QString& executionId);

}  // namespace app::home
