#pragma once

// Full-width status banners between the top strip and the content, for conditions of the whole
// application (missing tools, no network). The shell decides which exist; the stack shows every one
// of them, sorted by priority, and keeps no state. A banner cannot be dismissed: its action is its
// only control. Messages and labels are plain text.

#include "widgets/controls/app_glyphs.h"

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace app::controls {

enum class AppGlobalBannerTone { warning, error };
// Earlier values show first.
enum class AppGlobalBannerPriority { blocking, connectivity, advisory };

struct AppGlobalBanner {
  QString id;
  AppGlyph icon = AppGlyph::warning;
  QString message;
  AppGlobalBannerTone tone = AppGlobalBannerTone::warning;
  AppGlobalBannerPriority priority = AppGlobalBannerPriority::advisory;
  std::optional<QString> actionLabel;
  // The action shows only when this is set (and then the label must be too).
  std::function<void()> onAction;
};

// The order the stack shows: by priority, keeping the given order within one priority.
std::vector<AppGlobalBanner> sortedBanners(std::vector<AppGlobalBanner> banners);

class AppGlobalStatusBannerStack final : public QWidget {
  Q_OBJECT

 public:
  explicit AppGlobalStatusBannerStack(QWidget* parent = nullptr);
  // Replaces the banners shown; an empty list shows nothing and takes no space.
  void setBanners(std::vector<AppGlobalBanner> banners);
  // The banner widget of an id, or none.
  QWidget* banner(const QString& id) const;

 private:
  std::vector<QWidget*> shown_;
};

}  // namespace app::controls
