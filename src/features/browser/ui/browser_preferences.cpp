/*
 * Holds each setting in memory, reads it from the store once at construction, and writes later
 * changes through coroutines. A setter updates the value and emits changed() before it awaits the
 * store, so listeners never wait for the write. Both setters follow the same steps, so a change to
 * the rollback in one belongs in the other as well.
 */
#include "features/browser/ui/browser_preferences.h"

#include "core/preferences/preference_store.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>

#include <utility>

namespace app::browser {

BrowserBoolPreference::BrowserBoolPreference(std::shared_ptr<preferences::PreferenceStore> store, QString key,
                                             QObject* parent)
    : QObject(parent), store_(std::move(store)), key_(std::move(key)) {
  // The store answers reads from memory; a value of another type counts as none.
  if (!store_) return;
  if (const std::optional<bool> stored = store_->getBool(key_).dataOrNull()) value_ = *stored;
}

QCoro::Task<bool> BrowserBoolPreference::toggle() { co_return co_await setValue(!value_); }

QCoro::Task<bool> BrowserBoolPreference::setValue(bool value) {
  const bool before = value_;
  // Numbers this call so that a late failure can tell whether it is still the latest. If call 1
  // fails after call 2 has begun, changes_ is 2, not 1, and the value of call 2 stays.
  const quint64 change = ++changes_;
  if (value_ != value) {
    value_ = value;
    Q_EMIT changed();
  }
  if (!store_) co_return false;
  // This object may be destroyed during the await, so members are reached only through self
  // afterwards, while the local shared_ptr keeps the store alive.
  const QPointer<BrowserBoolPreference> self(this);
  std::shared_ptr<preferences::PreferenceStore> store = store_;
  const bool stored = co_await store->setBool(key_, value);
  if (!stored && self && self->changes_ == change && self->value_ != before) {
    self->value_ = before;
    Q_EMIT self->changed();
  }
  co_return stored;
}

SearchEnginePreference::SearchEnginePreference(std::shared_ptr<preferences::PreferenceStore> store, QObject* parent)
    : QObject(parent), store_(std::move(store)) {
  if (!store_) return;
  // A missing entry keeps the default, and a name that fromName does not know falls back to
  // google.
  if (const std::optional<QString> stored = store_->getString(kKey.toString()).dataOrNull())
    value_ = SearchEngines::fromName(*stored).value_or(SearchEngine::google);
}

QCoro::Task<bool> SearchEnginePreference::setEngine(SearchEngine engine) {
  const SearchEngine before = value_;
  const quint64 change = ++changes_;
  if (value_ != engine) {
    value_ = engine;
    Q_EMIT changed();
  }
  if (!store_) co_return false;
  const QPointer<SearchEnginePreference> self(this);
  std::shared_ptr<preferences::PreferenceStore> store = store_;
  const bool stored = co_await store->setString(kKey.toString(), SearchEngines::name(engine));
  if (!stored && self && self->changes_ == change && self->value_ != before) {
    self->value_ = before;
    Q_EMIT self->changed();
  }
  co_return stored;
}

// The keys name the persisted entries: with one renamed, the value saved under the old key is no
// longer found and the switch starts at true.
BrowserPreferences::BrowserPreferences(std::shared_ptr<preferences::PreferenceStore> store, const QString& brandWord)
    : adBlock_(store, QStringLiteral("browser_ad_block_enabled")),
      https_(store, QStringLiteral("browser_https_enforcement_enabled")),
      mediaSniffing_(store, QStringLiteral("browser_media_sniffing_enabled")),
      popupBlock_(store, QStringLiteral("browser_popup_block_enabled")),
      engine_(store),
      adBlockService_(brandWord),
      popupBlockerService_(brandWord) {}

}  // namespace app::browser
