#pragma once

// The hint shown with a download that failed for lack of disk space: the place, what is free and
// what was needed when the failure text carries those figures, else the general disk-full hint.

#include <QtCore/QString>

#include <optional>

namespace app::downloads {

QString diskFullHintFor(const std::optional<QString>& failureText);

}  // namespace app::downloads
