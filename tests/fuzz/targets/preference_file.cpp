// The preference file as the store opens it at start-up: any content opens a store (a damaged
// file is moved aside), every key reads without fault, and the store writes back a file that opens
// to the same values.
#include "core/preferences/preference_store.h"
#include "fuzz_support.h"
#include "fuzz_tasks.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

APP_FUZZ_TARGET(preference_file) {
  using app::preferences::PreferenceStore;
  const QString folder = app::fuzz::freshFolder();
  const QString path = folder + QStringLiteral("/preferences.json");
  if (!app::fuzz::writeFile(path, app::fuzz::bytesOf(data, size))) return 0;
  QByteArray persisted;
  PreferenceStore::Options options;
  options.filePath = path;
  options.persist = [&persisted](const QString&, const QByteArray& contents) {
    persisted = contents;
    return true;
  };
  const auto opened = app::fuzz::waitFor(PreferenceStore::open(options));
  APP_FUZZ_PROMISE(opened.isSuccess());
  if (!opened.isSuccess()) return 0;
  const std::shared_ptr<PreferenceStore> store = opened.dataOrThrow();
  const QStringList keys = store->keys();
  for (const QString& key : keys) {
    (void)store->getBool(key);
    (void)store->getInt(key);
    (void)store->getDouble(key);
    (void)store->getString(key);
    (void)store->getStringList(key);
  }
  if (keys.isEmpty()) return 0;
  // One write makes the store persist its whole view; that file must open to the same view.
  const QString first = keys.first();
  const bool written = app::fuzz::waitFor(store->put(first, store->get(first)));
  APP_FUZZ_PROMISE(written);
  const QString copy = folder + QStringLiteral("/written.json");
  if (!app::fuzz::writeFile(copy, persisted)) return 0;
  PreferenceStore::Options again;
  again.filePath = copy;
  again.persist = [](const QString&, const QByteArray&) { return true; };
  const auto reopened = app::fuzz::waitFor(PreferenceStore::open(again));
  APP_FUZZ_PROMISE(reopened.isSuccess());
  if (!reopened.isSuccess()) return 0;
  const std::shared_ptr<PreferenceStore> second = reopened.dataOrThrow();
  APP_FUZZ_PROMISE(second->keys() == keys);
  for (const QString& key : keys) APP_FUZZ_PROMISE(second->get(key) == store->get(key));
  return 0;
}
