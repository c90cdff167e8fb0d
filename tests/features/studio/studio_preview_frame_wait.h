#pragma once

// Waiting for a studio preview (a MediaPreview or a VideoStage) to show its frame, for pictures
// taken of what the user sees rather than of a view still without a picture.

#include "features/player/public/ui/video_output.h"
#include "support/await_task.h"

#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <algorithm>

namespace app::studio {

// The share of a picture that is lit (a channel above 32), every fourth pixel each way: a view
// still without a frame is black all over, a frame of the clips' test pattern lights the picture
// (wholly, or between the bars of a frame narrower than its stage).
inline double previewPictureLitShare(const QImage& picture) {
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
  int lit = 0;
  int count = 0;
  for (int y = 0; y < rgb.height(); y += 4)
    for (int x = 0; x < rgb.width(); x += 4) {
      const QRgb pixel = rgb.pixel(x, y);
      if (std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) > 32) ++lit;
      ++count;
    }
  return count ? double(lit) / count : 0;
}

// A picture that shows a frame rather than the black of a view without one.
inline bool previewPictureShowsFrame(const QImage& picture) { return previewPictureLitShare(picture) > 0.2; }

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
           previewPictureShowsFrame(preview->grabPicture());
  }, 30s);
}

}  // namespace app::studio
