#pragma once

// The list row of one download, drawn by a list delegate: the thumbnail, the title, the metadata
// line, the state of the download (status text, inline bar, state rail), the selection target and
// the slot of the action lane. Nothing here is a widget: a row is measured and painted from a
// small value built per paint from the download record, in the brand and brightness it is given,
// and what it shows is decided before the paint (DownloadCardContent). A brand with table rows
// draws a dense row with the status inside the metadata line; the others a separate status lane.

#include "features/download_views/list/download_display.h"
#include "features/download_views/list/download_list_style.h"
#include "features/download_views/list/processing_status.h"
#include "features/download_views/list/stall_line.h"

#include <QtCore/QDateTime>
#include <QtCore/QRectF>
#include <QtCore/QString>

#include <functional>
#include <optional>

class QPainter;

namespace app::controls {
class DownloadRowImages;
}

namespace app::downloads::ports {
struct DownloadProgressSnapshot;
}

namespace app::download_views {

// What a row knows beside the record: the live progress, the downloads state's memberships and
// the neighbours' answers. Everything not given reads as "no".
struct DownloadRowInputs {
  // The live transfer from the progress registry, over the record's stored values.
  std::optional<qint64> liveDownloadedBytes;
  std::optional<qint64> liveTotalBytes;
  bool waitingForSlot = false;
  bool fileMissing = false;
  bool selected = false;
  std::optional<downloads::DownloadStall> stall;
  // The repository's answer whether a stalled download can restart; none while unknown.
  std::optional<bool> restartSupported;
  bool waitingForOutputSlot = false;
  std::optional<QDateTime> postProcessStartedAt;
  // The running recovery attempt of the download, if one runs.
  std::optional<int> recoveryAttempt;
};

// Everything a row draws, computed once per paint.
struct DownloadRowView {
  qint64 id = 0;
  downloads::DownloadStatus status = downloads::DownloadStatus::pending;       // the record's
  downloads::DownloadStatus shownStatus = downloads::DownloadStatus::pending;  // after the waiting-for-slot rule
  bool active = false;                                   // the record is active
  QString title;
  QString fileExtension;  // ".mp4" or empty
  DownloadFileKind fileKind = DownloadFileKind::other;
  QStringList metadataParts;        // without the site name
  QString sourceName;               // the table row metadata's first part
  std::optional<double> progress;   // determinate, 0..1
  std::optional<QString> transferMetric;
  std::optional<QString> qualityBadge;  // the table row's picture badge
  std::optional<QString> duration;
  QString thumbnailSource;
  QString thumbnailFallback;  // the remote thumbnail
  QString platform;           // trimmed
  std::optional<QString> faviconUri;
  std::optional<qint64> queuePosition;
  std::optional<int> recoveryAttempt;
  QDateTime createdAt;
  bool fileMissing = false;
  bool selected = false;
  bool diskFull = false;
  QString diskFullHint;  // the shortfall hint read out for a full disk
  bool extractionFailure = false;
  // A failed row's reason on one line (cut to its width) and in full for its tooltip.
  QString failureReason;
  QString failureDetail;
  bool canOpenFromThumbnail = false;
  ProcessingState processing;
  std::optional<StallLineContent> stall;
  // The action lane's width when the row's actions set one; 0: the brand's default.
  double actionLaneWidth = 0;

  bool processingStatus() const;
};

DownloadRowView downloadRowViewFrom(const downloads::DownloadEntity& download, const DownloadRowInputs& inputs = {});

// Why a download failed, from its stored error: the failure's title and what to do ("Video not
// found · The link may be wrong or the video was removed"), and in full with the tool's own words.
struct DownloadFailureReason {
  QString line;
  QString detail;
  bool operator==(const DownloadFailureReason&) const = default;
};
DownloadFailureReason downloadFailureReason(const std::optional<QString>& storedError);
// Takes the live transfer of a progress snapshot.
void applyProgressSnapshot(DownloadRowInputs& inputs, const downloads::ports::DownloadProgressSnapshot& snapshot);

struct DownloadItemCardStyle {
  DownloadListTheme look;
  // Compact density (only brands with compact rows set it).
  bool compact = false;
  Qt::LayoutDirection direction = Qt::LeftToRight;

  DownloadListRowGeometry geometry() const { return {look.brand, compact}; }
  // Dense table rows with the status inside the metadata line.
  bool tableRows() const { return core::brandTraits(look.brand).list.tableFrame; }
};

// The row's interaction state, held by the view.
struct DownloadItemCardState {
  bool hovered = false;
  bool focused = false;            // the list's keyboard-focused row
  bool selectionMode = false;      // the batch selection is not empty
  bool thumbnailHovered = false;
  bool thumbnailFocused = false;
  bool selectionFocused = false;
  StallLineButton stallHovered = StallLineButton::none;
  QDateTime now;                   // for the processing time; invalid: now
  // The bar's value mid-glide (DownloadProgressAnimations); none: the row's progress.
  std::optional<double> drawnProgress;
};

// Where the row's parts lie, for painting and for the view's hit tests.
struct DownloadItemCardLayout {
  QRectF row;
  QRectF content;  // inside the padding
  bool narrow = false;
  QRectF thumbnail;
  QRectF textColumn;
  QRectF title;
  QRectF metadata;
  // A failed row's reason, under the metadata.
  std::optional<QRectF> reason;
  std::optional<QRectF> statusLane;
  std::optional<QRectF> actionLane;  // filled by the row's actions
  QRectF selectionTarget;
  bool selectionTargetShown = true;
  std::optional<QRectF> progressBar;
  std::optional<StallLineGeometry> stallLine;
};

enum class CardBorder { none, focus, status };
// What an empty thumbnail box shows.
enum class CardPlaceholder { shimmer, fileKindIcon };
// What leads the metadata line.
enum class CardMetadataLead { none, fileMissing, completedCheck };
// The colour of the inline progress bar's fill.
enum class CardProgressFill { active, paused, status };

// What a row shows, decided from the row, the brand's traits and the view state before it is
// painted; the paint only draws what this says, where the layout puts it.
struct DownloadCardContent {
  // A cancelled row is faded.
  double opacity = 1.0;
  CardBorder border = CardBorder::none;
  bool stateRail = false;

  bool greyscale = false;
  double pictureOpacity = 1.0;
  // The row has a picture to ask the image cache for.
  bool pictureSource = false;
  CardPlaceholder placeholder = CardPlaceholder::fileKindIcon;
  std::optional<QString> qualityBadge;
  // The site's mark in the thumbnail's corner (when the list has images).
  bool platformBadge = false;
  std::optional<QString> durationBadge;
  // The thumbnail opens the file: its hover shade, its focus ring, and the play mark over either.
  bool openShade = false;
  bool openFocusRing = false;
  bool openMark = false;

  CardMetadataLead lead = CardMetadataLead::none;
  QString metadata;
  // Table rows: the site's mark, the metadata with the date added, then the status in the line.
  bool inlineStatus = false;
  QString inlineSegment;
  // A processing status keeps a share of the line for its running detail.
  bool statusKeepsShare = false;
  // None: the status icon alone.
  std::optional<QString> inlineStatusText;
  // Other rows: the full disk named after the metadata.
  bool diskFullNote = false;
  // A running download shows its progress ring in place of the status icon.
  bool progressRing = false;
  QString statusLaneText;
  // The status lane's text in the status colour (a failure) rather than the main text colour.
  bool statusLaneAlert = false;
  CardProgressFill progressFill = CardProgressFill::active;
  bool selectionFocusRing = false;
  bool focusRing = false;

  bool operator==(const DownloadCardContent&) const = default;
};

// The parts of a row that react to the pointer.
enum class DownloadItemCardPart { none, row, thumbnail, selectionTarget, actionLane, stallRestart, stallKeepWaiting };

class DownloadItemCard final {
 public:
  DownloadItemCard() = delete;

  // Draws the action lane in its slot.
  using ActionLanePainter = std::function<void(QPainter& painter, const QRectF& lane)>;

  static DownloadItemCardLayout layout(const DownloadRowView& row, const DownloadItemCardStyle& style,
                                       const DownloadItemCardState& state, const QRectF& rect);
  // The height the row needs at `width`: at least the brand's minimum.
  static int heightFor(const DownloadRowView& row, const DownloadItemCardStyle& style,
                       const DownloadItemCardState& state, double width);
  // What the row shows in this style and state; `state.now` stands for the clock when set.
  static DownloadCardContent content(const DownloadRowView& row, const DownloadItemCardStyle& style,
                                     const DownloadItemCardState& state);
  static DownloadItemCardLayout paint(QPainter& painter, const QRectF& rect, const DownloadRowView& row,
                                      const DownloadCardContent& content, const DownloadItemCardStyle& style,
                                      const DownloadItemCardState& state, controls::DownloadRowImages* images = nullptr,
                                      const ActionLanePainter& actionLane = {});
  // Builds the content and paints it, for a single row drawn once.
  static DownloadItemCardLayout paint(QPainter& painter, const QRectF& rect, const DownloadRowView& row,
                                      const DownloadItemCardStyle& style, const DownloadItemCardState& state,
                                      controls::DownloadRowImages* images = nullptr, const ActionLanePainter& actionLane = {});
  // The title's tooltip at the row's layout: the full title when it is cut, else none.
  static std::optional<QString> titleTooltip(const DownloadRowView& row, const DownloadItemCardStyle& style,
                                             const DownloadItemCardLayout& layout);

  // Parts shared with the grid and grouped cards.
  static QString metadataText(const DownloadRowView& row, const DownloadItemCardStyle& style);
  // The status lane's text of card rows.
  static QString statusLaneText(const DownloadRowView& row);
  // The status label of a table row (before the processing detail).
  static QString tableStatusLabel(const DownloadRowView& row);
  static QString tableStatusText(const DownloadRowView& row, const QDateTime& now);
  // The row's accessible label: title, status and transfer figure.
  static QString accessibleLabel(const DownloadRowView& row);
  static QFont titleFont(const DownloadItemCardStyle& style);
  // What lies under `point` (row coordinates as painted). The thumbnail reacts only when it opens
  // the file and the list is not selecting.
  static DownloadItemCardPart hitTest(const DownloadItemCardLayout& layout, const DownloadRowView& row,
                                      const DownloadItemCardState& state, const QPointF& point);
  // Whether the row's drawing changes with the clock: a table row's processing status with a running
  // time. The list keeps such visible rows in its ProcessingTicker.
  static bool needsTicker(const DownloadRowView& row, const DownloadItemCardStyle& style);
  static QString selectionAccessibleLabel(const DownloadRowView& row);
  static QString thumbnailAccessibleLabel(const DownloadRowView& row);
  static bool showsStateRail(const DownloadRowView& row, const DownloadItemCardState& state);
  static QColor background(const DownloadRowView& row, const DownloadItemCardStyle& style,
                           const DownloadItemCardState& state);
};

}  // namespace app::download_views
