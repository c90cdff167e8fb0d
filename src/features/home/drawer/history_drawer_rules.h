#pragma once

// What the extraction history drawer decides without a window: the kind of a link (video,
// playlist, channel), which tab lists it, the tab counts, the selection with its three-state
// select-all, and which entries a bulk action takes. The drawer's widgets only show these answers.

#include "features/downloads/public/data/cache/cache_entry.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <array>

namespace app::home {

enum class ClipboardEntryKind { video, playlist, channel };

// In the order of the tab row.
enum class ClipboardHistoryTab { all, video, playlist, channel };
inline constexpr std::array<ClipboardHistoryTab, 4> kClipboardHistoryTabs{
    ClipboardHistoryTab::all, ClipboardHistoryTab::video, ClipboardHistoryTab::playlist, ClipboardHistoryTab::channel};

// "all", "video", ...
QString name(ClipboardHistoryTab tab);
QString label(ClipboardHistoryTab tab);

// The host takes no part beyond being present, so the same rules serve every site. Text that is
// no link, or a link without a host, is a video.
ClipboardEntryKind entryKindForUrl(const QString& url);
bool tabMatches(ClipboardHistoryTab tab, const QString& url);

struct ClipboardTabCounts {
  int all = 0;
  int video = 0;
  int playlist = 0;
  int channel = 0;

  bool operator==(const ClipboardTabCounts&) const = default;
  int count(ClipboardHistoryTab tab) const;
  // Over the whole listed history, whichever tab is active.
  static ClipboardTabCounts from(const QList<downloads::CacheEntry>& entries);
};

enum class SelectAllState { none, some, all };

// The drawer's view state over the listed entries: the active tab and the selected links. A link
// stays selected while its entry is gone from the list, and counts again once it comes back.
class HistoryDrawerSelection final {
 public:
  void setEntries(QList<downloads::CacheEntry> entries);
  const QList<downloads::CacheEntry>& entries() const { return entries_; }
  // The listed entries of the active tab, in list order.
  const QList<downloads::CacheEntry>& visible() const { return visible_; }
  const ClipboardTabCounts& counts() const { return counts_; }

  ClipboardHistoryTab tab() const { return tab_; }
  // Also empties the selection when the tab was already active.
  void chooseTab(ClipboardHistoryTab tab);

  const QSet<QString>& selected() const { return selected_; }
  bool isSelected(const QString& url) const { return selected_.contains(url); }
  // Blank links are never selected.
  void toggle(const QString& url, bool value);
  // The select-all box's change: unselects the visible entries when all were selected, else selects them.
  void toggleAllVisible();
  void clearSelection() { selected_.clear(); }
  void unselect(const QStringList& urls);

  QList<downloads::CacheEntry> selectedVisible() const;
  int selectedVisibleCount() const;
  // Ticked when every visible entry that can be selected is.
  SelectAllState selectAllState() const;

 private:
  void refilter();

  QList<downloads::CacheEntry> entries_;
  QList<downloads::CacheEntry> visible_;
  ClipboardTabCounts counts_;
  ClipboardHistoryTab tab_ = ClipboardHistoryTab::all;
  QSet<QString> selected_;
};

// The links of the entries that are not blank after trimming, exactly as stored, in order.
QStringList actionableUrls(const QList<downloads::CacheEntry>& entries);

}  // namespace app::home
