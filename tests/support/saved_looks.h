#pragma once

// Pictures of a screen compared with the ones saved in tests/fixtures/looks: a change of layout or
// colour that nobody meant shows as a failed test. With SAVE_LOOKS set, the drawn pictures replace
// the saved ones instead (for a change that is meant, looked at first).

#include "support/stepped_animations.h"

#include <QtCore/QString>
#include <QtGui/QImage>

namespace app::testing {

// Adds a failure unless `drawn` equals the saved picture `name` pixel for pixel; a differing
// picture is left beside the screenshots as "<name>_drawn.png".
void expectSavedLook(const QImage& drawn, const QString& name);

// Puts the pointer in the screen's far corner and lets the windows see it leave: a hover that an
// earlier test's pointer left over a row is no part of a look.
void movePointerAway();

// Moves `clock` on by whole seconds in frames, so that fades have ended and looping animations
// (spinners turn once a second) stand where they started.
inline void settleLook(SteppedAnimations& clock) {
  for (int frame = 0; frame < 100; ++frame) clock.step(20);
}

}  // namespace app::testing
