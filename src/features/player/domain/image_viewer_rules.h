#pragma once

// The decisions of the full-window image viewer that need no window: where a carousel starts, how
// the zoom buttons step, what a key does, where the filmstrip scrolls, what the information dialog
// shows and how large an image is decoded.

#include "features/downloads/records/download_entity.h"

#include <QtCore/QList>
#include <QtCore/QSize>
#include <QtCore/QString>

#include <optional>

namespace app::player {

inline constexpr double kImageMinScale = 0.1;
inline constexpr double kImageMaxScale = 10.0;
inline constexpr double kImageZoomStep = 0.5;
inline constexpr int kImageChromeHideMs = 3000;
// Pitch of one filmstrip thumbnail and its gap, and the thumbnail's side.
inline constexpr int kFilmstripPitch = 64;
inline constexpr int kFilmstripThumb = 56;
inline constexpr int kFilmstripMargin = 24;

// The images a viewer pages through: the carousel when given, else the one download.
QList<downloads::DownloadEntity> imageViewerImages(const downloads::DownloadEntity& download,
                                                   const QList<downloads::DownloadEntity>& carousel);
// The first carousel element with the download's id; 0 when it is not there or there is no list.
int imageViewerStartIndex(const downloads::DownloadEntity& download, const QList<downloads::DownloadEntity>& carousel);

// The zoom buttons: half a step from the current scale, held within 0.1 .. 10.
double zoomedInScale(double currentScale);
double zoomedOutScale(double currentScale);

enum class ImageViewerKeyAction { ignored, previous, next, close, zoomIn, zoomOut, resetZoom };
// What a key-down does; ignored keys are left to the window.
ImageViewerKeyAction imageViewerKeyAction(int key, bool carousel, int index, int count);

// The filmstrip offset that brings `index` to the middle of a view `viewWidth` wide.
int filmstripScrollTarget(int index, int viewWidth, int maxExtent);

// The file of an image record: its name inside its folder. None when the name would lead out of
// the folder (names come from the sites the images were downloaded from).
std::optional<QString> imageFilePath(const downloads::DownloadEntity& download);
// The extension in upper case with its dot (".PNG"); empty without one.
QString imageInfoFormat(const downloads::DownloadEntity& download);

// The size to decode an image of `source` at so that it fits `bound`: the source itself when it
// already fits, else scaled down keeping its shape. `vector` images are always fitted to the bound,
// up as well as down, so that they stay sharp.
QSize imageDecodeSize(QSize source, QSize bound, bool vector);

}  // namespace app::player
