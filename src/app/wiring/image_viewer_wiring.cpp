/*
 * Opens image downloads in a viewer page pushed onto the page layer found from the calling widget.
 * Both the full-page playback hook and the embed's image surface build the viewer's inputs and
 * start the push as a detached task, so neither caller awaits it. Only the hook checks the file
 * type.
 */
#include "app/wiring/image_viewer_wiring.h"

#include "core/files/file_utils.h"
#include "core/utils/detached_task.h"
#include "features/download_views/public/list/download_action_services.h"
#include "features/player/ui/image_viewer_screen.h"
#include "features/player/public/ui/player_embed_body.h"
#include "widgets/navigation/page_layer.h"

#include <QCoro/QCoroTask>

namespace app::player {

namespace {

constexpr const char* kImageViewerTag = "[ImageViewer]";

void openDetached(QPointer<QWidget> context, ImageViewerScreenInputs inputs) {
  core::runDetached(openImageViewerPage(std::move(context), std::move(inputs)), QString::fromLatin1(kImageViewerTag));
}

}  // namespace

QCoro::Task<void> openImageViewerPage(QPointer<QWidget> context, ImageViewerScreenInputs inputs) {
  // A widget already destroyed reads as null here, so the request ends quietly, as it does when no
  // layer is found.
  navigation::PageLayer* layer = context ? navigation::PageLayer::of(context) : nullptr;
  if (!layer) co_return;
  (void)co_await layer->push(new ImageViewerScreen(std::move(inputs)));
}

void offerImageViewerPage(download_views::DownloadActionServices& services) {
  // Copied before the assignment below replaces it, so non-image files still reach the previous
  // handler; with none set, they open nothing.
  auto earlier = services.playback.openFullPage;
  services.playback.openFullPage = [earlier](QWidget* context, downloads::DownloadEntity download,
                                             QList<downloads::DownloadEntity> carousel) {
    if (!core::FileUtils::isImageFile(download.filename)) {
      if (earlier) earlier(context, std::move(download), std::move(carousel));
      return;
    }
    ImageViewerScreenInputs inputs;
    inputs.download = std::move(download);
    inputs.carouselDownloads = std::move(carousel);
    openDetached(QPointer<QWidget>(context), std::move(inputs));
  };
}

void offerImageViewerSurface(PlayerEmbedSurfaces& surfaces, QPointer<QWidget> context) {
  // The carousel stays empty on this path.
  surfaces.imageViewerScreen = [context](const downloads::DownloadEntity& download) {
    ImageViewerScreenInputs inputs;
    inputs.download = download;
    openDetached(context, std::move(inputs));
  };
}

}  // namespace app::player
