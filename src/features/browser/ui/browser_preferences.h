#pragma once

// The browser's switches and search engine, over the key-value preference store, and the content
// filter services they govern. Each change shows at once and is then written; a write the store
// refuses puts the old value back (unless a newer change replaced it meanwhile) and answers false.

#include "core/utils/task_forward.h"
#include "features/browser/domain/entities/search_engine.h"
#include "features/browser/domain/services/content_filter_services.h"
#include "features/browser/domain/services/https_enforcement_service.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>

namespace app::preferences {
class PreferenceStore;
}

namespace app::browser {

class BrowserBoolPreference final : public QObject {
  Q_OBJECT

 public:
  // Starts at true, then takes the stored value when there is one.
  BrowserBoolPreference(std::shared_ptr<preferences::PreferenceStore> store, QString key, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(BrowserBoolPreference)

  bool value() const { return value_; }
  const QString& key() const { return key_; }
  // Whether the store took the write.
  QCoro::Task<bool> toggle();
  QCoro::Task<bool> setValue(bool value);

 Q_SIGNALS:
  void changed();

 private:
  std::shared_ptr<preferences::PreferenceStore> store_;
  QString key_;
  bool value_ = true;
  quint64 changes_ = 0;
};

class SearchEnginePreference final : public QObject {
  Q_OBJECT

 public:
  static constexpr QStringView kKey = u"browser_search_engine";

  explicit SearchEnginePreference(std::shared_ptr<preferences::PreferenceStore> store, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(SearchEnginePreference)

  SearchEngine value() const { return value_; }
  // Whether the store took the write.
  QCoro::Task<bool> setEngine(SearchEngine engine);

 Q_SIGNALS:
  void changed();

 private:
  std::shared_ptr<preferences::PreferenceStore> store_;
  SearchEngine value_ = SearchEngine::google;
  quint64 changes_ = 0;
};

// Lives as long as the container; a change is in force for every tab at the next navigation or
// script injection.
class BrowserPreferences final {
 public:
  BrowserPreferences(std::shared_ptr<preferences::PreferenceStore> store, const QString& brandWord);
  Q_DISABLE_COPY_MOVE(BrowserPreferences)

  BrowserBoolPreference& adBlockEnabled() { return adBlock_; }
  BrowserBoolPreference& httpsEnforcementEnabled() { return https_; }
  BrowserBoolPreference& mediaSniffingEnabled() { return mediaSniffing_; }
  BrowserBoolPreference& popupBlockEnabled() { return popupBlock_; }
  SearchEnginePreference& searchEngine() { return engine_; }

  const AdBlockService& adBlockService() const { return adBlockService_; }
  const PopupBlockerService& popupBlockerService() const { return popupBlockerService_; }
  const HttpsEnforcementService& httpsEnforcementService() const { return httpsService_; }

 private:
  BrowserBoolPreference adBlock_;
  BrowserBoolPreference https_;
  BrowserBoolPreference mediaSniffing_;
  BrowserBoolPreference popupBlock_;
  SearchEnginePreference engine_;
  AdBlockService adBlockService_;
  PopupBlockerService popupBlockerService_;
  HttpsEnforcementService httpsService_;
};

}  // namespace app::browser
