#pragma once

// The built-in browser's bookmarks, newest first, kept as one JSON array in the preference store.
// Changes show at once (the list changes and `changed` is emitted before the call returns); the
// future tells whether the preference file took the write. Only http(s) and about: addresses are
// kept, since a bookmark later loads in the active tab.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/browser/data/browser_page_list_store.h"

#include <QtCore/QObject>
#include <QtCore/QPair>

namespace app::browser {

class BrowserBookmarkService final : public QObject {
  Q_OBJECT

 public:
  static constexpr char kListKey[] = "browser_bookmarks_data";
  static constexpr char kBackupKey[] = "browser_bookmarks_data_unreadable";
  static constexpr char kSeededKey[] = "browser_bookmarks_seeded_v1";
  // Set once and never acted on: clean-ups of lists an earlier release seeded.
  static constexpr const char* kRetiredMarkers[] = {"browser_bookmarks_yt_deseed_v1",
                                                    "browser_bookmarks_copyright_deseed_v1",
                                                    "browser_bookmarks_bilibili_deseed_v1"};

  using Clock = std::function<QDateTime()>;

  explicit BrowserBookmarkService(std::shared_ptr<preferences::PreferenceStore> preferences, Clock clock = {},
                                  QObject* parent = nullptr);
  ~BrowserBookmarkService() override;

  QList<BrowserBookmark> bookmarks() const;
  std::shared_ptr<const BrowserPageCorpus> corpus() const { return store_.corpus(); }
  bool isBookmarked(const QString& url) const;
  static bool isKeepableAddress(const QString& url);

  QFuture<bool> add(const QString& url, const QString& title);
  QFuture<bool> toggle(const QString& url, const QString& title);
  QFuture<bool> remove(const QString& id);
  QFuture<bool> clearAll();

  // The number of bookmarks added, or a FormatException "Not a bookmark file" or "Malformed or
  // unsupported bookmark row", or a StateException "Bookmarks could not be stored".
  QCoro::Task<core::Result<int>> importFromNetscapeHtml(QString html);
  // The number added, or a FormatException "Not a bookmark backup" or the state error above.
  QCoro::Task<core::Result<int>> importFromJson(QString json);
  QString exportToJson() const;
  QString exportToNetscapeHtml() const;

  // Nothing is emitted afterwards.
  void dispose();

 Q_SIGNALS:
  void changed(const QList<app::browser::BrowserBookmark>& bookmarks);

 private:
  QDateTime now() const;
  void publish();
  QCoro::Task<core::Result<int>> addImported(QList<BrowserBookmark> imported);

  std::shared_ptr<preferences::PreferenceStore> preferences_;
  Clock clock_;
  BrowserPageListStore store_;
  bool disposed_ = false;
};

// (title, address) of each bookmark row of a Netscape bookmark file, in file order; entities in
// both are read.
QList<QPair<QString, QString>> parseNetscapeHtml(const QString& html);
QString buildNetscapeHtml(const QList<BrowserBookmark>& bookmarks);

}  // namespace app::browser
