#pragma once

// The browser's values as the settings page's browser services see them: its four switches and
// its search engine (each answering whether the write was stored) and the clearing of history
// and bookmarks.

#include "features/settings/ui/settings_page_services.h"

#include <functional>
#include <memory>
#include <vector>

namespace app::browser {
class BrowserBookmarkService;
class BrowserBoolPreference;
class BrowserHistoryService;
class BrowserPreferences;
}  // namespace app::browser

namespace app::settings {

class BrowserPageAdapters final {
 public:
  using History = std::function<std::shared_ptr<browser::BrowserHistoryService>()>;
  using Bookmarks = std::function<std::shared_ptr<browser::BrowserBookmarkService>()>;

  // `preferences` may be absent: services() then answers nothing.
  BrowserPageAdapters(std::shared_ptr<browser::BrowserPreferences> preferences, History history, Bookmarks bookmarks);
  ~BrowserPageAdapters();
  Q_DISABLE_COPY_MOVE(BrowserPageAdapters)

  // Valid while this object lives.
  std::shared_ptr<const SettingsBrowserServices> services() const { return services_; }

 private:
  std::vector<std::unique_ptr<QObject>> adapters_;
  std::shared_ptr<SettingsBrowserServices> services_;
};

}  // namespace app::settings
