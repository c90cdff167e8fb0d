#pragma once

// What the new tab page shows, decided apart from its widgets: the four platform cells that the
// user's own home-page bookmarks take over, the remaining bookmarks one per home page, the label
// and platform of a cell, what the search field does with a text and what the add dialog stores.

#include "features/browser/data/browser_page_list_store.h"

#include <optional>

namespace app::browser {

struct NewTabPlatformShortcut {
  QString key;
  QString titleKey;  // "platforms.youtube"
  QString url;
};

// YouTube, TikTok, Instagram, Facebook, in that order.
const QList<NewTabPlatformShortcut>& newTabPlatformShortcuts();

struct NewTabGridItem {
  BrowserBookmark bookmark;
  bool removable = false;
  std::optional<QString> platformKey;
  bool operator==(const NewTabGridItem& other) const {
    return bookmark.id == other.bookmark.id && bookmark.url == other.bookmark.url && removable == other.removable &&
           platformKey == other.platformKey;
  }
};

// The lower-cased host without "www." of a site's root address; none for any other address.
std::optional<QString> newTabHomepageKey(const QString& url);
// The platform cells (each taken over by the newest bookmark of its home page), then the other
// bookmarks, at most one per home page. `titleOf` words a shortcut's title key.
QList<NewTabGridItem> composeNewTabGridItems(const QList<BrowserBookmark>& bookmarks,
                                             const std::function<QString(const QString&)>& titleOf);
// The fixed platform cells, not removable, then every bookmark as a removable cell.
QList<NewTabGridItem> composeFixedNewTabGridItems(const QList<BrowserBookmark>& bookmarks,
                                                  const std::function<QString(const QString&)>& titleOf);
// The platform key of a host ("youtube", "x", ...), or the empty text.
QString newTabDetectPlatform(const QString& host);
// The trimmed title, unless empty, "about:blank" or an address; else the host (with or without
// "www."); else the whole address.
QString newTabCellLabel(const BrowserBookmark& bookmark, bool keepWww);
// The host the label rule uses, for the platform icon.
QString newTabCellHost(const BrowserBookmark& bookmark, bool keepWww);

enum class NewTabSubmit { nothing, navigate, search };
// One word holding a dot opens as an address; anything else non-blank is searched.
NewTabSubmit newTabSubmitKind(const QString& text);

struct NewTabBookmarkDraft {
  QString url;
  QString title;
};
// What the add dialog's text becomes; none for a blank text. "https://" goes in front of a text
// without a scheme.
std::optional<NewTabBookmarkDraft> newTabBookmarkDraft(const QString& text);

struct BrowserBookmarkTarget {
  QString title;
  QString url;
};
// What the toolbar's toggle keeps of the page on screen: its committed address, titled by the tab
// unless the tab's title is blank or an address (then by the host without "www.").
std::optional<BrowserBookmarkTarget> browserBookmarkTarget(const std::optional<QString>& pageUrl, const QString& tabTitle);

}  // namespace app::browser
