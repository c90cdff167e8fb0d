#pragma once

// The full-window image viewer as the shell offers it: the page pushed over the main window for
// the row actions' full page of images (a gallery's images as a carousel) and for the right
// panel's image preview.

#include "core/utils/task_forward.h"

#include <QtCore/QPointer>

class QWidget;

namespace app::download_views {
struct DownloadActionServices;
}

namespace app::player {

struct ImageViewerScreenInputs;
struct PlayerEmbedSurfaces;

// Pushes the viewer over the window of `context` and completes when it leaves; nothing happens
// when the window has no page layer.
QCoro::Task<void> openImageViewerPage(QPointer<QWidget> context, ImageViewerScreenInputs inputs);

// Finished images open in the viewer; every other file goes where the full page went before.
void offerImageViewerPage(download_views::DownloadActionServices& services);
// The right panel's image preview opens the viewer over the window of `context`.
void offerImageViewerSurface(PlayerEmbedSurfaces& surfaces, QPointer<QWidget> context);

}  // namespace app::player
