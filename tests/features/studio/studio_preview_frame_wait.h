#pragma once

// Waiting for a studio preview (a MediaPreview or a VideoStage) to show its frame, for pictures
// taken of what the user sees rather than of a view still without a picture.

#include "features/player/public/ui/video_output.h"
#include "support/await_task.h"

#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

namespace app::studio {

// The mean grey of a picture, every fourth pixel each way: a view still without a frame is
// black, the clips' test pattern is not.
inline double previewPictureMeanGrey(const QImage& picture) {
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  int count = 0;
  for (int y = 0; y < rgb.height(); y += 4)
    for (int x = 0; x < rgb.width(); x += 4) {
      const QRgb pixel = rgb.pixel(x, y);
      sum += (qRed(pixel) + qGreen(pixel) + qBlue(pixel)) / 3.0;
      ++count;
    }
  return count ? sum / count : 0;
}

// Waits until the preview shows its frame at `ms`: the player reports standing there, the view
// draws again after that (a draw shows the player's current frame) and the picture is not the
// black of a view still without one.
template <typename Preview>
bool previewShowsFrameAt(Preview* preview, qint64 ms) {
  using namespace std::chrono_literals;
  if (!testing::runUntil([&] { return preview->ready() && preview->positionMs() == ms && preview->output(); }, 30s)) {
    ADD_FAILURE() << "the preview stands at " << preview->positionMs() << " ms, not " << ms;
    return false;
  }
  const int drawn = preview->output()->renderedFrames();
  preview->output()->view()->update();
  return testing::runUntil([&] {
    return preview->output() && preview->output()->renderedFrames() > drawn &&
           previewPictureMeanGrey(preview->grabPicture()) > 40;
  }, 30s);
}

}  // namespace app::studio
