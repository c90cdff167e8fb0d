#pragma once

// The screen around a link field as the road of one link sees it: the field's error, the user's
// eye drawn to the field, the repaints held over the road's quick stretches, and the admissions
// (a following or capture hand-off) waiting for a link's outcome. The home screen implements it;
// a part it leaves alone does nothing.

#include "widgets/controls/frame_hold.h"

#include <QtCore/QString>

namespace app::intake {

class RoadScreen {
 public:
  virtual ~RoadScreen() = default;

  // A text that is no link: its message under the field.
  virtual void showFieldError(const QString& message);
  // Draws the user's eye to the empty field.
  virtual void requestAttention();
  // Holds the screen's repaints over the road's quick stretches (up to the analysis's run, a start
  // decided from a cached analysis, a decision), so that their end is painted at once instead of
  // waiting behind a half-done frame. The default holds nothing.
  virtual core::FrameHold holdFrames();
  // A following or capture admission waiting for this link hears its outcome (first answer wins).
  virtual void completeAdmission(const QString& link, bool started);

 protected:
  RoadScreen() = default;
  RoadScreen(const RoadScreen&) = default;
  RoadScreen& operator=(const RoadScreen&) = default;
};

}  // namespace app::intake
