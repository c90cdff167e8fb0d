#include "features/browser/domain/services/new_tab_page_rules.h"

#include "features/browser/domain/services/browser_navigation_policy.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QUrl>

namespace app::browser {
namespace {

QString withoutWww(const QString& host) { return host.startsWith(QLatin1String("www.")) ? host.mid(4) : host; }

bool hasScheme(const QString& text) { return text.contains(QLatin1String("://")); }

}  // namespace

const QList<NewTabPlatformShortcut>& newTabPlatformShortcuts() {
  static const QList<NewTabPlatformShortcut> shortcuts{
      {QStringLiteral("youtube"), QStringLiteral("platforms.youtube"), QStringLiteral("https://www.youtube.com/")},
      {QStringLiteral("tiktok"), QStringLiteral("platforms.tiktok"), QStringLiteral("https://www.tiktok.com/")},
      {QStringLiteral("instagram"), QStringLiteral("platforms.instagram"), QStringLiteral("https://www.instagram.com/")},
      {QStringLiteral("facebook"), QStringLiteral("platforms.facebook"), QStringLiteral("https://www.facebook.com/")}};
  return shortcuts;
}

std::optional<QString> newTabHomepageKey(const QString& url) {
  QString text = url.trimmed();
  if (text.isEmpty()) return std::nullopt;
  if (!hasScheme(text)) text.prepend(QStringLiteral("https://"));
  const QUrl parsed(text, QUrl::StrictMode);
  if (!parsed.isValid() || parsed.host().isEmpty()) return std::nullopt;
  const QString path = parsed.path();
  if (!path.isEmpty() && path != u"/") return std::nullopt;
  return withoutWww(parsed.host().toLower());
}

static NewTabGridItem platformCell(const NewTabPlatformShortcut& shortcut,
                                   const std::function<QString(const QString&)>& titleOf) {
  BrowserBookmark placeholder;
  placeholder.id = QStringLiteral("platform-shortcut-") + shortcut.key;
  placeholder.url = shortcut.url;
  placeholder.title = titleOf ? titleOf(shortcut.titleKey) : shortcut.titleKey;
  placeholder.time = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
  return {placeholder, false, shortcut.key};
}

QList<NewTabGridItem> composeNewTabGridItems(const QList<BrowserBookmark>& bookmarks,
                                             const std::function<QString(const QString&)>& titleOf) {
  QHash<QString, QString> homepageOwner;  // key -> id of the newest bookmark of that home page
  QList<std::optional<QString>> keys;
  keys.reserve(bookmarks.size());
  for (const BrowserBookmark& bookmark : bookmarks) {
    keys.append(newTabHomepageKey(bookmark.url));
    if (keys.back() && !homepageOwner.contains(*keys.back())) homepageOwner.insert(*keys.back(), bookmark.id);
  }
  QList<NewTabGridItem> items;
  QSet<QString> used;
  for (const NewTabPlatformShortcut& shortcut : newTabPlatformShortcuts()) {
    const std::optional<QString> key = newTabHomepageKey(shortcut.url);
    const QString owner = key ? homepageOwner.value(*key) : QString();
    const qsizetype at = owner.isEmpty() ? -1 : bookmarks.indexOf(BrowserBookmark{owner, {}, {}, {}});
    if (at >= 0) {
      items.append({bookmarks[at], true, shortcut.key});
      used.insert(owner);
    } else {
      items.append(platformCell(shortcut, titleOf));
    }
  }
  for (qsizetype i = 0; i < bookmarks.size(); ++i) {
    const BrowserBookmark& bookmark = bookmarks[i];
    if (used.contains(bookmark.id)) continue;
    if (keys[i] && homepageOwner.value(*keys[i]) != bookmark.id) continue;
    items.append({bookmark, true, std::nullopt});
  }
  return items;
}

QList<NewTabGridItem> composeFixedNewTabGridItems(const QList<BrowserBookmark>& bookmarks,
                                                  const std::function<QString(const QString&)>& titleOf) {
  QList<NewTabGridItem> items = composeNewTabGridItems({}, titleOf);
  for (const BrowserBookmark& bookmark : bookmarks) items.append({bookmark, true, std::nullopt});
  return items;
}

QString newTabDetectPlatform(const QString& rawHost) {
  const QString host = rawHost.toLower();
  const auto has = [&host](const char* part) { return host.contains(QLatin1String(part)); };
  if (has("youtube") || has("youtu.be")) return QStringLiteral("youtube");
  if (has("facebook") || has("fb.watch")) return QStringLiteral("facebook");
  if (has("instagram")) return QStringLiteral("instagram");
  if (has("tiktok")) return QStringLiteral("tiktok");
  if (has("twitter")) return QStringLiteral("x");
  if (host == u"x.com") return QStringLiteral("x");
  for (const char* name : {"reddit", "pinterest", "vimeo", "soundcloud", "twitch", "dailymotion", "bilibili"}) {
    if (has(name)) return QString::fromLatin1(name);
  }
  return {};
}

QString newTabCellHost(const BrowserBookmark& bookmark, bool keepWww) {
  const QString host = QUrl(bookmark.url).host();
  return keepWww ? host : withoutWww(host);
}

QString newTabCellLabel(const BrowserBookmark& bookmark, bool keepWww) {
  const QString title = bookmark.title.trimmed();
  if (!title.isEmpty() && title != u"about:blank" && !title.startsWith(QLatin1String("http://")) &&
      !title.startsWith(QLatin1String("https://")))
    return title;
  const QString host = newTabCellHost(bookmark, keepWww);
  return host.isEmpty() ? bookmark.url : host;
}

NewTabSubmit newTabSubmitKind(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return NewTabSubmit::nothing;
  if (trimmed.contains(QLatin1Char('.')) && !trimmed.contains(QLatin1Char(' '))) return NewTabSubmit::navigate;
  return NewTabSubmit::search;
}

std::optional<NewTabBookmarkDraft> newTabBookmarkDraft(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  const QString url = hasScheme(trimmed) ? trimmed : QStringLiteral("https://") + trimmed;
  const QUrl parsed(url);
  QString title = parsed.isValid() && !parsed.host().isEmpty() ? withoutWww(parsed.host()) : url;
  if (title.isEmpty()) title = url;
  return NewTabBookmarkDraft{url, title};
}

std::optional<BrowserBookmarkTarget> browserBookmarkTarget(const std::optional<QString>& pageUrl, const QString& tabTitle) {
  const std::optional<QString> url = committedBrowserPageUrl(pageUrl);
  if (!url) return std::nullopt;
  const QString title = tabTitle.trimmed();
  if (!title.isEmpty() && title != u"about:blank" && !title.startsWith(QLatin1String("http://")) &&
      !title.startsWith(QLatin1String("https://")))
    return BrowserBookmarkTarget{title, *url};
  const QString host = withoutWww(QUrl(*url).host());
  return BrowserBookmarkTarget{host.isEmpty() ? *url : host, *url};
}

}  // namespace app::browser
