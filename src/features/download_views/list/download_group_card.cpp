/*
 * Turns a group of related downloads into one list card: it works out the group's title, counts,
 * progress and main action, places the card's parts, paints them and maps a point back to a part.
 * The free functions derive values from the group, and the card's methods combine them. Height,
 * layout and paint repeat the same progress and action checks on the same inputs, so a list must
 * give them matching inputs and widths or the drawing and the click areas drift apart. Where a
 * group carries a summary, its numbers are mostly preferred over counting the members held in the
 * group. Apart from a cache of shortened titles, nothing is kept between calls.
 */
#include "features/download_views/public/list/download_group_card.h"

#include "core/files/file_utils.h"
#include "core/utils/formatters.h"
#include "features/download_views/list/download_action_icons.h"
#include "features/download_views/list/download_display_progress_bar.h"
#include "features/download_views/list/download_list_items_history.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/download_row_images.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QGuiApplication>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace app::download_views {

using l10n::AppLocalizations;

namespace {

bool dgcIsImage(const downloads::DownloadEntity& d) { return core::FileUtils::isImageFile(d.filename); }

// Decides membership from the download's own fields, using a different key for each kind. A user
// playlist has no such key here, so it compares ids with the members the group already holds.
bool dgcBelongs(const GroupedItem& group, const downloads::DownloadEntity& d) {
  switch (group.kind) {
    case GroupedItemKind::ytSourcePlaylist:
    case GroupedItemKind::batch: return d.playlistId && *d.playlistId == group.groupId;
    case GroupedItemKind::tiktokPost:
      return d.sourceKind && *d.sourceKind == QLatin1String("tiktok_post") && d.sourceSelectionId &&
             *d.sourceSelectionId == group.groupId;
    case GroupedItemKind::imageCarousel:
      // The url alone is not enough: a download of the same url by another engine, or one whose
      // filename is not an image, stays outside the carousel.
      return d.engine == downloads::DownloadEngine::galleryDl && d.url == group.groupId && dgcIsImage(d);
    case GroupedItemKind::userPlaylist:
      return std::any_of(group.downloads.begin(), group.downloads.end(), [&d](DownloadRef own) { return own->id == d.id; });
  }
  return false;
}

// Gives false for a group with no members, so callers that rely on a summary have to test its
// counts separately.
bool dgcAnyStatus(const GroupedItem& group, std::initializer_list<downloads::DownloadStatus> statuses) {
  return std::any_of(group.downloads.begin(), group.downloads.end(), [&](DownloadRef d) {
    return std::find(statuses.begin(), statuses.end(), d->status) != statuses.end();
  });
}

qint64 dgcCount(const GroupedItem& group, std::initializer_list<downloads::DownloadStatus> statuses) {
  return std::count_if(group.downloads.begin(), group.downloads.end(), [&](DownloadRef d) {
    return std::find(statuses.begin(), statuses.end(), d->status) != statuses.end();
  });
}

bool dgcActiveSession(const GroupedItem& group) { return group.playlistSession && group.playlistSession->isActive; }

// The colour is taken by value, so the caller's own colour keeps its alpha.
QColor dgcAlpha(QColor c, double alpha) {
  c.setAlphaF(alpha);
  return c;
}

// fromRgba keeps the alpha stored in the top byte, while the QColor constructor drops it and makes
// the colour opaque. Six-digit literals such as 0x8B5CF6 must therefore go through the
// constructor; passed here they would have alpha 0 and be invisible.
QColor dgcRgb(QRgb rgb) { return QColor::fromRgba(rgb); }

// A card's title shortened to its width, kept between paints: a list repaints the same cards on
// every progress frame, and shortening a title measures it glyph by glyph.
QString dgcElidedTitle(const QString& text, const QFont& font, double width) {
  // Everything that changes the shortened text must be in the key, so that a new font or card
  // width misses the cache instead of returning text cut for the old one.
  struct Key {
    QString text;
    QFont font;
    qint64 width = 0;  // hundredths of a pixel
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const noexcept { return qHashMulti(0, key.text, key.font, key.width); }
  };
  // The map has no lock, so calls have to come from one thread, which is normally the one that
  // paints.
  static auto& elided = *new std::unordered_map<Key, QString, KeyHash>;  // never destroyed
  // The whole map is dropped at once rather than entry by entry. The test runs before the insert,
  // so the map can reach 1025 entries and is emptied by the next call, even if that call would
  // have found its title.
  if (elided.size() > 1024) elided.clear();
  // Rounding to hundredths lets nearly equal widths share an entry: 123.456 becomes 12346. llround
  // has no defined result for infinity or NaN, so those widths use 0.
  Key key{text, font, std::isfinite(width) ? std::llround(width * 100) : 0};
  if (const auto known = elided.find(key); known != elided.end()) return known->second;
  QString shortened = QFontMetricsF(font).elidedText(text, Qt::ElideRight, width);
  elided.emplace(std::move(key), shortened);
  return shortened;
}

// Rows narrower than this put the progress bar inside the text column and give carousels no
// separate status lane. Both layout and heightFor compare against it.
constexpr double kWideRow = 980;
constexpr double kStatusLane = 220;
constexpr double kOpenTarget = 48;

}  // namespace

// Copies the entities, so the result can be kept or changed without touching the group's members.
QList<downloads::DownloadEntity> groupDownloads(const GroupedItem& group) {
  QList<downloads::DownloadEntity> out;
  out.reserve(group.downloads.size());
  for (DownloadRef d : group.downloads) out.append(*d);
  return out;
}

// Picks the members out of the list passed in, so an action also reaches downloads that match the
// group's key but are not among the members it holds. The result follows the order of that list.
QList<downloads::DownloadEntity> resolveGroupedActionDownloads(const GroupedItem& group, const QList<downloads::DownloadEntity>& downloads) {
  QList<downloads::DownloadEntity> out;
  for (const downloads::DownloadEntity& d : downloads) {
    if (dgcBelongs(group, d)) out.append(d);
  }
  // With no match in the list, the action falls back to the members the group carries instead of
  // acting on nothing.
  return out.isEmpty() ? groupDownloads(group) : out;
}

bool groupAllCompleted(const GroupedItem& group) {
  // The summary decides alone when there is one. 12 outputs with 12 completed is done, but 0 of 0
  // is not, just as a group without a summary needs at least one member.
  if (group.summary) return group.summary->outputCount > 0 && group.summary->outputCount == group.summary->completedCount;
  return !group.downloads.isEmpty() && std::all_of(group.downloads.begin(), group.downloads.end(), [](DownloadRef d) {
    return d->status == downloads::DownloadStatus::completed;
  });
}

// The order of the checks is the priority, since the first match wins. An active session comes
// first, so its cancel action hides whatever state the members are in. Layout uses the result to
// size the button and paint uses it to fill it, so both must pass the same anyFileMissing.
GroupedPrimaryAction groupedPrimaryActionFor(const GroupedItem& group, bool anyFileMissing) {
  if (dgcActiveSession(group)) return GroupedPrimaryAction::cancelSession;
  // A carousel with a missing file skips the viewer and falls through to the status checks below.
  if (group.kind == GroupedItemKind::imageCarousel && !anyFileMissing) {
    // The summary can prove completion even when the members held here do not, so either source is
    // enough.
    const bool summaryDone = group.summary && group.summary->completedCount == group.count();
    const bool allDone = std::all_of(group.downloads.begin(), group.downloads.end(),
                                     [](DownloadRef d) { return d->status == downloads::DownloadStatus::completed; });
    if (summaryDone || allDone) return GroupedPrimaryAction::openCarousel;
  }
  const downloads::DownloadStatus aggregate = group.aggregateStatus();
  if (aggregate == downloads::DownloadStatus::failed) return GroupedPrimaryAction::retry;
  if (aggregate == downloads::DownloadStatus::paused) return GroupedPrimaryAction::resume;
  // Posts marked as one-shot do not count as pausable, so a group whose only running downloads are
  // such posts is not offered pause because of them.
  const bool pausable = std::any_of(group.downloads.begin(), group.downloads.end(), [](DownloadRef d) {
    return d->status == downloads::DownloadStatus::downloading && !d->isOneShotBrowserPost();
  });
  if ((group.summary && group.summary->canPauseMembers) || pausable) return GroupedPrimaryAction::pause;
  if ((group.summary && group.summary->pendingCount > 0) ||
      dgcAnyStatus(group, {downloads::DownloadStatus::pending, downloads::DownloadStatus::queued}))
    return GroupedPrimaryAction::start;
  // Reached once nothing can be paused or started, so a cancelled group that still has waiting
  // members offers start rather than delete.
  if (aggregate == downloads::DownloadStatus::cancelled) return GroupedPrimaryAction::deleteGroup;
  return GroupedPrimaryAction::none;
}

QString stripTrailingIndex(const QString& text) {
  // Needs at least one space, underscore or hyphen before the digits: "Photo_03" becomes "Photo"
  // and "Trip - 12" becomes "Trip", while "Photo03" stays whole. Being static, the pattern is
  // built once.
  static const QRegularExpression trailing(QStringLiteral("[\\s_\\-]+\\d+$"));
  QString stripped = text;
  stripped.remove(trailing);
  // Text such as "_12" would be stripped to nothing, so the input is returned instead.
  return stripped.isEmpty() ? text : stripped;
}

QString groupedCardTitle(const GroupedItem& group) {
  // Trimming serves just to detect a blank title. The group's own title is returned as it is, and
  // its trailing number is kept because it belongs to the group and not to one member.
  if (group.title && !group.title->trimmed().isEmpty()) return *group.title;
  // This guard has to come before group.first(), which needs a member.
  if (group.downloads.isEmpty()) return QString();
  const downloads::DownloadEntity& first = group.first();
  const QString base = first.title && !first.title->isEmpty() ? *first.title : first.filenameWithoutExtension();
  return stripTrailingIndex(base);
}

// Takes the numbers from the summary or from the members, but never mixes the two, so the six
// counts describe one source.
GroupStatusCounts groupStatusCounts(const GroupedItem& group) {
  GroupStatusCounts c;
  if (const DownloadHistoryEntrySummary* s = group.summary) {
    c.completed = s->completedCount;
    c.active = s->activeCount;
    c.queued = s->pendingCount;
    c.paused = s->pausedOrWaitingCount;
    c.failed = s->failedCount;
    c.cancelled = s->cancelledCount;
    return c;
  }
  c.completed = dgcCount(group, {downloads::DownloadStatus::completed});
  c.active = std::count_if(group.downloads.begin(), group.downloads.end(), [](DownloadRef d) { return isTransferringOrProcessing(d->status); });
  c.queued = dgcCount(group, {downloads::DownloadStatus::pending, downloads::DownloadStatus::queued});
  // Waiting for the network is counted as paused, in step with the summary's combined
  // pausedOrWaitingCount.
  c.paused = dgcCount(group, {downloads::DownloadStatus::paused, downloads::DownloadStatus::waitingForNetwork});
  c.failed = group.failedCount();
  c.cancelled = dgcCount(group, {downloads::DownloadStatus::cancelled});
  return c;
}

QString GroupStatusLine::key() const {
  return completed ? QStringLiteral("group-completed-status") : QStringLiteral("group-neutral-status");
}

GroupStatusLine groupStatusLine(const GroupedItem& group, bool compact) {
  QString phase;
  if (dgcActiveSession(group)) {
    switch (group.playlistSession->phase) {
      case downloads::PlaylistSessionPhase::selecting:
      case downloads::PlaylistSessionPhase::extracting: phase = AppLocalizations::homePreparingBatch(group.expectedCount()); break;
      case downloads::PlaylistSessionPhase::queueing:
        phase = AppLocalizations::homeStartingBatchProgress(group.preparationProcessedCount(), group.expectedCount());
        break;
      // A finished phase adds no text, which leaves the line to the counts alone even if the
      // session is still marked active.
      case downloads::PlaylistSessionPhase::finished: break;
    }
  }
  const GroupStatusCounts c = groupStatusCounts(group);
  QStringList parts;
  if (!phase.isEmpty()) parts.append(phase);
  const std::pair<const char*, qint64> segments[] = {
      {"downloadStatus.completed", c.completed}, {"downloadStatus.active", c.active},
      {"downloadStatus.queued", c.queued},       {"downloadStatus.paused", c.paused},
      {"downloadStatus.failed", c.failed},       {"downloadStatus.cancelled", c.cancelled}};
  for (const auto& [key, count] : segments) {
    // Zero counts are left out. With 3 completed and 1 failed, the line has two segments, each a
    // translated label followed by its number, joined by a dot.
    if (count > 0) parts.append(AppLocalizations::_trOr(QString::fromLatin1(key), QString()) + QLatin1Char(' ') + QString::number(count));
  }
  if (!compact && group.historyEntry)
    parts.append(AppLocalizations::downloadsAddedOn(core::Formatters::formatDateTime(group.historyEntry->sortDate)));
  GroupStatusLine line;
  line.text = parts.join(QStringLiteral("  ·  "));
  // True when completed downloads are the sole content of the line: one other count above zero, or
  // a session phase shown in front, makes it neutral.
  line.completed = phase.isEmpty() && c.completed >= 1 && c.active == 0 && c.queued == 0 && c.paused == 0 &&
                   c.failed == 0 && c.cancelled == 0;
  return line;
}

QList<std::pair<QString, qint64>> tiktokPostFormats(const GroupedItem& group) {
  QList<std::pair<QString, qint64>> formats;
  // The summary's counts are used when it has some; otherwise the formats are counted from the
  // members' file extensions.
  if (group.summary && !group.summary->formatCounts.isEmpty()) {
    for (const auto& [name, count] : group.summary->formatCounts) formats.append({name.toUpper(), count});
  } else {
    QHash<QString, qint64> counted;
    // QHash iterates in no fixed order, so the list remembers in which order the extensions were
    // first seen.
    QStringList order;
    for (DownloadRef d : group.downloads) {
      const qsizetype dot = d->filename.lastIndexOf(QLatin1Char('.'));
      // A filename without a dot, or with nothing after the last one, has no format and is not
      // counted. Upper-casing makes "a.mp4" and "b.MP4" both count as MP4.
      if (dot < 0) continue;
      const QString ext = d->filename.mid(dot + 1).trimmed().toUpper();
      if (ext.isEmpty()) continue;
      if (!counted.contains(ext)) order.append(ext);
      ++counted[ext];
    }
    for (const QString& ext : order) formats.append({ext, counted.value(ext)});
  }
  auto rank = [](const QString& name) {
    // The file helpers judge a whole filename, so the bare format name is given a made-up stem
    // before asking them.
    const QString file = QStringLiteral("media.") + name.toLower();
    if (core::FileUtils::isVideoFile(file)) return 0;
    if (core::FileUtils::isAudioFile(file)) return 1;
    if (core::FileUtils::isImageFile(file)) return 2;
    return 3;
  };
  // Sorts by media type and then by name. JPG, MP3 and MP4 with ranks 2, 1 and 0 come out as MP4,
  // MP3, JPG, whichever source the counts came from.
  std::stable_sort(formats.begin(), formats.end(), [&rank](const auto& a, const auto& b) {
    const int ra = rank(a.first), rb = rank(b.first);
    return ra != rb ? ra < rb : a.first < b.first;
  });
  return formats;
}

QString tiktokPostMetadataText(const GroupedItem& group, bool compact) {
  // For five JPG and one MP3 the text reads "TikTok  ·  1 MP3 + 5 JPG", followed by the date when
  // not compact.
  QStringList parts{QStringLiteral("TikTok")};
  QStringList formats;
  for (const auto& [name, count] : tiktokPostFormats(group)) formats.append(QString::number(count) + QLatin1Char(' ') + name);
  if (!formats.isEmpty()) parts.append(formats.join(QStringLiteral(" + ")));
  if (!compact) {
    // The history entry's date goes first, then the first member's creation date. With neither,
    // the date is invalid and the part is dropped.
    const QDateTime date = group.historyEntry ? group.historyEntry->sortDate
                           : group.downloads.isEmpty() ? QDateTime()
                                                       : group.first().createdAt;
    if (date.isValid()) parts.append(AppLocalizations::downloadsAddedOn(core::Formatters::formatDateTime(date)));
  }
  return parts.join(QStringLiteral("  ·  "));
}

// Weighs members by size instead of averaging their percentages: 50 of 100 bytes and 0 of 300 give
// 50 / 400 = 0.125, not 0.25. No value means that no bar should be shown, and layout and heightFor
// both act on that.
std::optional<double> groupAggregateProgress(const GroupedItem& group, const GroupLiveBytes& live) {
  if (group.playlistSession && group.playlistSession->isActive) return std::nullopt;
  // Doubles: a group of many large files must not overflow the sums.
  double done = 0;
  double total = 0;
  for (DownloadRef d : group.downloads) {
    // An empty live function means the stored byte counts are used.
    const auto [downloaded, size] = live ? live(*d) : std::pair{d->downloadedBytes, d->totalBytes};
    // A member without determinate progress is left out of both sums, so an unknown size cannot
    // distort the ratio.
    if (!determinateDownloadProgress(d->status, downloaded, size)) continue;
    done += double(std::max<qint64>(0, downloaded));
    total += double(size);
  }
  // Stops a division by zero when no member contributed a size.
  if (!(total > 0)) return std::nullopt;
  // The received bytes can exceed the stated size, so the ratio is held to at most 1.
  return std::clamp(done / total, 0.0, 1.0);
}

QString tiktokPostStatusLabel(const GroupedItem& group) {
  const downloads::DownloadStatus status = group.aggregateStatus();
  std::optional<double> progress;
  if (group.summary && group.summary->transferProgress) progress = group.summary->transferProgress;
  else {
    // groupAggregateProgress gives nothing while a session is active, but this label wants a
    // percentage even then. Clearing the session on a copy lifts that rule and leaves the caller's
    // group as it was.
    GroupedItem settled = group;
    settled.playlistSession.reset();
    progress = groupAggregateProgress(settled);
  }
  QString label = displayLabel(status);
  // Other states show their bare label, even if a progress value is known.
  if ((status == downloads::DownloadStatus::downloading || status == downloads::DownloadStatus::paused) && progress)
    label += QLatin1Char(' ') + QString::number(downloadProgressPercent(*progress)) + QLatin1Char('%');
  return label;
}

QColor groupStatusColor(const DownloadListTheme& look, downloads::DownloadStatus status) {
  const theme::StatusColors s = look.status();
  switch (status) {
    case downloads::DownloadStatus::downloading: return dgcRgb(s.statusActive);
    case downloads::DownloadStatus::pending:
    case downloads::DownloadStatus::queued: return dgcRgb(look.scheme().onSurfaceVariant);
    case downloads::DownloadStatus::postProcessing:
    case downloads::DownloadStatus::merging:
    case downloads::DownloadStatus::remuxing:
    case downloads::DownloadStatus::converting: return QColor(look.dark() ? 0x8B5CF6 : 0x7C3AED);
    case downloads::DownloadStatus::completed: return dgcRgb(s.success);
    case downloads::DownloadStatus::paused: return dgcRgb(s.statusPaused);
    case downloads::DownloadStatus::failed: return dgcRgb(s.statusFailed);
    case downloads::DownloadStatus::cancelled: return dgcRgb(s.statusCancelled);
    // Has its own warning colour, although the status counts add this state to the paused ones.
    case downloads::DownloadStatus::waitingForNetwork: return dgcRgb(s.warning);
  }
  return dgcRgb(look.scheme().onSurfaceVariant);
}

// Waiting downloads count as active here, unlike in the status counts. Paused, failed, cancelled,
// completed and waiting for the network do not, so those cards get no tint or outline from their
// status.
bool groupLooksActive(downloads::DownloadStatus status) {
  switch (status) {
    case downloads::DownloadStatus::downloading:
    case downloads::DownloadStatus::pending:
    case downloads::DownloadStatus::queued:
    case downloads::DownloadStatus::postProcessing:
    case downloads::DownloadStatus::merging:
    case downloads::DownloadStatus::remuxing:
    case downloads::DownloadStatus::converting: return true;
    default: return false;
  }
}

QString groupKindIconName(GroupedItemKind kind) {
  switch (kind) {
    case GroupedItemKind::batch: return QStringLiteral("collections_rounded");
    case GroupedItemKind::ytSourcePlaylist: return QStringLiteral("smart_display_rounded");
    case GroupedItemKind::imageCarousel: return QStringLiteral("bookmark_rounded");
    case GroupedItemKind::tiktokPost: return QStringLiteral("queue_rounded");
    case GroupedItemKind::userPlaylist: return QStringLiteral("perm_media_outlined");
  }
  return QStringLiteral("collections_rounded");
}

// This colour fills the count pill and also colours the button that opens a carousel, so a change
// here shows in both places.
QColor groupKindColor(const DownloadListTheme& look, GroupedItemKind kind) {
  switch (kind) {
    case GroupedItemKind::batch: return QColor(look.dark() ? 0x8B5CF6 : 0x7C3AED);
    case GroupedItemKind::ytSourcePlaylist: return dgcRgb(look.status().info);
    case GroupedItemKind::imageCarousel: return dgcRgb(look.roles().accent);
    case GroupedItemKind::tiktokPost: return QColor(look.dark() ? 0xCBD5E1 : 0x475569);
    case GroupedItemKind::userPlaylist: return dgcRgb(look.scheme().onSurfaceVariant);
  }
  return dgcRgb(look.roles().accent);
}

// Computes the WCAG relative luminance of the fill. At about 0.179 black and white text have equal
// contrast, so above it dark digits read better: 0x8B5CF6 gives about 0.20 and takes black,
// 0x7C3AED gives about 0.13 and takes white.
bool countBadgeUsesDarkDigits(const QColor& fill) {
  auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  const double luminance =
      0.2126 * channel(fill.redF()) + 0.7152 * channel(fill.greenF()) + 0.0722 * channel(fill.blueF());
  return luminance > 0.179;
}

// The badge is left out for groups from YouTube, judged by the kind or by the first member's
// platform. An empty group has no platform to compare and keeps its badge unless it is a source
// playlist.
bool groupShowsKindBadge(const GroupedItem& group) {
  if (group.kind == GroupedItemKind::ytSourcePlaylist) return false;
  return group.downloads.isEmpty() || group.first().platform.trimmed().toLower() != QLatin1String("youtube");
}

StackedThumbnailPlan stackedThumbnailPlan(const GroupedItem& group) {
  StackedThumbnailPlan plan;
  // Posts and summarised groups that expect more than one item get plain plates behind the front
  // picture instead of members' thumbnails.
  plan.depthMode = (group.kind == GroupedItemKind::tiktokPost || group.summary) && group.expectedCount() > 1;
  if (plan.depthMode) return plan;
  // The count may differ from the number of members held, so the list size is tested as well
  // before indexing. The third member goes to the back and the second to the middle; dgcPaintStack
  // picks the front picture itself.
  if (group.count() > 2 && group.downloads.size() > 2) plan.back = group.downloads.at(2);
  if (group.count() > 1 && group.downloads.size() > 1) plan.middle = group.downloads.at(1);
  return plan;
}

// ---- painting ----

void paintGroupPicture(QPainter& painter, const QRectF& box, double radius, controls::DownloadRowImages* images,
                       const std::optional<QString>& source, const std::optional<QString>& fallback,
                       const std::function<void(QPainter&, const QRectF&)>& placeholder) {
  std::optional<QPixmap> picture;
  // Without an image store or a source, the placeholder is drawn and the fallback is not tried by
  // itself. The pixel ratio goes along with the size so that the picture can be sharp on
  // high-density screens.
  if (images && source && !source->isEmpty()) {
    picture = images->thumbnail(*source, fallback.value_or(QString()), box.size().toSize(), painter.device()->devicePixelRatioF());
  }
  if (!picture) {
    placeholder(painter, box);
    return;
  }
  painter.save();
  if (radius > 0) {
    QPainterPath clip;
    clip.addRoundedRect(box, radius, radius);
    // Intersecting keeps a clip the caller already set; replacing it would let the picture spill
    // outside that area.
    painter.setClipPath(clip, Qt::IntersectClip);
  }
  painter.fillRect(box, Qt::black);
  // Fits the whole picture without cropping and leaves black at the sides: a square picture in a
  // 160 by 90 box is drawn 90 by 90 with 35 of black left and right. The logical size is used
  // here, while the source rectangle below is in the pixmap's own pixels.
  const QSizeF size = picture->deviceIndependentSize().scaled(box.size(), Qt::KeepAspectRatio);
  painter.drawPixmap(QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size), *picture,
                     QRectF(picture->rect()));
  painter.restore();
}

// The layout measures this text to size the button and paint draws the same text, so both have to
// get it from here.
QString DownloadGroupedImageCard::primaryLabel(GroupedPrimaryAction action) {
  switch (action) {
    case GroupedPrimaryAction::cancelSession: return AppLocalizations::downloadsCancel();
    case GroupedPrimaryAction::openCarousel: return AppLocalizations::downloadsViewAll();
    case GroupedPrimaryAction::retry: return AppLocalizations::downloadsRetryFailed();
    case GroupedPrimaryAction::resume: return AppLocalizations::downloadsResume();
    case GroupedPrimaryAction::pause: return AppLocalizations::downloadsPause();
    case GroupedPrimaryAction::start: return AppLocalizations::downloadOptionsStart();
    case GroupedPrimaryAction::deleteGroup: return AppLocalizations::commonDelete();
    case GroupedPrimaryAction::none: return QString();
  }
  return QString();
}

QString DownloadGroupedImageCard::primaryIconName(GroupedPrimaryAction action) {
  switch (action) {
    case GroupedPrimaryAction::cancelSession: return QStringLiteral("close");
    case GroupedPrimaryAction::openCarousel: return QStringLiteral("collections");
    case GroupedPrimaryAction::retry: return QStringLiteral("refresh");
    case GroupedPrimaryAction::resume:
    case GroupedPrimaryAction::start: return QStringLiteral("play_arrow");
    case GroupedPrimaryAction::pause: return QStringLiteral("pause");
    case GroupedPrimaryAction::deleteGroup: return QStringLiteral("delete_outline");
    case GroupedPrimaryAction::none: return QString();
  }
  return QString();
}

namespace {

// Used for the outlined buttons; rows with a table frame draw the main action in the secondary
// text colour instead.
QColor dgcPrimaryColour(const DownloadListTheme& look, GroupedPrimaryAction action, GroupedItemKind kind) {
  const theme::StatusColors s = look.status();
  switch (action) {
    case GroupedPrimaryAction::cancelSession:
    case GroupedPrimaryAction::retry:
    case GroupedPrimaryAction::deleteGroup: return dgcRgb(s.statusFailed);
    case GroupedPrimaryAction::openCarousel: return groupKindColor(look, kind);
    case GroupedPrimaryAction::resume: return dgcRgb(s.statusPaused);
    case GroupedPrimaryAction::pause: return dgcRgb(s.statusActive);
    default: return dgcRgb(look.roles().accent);
  }
}

// The width the main action's outlined button needs: icon, gap, label, padding; at most 204.
double dgcPrimaryWidth(const QString& label, bool iconOnly) {
  if (iconOnly) return 48;
  const QFontMetricsF metrics(DownloadListStyle::font(14, 600));
  // The parts besides the label add up to 39, so a label 60 wide needs 99. One 180 wide would need
  // 219, is held to 204, and dgcPaintButton then shortens it to the 165 that remain.
  return std::min(204.0, 8 + 17 + 6 + metrics.horizontalAdvance(label) + 8);
}

}  // namespace

bool DownloadGroupedImageCard::showsOpenFolder(const GroupedItem& group, bool anyFileMissing) {
  // Members must be present as well, since a summary alone can report completion while the group
  // holds no download to locate a folder from.
  return !group.downloads.isEmpty() && groupAllCompleted(group) && !anyFileMissing;
}

// Works from the right edge inwards: open target, action lane, then the optional status lane. The
// title and status line get the width left over after the thumbnail, and their widths are held at
// zero if nothing is left.
DownloadGroupedCardLayout DownloadGroupedImageCard::layout(const DownloadGroupedCardInputs& inputs,
                                                           const DownloadListTheme& look, const QRectF& rect) {
  const GroupedItem& group = *inputs.group;
  const DownloadListRowGeometry geometry{look.brand, inputs.compact};
  const bool tableRows = core::brandTraits(look.brand).list.tableFrame;
  DownloadGroupedCardLayout out;
  out.row = rect;
  out.narrow = rect.width() < kWideRow;
  const double vpad = inputs.compact ? 4 : 8;
  const QRectF content = rect.adjusted(16, vpad, -8, -vpad);
  const double thumbW = geometry.thumbnailWidth(), thumbH = geometry.thumbnailHeight();
  // Centres the thumbnail in the minimum row height, not in the actual rectangle, so the extra
  // height for a progress bar falls below it and the picture does not move when the bar appears.
  const double top = content.top() + std::max(0.0, (geometry.rowMinHeight() - 2 * vpad - thumbH) / 2);
  out.thumbnail = QRectF(content.left(), top, thumbW, thumbH);
  out.open = QRectF(content.right() - kOpenTarget, top, kOpenTarget, thumbH);
  const double laneW = geometry.actionLaneWidth();
  const QRectF lane(out.open.left() - 8 - laneW, top, laneW, thumbH);
  // The action cluster, from the end: more, open folder, the main action.
  const double button = geometry.actionButtonSize();
  // Tracks the right edge still free in the lane; each button placed moves it left, so the order
  // of these steps sets the order on screen.
  double end = lane.right();
  out.more = QRectF(end - button, top + (thumbH - button) / 2, button, button);
  end = out.more.left() - 4;
  if (showsOpenFolder(group, inputs.anyFileMissing)) {
    out.openFolder = QRectF(end - button, out.more.top(), button, button);
    end = out.openFolder->left() - 8;
  } else {
    end = out.more.left() - 8;
  }
  const GroupedPrimaryAction action = groupedPrimaryActionFor(group, inputs.anyFileMissing);
  if (action != GroupedPrimaryAction::none) {
    // The button never takes more than what the other buttons leave in the lane, so it cannot run
    // into the text.
    const double w = std::min(dgcPrimaryWidth(primaryLabel(action), tableRows), end - lane.left());
    const double h = tableRows ? 48 : 38;
    out.primary = QRectF(end - w, top + (thumbH - h) / 2, w, h);
  }
  double textRight = lane.left() - 16;
  // A wide carousel row moves its status text into a fixed lane and so shortens the title; in a
  // narrow row the status stays under the title.
  const bool carouselLane = !out.narrow && group.kind == GroupedItemKind::imageCarousel;
  if (carouselLane) {
    out.statusLane = QRectF(textRight - kStatusLane, top, kStatusLane, thumbH);
    textRight = out.statusLane->left() - 16;
  }
  const double textLeft = out.thumbnail.right() + (inputs.compact ? 12 : 16);
  const QFont titleFont = DownloadListStyle::rowTitleFont(look.brand);
  const double titleH = std::ceil(QFontMetricsF(titleFont).height());
  const double lineH = 18;
  const bool progress = groupAggregateProgress(group, inputs.liveBytes).has_value();
  // In a narrow row the bar belongs to the text block, so its gap of 8 and thickness of 3 count
  // towards the centring. A title 20 high gives 20 + 4 + 18 = 42, or 53 with the bar.
  const double textH = titleH + 4 + lineH + (out.narrow && progress ? 8 + 3 : 0);
  const double textTop = top + std::max(0.0, (thumbH - textH) / 2);
  out.title = QRectF(textLeft, textTop, std::max(0.0, textRight - textLeft), titleH);
  out.statusLine = QRectF(textLeft, out.title.bottom() + 4, out.title.width(), lineH);
  if (progress) {
    if (out.narrow) {
      out.progress = QRectF(textLeft, out.statusLine.bottom() + 8, out.title.width(), 3);
    } else {
      const double left = rect.left() + 16 + thumbW + 16;
      // In a wide row the bar lies under the thumbnail and ends short of the actions. With the row
      // ending at 1200 and a lane of 200, that is 1200 - 8 - 262 = 930.
      const double right = rect.right() - 8 - (laneW + 16 + 8 + 38);
      out.progress = QRectF(left, out.thumbnail.bottom() + 8, std::max(0.0, right - left), 3);
    }
  }
  return out;
}

// Has to agree with layout on the padding, the wide-row limit and the 8 + 3 of the bar, or the bar
// would be drawn outside the row. A thumbnail 72 high needs 88 in a normal row and 99 with a bar.
int DownloadGroupedImageCard::heightFor(const DownloadGroupedCardInputs& inputs, const DownloadListTheme& look,
                                        double width) {
  const DownloadListRowGeometry geometry{look.brand, inputs.compact};
  const double vpad = inputs.compact ? 4 : 8;
  double height = geometry.thumbnailHeight() + 2 * vpad;
  if (groupAggregateProgress(*inputs.group, inputs.liveBytes) && width >= kWideRow) height += 8 + 3;
  return std::max<int>(geometry.rowMinHeight(), int(std::ceil(height)));
}

// The parts lie inside the row, so they are tested before it; the gaps between them count as the
// row itself.
DownloadGroupedCardPart DownloadGroupedImageCard::hitTest(const DownloadGroupedCardLayout& layout, const QPointF& point) {
  if (layout.primary && layout.primary->contains(point)) return DownloadGroupedCardPart::primary;
  if (layout.openFolder && layout.openFolder->contains(point)) return DownloadGroupedCardPart::openFolder;
  if (layout.more.contains(point)) return DownloadGroupedCardPart::more;
  if (layout.open.contains(point)) return DownloadGroupedCardPart::open;
  return layout.row.contains(point) ? DownloadGroupedCardPart::row : DownloadGroupedCardPart::none;
}

// Reads out the full title, not the shortened one on screen. It uses the counts line for every
// kind, including posts, whose visible line is put together differently in paint.
QString DownloadGroupedImageCard::accessibleLabel(const DownloadGroupedCardInputs& inputs) {
  const GroupStatusLine line = groupStatusLine(*inputs.group, inputs.compact);
  const QString title = groupedCardTitle(*inputs.group);
  return line.text.isEmpty() ? title : title + QStringLiteral(", ") + line.text;
}

namespace {

void dgcPaintPlaceholder(QPainter& p, const QRectF& box, const DownloadListTheme& look, const GroupedItem& group) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(dgcAlpha(groupStatusColor(look, group.aggregateStatus()), look.dark() ? 0.08 : 0.1));
  p.drawRoundedRect(box, 6, 6);
  const QColor icon = look.dark() ? QColor(0x94A3B8) : dgcRgb(look.scheme().onSurfaceVariant);
  // The icon is at most 32 and leaves 4 above and below in a low box: a height of 30 gives 22.
  const double size = std::min(32.0, box.height() - 8);
  paintMaterialIcon(p, groupKindIconName(group.kind), QRectF(box.center() - QPointF(size / 2, size / 2), QSizeF(size, size)), icon);
  p.restore();
}

void dgcPaintStack(QPainter& p, const QRectF& box, const GroupedItem& group, const DownloadListTheme& look,
                   controls::DownloadRowImages* images) {
  // Leaves room for the two layers behind, which are shifted by up to 8 sideways and 4 down. A box
  // of 100 by 60 gives pictures of 92 by 55, and the back one ends at 100 by 59.
  const double w = box.width() - 8, h = box.height() - 5;
  const StackedThumbnailPlan plan = stackedThumbnailPlan(group);
  auto layer = [&](const downloads::DownloadEntity* d, const QRectF& r) {
    paintGroupPicture(p, r, 6, images, d->preferredThumbnail(), d->thumbnail,
                      [&](QPainter& q, const QRectF& b) { dgcPaintPlaceholder(q, b, look, group); });
  };
  auto neutral = [&](const QRectF& r, bool far) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const theme::ColorScheme& scheme = look.scheme();
    p.setBrush(dgcRgb(far ? scheme.surfaceContainerHigh : scheme.surfaceContainerHighest));
    p.setPen(QPen(dgcAlpha(dgcRgb(scheme.outlineVariant), far ? 0.38 : 0.6), 1));
    // Moving the edge in by half a pixel puts the one-pixel pen inside the rectangle, on whole
    // pixels, instead of straddling its border.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.restore();
  };
  const double start = box.left();
  if (plan.depthMode) {
    // Layers are painted from back to front. The plates shrink as well as shift, so they peek out
    // less than pictures would: with a front 92 wide, the near plate ends at 94 and the far one at
    // 96.
    neutral(QRectF(start + 8, box.top() + 4, w - 4, h - 2), true);
    neutral(QRectF(start + 4, box.top() + 2, w - 2, h - 1), false);
  } else {
    if (plan.back) layer(plan.back, QRectF(start + 8, box.top() + 4, w, h));
    if (plan.middle) layer(plan.middle, QRectF(start + 4, box.top() + 2, w, h));
  }
  // The same choice is made twice with the last flag switched; the first result is the source to
  // load and the second is passed along as its fallback.
  const std::optional<QString> local = playlistRepresentativeThumbnailOf(group.downloads, std::nullopt, true);
  const std::optional<QString> remote = playlistRepresentativeThumbnailOf(group.downloads, std::nullopt, false);
  const QRectF front(start, box.top(), w, h);
  paintGroupPicture(p, front, 6, images, local, remote,
                    [&](QPainter& q, const QRectF& b) { dgcPaintPlaceholder(q, b, look, group); });
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (groupShowsKindBadge(group)) {
    const QRectF badge(start + 4, box.top() + 4, 18, 18);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 153));
    p.drawRoundedRect(badge, 4, 4);
    paintMaterialIcon(p, groupKindIconName(group.kind), badge.adjusted(2, 2, -2, -2), Qt::white);
  }
  const QColor kind = groupKindColor(look, group.kind);
  // Shows how many items the group expects, which may be more than the members held so far.
  const QString count = QString::number(group.expectedCount());
  QFont font = DownloadListStyle::font(11, 600);
  // The minimum equals the height, so a single digit sits in a circle: 7 + 12 = 19 is raised to
  // 22, while text 20 wide gives a pill of 32.
  const double pillW = std::max(22.0, QFontMetricsF(font).horizontalAdvance(count) + 12);
  // The terms cancel out so that the right edge stays 4 inside the front picture, and longer
  // numbers grow to the left.
  const QRectF pill(start + w - 12 - pillW + 8, box.top() + 4, pillW, 22);
  p.setPen(Qt::NoPen);
  p.setBrush(dgcAlpha(kind, 0.32));
  // A faint larger copy, one pixel lower, forms a halo. It must be painted before the solid pill,
  // which covers its middle.
  p.drawRoundedRect(pill.translated(0, 1).adjusted(-1, -1, 1, 1), 11, 11);
  p.setBrush(kind);
  p.drawRoundedRect(pill, 11, 11);
  p.setFont(font);
  p.setPen(countBadgeUsesDarkDigits(kind) ? Qt::black : Qt::white);
  p.drawText(pill, Qt::AlignCenter, count);
  p.restore();
}

void dgcPaintButton(QPainter& p, const QRectF& r, const QString& icon, const QString& label, const QColor& colour,
                    const DownloadListTheme& look, bool hovered, bool pressed, bool outlined) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (hovered || pressed) {
    p.setPen(Qt::NoPen);
    // Pressed takes precedence when the button is hovered as well.
    p.setBrush(dgcAlpha(colour, pressed ? 0.12 : 0.08));
    p.drawRoundedRect(r, 6, 6);
  }
  if (outlined) {
    p.setPen(QPen(DownloadListStyle::interactiveOutline(look), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  }
  if (label.isEmpty()) {
    const double size = outlined ? 17 : 20;
    paintMaterialIcon(p, icon, QRectF(r.center() - QPointF(size / 2, size / 2), QSizeF(size, size)), colour);
  } else {
    // The paddings and icon size here repeat those in dgcPrimaryWidth; change them together or
    // labels that fit will be cut.
    const QRectF iconBox(r.left() + 8, r.center().y() - 8.5, 17, 17);
    paintMaterialIcon(p, icon, iconBox, colour);
    QFont font = DownloadListStyle::font(14, 600);
    p.setFont(font);
    p.setPen(colour);
    const QRectF text(iconBox.right() + 6, r.top(), r.right() - 8 - iconBox.right() - 6, r.height());
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(font).elidedText(label, Qt::ElideRight, text.width()));
  }
  p.restore();
}

}  // namespace

void DownloadGroupedImageCard::paint(QPainter& painter, const QRectF& rect, const DownloadGroupedCardInputs& inputs,
                                     const DownloadListTheme& look, controls::DownloadRowImages* images) {
  const GroupedItem& group = *inputs.group;
  // Computed afresh from the inputs, so hit testing matches the picture as long as the caller lays
  // out the same inputs and rectangle.
  const DownloadGroupedCardLayout laid = layout(inputs, look, rect);
  const downloads::DownloadStatus aggregate = group.aggregateStatus();
  const QColor status = groupStatusColor(look, aggregate);
  const bool active = groupLooksActive(aggregate);
  const theme::AppSemanticColors roles = look.roles();
  const double radius = DownloadListStyle::listCornerRadius(look.brand);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(rect, radius, radius);
  painter.setClipPath(clip);
  QColor background = Qt::transparent;
  // The first match wins: focus hides the status tint, and an active card keeps its tint while
  // hovered.
  if (inputs.focused) background = dgcRgb(roles.accentContainer);
  else if (active) background = dgcAlpha(status, look.dark() ? 0.12 : 0.1);
  else if (inputs.hovered) background = dgcRgb(roles.surface3);
  painter.fillRect(rect, background);
  if (inputs.focused || active) {
    painter.setPen(QPen(inputs.focused ? DownloadListStyle::focusColor(look) : dgcAlpha(status, look.dark() ? 0.25 : 0.15), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  }
  // The stripe marks cards that are not completed. It is a plain rectangle, so the rounded clip
  // set above is what trims it at the corners.
  if (aggregate != downloads::DownloadStatus::completed) painter.fillRect(QRectF(rect.left(), rect.top(), 3, rect.height()), dgcAlpha(status, 0.85));
  if (inputs.focused) {
    painter.setPen(QPen(DownloadListStyle::focusColor(look), 2));
    // Drawn after the stripe so the focus ring stays on top. It relies on the empty brush set in
    // the block above, which a focused card has also passed through.
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
  }
  // The rounded clip is for the background, stripe and outlines; the pictures, text and buttons
  // below are drawn without it. The final restore brings back the caller's clip.
  painter.setClipping(false);

  dgcPaintStack(painter, laid.thumbnail, group, look, images);

  const QFont titleFont = DownloadListStyle::rowTitleFont(look.brand);
  // The weight is changed before measuring, and the same font shortens and draws the title, so the
  // cut text fits its rectangle.
  QFont shownTitle = titleFont;
  const core::ListTraits& list = core::brandTraits(look.brand).list;
  shownTitle.setWeight(QFont::Weight(list.mediumTitles ? 500 : list.titleWeight));
  painter.setFont(shownTitle);
  painter.setPen(look.dark() ? QColor(0xE2E8F0) : dgcRgb(look.scheme().onSurface));
  painter.drawText(laid.title, Qt::AlignLeft | Qt::AlignVCenter,
                   dgcElidedTitle(groupedCardTitle(group), shownTitle, laid.title.width()));

  const QColor muted = dgcRgb(theme::AppColors::muted(look.brightness, look.brand));
  // A working copy whose left edge moves right as the badge and icon are drawn, so the text that
  // follows starts after them.
  QRectF line = laid.statusLine;
  if (inputs.anyFileMissing) {
    const double w = fileMissingBadgeWidth(line.width(), true);
    paintFileMissingBadge(painter, QRectF(line.left(), line.top(), w, line.height()), look, true);
    line.setLeft(line.left() + w + 8);
  }
  QFont lineFont = DownloadListStyle::font(group.kind == GroupedItemKind::tiktokPost && inputs.compact ? 12 : 14, 400);
  painter.setFont(lineFont);
  const QFontMetricsF lineMetrics(lineFont);
  if (group.kind == GroupedItemKind::tiktokPost) {
    const QRectF icon(line.left(), line.center().y() - 8, 16, 16);
    if (images) {
      painter.drawPixmap(icon, images->platformIcon(QStringLiteral("tiktok"), 16, painter.device()->devicePixelRatioF()),
                         QRectF());
    } else {
      paintMaterialIcon(painter, QStringLiteral("music_note"), icon, muted);
    }
    line.setLeft(line.left() + 20);
    const QString status = tiktokPostStatusLabel(group);
    // Reserves room for the status before shortening the metadata: 14 for the indicator, then 4
    // and the label. A completed post shows the indicator alone.
    const double statusW = aggregate == downloads::DownloadStatus::completed ? 14 : 18 + lineMetrics.horizontalAdvance(status);
    // The metadata gives way first, and never exceeds 360. With a line of 400 and a label of 82,
    // the status takes 100 and the metadata gets 400 - 100 - 16 = 284.
    const QString meta = lineMetrics.elidedText(tiktokPostMetadataText(group, inputs.compact), Qt::ElideRight,
                                                std::min(360.0, line.width() - statusW - 16));
    painter.setPen(muted);
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, meta + QStringLiteral("  ·  "));
    // Measures exactly the text just drawn, separator included, so the indicator follows it
    // directly.
    const double x = line.left() + lineMetrics.horizontalAdvance(meta + QStringLiteral("  ·  "));
    const QRectF indicator(x, line.center().y() - 7, 14, 14);
    paintDownloadIcon(painter, getDownloadStatusIcon(aggregate), indicator, status.isEmpty() ? muted : groupStatusColor(look, aggregate));
    if (aggregate != downloads::DownloadStatus::completed) {
      QFont bold = DownloadListStyle::font(14, 600);
      painter.setFont(bold);
      painter.setPen(groupStatusColor(look, aggregate));
      painter.drawText(QRectF(indicator.right() + 4, line.top(), line.right() - indicator.right() - 4, line.height()),
                       Qt::AlignLeft | Qt::AlignVCenter, status);
    }
  } else {
    const GroupStatusLine statusLine = groupStatusLine(group, inputs.compact);
    // When a wide carousel uses its own lane, the missing-file badge still sits under the title
    // and the text is centred in the lane at the full lane width.
    const QRectF target = laid.statusLane ? QRectF(laid.statusLane->left(), laid.statusLane->center().y() - 9,
                                                   laid.statusLane->width(), 18)
                                          : line;
    painter.setPen(muted);
    painter.drawText(target, Qt::AlignLeft | Qt::AlignVCenter,
                     lineMetrics.elidedText(statusLine.text, Qt::ElideRight, target.width()));
  }
  if (laid.progress) {
    const theme::StatusColors s = look.status();
    DownloadProgressBarColors colours{aggregate == downloads::DownloadStatus::paused ? dgcRgb(s.statusPaused) : dgcRgb(s.statusActive),
                                      DownloadListStyle::progressTrack(look), DownloadListStyle::interactiveOutline(look)};
    // The progress is asked for again, and the live counts may have changed since the layout was
    // made, so a value that has gone shows as an empty bar.
    paintDownloadProgressBar(painter, *laid.progress, groupAggregateProgress(group, inputs.liveBytes).value_or(0), colours);
  }

  const bool tableRows = core::brandTraits(look.brand).list.tableFrame;
  const QColor meta = look.dark() ? QColor(0x94A3B8) : dgcRgb(look.scheme().onSurfaceVariant);
  const GroupedPrimaryAction action = groupedPrimaryActionFor(group, inputs.anyFileMissing);
  auto state = [&inputs](DownloadGroupedCardPart part) {
    return std::pair{inputs.hoveredPart == part, inputs.pressedPart == part};
  };
  if (laid.primary) {
    const auto [h, pr] = state(DownloadGroupedCardPart::primary);
    // Rows with a table frame show an icon without label or outline. The layout sized the button
    // by the same brand setting, so the two must be changed together.
    const QColor colour = tableRows ? dgcRgb(roles.textSecondary) : dgcPrimaryColour(look, action, group.kind);
    dgcPaintButton(painter, *laid.primary, primaryIconName(action), tableRows ? QString() : primaryLabel(action), colour,
                   look, h, pr, !tableRows);
  }
  if (laid.openFolder) {
    const auto [h, pr] = state(DownloadGroupedCardPart::openFolder);
    dgcPaintButton(painter, *laid.openFolder, QStringLiteral("folder_open"), QString(), meta, look, h, pr, false);
  }
  {
    const auto [h, pr] = state(DownloadGroupedCardPart::more);
    dgcPaintButton(painter, laid.more, QStringLiteral("more_vert"), QString(), meta, look, h, pr, false);
  }
  // The drawn button is 38 square, centred in a click target that is 48 wide and as high as the
  // thumbnail.
  const QRectF open(laid.open.center() - QPointF(19, 19), QSizeF(38, 38));
  {
    const auto [h, pr] = state(DownloadGroupedCardPart::open);
    dgcPaintButton(painter, open, QStringLiteral("chevron_right"), QString(), muted, look, h, pr, false);
  }
  painter.restore();
}

// Tells which part to draw as pressed: the pointer must still be over the part where the press
// began, in the same row. A press on the row itself shows nothing.
DownloadGroupedCardPart DownloadGroupedCardPress::shownAt(int atRow, DownloadGroupedCardPart hovered) const {
  if (atRow != row || part == DownloadGroupedCardPart::none || part == DownloadGroupedCardPart::row) {
    return DownloadGroupedCardPart::none;
  }
  // Reads the current mouse buttons instead of trusting the stored press, so the pressed look ends
  // with the button's release even if this record has not been cleared yet.
  if (hovered != part || !QGuiApplication::mouseButtons().testFlag(Qt::LeftButton)) return DownloadGroupedCardPart::none;
  return part;
}

}  // namespace app::download_views
