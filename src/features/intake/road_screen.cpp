/*
 * Do-nothing default bodies for the interfaces the road of one link calls out to, so an
 * implementer overrides just the parts it has. The road reads the empty answers as no preview and
 * no cookies file.
 */
#include "features/intake/link_analysis_hooks.h"
#include "features/intake/link_previews.h"
#include "features/intake/road_screen.h"

#include <QCoro/QCoroTask>

namespace app::intake {

// A screen, previews and analysis hooks that give nothing: the road goes on without them.
void RoadScreen::showFieldError(const QString&) {}

void RoadScreen::requestAttention() {}

core::FrameHold RoadScreen::holdFrames() { return core::FrameHold(); }

void RoadScreen::completeAdmission(const QString&, bool) {}

std::optional<downloads::VideoPreview> LinkPreviews::clipboardPreview() const { return std::nullopt; }

QCoro::Task<std::optional<downloads::VideoPreview>> LinkPreviews::lightPreview(QString) { co_return std::nullopt; }

QCoro::Task<std::optional<QString>> LinkAnalysisHooks::cookiesFileForUrl(QString) { co_return std::nullopt; }

void LinkAnalysisHooks::releaseCookiesFile(const QString&) {}

// False makes the road call completeRecordedFailure itself, since recordFailure below would leave
// the failure unhandled.
bool LinkAnalysisHooks::recordsFailures() const { return false; }

QCoro::Task<void> LinkAnalysisHooks::recordFailure(QString, QString) { co_return; }

void LinkAnalysisHooks::analysisFailed(downloads::DownloadErrorCode) {}

}  // namespace app::intake
