#include "app/wiring/settings_browser_page_wiring.h"

#include "features/browser/data/browser_bookmark_service.h"
#include "features/browser/data/browser_history_service.h"
#include "features/browser/ui/browser_preferences.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

namespace app::settings {

namespace {

// One of the browser's switches as the browser page sees it.
class SettingsPageBrowserSwitch final : public ExternalSwitch {
 public:
  SettingsPageBrowserSwitch(std::shared_ptr<browser::BrowserPreferences> owner, browser::BrowserBoolPreference& preference)
      : owner_(std::move(owner)), preference_(&preference) {
    connect(preference_, &browser::BrowserBoolPreference::changed, this, [this] { Q_EMIT changed(); });
  }
  bool value() const override { return preference_ && preference_->value(); }
  QCoro::Task<bool> set(bool value) override {
    const QPointer<browser::BrowserBoolPreference> preference = preference_;
    if (!preference) co_return false;
    co_return co_await preference->setValue(value);
  }

 private:
  std::shared_ptr<browser::BrowserPreferences> owner_;
  QPointer<browser::BrowserBoolPreference> preference_;
};

// The address bar's search engine, in the engines' fixed order.
class SettingsPageSearchEngineChoice final : public ExternalChoice {
 public:
  explicit SettingsPageSearchEngineChoice(std::shared_ptr<browser::BrowserPreferences> owner)
      : owner_(std::move(owner)), preference_(&owner_->searchEngine()) {
    connect(preference_, &browser::SearchEnginePreference::changed, this, [this] { Q_EMIT changed(); });
  }
  QStringList labels() const override {
    QStringList out;
    for (const browser::SearchEngine engine : browser::SearchEngines::values()) out << browser::SearchEngines::displayName(engine);
    return out;
  }
  int current() const override {
    return preference_ ? static_cast<int>(browser::SearchEngines::values().indexOf(preference_->value())) : 0;
  }
  QCoro::Task<bool> set(int index) override {
    const QPointer<browser::SearchEnginePreference> preference = preference_;
    const QList<browser::SearchEngine>& engines = browser::SearchEngines::values();
    if (!preference || index < 0 || index >= engines.size()) co_return false;
    co_return co_await preference->setEngine(engines.at(index));
  }

 private:
  std::shared_ptr<browser::BrowserPreferences> owner_;
  QPointer<browser::SearchEnginePreference> preference_;
};

}  // namespace

BrowserPageAdapters::BrowserPageAdapters(std::shared_ptr<browser::BrowserPreferences> preferences, History history,
                                         Bookmarks bookmarks) {
  if (!preferences) return;
  services_ = std::make_shared<SettingsBrowserServices>();
  auto engine = std::make_unique<SettingsPageSearchEngineChoice>(preferences);
  services_->searchEngine = engine.get();
  adapters_.push_back(std::move(engine));
  const auto add = [this, &preferences](browser::BrowserBoolPreference& preference) {
    auto adapter = std::make_unique<SettingsPageBrowserSwitch>(preferences, preference);
    QPointer<ExternalSwitch> shown(adapter.get());
    adapters_.push_back(std::move(adapter));
    return shown;
  };
  services_->adBlock = add(preferences->adBlockEnabled());
  services_->popupBlock = add(preferences->popupBlockEnabled());
  services_->mediaSniffing = add(preferences->mediaSniffingEnabled());
  services_->httpsEnforcement = add(preferences->httpsEnforcementEnabled());
  services_->clearHistory = [history]() -> QCoro::Task<bool> {
    const std::shared_ptr<browser::BrowserHistoryService> service = history ? history() : nullptr;
    if (!service) co_return false;
    co_return co_await service->clearAll();
  };
  services_->clearBookmarks = [bookmarks]() -> QCoro::Task<bool> {
    const std::shared_ptr<browser::BrowserBookmarkService> service = bookmarks ? bookmarks() : nullptr;
    if (!service) co_return false;
    co_return co_await service->clearAll();
  };
}

BrowserPageAdapters::~BrowserPageAdapters() = default;

}  // namespace app::settings
