#pragma once

// The list row of a group of downloads (a batch, a source playlist, a user playlist, the images
// of one gallery link, the media of one TikTok post, the running playlist session): a stacked
// thumbnail with the group's size, the title, one line of status counts (or a post's formats and
// state), the aggregate progress by bytes, the action cluster and the open button. Like the
// download row it is no widget: the delegate builds a small value per paint and hit-tests the
// same layout. The rules the row and the grid share (which members a command reaches, the main
// action, the counts) are plain functions here.

#include "features/download_views/list/download_display.h"
#include "features/download_views/list/download_list_items.h"
#include "features/download_views/list/download_list_style.h"

#include <QtCore/QRect>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>

#include <functional>
#include <optional>

class QPainter;

namespace app::controls {
class DownloadRowImages;
}

namespace app::download_views {


enum class GroupedPrimaryAction { cancelSession, openCarousel, retry, resume, pause, start, deleteGroup, none };

// The members a group's commands act on: those of `downloads` (the live list) that belong to the
// group by its kind, in list order; the group's own downloads when none does.
QList<downloads::DownloadEntity> resolveGroupedActionDownloads(const GroupedItem& group, const QList<downloads::DownloadEntity>& downloads);
GroupedPrimaryAction groupedPrimaryActionFor(const GroupedItem& group, bool anyFileMissing);
// The group's own downloads, copied.
QList<downloads::DownloadEntity> groupDownloads(const GroupedItem& group);
// With a history summary: outputs above 0 and all completed; else every download completed.
bool groupAllCompleted(const GroupedItem& group);
// Drops a trailing "[\s_\-]+\d+" run ("clip_03" -> "clip"); the text unchanged when nothing is left.
QString stripTrailingIndex(const QString& text);
// The group's title, else the first download's title (or file name) without a trailing index.
QString groupedCardTitle(const GroupedItem& group);

// Per-status counts of a group, from its history summary or its downloads.
struct GroupStatusCounts {
  qint64 completed = 0;
  qint64 active = 0;
  qint64 queued = 0;
  qint64 paused = 0;
  qint64 failed = 0;
  qint64 cancelled = 0;
};
GroupStatusCounts groupStatusCounts(const GroupedItem& group);

struct GroupStatusLine {
  QString text;  // empty: no line
  bool completed = false;
  // "group-completed-status" or "group-neutral-status".
  QString key() const;
};
GroupStatusLine groupStatusLine(const GroupedItem& group, bool compact);

// A TikTok post's formats ("MP4", 2), video before audio before images, then by name.
QList<std::pair<QString, qint64>> tiktokPostFormats(const GroupedItem& group);
QString tiktokPostMetadataText(const GroupedItem& group, bool compact);
// "Downloading 42%", "Paused", ...; the label shown next to the post's indicator.
QString tiktokPostStatusLabel(const GroupedItem& group);

QColor groupStatusColor(const DownloadListTheme& look, downloads::DownloadStatus status);
bool groupLooksActive(downloads::DownloadStatus status);
// By the kind's place in the declaration order: collections, smart display, bookmark, queue,
// perm media; violet, info, accent, slate, on-surface-variant.
QString groupKindIconName(GroupedItemKind kind);
QColor groupKindColor(const DownloadListTheme& look, GroupedItemKind kind);
// Black digits on a kind colour whose relative luminance is above 0.179.
bool countBadgeUsesDarkDigits(const QColor& fill);
// A YouTube group shows no kind badge.
bool groupShowsKindBadge(const GroupedItem& group);
// A member's (downloaded, total) bytes as the row shows them: the live transfer over the record's.
using GroupLiveBytes = std::function<std::pair<qint64, qint64>(const downloads::DownloadEntity&)>;
// The aggregate progress the row draws, weighted by size over the members with a determinate
// progress: none while a playlist session runs. Reads the members in place (no copies), so a
// progress tick of a large group stays cheap.
std::optional<double> groupAggregateProgress(const GroupedItem& group, const GroupLiveBytes& live = {});

// What the stacked thumbnail draws behind its front picture.
struct StackedThumbnailPlan {
  bool depthMode = false;                   // two neutral layers
  const downloads::DownloadEntity* back = nullptr;     // third member's picture
  const downloads::DownloadEntity* middle = nullptr;   // second member's picture
};
StackedThumbnailPlan stackedThumbnailPlan(const GroupedItem& group);

// Where the row's buttons are.
enum class DownloadGroupedCardPart { none, row, primary, openFolder, more, open };

struct DownloadGroupedCardInputs {
  const GroupedItem* group = nullptr;
  bool anyFileMissing = false;
  bool focused = false;
  bool hovered = false;
  bool compact = false;
  DownloadGroupedCardPart hoveredPart = DownloadGroupedCardPart::none;
  DownloadGroupedCardPart pressedPart = DownloadGroupedCardPart::none;
  GroupLiveBytes liveBytes;
};

// The row button the mouse holds down: drawn pressed while the pointer stays on it and the mouse
// button is still down (a release outside every row leaves no pressed look behind).
struct DownloadGroupedCardPress {
  int row = -1;
  DownloadGroupedCardPart part = DownloadGroupedCardPart::none;
  // The row's rectangle in the viewport when it was pressed, to repaint on release.
  QRect rect;
  // The part drawn pressed in `row` with the pointer over `hovered`; none for the row itself.
  DownloadGroupedCardPart shownAt(int row, DownloadGroupedCardPart hovered) const;
};

struct DownloadGroupedCardLayout {
  QRectF row;
  bool narrow = false;
  QRectF thumbnail;
  QRectF title;
  QRectF statusLine;
  std::optional<QRectF> statusLane;  // wide image carousels
  std::optional<QRectF> progress;
  std::optional<QRectF> primary;
  std::optional<QRectF> openFolder;
  QRectF more;
  QRectF open;
};

class DownloadGroupedImageCard final {
 public:
  DownloadGroupedImageCard() = delete;

  static DownloadGroupedCardLayout layout(const DownloadGroupedCardInputs& inputs, const DownloadListTheme& look,
                                          const QRectF& rect);
  static int heightFor(const DownloadGroupedCardInputs& inputs, const DownloadListTheme& look, double width);
  static void paint(QPainter& painter, const QRectF& rect, const DownloadGroupedCardInputs& inputs,
                    const DownloadListTheme& look, controls::DownloadRowImages* images);
  static DownloadGroupedCardPart hitTest(const DownloadGroupedCardLayout& layout, const QPointF& point);
  // The main action's label key text and icon name; empty for none.
  static QString primaryLabel(GroupedPrimaryAction action);
  static QString primaryIconName(GroupedPrimaryAction action);
  static bool showsOpenFolder(const GroupedItem& group, bool anyFileMissing);
  // The accessible label of the row: the title and the status line.
  static QString accessibleLabel(const DownloadGroupedCardInputs& inputs);
};

// Paints a picture fitted inside `box` on black with rounded corners, or `placeholder` while it
// loads or when there is none.
void paintGroupPicture(QPainter& painter, const QRectF& box, double radius, controls::DownloadRowImages* images,
                       const std::optional<QString>& source, const std::optional<QString>& fallback,
                       const std::function<void(QPainter&, const QRectF&)>& placeholder);

}  // namespace app::download_views
