#pragma once

// A list of visited or kept pages stored as one JSON array under one preference key: the shared
// core of the bookmarks and the history. Every change re-encodes and writes the whole list; writes
// are numbered so that only the newest failed write puts the last stored list back, and an older
// failed write answers with the newest one's outcome instead of undoing later changes.
//
// A stored list with elements that do not decode keeps the ones that do, and its text is copied
// under a backup key before any write can replace it, so one bad element never costs the rest.

#include <QtCore/QDateTime>
#include <QtCore/QFuture>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::preferences {
class PreferenceStore;
}

namespace app::browser {

// One page: a bookmark (time = when it was made) or a visit (time = when it was visited).
struct BrowserPageRecord {
  QString id;  // a random UUID v4, lower case with hyphens
  QString url;  // exactly as given, never normalised
  QString title;
  QDateTime time;  // local time

  // Records are the same record when their ids are.
  bool operator==(const BrowserPageRecord& other) const { return id == other.id; }
};

using BrowserBookmark = BrowserPageRecord;
using BrowserHistoryEntry = BrowserPageRecord;

// What the address suggestions search, made once per change of a list rather than per keystroke:
// the records, each one's address and title lower-cased and joined by a NUL (a typed query holds
// none, so a match never spans the two), and the set of addresses.
struct BrowserPageCorpus {
  QList<BrowserPageRecord> records;
  QStringList searchTexts;
  // Where each text's NUL stands (the lower-cased address's length).
  QList<qsizetype> separators;
  QSet<QString> urls;

  static std::shared_ptr<const BrowserPageCorpus> of(QList<BrowserPageRecord> records);
};

class BrowserPageListStore final {
 public:
  struct Keys {
    QString list;    // "browser_bookmarks_data"
    QString time;    // "createdAt" or "visitedAt"
    QString backup;  // where an unreadable stored text is kept
  };

  struct Decoded {
    QList<BrowserPageRecord> records;
    // False when the text was not a JSON array or some element did not decode.
    bool complete = true;
  };

  BrowserPageListStore(std::shared_ptr<preferences::PreferenceStore> preferences, Keys keys);
  ~BrowserPageListStore();
  BrowserPageListStore(const BrowserPageListStore&) = delete;
  BrowserPageListStore& operator=(const BrowserPageListStore&) = delete;

  // Reads the stored list; a partly unreadable one is backed up first.
  void load();

  const QList<BrowserPageRecord>& records() const;
  void setRecords(QList<BrowserPageRecord> records);
  // Made again on the first call after a change.
  std::shared_ptr<const BrowserPageCorpus> corpus() const;

  // Writes the working list; the future is true once the preference file took it. Called when the
  // newest write failed and the working list fell back to the last stored one.
  QFuture<bool> save();
  void setRolledBack(std::function<void(const QList<BrowserPageRecord>&)> rolledBack);

  // An outcome known at once.
  static QFuture<bool> done(bool value);
  static BrowserPageRecord newRecord(QString url, QString title, QDateTime time);
  static Decoded decode(const QString& text, const QString& timeKey);
  static QString encode(const QList<BrowserPageRecord>& records, const QString& timeKey);
  // Local time as "YYYY-MM-DDTHH:MM:SS.mmm" without a zone; any ISO 8601 date-time reads back.
  static QString timeText(const QDateTime& time);
  static std::optional<QDateTime> parseTime(const QString& text);

  // The state a write in flight keeps alive.
  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace app::browser
