#include "features/browser/data/browser_bookmark_service.h"

#include "core/database/database_errors.h"
#include "core/preferences/preference_store.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QUrl>

namespace app::browser {
namespace {

QString unescapeEntities(const QString& text) {
  static const QRegularExpression entity(QStringLiteral("&(amp|lt|gt|quot|#39);"));
  QString result;
  result.reserve(text.size());
  qsizetype at = 0;
  for (auto match = entity.globalMatch(text); match.hasNext();) {
    const QRegularExpressionMatch found = match.next();
    result += QStringView(text).mid(at, found.capturedStart() - at);
    const QStringView name = found.capturedView(1);
    result += name == u"amp" ? u'&' : name == u"lt" ? u'<' : name == u"gt" ? u'>' : name == u"quot" ? u'"' : u'\'';
    at = found.capturedEnd();
  }
  result += QStringView(text).mid(at);
  return result;
}

QString escapeText(QString text) {
  return text.replace(u'&', QStringLiteral("&amp;")).replace(u'<', QStringLiteral("&lt;")).replace(u'>', QStringLiteral("&gt;"));
}

QString escapeAttribute(const QString& text) { return escapeText(text).replace(u'"', QStringLiteral("&quot;")); }

qsizetype countMatches(const QRegularExpression& pattern, const QString& text) {
  qsizetype count = 0;
  for (auto match = pattern.globalMatch(text); match.hasNext(); match.next()) ++count;
  return count;
}

template <typename T>
core::Result<T> formatError(const char* message) {
  return core::Result<T>::failure(database::FormatException(QString::fromLatin1(message)));
}

constexpr auto kCaseless = QRegularExpression::CaseInsensitiveOption;

}  // namespace

BrowserBookmarkService::BrowserBookmarkService(std::shared_ptr<preferences::PreferenceStore> preferences, Clock clock,
                                               QObject* parent)
    : QObject(parent),
      preferences_(preferences),
      clock_(std::move(clock)),
      store_(std::move(preferences), {QString::fromLatin1(kListKey), QStringLiteral("createdAt"),
                                      QString::fromLatin1(kBackupKey)}) {
  store_.load();
  store_.setRolledBack([this](const QList<BrowserBookmark>& bookmarks) {
    if (!disposed_) Q_EMIT changed(bookmarks);
  });
  const auto markerSet = [this](const char* key) {
    const auto stored = preferences_->getBool(QString::fromLatin1(key));
    return stored.isSuccess() && stored.dataOrThrow().value_or(false);
  };
  const auto setMarker = [this](const char* key) {
    core::runDetached(
        [](std::shared_ptr<preferences::PreferenceStore> preferences, QString name) -> QCoro::Task<void> {
          co_await preferences->setBool(name, true);
        }(preferences_, QString::fromLatin1(key)),
        QStringLiteral("[Browser]"));
  };
  // No bookmark is seeded; the first start only writes the (possibly empty) list once.
  if (!markerSet(kSeededKey)) {
    setMarker(kSeededKey);
    store_.save();
  }
  for (const char* marker : kRetiredMarkers) {
    if (!markerSet(marker)) setMarker(marker);
  }
}

BrowserBookmarkService::~BrowserBookmarkService() = default;

QDateTime BrowserBookmarkService::now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }

void BrowserBookmarkService::publish() {
  if (!disposed_) Q_EMIT changed(store_.records());
}

QList<BrowserBookmark> BrowserBookmarkService::bookmarks() const { return store_.records(); }

bool BrowserBookmarkService::isBookmarked(const QString& url) const {
  return std::any_of(store_.records().begin(), store_.records().end(),
                     [&](const BrowserBookmark& bookmark) { return bookmark.url == url; });
}

bool BrowserBookmarkService::isKeepableAddress(const QString& text) {
  if (text.startsWith(QLatin1String("about:"), Qt::CaseInsensitive)) return true;
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

QFuture<bool> BrowserBookmarkService::add(const QString& url, const QString& title) {
  if (!isKeepableAddress(url)) return BrowserPageListStore::done(false);
  if (isBookmarked(url)) return BrowserPageListStore::done(true);
  QList<BrowserBookmark> records = store_.records();
  records.prepend(BrowserPageListStore::newRecord(url, title, now()));
  store_.setRecords(std::move(records));
  QFuture<bool> written = store_.save();
  publish();
  return written;
}

QFuture<bool> BrowserBookmarkService::toggle(const QString& url, const QString& title) {
  QList<BrowserBookmark> records = store_.records();
  const auto found = std::find_if(records.begin(), records.end(), [&](const BrowserBookmark& b) { return b.url == url; });
  if (found == records.end()) return add(url, title);
  records.erase(found);
  store_.setRecords(std::move(records));
  QFuture<bool> written = store_.save();
  publish();
  return written;
}

QFuture<bool> BrowserBookmarkService::remove(const QString& id) {
  QList<BrowserBookmark> records = store_.records();
  if (records.removeIf([&](const BrowserBookmark& bookmark) { return bookmark.id == id; }) == 0) return BrowserPageListStore::done(true);
  store_.setRecords(std::move(records));
  QFuture<bool> written = store_.save();
  publish();
  return written;
}

QFuture<bool> BrowserBookmarkService::clearAll() {
  if (store_.records().isEmpty()) return BrowserPageListStore::done(true);
  store_.setRecords({});
  QFuture<bool> written = store_.save();
  publish();
  return written;
}

QCoro::Task<core::Result<int>> BrowserBookmarkService::addImported(QList<BrowserBookmark> imported) {
  QList<BrowserBookmark> records = store_.records();
  QSet<QString> addresses;
  for (const BrowserBookmark& bookmark : records) addresses.insert(bookmark.url);
  int count = 0;
  for (BrowserBookmark& bookmark : imported) {
    if (!isKeepableAddress(bookmark.url) || addresses.contains(bookmark.url)) continue;
    addresses.insert(bookmark.url);
    records.append(std::move(bookmark));
    ++count;
  }
  if (count == 0) co_return core::Result<int>::success(0);
  store_.setRecords(std::move(records));
  QFuture<bool> written = store_.save();
  publish();
  if (!co_await written) {
    co_return core::Result<int>::failure(database::StateError(QStringLiteral("Bookmarks could not be stored")));
  }
  co_return core::Result<int>::success(count);
}

QCoro::Task<core::Result<int>> BrowserBookmarkService::importFromNetscapeHtml(QString html) {
  static const QRegularExpression comment(QStringLiteral("<!--[\\s\\S]*?-->"));
  static const QRegularExpression anchorTag(QStringLiteral("<\\s*/?\\s*A(?=\\s|/|>|$)"), kCaseless);
  static const QRegularExpression openingTag(QStringLiteral("<A\\s[^>]*>"), kCaseless);
  static const QRegularExpression address(QStringLiteral("\\sHREF\\s*=\\s*\"[^\"]*\""), kCaseless);
  const QString text = QString(html).remove(comment);
  const QList<QPair<QString, QString>> rows = parseNetscapeHtml(text);
  const qsizetype rowCount = rows.size();
  bool malformed = text.contains(QLatin1String("<!--")) || countMatches(anchorTag, text) != 2 * rowCount ||
                   countMatches(openingTag, text) != rowCount;
  for (auto tags = openingTag.globalMatch(text); !malformed && tags.hasNext();) {
    malformed = countMatches(address, tags.next().captured(0)) != 1;
  }
  if (malformed) co_return formatError<int>("Malformed or unsupported bookmark row");
  if (rows.isEmpty() && !text.toUpper().contains(QLatin1String("NETSCAPE-BOOKMARK-FILE"))) {
    co_return formatError<int>("Not a bookmark file");
  }
  QList<BrowserBookmark> imported;
  const QDateTime time = now();
  for (const auto& [title, url] : rows) {
    imported.append(BrowserPageListStore::newRecord(url, title.isEmpty() ? url : title, time));
  }
  co_return co_await addImported(std::move(imported));
}

QCoro::Task<core::Result<int>> BrowserBookmarkService::importFromJson(QString json) {
  // A backup may be large: it is read once, away from the screens.
  const BrowserPageListStore::Decoded decoded = co_await QtConcurrent::run(
      [json = std::move(json)] { return BrowserPageListStore::decode(json, QStringLiteral("createdAt")); });
  if (!decoded.complete) co_return formatError<int>("Not a bookmark backup");
  QList<BrowserBookmark> imported;
  for (const BrowserBookmark& bookmark : decoded.records) {
    imported.append(BrowserPageListStore::newRecord(bookmark.url, bookmark.title, bookmark.time));
  }
  co_return co_await addImported(std::move(imported));
}

QString BrowserBookmarkService::exportToJson() const {
  return BrowserPageListStore::encode(store_.records(), QStringLiteral("createdAt"));
}

QString BrowserBookmarkService::exportToNetscapeHtml() const { return buildNetscapeHtml(store_.records()); }

void BrowserBookmarkService::dispose() { disposed_ = true; }

QList<QPair<QString, QString>> parseNetscapeHtml(const QString& html) {
  static const QRegularExpression row(QStringLiteral("<A\\s+[^>]*HREF=\"([^\"]+)\"[^>]*>([^<]*)</A>"), kCaseless);
  QList<QPair<QString, QString>> rows;
  for (auto match = row.globalMatch(html); match.hasNext();) {
    const QRegularExpressionMatch found = match.next();
    const QString url = unescapeEntities(found.captured(1).trimmed());
    if (url.trimmed().isEmpty()) continue;
    rows.append({unescapeEntities(found.captured(2).trimmed()), url});
  }
  return rows;
}

QString buildNetscapeHtml(const QList<BrowserBookmark>& bookmarks) {
  QString html = QStringLiteral(
      "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
      "<!-- This is an automatically generated file. Do not edit! -->\n"
      "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
      "<TITLE>Bookmarks</TITLE>\n"
      "<H1>Bookmarks</H1>\n"
      "<DL><p>\n");
  for (const BrowserBookmark& bookmark : bookmarks) {
    html += QStringLiteral("    <DT><A HREF=\"%1\" ADD_DATE=\"%2\">%3</A>\n")
                .arg(escapeAttribute(bookmark.url), QString::number(bookmark.time.toMSecsSinceEpoch() / 1000),
                     escapeText(bookmark.title));
  }
  html += QStringLiteral("</DL><p>\n");
  return html;
}

}  // namespace app::browser
