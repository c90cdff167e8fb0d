/*
 * Holds the working list in a shared core and stores it in two steps: the whole list is encoded on
 * a worker thread, then a detached coroutine writes the text to the preference store. load fills
 * the list; setRecords replaces it in memory only, so save has to follow for a change to last.
 * Whatever replaces the records also drops the cached corpus, which is built again on demand.
 */
#include "features/browser/data/browser_page_list_store.h"

#include "core/preferences/preference_store.h"
#include "core/utils/detached_task.h"
#include "core/utils/outside_json.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QPromise>
#include <QtCore/QThreadPool>
#include <QtCore/QUuid>

#include <nlohmann/json.hpp>

namespace app::browser {
namespace {

using Json = nlohmann::ordered_json;

// A missing member and one of another type look the same to decode, which skips the element in
// both cases.
std::optional<QString> textMember(const Json& object, const std::string& key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return QString::fromStdString(found->get<std::string>());
}

}  // namespace

struct BrowserPageListStore::Core {
  std::shared_ptr<preferences::PreferenceStore> preferences;
  Keys keys;
  QList<BrowserPageRecord> records;
  std::shared_ptr<const BrowserPageCorpus> corpus;
  // The text a rollback returns to: what load read, then the text of the highest-numbered write
  // that was stored. While it is empty, a rollback empties the list and removes the key.
  std::optional<QString> lastPersisted;
  qint64 writeCounter = 0;
  qint64 newestStored = 0;
  QFuture<bool> newestWrite = BrowserPageListStore::done(true);
  // One thread, so the texts are made in the order of their writes.
  QThreadPool encoder;
  std::function<void(const QList<BrowserPageRecord>&)> rolledBack;
};

namespace {

// The parameters are taken by value because the coroutine goes on after the save call that started
// it has returned.
QCoro::Task<void> runWrite(std::shared_ptr<BrowserPageListStore::Core> core, qint64 number, QFuture<QString> encoded,
                           std::shared_ptr<QPromise<bool>> promise) {
  const QString text = co_await encoded;
  bool stored = false;
  try {
    // An exception from the store counts as a failed write, so the promise is still settled below.
    stored = co_await core->preferences->setString(core->keys.list, text);
  } catch (...) {
    stored = false;
  }
  bool result = true;
  if (stored) {
    // If write 3 is already stored when write 2 reports success, the text of write 3 stays the one
    // to fall back to.
    if (number > core->newestStored) {
      core->newestStored = number;
      core->lastPersisted = text;
    }
  } else if (number != core->writeCounter) {
    // A later change is on its way; its outcome is this one's.
    QFuture<bool> newest = core->newestWrite;
    // Waits on a copy, since another save may replace newestWrite meanwhile. If write 4 waits for
    // 5, and 5 fails after save 6 was made, 5 waits for 6 and its outcome reaches both.
    result = co_await newest;
  } else {
    // No later save exists at this point, so going back to the stored text undoes only changes
    // that were not stored.
    core->records = core->lastPersisted
                        ? BrowserPageListStore::decode(*core->lastPersisted, core->keys.time).records
                        : QList<BrowserPageRecord>{};
    core->corpus.reset();
    // Called after the corpus is dropped, so a listener that asks for it gets one made from the
    // restored records.
    if (core->rolledBack) core->rolledBack(core->records);
    // Puts the key back to the text the list was restored from. A failure here is ignored, as the
    // answer is false either way.
    try {
      if (core->lastPersisted) {
        co_await core->preferences->setString(core->keys.list, *core->lastPersisted);
      } else {
        co_await core->preferences->remove(core->keys.list);
      }
    } catch (...) {
    }
    result = false;
  }
  promise->addResult(result);
  promise->finish();
}

}  // namespace

BrowserPageListStore::BrowserPageListStore(std::shared_ptr<preferences::PreferenceStore> preferences, Keys keys)
    : core_(std::make_shared<Core>()) {
  core_->encoder.setMaxThreadCount(1);
  core_->preferences = std::move(preferences);
  core_->keys = std::move(keys);
}

BrowserPageListStore::~BrowserPageListStore() {
  // Writes in flight keep the core; nothing is published once the owner is gone.
  core_->rolledBack = nullptr;
}

void BrowserPageListStore::load() {
  const auto stored = core_->preferences->getString(core_->keys.list);
  // A failed read is treated like an absent list: the records are empty and no backup is made.
  const std::optional<QString> text = stored.isSuccess() ? stored.dataOrThrow() : std::nullopt;
  // Kept as read, with the elements that do not decode, so a rollback before the first stored
  // write brings back the original text.
  core_->lastPersisted = text;
  if (!text) {
    core_->records.clear();
    core_->corpus.reset();
    return;
  }
  Decoded decoded = decode(*text, core_->keys.time);
  core_->records = std::move(decoded.records);
  core_->corpus.reset();
  if (!decoded.complete) {
    // Queued ahead of any write of the list, so the unreadable text is kept before it is replaced.
    core::runDetached(
        [](std::shared_ptr<preferences::PreferenceStore> preferences, QString key, QString value) -> QCoro::Task<void> {
          // The values come in as parameters, not captures, because the lambda object is a
          // temporary and may be gone when the coroutine resumes.
          co_await preferences->setString(key, value);
        }(core_->preferences, core_->keys.backup, *text),
        QStringLiteral("[Browser]"));
  }
}

const QList<BrowserPageRecord>& BrowserPageListStore::records() const { return core_->records; }

void BrowserPageListStore::setRecords(QList<BrowserPageRecord> records) {
  core_->records = std::move(records);
  core_->corpus.reset();
}

std::shared_ptr<const BrowserPageCorpus> BrowserPageListStore::corpus() const {
  // A change drops only the core's reference, so a caller that still holds an earlier corpus keeps
  // a consistent snapshot.
  if (!core_->corpus) core_->corpus = BrowserPageCorpus::of(core_->records);
  return core_->corpus;
}

std::shared_ptr<const BrowserPageCorpus> BrowserPageCorpus::of(QList<BrowserPageRecord> records) {
  auto corpus = std::make_shared<BrowserPageCorpus>();
  corpus->searchTexts.reserve(records.size());
  corpus->separators.reserve(records.size());
  corpus->urls.reserve(records.size());
  for (const BrowserPageRecord& record : records) {
    const QString url = record.url.toLower();
    corpus->separators.append(url.size());
    corpus->searchTexts.append(url + QChar(0) + record.title.toLower());
    // Kept in the given case, unlike the search texts, so looking up an address is case-sensitive.
    corpus->urls.insert(record.url);
  }
  corpus->records = std::move(records);
  return corpus;
}

// The task gets its own copy of the records, so a setRecords made during the encoding does not
// alter this write's text.
QFuture<bool> BrowserPageListStore::save() {
  // A long list takes a while to encode: that runs off the UI thread.
  QFuture<QString> encoded = QtConcurrent::run(&core_->encoder, &BrowserPageListStore::encode, core_->records, core_->keys.time);
  const qint64 number = ++core_->writeCounter;
  auto promise = std::make_shared<QPromise<bool>>();
  promise->start();
  QFuture<bool> future = promise->future();
  // Set together with the counter before the write starts, because an older write that fails
  // compares its number with the counter and then waits on this future.
  core_->newestWrite = future;
  core::runDetached(runWrite(core_, number, std::move(encoded), promise), QStringLiteral("[Browser]"));
  return future;
}

void BrowserPageListStore::setRolledBack(std::function<void(const QList<BrowserPageRecord>&)> rolledBack) {
  core_->rolledBack = std::move(rolledBack);
}

QFuture<bool> BrowserPageListStore::done(bool value) {
  QPromise<bool> promise;
  promise.start();
  promise.addResult(value);
  promise.finish();
  return promise.future();
}

BrowserPageRecord BrowserPageListStore::newRecord(QString url, QString title, QDateTime time) {
  return BrowserPageRecord{QUuid::createUuid().toString(QUuid::WithoutBraces), std::move(url), std::move(title),
                           std::move(time)};
}

BrowserPageListStore::Decoded BrowserPageListStore::decode(const QString& text, const QString& timeKey) {
  Decoded decoded;
  // The text may come from a file the user picked: one pass, nesting bounded.
  const QByteArray bytes = text.toUtf8();
  const Json document = core::readOutsideOrderedJson(core::outsideJsonText(bytes));
  if (!document.is_array()) {
    decoded.complete = false;
    return decoded;
  }
  const std::string timeName = timeKey.toStdString();
  for (const Json& element : document) {
    if (!element.is_object()) {
      decoded.complete = false;
      continue;
    }
    const std::optional<QString> id = textMember(element, "id");
    const std::optional<QString> url = textMember(element, "url");
    const std::optional<QString> time = textMember(element, timeName);
    const auto title = element.find("title");
    // A missing or null title reads as an empty one; a title of another type, such as a number,
    // makes the element unreadable.
    const bool titleReadable = title == element.end() || title->is_null() || title->is_string();
    const std::optional<QDateTime> parsed = time ? parseTime(*time) : std::nullopt;
    if (!id || !url || !parsed || !titleReadable) {
      decoded.complete = false;
      continue;
    }
    decoded.records.append(BrowserPageRecord{
        *id, *url, title != element.end() && title->is_string() ? QString::fromStdString(title->get<std::string>()) : QString(),
        *parsed});
  }
  return decoded;
}

// Uses nothing but its arguments, which lets it run on the encoder's thread while the core
// changes.
QString BrowserPageListStore::encode(const QList<BrowserPageRecord>& records, const QString& timeKey) {
  Json list = Json::array();
  const std::string timeName = timeKey.toStdString();
  for (const BrowserPageRecord& record : records) {
    Json element = Json::object();
    element["id"] = record.id.toStdString();
    element["url"] = record.url.toStdString();
    element["title"] = record.title.toStdString();
    element[timeName] = timeText(record.time).toStdString();
    list.push_back(std::move(element));
  }
  return QString::fromStdString(list.dump());
}

QString BrowserPageListStore::timeText(const QDateTime& time) {
  // With no zone in the text, the wall-clock time is what lasts: 12:00 UTC saved at UTC+2 is
  // written as 14:00 and reads back as 14:00 local time in any zone.
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

std::optional<QDateTime> BrowserPageListStore::parseTime(const QString& text) {
  QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!time.isValid()) return std::nullopt;
  // A text with a Z or an offset is converted to local time; one without is already taken as
  // local.
  return time.toLocalTime();
}

}  // namespace app::browser
