#pragma once

// A font scaled from a view's font, for a delegate that paints often: made again only when the
// view's font changes.

#include "widgets/theme/app_typography.h"

#include <QtGui/QFont>

#include <optional>

namespace app::theme {

class ScaledFontCache {
 public:
  explicit ScaledFontCache(double factor, int minPixelSize = 1) : factor_(factor), minPixelSize_(minPixelSize) {}

  const QFont& operator()(const QFont& base) const {
    if (!base_ || *base_ != base) {
      base_ = base;
      scaled_ = AppTypography::scaled(base, factor_, minPixelSize_);
    }
    return scaled_;
  }

 private:
  double factor_;
  int minPixelSize_;
  mutable std::optional<QFont> base_;
  mutable QFont scaled_;
};

}  // namespace app::theme
