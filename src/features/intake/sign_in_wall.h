#pragma once

// A link whose reading the site refused without a sign-in the application holds, as the intake
// puts it to the front door the link came from.

#include <QtCore/QString>

namespace app::intake {

struct SignInWall {
  QString link;
  // The capture popup's request to download the link at once; empty: the link did not come from it.
  QString popupOperationId;

  bool operator==(const SignInWall&) const = default;
};

}  // namespace app::intake
