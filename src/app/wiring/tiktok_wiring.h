#pragma once

// The TikTok entries as the application builds them: the profile over the shared preferences
// (for the library brand following the download destination) and TikWM over the shared client.

#include "core/utils/task_forward.h"
#include "features/tiktok/domain/tiktok_post_download_decision.h"
#include "features/tiktok/ui/tiktok_download_profile_dialog.h"

#include <QtCore/QPointer>

#include <functional>
#include <memory>

namespace app::core {
class AppContainer;
}

namespace app::downloads {
struct VideoInfo;
}

namespace app::capture {
class TikTokDownloadProfileSource;
}

namespace app::library {
class LibraryOrganizationScope;
}

namespace app::tiktok {
class TikTokProviders;
}

namespace app::shell {

std::shared_ptr<tiktok::TikTokProviders> makeTikTokProviders(core::AppContainer& container);

// The saved profile as the capture popup's summary reads it.
std::unique_ptr<capture::TikTokDownloadProfileSource> captureTikTokProfileSource(core::AppContainer& container);

// What the TikTok download dialog uses: the profile, the shared TikTok catalog, the download path
// and, for the library brand, the download destination.
tiktok::TikTokProfileDialogServices tiktokDialogServices(core::AppContainer& container);

// The library brand's filing of a multi-output TikTok post into its own collection, over the
// library's repository, root and collection destination; the other brands only start.
// A TikTok post's decision on a screen other than home's (the browser): the saved profile, the
// active preset's manual mode and the post dialog over `screen`; the caller adds the starts and
// the warnings.
tiktok::TikTokPostDownloadPorts tiktokPostDownloadPorts(core::AppContainer& container, QPointer<QWidget> screen);

std::function<QCoro::Task<core::Result<bool>>(
    downloads::VideoInfo info, int outputCount, executions::TikTokDownloadOptions options,
    std::function<QCoro::Task<bool>(std::shared_ptr<library::LibraryOrganizationScope>)> start)>
tiktokPostOrganizerFor(core::AppContainer& container);

}  // namespace app::shell
