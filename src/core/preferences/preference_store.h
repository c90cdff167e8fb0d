#pragma once

// The application's key-value preference store: one JSON object in one file of the application
// data folder. Reads answer from an in-memory view; a write or removal changes the view at once
// and then persists the whole view atomically on the store's own writer thread, in the order the
// writes were made, completing with whether the file system took it.

#include "core/errors/result.h"

#include <QCoro/QCoroTask>

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QThreadPool>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace app::preferences {

// A stored value: a bool, an integer, a double, a text or a list of texts. Integers and doubles
// stay apart (1 is not 1.0).
using PreferenceJson = nlohmann::ordered_json;

class PreferenceStore final : public std::enable_shared_from_this<PreferenceStore> {
 public:
  // Replaces the file with the contents atomically; false when that failed. Runs on the writer
  // thread, never on the UI thread.
  using Persist = std::function<bool(const QString& filePath, const QByteArray& contents)>;

  struct Options {
    QString filePath = defaultFilePath();
    Persist persist = &PreferenceStore::atomicWrite;
  };

  // <application support>/preferences.json
  static QString defaultFilePath();
  // Temporary file beside the target, flushed to disk, then renamed over it; owner-only.
  static bool atomicWrite(const QString& filePath, const QByteArray& contents);

  // Reads the file off the UI thread. A missing file opens an empty store. A file that is not a
  // JSON object is moved aside (kept as "<name>.corrupt-<time>") and an empty store opens, so that
  // the next write cannot destroy it. A file that exists but cannot be read fails. Leftover
  // temporary files of an interrupted write are removed.
  static QCoro::Task<core::Result<std::shared_ptr<PreferenceStore>>> open(Options options);
  // The default file of the application.
  static QCoro::Task<core::Result<std::shared_ptr<PreferenceStore>>> open();

  ~PreferenceStore();
  Q_DISABLE_COPY_MOVE(PreferenceStore)

  const QString& filePath() const { return options_.filePath; }
  // The file was absent when the store opened: a profile made by this run.
  bool openedWithoutFile() const { return openedWithoutFile_; }

  // Typed reads: nothing when the key is absent, a failure when it holds another type.
  core::Result<std::optional<bool>> getBool(const QString& key) const;
  core::Result<std::optional<qint64>> getInt(const QString& key) const;
  core::Result<std::optional<double>> getDouble(const QString& key) const;
  core::Result<std::optional<QString>> getString(const QString& key) const;
  core::Result<std::optional<QStringList>> getStringList(const QString& key) const;
  // The raw stored value of any key.
  std::optional<PreferenceJson> get(const QString& key) const;
  bool containsKey(const QString& key) const;
  // Every key in the store's order (the order in which keys were first written).
  QStringList keys() const;

  QCoro::Task<bool> setBool(QString key, bool value);
  QCoro::Task<bool> setInt(QString key, qint64 value);
  QCoro::Task<bool> setDouble(QString key, double value);
  QCoro::Task<bool> setString(QString key, QString value);
  QCoro::Task<bool> setStringList(QString key, QStringList value);
  QCoro::Task<bool> remove(QString key);
  // Writes a raw value (as `get` returned it); nothing removes the key. An existing key keeps
  // its place, a new key goes last.
  QCoro::Task<bool> put(QString key, std::optional<PreferenceJson> value);
  // As put, for writes nobody waits on at once (background records, caches): the file write waits
  // up to kGatherWindow for more of them, so that a burst shares one write. Completes, as put
  // does, once a file holding the value is stored.
  QCoro::Task<bool> putSoon(QString key, std::optional<PreferenceJson> value);
  static constexpr int kGatherWindowMs = 40;
  // For a value a crash may lose (a counter nobody waits on): the view changes at once, and the
  // file gets it with the store's next write of any value, or when the store closes.
  void putWithNextWrite(QString key, std::optional<PreferenceJson> value);

  // Re-reads the file into the view after the writes already made have reached it. Writes made
  // while the reload runs stay in the view. A file that cannot be read or parsed fails and leaves
  // the view unchanged.
  QCoro::Task<core::Result<void>> reload();

 private:
  PreferenceStore(Options options, PreferenceJson view);

  struct Gathering;

  void apply(const QString& key, const std::optional<PreferenceJson>& value);
  static QByteArray serialize(const PreferenceJson& view);

  Options options_;
  PreferenceJson view_;
  // One thread, so persists and reloads run in the order they were made.
  QThreadPool writer_;
  // Writes made while a reload is under way, replayed over what the reload read.
  int reloadsInFlight_ = 0;
  bool openedWithoutFile_ = false;
  // Values put with the next write that no write has taken yet (a reload keeps them in the view).
  std::vector<std::pair<QString, std::optional<PreferenceJson>>> unwritten_;
  std::vector<std::pair<QString, std::optional<PreferenceJson>>> writesDuringReload_;
  // The gathered write still open to more values: none once its view was taken, or once a put
  // queued a write behind it (a value joining it then would be overwritten by that older view).
  std::shared_ptr<Gathering> gathering_;
};

}  // namespace app::preferences
