#pragma once

// The companion browser's update notice: a request file of the download inbox and a
// "<scheme>://browser-update?id=<id>" link. A valid notice brings the built-in browser to the
// front and has the companion-browser installer look at its installation again; no
// acknowledgement is written. Each id is handled once per run.

#include "core/links/deep_link_inboxes.h"

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <nlohmann/json_fwd.hpp>

#include <deque>
#include <functional>

namespace app::browser {

class BrowserUpdateInboxHandler final : public core::BrowserUpdateInboxHandler {
public:
  struct Dependencies {
    QStringList inboxDirectories;
    // Switches the main window to the browser.
    std::function<void()> showBrowser;
    std::function<QCoro::Task<void>()> refreshInstaller;
    QString scheme;
    const core::AppLogger* logger = nullptr;  // the application's when none
  };

  explicit BrowserUpdateInboxHandler(Dependencies dependencies);
  QCoro::Task<void> handle(core::Uri link) override;

  // Exactly "v" 3, "id" equal to `id`, "kind" "browserUpdate", "version" a semantic version
  // without a build part, "releaseSequence" an integer from 1 to 2^53 - 1, and no other key.
  static bool isValidNotice(const nlohmann::ordered_json& notice, const QString& id);

private:
  // False when the id was handled already; otherwise remembers it (at most 128, oldest first out).
  bool remember(const QString& id);
  void forget(const QString& id);

  Dependencies dependencies_;
  std::deque<QString> order_;
  QSet<QString> processed_;
};

}  // namespace app::browser
