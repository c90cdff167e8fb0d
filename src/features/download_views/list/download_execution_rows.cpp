/*
 * Turns one execution, a session with its downloads and an optional summary, into a list row: its
 * texts, offered actions, geometry, hit areas and painting. A row has an item form or a group
 * form, chosen by isItemForm; the item form takes its texts from a SourceExecutionItemView, the
 * group form from executionRowFacts and executionStatusText. layout computes the rectangles that
 * both paint and hitTest work from, so with equal inputs a button is drawn where it is hit.
 * Nothing is remembered between calls: hover, press, focus and sign-in state arrive in the inputs
 * each time.
 */
#include "features/download_views/public/list/download_execution_rows.h"

#include "core/files/file_utils.h"
#include "core/platform/platform_style_helper.h"
#include "core/utils/formatters.h"
#include "features/download_views/list/download_action_icons.h"
#include "features/download_views/list/download_display.h"
#include "features/download_views/public/list/download_group_card.h"
#include "features/download_views/list/download_provisional_entries.h"
#include "features/download_views/public/list/execution_projection.h"
#include "features/download_views/public/list/overflow_tooltip_text.h"
#include "features/downloads/records/download_failure_text.h"
#include "features/executions/public/domain/playlist_execution_rules.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/download_row_images.h"

#include <QtCore/QSet>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QMenu>

#include <algorithm>
#include <climits>
#include <cmath>

namespace app::download_views {

using executions::PlaylistExecutionAction;
using executions::PlaylistExecutionControlIntent;
using executions::PlaylistExecutionHistorySummary;
using executions::PlaylistExecutionSession;
using executions::PlaylistExecutionState;
using L = l10n::AppLocalizations;

namespace {

QString derBullet() { return QStringLiteral("  \u2022  "); }
QString derDot() { return QStringLiteral("  \u00B7  "); }

// The total a progress form counts against; none when the session knows none.
std::optional<qint64> derTotal(const PlaylistExecutionSession& session) {
  // A resolved total wins over a reported one, even when it is 0 or the smaller of the two.
  if (session.resolvedTotal) return session.resolvedTotal;
  return session.reportedTotal;
}

QString derProgressForm(const QString& label, qint64 n, std::optional<qint64> total) {
  // Without a total, a count of 0 is left out and the label stands alone; with a total the count
  // is shown even at 0, as in 0 of 12.
  if (!total) return n == 0 ? label : label + QLatin1Char(' ') + L::homeMediaCountVideo(n);
  return label + QLatin1Char(' ') + L::homeMediaProgressVideo(n, *total);
}

QString derTerminalDetails(QString text, qint64 failed, qint64 cancelled) {
  // Failed comes before cancelled, and zero counts add nothing, so a run without trouble keeps the
  // text it came with.
  if (failed > 0) text += derBullet() + L::statusFailed() + QLatin1Char(' ') + QString::number(failed);
  if (cancelled >= 1) text += derBullet() + L::statusCancelled() + QLatin1Char(' ') + QString::number(cancelled);
  return text;
}

QString derFailureForm(qint64 failed, qint64 cancelled, std::optional<qint64> total) {
  // Failed items lead when there are some. With 0 failed and 2 cancelled out of 5 the text is the
  // cancelled label with 2 and 5, and with both at 0 it is the bare failed label.
  if (failed != 0) {
    QString text = derProgressForm(L::statusFailed(), failed, total);
    if (cancelled >= 1) text += derBullet() + L::statusCancelled() + QLatin1Char(' ') + QString::number(cancelled);
    return text;
  }
  return cancelled < 1 ? L::statusFailed() : derProgressForm(L::statusCancelled(), cancelled, total);
}

QString derSummarySuffix(const QString& label, qint64 count, std::optional<qint64> total, qint64 itemCount) {
  // The item count stands in only for an unknown total. A known total of 0 is kept and yields the
  // bare label, so no count out of 0 is shown.
  const qint64 n = total ? *total : itemCount;
  return n > 0 ? label + QLatin1Char(' ') + L::homeMediaProgressVideo(count, n) : label;
}

qint64 derCount(const QList<DownloadRef>& downloads, downloads::DownloadStatus status) {
  return std::count_if(downloads.begin(), downloads.end(), [status](DownloadRef d) { return d->status == status; });
}

// fromRgba keeps the alpha byte, which the QColor constructor taking a QRgb would drop.
QColor derRgb(QRgb rgb) { return QColor::fromRgba(rgb); }

QColor derAlpha(QColor c, double alpha) {
  c.setAlphaF(alpha);
  return c;
}

bool derAwaiting(const PlaylistExecutionSession& session) {
  return session.state == PlaylistExecutionState::awaitingChoice;
}

SourceExecutionItemView derView(const PlaylistExecutionListItem& item) {
  // The session pointer is dereferenced here and must not be null; the summary may be null and
  // then goes in as an empty optional.
  return SourceExecutionItemView(*item.session, item.summary ? std::optional(*item.summary) : std::nullopt);
}

QFont derTitleFont(const DownloadListTheme& look, bool compact) {
  // layout measures with this font and paint draws with it, so a change of size or weight moves
  // the text and its box together.
  return DownloadListStyle::font(compact ? 14 : 16, core::brandTraits(look.brand).list.mediumTitles ? 500 : 600);
}

QFont derLineFont() { return DownloadListStyle::font(13, 400); }
QFont derDetailFont() { return DownloadListStyle::font(12, 400); }
QFont derButtonFont() { return DownloadListStyle::font(13, 600); }

constexpr double kDerDetailWidth = 180;
constexpr double kDerDetailLine = 16;
constexpr double kDerSignInHeight = 28;
constexpr double kDerChooseMaxWidth = 280;
// As wide as the group form's open button, which puts the more button at the same place in both
// forms.
constexpr double kDerTrailingLane = 48;

// The detail column's text lines at its width (at most two).
int derDetailLines(const QString& text) {
  if (text.isEmpty()) return 0;
  const QFontMetricsF metrics(derDetailFont());
  // Anything wider than the column counts as two lines, however long it is; paint elides what does
  // not fit on the second.
  return metrics.horizontalAdvance(text) > kDerDetailWidth ? 2 : 1;
}

// Mirrors a rectangle laid out left to right inside `row` for a right-to-left row.
struct DerPlacer {
  QRectF row;
  bool rtl = false;
  QRectF operator()(const QRectF& r) const {
    if (!rtl) return r;
    // In a row from 0 to 400, a box from 16 to 80 moves to 320 to 384: the 16 px gap now lies at
    // the right edge.
    return QRectF(row.left() + row.right() - r.right(), r.top(), r.width(), r.height());
  }
};

void derDrawLine(QPainter& p, const QRectF& box, const QString& text, const QFont& font, const QColor& colour,
                 Qt::LayoutDirection direction) {
  paintOverflowText(p, box, text, font, colour, direction);
}

void derPaintIconButton(QPainter& p, const QRectF& r, const QString& icon, double iconSize, const QColor& colour,
                        bool hovered, bool pressed, bool enabled) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // A disabled button gets no wash and a paler icon. Pressed wins over hovered for the strength of
  // the wash.
  if (enabled && (hovered || pressed)) {
    p.setPen(Qt::NoPen);
    p.setBrush(derAlpha(colour, pressed ? 0.14 : 0.08));
    p.drawRoundedRect(r, 6, 6);
  }
  const QColor shown = enabled ? colour : derAlpha(colour, 0.38);
  paintMaterialIcon(p, icon, QRectF(r.center() - QPointF(iconSize / 2, iconSize / 2), QSizeF(iconSize, iconSize)),
                    shown);
  p.restore();
}

void derPaintSpinner(QPainter& p, const QRectF& r, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  // Angles are in sixteenths of a degree and negative spans run clockwise, so this is three
  // quarters of a circle starting at the top. There is no phase argument: repeated calls draw the
  // same arc.
  p.drawArc(r.adjusted(1, 1, -1, -1), 90 * 16, -270 * 16);
  p.restore();
}

// The 16 px source icon: the site's favicon for a source of no known platform, else the
// platform's icon.
void derPaintSourceIcon(QPainter& p, const QRectF& box, const QString& platform, const QString& sourceUrl,
                        bool faviconFirst, controls::DownloadRowImages* images, const QColor& muted) {
  const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  // Each step falls through to the next: no favicon address or no favicon picture leads to the
  // platform icon, and without an image source at all a plain glyph is drawn.
  if (images && faviconFirst) {
    if (const std::optional<QString> favicon = sourceFaviconUri(sourceUrl)) {
      if (std::optional<QPixmap> icon = images->favicon(*favicon, int(box.width()), ratio)) {
        p.save();
        QPainterPath clip;
        clip.addRoundedRect(box, 3, 3);
        // Intersecting keeps the clip already on the painter; replacing it could paint outside the
        // exposed area.
        p.setClipPath(clip, Qt::IntersectClip);
        // The picture keeps its proportions: a 32 x 16 favicon in a 16 px box becomes 16 x 8,
        // centred.
        const QSizeF size = icon->deviceIndependentSize().scaled(box.size(), Qt::KeepAspectRatio);
        p.drawPixmap(QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size), *icon,
                     QRectF(icon->rect()));
        p.restore();
        return;
      }
    }
  }
  if (images) {
    p.drawPixmap(box, images->platformIcon(platform, int(box.width()), ratio), QRectF());
    return;
  }
  paintMaterialIcon(p, QStringLiteral("public"), box, muted);
}

bool derUnknownPlatform(const QString& platform) { return platform.trimmed().toLower() == QLatin1String("unknown"); }

}  // namespace

// ---- rules ----

QString executionStatusText(const PlaylistExecutionSession& session, qint64 cancelled, qint64 completed, qint64 failed,
                            const PlaylistExecutionHistorySummary* summary) {
  // The first match decides: a control failure, then a pause, then the live counts of the summary,
  // then the state. Moving a check changes what users read when several hold at once.
  const std::optional<qint64> total = derTotal(session);
  if (const std::optional<executions::PlaylistExecutionControlFailure> failure = session.controlFailure())
    return L::batchOpsPartialFailure(failure->succeeded, failure->failed);
  const bool terminal = executions::isTerminal(session.state);
  // A pause request left on an ended session is ignored, so such a row reads by its final state.
  if (!terminal && session.controlIntent == PlaylistExecutionControlIntent::pause) return L::statusPaused();
  if (summary) {
    const PlaylistExecutionHistorySummary& s = *summary;
    if (s.recoveringCount > 0)
      return derSummarySuffix(L::sourceExecutionRecovering(), s.recoveringCount, total, s.itemCount);
    if (s.checkingLiveCount > 0)
      return derSummarySuffix(L::sourceExecutionCheckingLive(), s.checkingLiveCount, total, s.itemCount);
    // Waiting is reported only while nothing is active; with an active item the check falls
    // through.
    if (s.activeCount == 0 && s.waitingLiveCount > 0)
      return derSummarySuffix(L::sourceExecutionWaitingForLive(), s.waitingLiveCount, total, s.itemCount);
    // Missed is reported only once each item is settled. With 5 items, 2 completed, 1 failed and 2
    // missed add up to 5 and qualify; with one of them still open the sum is 4 and the state
    // decides.
    if (s.missedCount > 0 && s.completedCount + s.failedCount + s.cancelledCount + s.missedCount == s.itemCount)
      return derSummarySuffix(L::sourceExecutionMissed(), s.missedCount, total, s.itemCount);
  }
  switch (session.state) {
    case PlaylistExecutionState::enumerating:
      return derTerminalDetails(derProgressForm(L::playlistExecutionAnalyzing(), completed, total), failed, cancelled);
    case PlaylistExecutionState::preparing:
      return derTerminalDetails(derProgressForm(L::playlistExecutionPreparing(), completed, total), failed, cancelled);
    case PlaylistExecutionState::queueing:
      return derTerminalDetails(derProgressForm(L::playlistExecutionQueueing(), completed, total), failed, cancelled);
    case PlaylistExecutionState::active:
      return derTerminalDetails(derProgressForm(L::statusActive(), completed, total), failed, cancelled);
    case PlaylistExecutionState::completed:
      // A session can end as completed with nothing finished; its failures or cancellations then
      // take the place of the completed label.
      if (cancelled + failed > 0 && completed == 0) return derFailureForm(failed, cancelled, total);
      // With the total reached or unknown, the finished count alone is shown. 7 finished of 10
      // goes on to the line below, which adds the failed and cancelled counts.
      if (!total || completed >= *total)
        return completed > 0 ? L::statusCompleted() + QLatin1Char(' ') + L::homeMediaCountVideo(completed)
                             : L::statusCompleted();
      return derTerminalDetails(derProgressForm(L::statusCompleted(), completed, total), failed, cancelled);
    case PlaylistExecutionState::completedWithErrors:
    case PlaylistExecutionState::needsAttention:
      if (completed == 0) return derFailureForm(failed, cancelled, total);
      // Ended with errors: it never leads with "completed" because some items finished. The count
      // is of the finished items, so it follows their own word, never the state's.
      return L::statusCompletedWithErrors() + derBullet() +
             derTerminalDetails(derProgressForm(L::statusCompleted(), completed, total), failed, cancelled);
    case PlaylistExecutionState::failed: {
      // A failed execution reads as failed first; what did finish follows.
      QString text = derFailureForm(failed, cancelled, total);
      if (completed > 0) text += derBullet() + L::statusCompleted() + QLatin1Char(' ') + QString::number(completed);
      return text;
    }
    case PlaylistExecutionState::awaitingChoice: return L::statusAwaitingChoice();
    case PlaylistExecutionState::cancelled: {
      QString text = derProgressForm(L::statusCancelled(), cancelled, total);
      if (completed > 0) text += derBullet() + L::statusCompleted() + QLatin1Char(' ') + QString::number(completed);
      if (failed >= 1) text += derBullet() + L::statusFailed() + QLatin1Char(' ') + QString::number(failed);
      return text;
    }
  }
  // Reached only by a value outside the enumerators above; having no default in the switch lets
  // the compiler point out a new state.
  return L::statusFailed();
}

QString executionMediaLabel(const QList<DownloadRef>& downloads, qint64 count) {
  // An empty list passes no test and a mixed list fails both, so each of them is labelled as
  // video. The kind comes from the file names, while the number is the caller's.
  auto all = [&downloads](bool (*test)(const QString&)) {
    return !downloads.isEmpty() &&
           std::all_of(downloads.begin(), downloads.end(), [test](DownloadRef d) { return test(d->filename); });
  };
  if (all(&core::FileUtils::isAudioFile)) return L::homeMediaCountAudio(count);
  if (all(&core::FileUtils::isImageFile)) return L::homeMediaCountImage(count);
  return L::homeMediaCountVideo(count);
}

ExecutionRowFacts executionRowFacts(const PlaylistExecutionListItem& item) {
  ExecutionRowFacts out;
  const PlaylistExecutionSession& session = *item.session;
  const PlaylistExecutionHistorySummary* summary = item.summary;
  out.completed = summary ? summary->completedCount : derCount(item.downloads, downloads::DownloadStatus::completed);
  out.failed = summary ? summary->failedCount : derCount(item.downloads, downloads::DownloadStatus::failed);
  out.cancelled = summary ? summary->cancelledCount : derCount(item.downloads, downloads::DownloadStatus::cancelled);
  out.total = derTotal(session);
  // Summary first, then the known total, then the list's length: without a summary, a total of 12
  // with 3 downloads listed gives 12.
  out.mediaCount = summary ? summary->itemCount : out.total.value_or(item.downloads.size());
  // A canonical address that is missing or only blanks falls back to the session's own source
  // address.
  const QString canonical = session.canonicalSourceUrl.value_or(QString()).trimmed();
  out.sourceUrl = canonical.isEmpty() ? session.sourceUrl : canonical;
  // Missed items count as retryable like failed ones, but the session has the final word.
  const bool retryable = out.failed >= 1 || (summary && summary->missedCount > 0);
  out.offerRetry = session.shouldOfferRetry(retryable);
  // Judged by file name: one completed video or audio file is enough, while completed images alone
  // do not offer play.
  out.offerPlay = std::any_of(item.downloads.begin(), item.downloads.end(), [](DownloadRef d) {
    return d->status == downloads::DownloadStatus::completed &&
           (core::FileUtils::isVideoFile(d->filename) || core::FileUtils::isAudioFile(d->filename));
  });
  out.offerOpenFolder =
      !item.downloads.isEmpty() || !session.resolvedCollectionPath.value_or(QString()).trimmed().isEmpty();
  return out;
}

QStringList executionThumbnailSources(const PlaylistExecutionListItem& item) {
  QStringList out;
  auto add = [&out](const std::optional<QString>& source) {
    // Every candidate passes here, so the list stays at three or fewer, trimmed, without blanks or
    // duplicates, in order of preference.
    if (out.size() >= 3 || !source) return;
    const QString trimmed = source->trimmed();
    if (!trimmed.isEmpty() && !out.contains(trimmed)) out.append(trimmed);
  };
  const std::optional<QString> fallback = item.summary ? item.summary->firstThumbnail : std::nullopt;
  add(playlistRepresentativeThumbnailOf(item.downloads, fallback));
  if (!derUnknownPlatform(item.session->sourcePlatform)) add(item.session->thumbnail);
  if (out.size() < 3) {
    // Sorted on a copy, since the item is const. A missing playlist index sorts last through
    // INT_MAX, and equal indexes go by id.
    QList<DownloadRef> ordered = item.downloads;
    std::stable_sort(ordered.begin(), ordered.end(), [](DownloadRef a, DownloadRef b) {
      const qint64 ia = a->playlistIndex.value_or(INT_MAX), ib = b->playlistIndex.value_or(INT_MAX);
      return ia != ib ? ia < ib : a->id < b->id;
    });
    for (DownloadRef d : ordered) {
      if (out.size() >= 3) break;
      add(d->thumbnail);
    }
  }
  return out;
}

QList<ExecutionMenuEntry> executionActionsMenuEntries(const PlaylistExecutionSession& session, bool offerRetry,
                                                      bool offerPlay, bool offerOpenFolder) {
  const bool terminal = executions::isTerminal(session.state);
  const bool single = session.projectsAsHistoryItem();
  const bool paused = session.controlIntent == PlaylistExecutionControlIntent::pause;
  QList<ExecutionMenuEntry> entries;
  // While a pause is requested and a control failure is recorded, both this entry and the resume
  // entry below are offered.
  if (!terminal && (!paused || session.controlFailure()))
    entries.append({PlaylistExecutionAction::pause, L::downloadsPause(), QStringLiteral("pause")});
  if (!terminal && paused)
    entries.append({PlaylistExecutionAction::resume, L::downloadsResume(), QStringLiteral("play_arrow")});
  if (offerRetry) entries.append({PlaylistExecutionAction::retryFailed, L::batchOpsRetry(), QStringLiteral("refresh")});
  if (offerPlay) entries.append({PlaylistExecutionAction::play, L::playerPlay(), QStringLiteral("play_arrow")});
  if (offerOpenFolder)
    entries.append({PlaylistExecutionAction::openFolder, L::contextMenuLabel(QStringLiteral("showInFolder")),
                    QStringLiteral("folder_open")});
  entries.append({PlaylistExecutionAction::copyUrl, L::contextMenuLabel(QStringLiteral("copyUrl")),
                  QStringLiteral("content_copy")});
  entries.append({PlaylistExecutionAction::openInBrowser, L::homeOpenBrowser(), QStringLiteral("open_in_browser")});
  // The separator belongs before the first entry of the closing group: cancel while the session
  // runs, remove record once it has ended.
  bool divider = true;
  if (!terminal) {
    entries.append({PlaylistExecutionAction::cancel,
                    single ? L::contextMenuLabel(QStringLiteral("cancel")) : L::playlistExecutionCancelDownloads(),
                    QStringLiteral("cancel"), false, divider});
    divider = false;
  }
  entries.append({PlaylistExecutionAction::removeRecord,
                  single ? L::contextMenuLabel(QStringLiteral("delete")) : L::playlistExecutionRemoveRecord(),
                  QStringLiteral("delete"), false, divider});
  if (!single)
    entries.append({PlaylistExecutionAction::deleteFilesAndRecord, L::playlistExecutionDeleteFilesAndRecord(),
                    QStringLiteral("delete_forever"), true});
  return entries;
}

QMenu* buildExecutionMenu(const QList<ExecutionMenuEntry>& entries, const QString& objectName, const QString& prefix,
                          const DownloadListTheme& look, QWidget* parent,
                          std::function<void(PlaylistExecutionAction)> chosen) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(objectName);
  // The menu deletes itself when closed, so the caller shows it and must not keep the pointer past
  // that.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const QColor normal = derRgb(look.roles().text);
  const QColor error = derRgb(look.roles().error);
  for (const ExecutionMenuEntry& entry : entries) {
    if (entry.dividerBefore) menu->addSeparator();
    QAction* action = menu->addAction(materialIcon(entry.icon, entry.destructive ? error : normal, 18), entry.label);
    action->setObjectName(prefix + executions::toString(entry.action).section(QLatin1Char('.'), -1));
    // The callback is copied into the connection, so it outlives this call, and the menu as
    // context ends the connection with it. An empty callback is allowed.
    QObject::connect(action, &QAction::triggered, menu, [chosen, value = entry.action] {
      if (chosen) chosen(value);
    });
  }
  return menu;
}

SourceExecutionDetail sourceExecutionDetail(const SourceExecutionItemView& view) {
  SourceExecutionDetail out;
  // A missing summary is treated like a default one. Failure wins over recovery, and recovery over
  // the scheduled time; with none of them the text stays empty and the row shows no detail.
  const PlaylistExecutionHistorySummary counts = view.summary().value_or(PlaylistExecutionHistorySummary{});
  if (view.isFailure()) {
    const downloads::DownloadFailureText text = downloads::DownloadFailureText::of(
        view.errorCode(), downloads::DownloadErrorCodeX::detailFromStoredMessage(view.failureText()).value_or(QString()));
    out.text = text.title;
    out.error = true;
    out.tooltip = text.hint;
  } else if (counts.recoveringCount >= 1) {
    out.text = L::sourceExecutionBeginningMayBeIncomplete();
  } else if (const std::optional<QDateTime> at = view.scheduledAt(); at && counts.waitingLiveCount >= 1) {
    out.text = core::Formatters::formatDateTime(*at);
  }
  // An error keeps its hint as tooltip; otherwise the tooltip repeats the text, which may be cut
  // in the column.
  if (!out.error) out.tooltip = out.text;
  return out;
}

QString liveExecutionStatusIcon(const PlaylistExecutionHistorySummary* summary) {
  const PlaylistExecutionHistorySummary s = summary ? *summary : PlaylistExecutionHistorySummary{};
  // The first match wins, so one item checking and two waiting give the sync icon.
  if (s.recoveringCount >= 1) return QStringLiteral("refresh_rounded");
  if (s.checkingLiveCount >= 1) return QStringLiteral("sync_rounded");
  if (s.missedCount >= 1) return QStringLiteral("event_busy_outlined");
  if (s.waitingLiveCount >= 1) return QStringLiteral("schedule_rounded");
  return QStringLiteral("downloading_rounded");
}

// ---- the row ----

QString DownloadPlaylistExecutionRow::title(const DownloadExecutionRowInputs& inputs) {
  const PlaylistExecutionListItem& item = *inputs.item;
  if (isItemForm(*item.session)) return derView(item).title();
  return item.session->title;
}

QString DownloadPlaylistExecutionRow::statusText(const DownloadExecutionRowInputs& inputs) {
  const PlaylistExecutionListItem& item = *inputs.item;
  // paint picks its status text by the same rule, so the accessible label agrees with what is
  // drawn.
  if (isItemForm(*item.session)) return derView(item).statusLabel();
  const ExecutionRowFacts facts = executionRowFacts(item);
  return executionStatusText(*item.session, facts.cancelled, facts.completed, facts.failed, item.summary);
}

QString DownloadPlaylistExecutionRow::accessibleLabel(const DownloadExecutionRowInputs& inputs) {
  return title(inputs) + QStringLiteral(", ") + statusText(inputs);
}

bool DownloadPlaylistExecutionRow::offersSignIn(const DownloadExecutionRowInputs& inputs) {
  // The null test for the item must stay before isItemForm, which reads through it.
  if (!inputs.signInRetry || !inputs.item || !isItemForm(*inputs.item->session)) return false;
  return derView(*inputs.item).signInResolvesFailure();
}

DownloadExecutionRowLayout DownloadPlaylistExecutionRow::layout(const DownloadExecutionRowInputs& inputs,
                                                                const DownloadListTheme& look, const QRectF& rect) {
  const PlaylistExecutionListItem& item = *inputs.item;
  const PlaylistExecutionSession& session = *item.session;
  const DownloadListRowGeometry geometry{look.brand, inputs.compact};
  const DerPlacer place{rect, inputs.direction == Qt::RightToLeft};
  DownloadExecutionRowLayout out;
  out.itemForm = isItemForm(session);
  out.row = rect;
  const double thumbW = geometry.thumbnailWidth(), thumbH = geometry.thumbnailHeight();
  out.thumbnail = QRectF(rect.left() + 16, rect.center().y() - thumbH / 2, thumbW, thumbH);
  const double button = geometry.actionButtonSize();
  // `end` is the limit still free on the trailing side. Each button or column takes its width from
  // it and moves it left, and the title gets what remains. All of this assumes left to right;
  // mirroring happens at the end.
  double end = rect.right() - 8;
  if (out.itemForm) {
    end -= kDerTrailingLane;  // the empty lane where the group form has its open button
  } else {
    out.open = QRectF(end - 48, rect.center().y() - 24, 48, 48);
    end = out.open->left();
  }
  if (inputs.withActions) {
    end -= 8;
    out.more = QRectF(end - button, rect.center().y() - button / 2, button, button);
    end = out.more->left();
    // A session waiting for a choice gets the choose button in the place of retry, never both.
    if (out.itemForm && derAwaiting(session)) {
      const QString label = L::chooseDownloadOptions();
      // The 24 is 12 px of padding on each side, the same inset paint applies to the label.
      const double w = std::min(kDerChooseMaxWidth, QFontMetricsF(derButtonFont()).horizontalAdvance(label) + 24);
      out.choose = QRectF(end - w, rect.center().y() - 18, w, 36);
      end = out.choose->left();
    } else if (out.itemForm ? derView(item).canRetry() : executionRowFacts(item).offerRetry) {
      out.retry = QRectF(end - button, rect.center().y() - button / 2, button, button);
      end = out.retry->left();
    }
  }
  end -= 8;
  if (out.itemForm) {
    // While a choice is awaited the column has no width, which leaves more room for the title.
    const double width = derAwaiting(session) ? 0 : kDerDetailWidth;
    const QRectF column(end - width, rect.top(), width, rect.height());
    // The column is taken off before its text is known, so with the same buttons titles end at the
    // same place whether or not a row has a detail.
    end = column.left() - 8;
    const SourceExecutionDetail detail = width > 0 ? sourceExecutionDetail(derView(item)) : SourceExecutionDetail{};
    if (!detail.text.isEmpty()) {
      const int lines = derDetailLines(detail.text);
      const bool signIn = offersSignIn(inputs);
      // Text and sign-in button are centred as one block: two lines with a button make 32 + 2 + 28
      // = 62 px.
      const double h = lines * kDerDetailLine + (signIn ? 2 + kDerSignInHeight : 0);
      const double top = rect.center().y() - h / 2;
      out.detail = QRectF(column.left(), top, width, lines * kDerDetailLine);
      if (signIn) {
        const QString label = L::homeLoginTo(extractionSourceLabel(derView(item).sourceUrl()));
        // 16 px glyph, 6 px gap and 8 px of padding on each side, the same measures paint uses. A
        // longer label is limited to the column.
        const double w = std::min(width, QFontMetricsF(derButtonFont()).horizontalAdvance(label) + 16 + 6 + 16);
        out.signIn = QRectF(column.left(), out.detail->bottom() + 2, w, kDerSignInHeight);
      }
    }
  }
  const double textLeft = out.thumbnail.right() + 16;
  const QFont titleFont = derTitleFont(look, inputs.compact);
  const double titleH = std::ceil(QFontMetricsF(titleFont).height());
  const double lineH = 18;
  const double textTop = rect.center().y() - (titleH + 4 + lineH) / 2;
  // Never negative: in a very narrow row the texts get an empty box.
  const double textW = std::max(0.0, end - textLeft);
  out.title = QRectF(textLeft, textTop, textW, titleH);
  out.metadata = QRectF(textLeft, out.title.bottom() + 4, textW, lineH);

  // Into the row's real coordinates.
  out.thumbnail = place(out.thumbnail);
  out.title = place(out.title);
  out.metadata = place(out.metadata);
  // A new optional rectangle has to be added to this list, or it stays on the left-to-right side
  // in a mirrored row. `row` itself spans the full width and needs no mirroring.
  for (std::optional<QRectF>* r : {&out.detail, &out.signIn, &out.choose, &out.retry, &out.more, &out.open}) {
    if (*r) **r = place(**r);
  }
  return out;
}

int DownloadPlaylistExecutionRow::heightFor(const DownloadExecutionRowInputs& inputs, const DownloadListTheme& look) {
  const DownloadListRowGeometry geometry{look.brand, inputs.compact};
  const double vpad = inputs.compact ? 4 : 8;
  double content = geometry.thumbnailHeight();
  const PlaylistExecutionListItem& item = *inputs.item;
  // The same conditions as in layout decide whether a detail exists; if they drift apart, the
  // centred block no longer fits the height given here.
  if (isItemForm(*item.session) && !derAwaiting(*item.session)) {
    const SourceExecutionDetail detail = sourceExecutionDetail(derView(item));
    if (!detail.text.isEmpty())
      content = std::max(
          content, derDetailLines(detail.text) * kDerDetailLine + (offersSignIn(inputs) ? 2 + kDerSignInHeight : 0));
  }
  // A 62 px detail that outgrows the thumbnail asks for 78 with 8 px above and below; the row's
  // minimum wins if it is larger.
  return std::max<int>(geometry.rowMinHeight(), int(std::ceil(content + 2 * vpad)));
}

DownloadExecutionRowPart DownloadPlaylistExecutionRow::hitTest(const DownloadExecutionRowLayout& layout,
                                                               const QPointF& point) {
  // The parts lie inside the row, so they are tested before it. The point must be in the
  // coordinates of the rectangle given to layout, and a mirrored layout needs nothing extra as its
  // boxes are already moved.
  if (layout.retry && layout.retry->contains(point)) return DownloadExecutionRowPart::retry;
  if (layout.more && layout.more->contains(point)) return DownloadExecutionRowPart::more;
  if (layout.choose && layout.choose->contains(point)) return DownloadExecutionRowPart::choose;
  if (layout.signIn && layout.signIn->contains(point)) return DownloadExecutionRowPart::signIn;
  if (layout.open && layout.open->contains(point)) return DownloadExecutionRowPart::open;
  return layout.row.contains(point) ? DownloadExecutionRowPart::row : DownloadExecutionRowPart::none;
}

std::optional<QString> DownloadPlaylistExecutionRow::tooltip(const DownloadExecutionRowInputs& inputs,
                                                             DownloadExecutionRowPart part) {
  switch (part) {
    case DownloadExecutionRowPart::retry: return L::commonRetry();
    case DownloadExecutionRowPart::more: return L::commonMore();
    case DownloadExecutionRowPart::open: return L::playlistExecutionOpen();
    case DownloadExecutionRowPart::choose: return L::chooseDownloadOptions();
    case DownloadExecutionRowPart::signIn:
      return L::homeLoginTo(extractionSourceLabel(derView(*inputs.item).sourceUrl()));
    default: return std::nullopt;
  }
}

void DownloadPlaylistExecutionRow::paint(QPainter& painter, const QRectF& rect,
                                         const DownloadExecutionRowInputs& inputs, const DownloadListTheme& look,
                                         controls::DownloadRowImages* images) {
  const PlaylistExecutionListItem& item = *inputs.item;
  const PlaylistExecutionSession& session = *item.session;
  const DownloadExecutionRowLayout laid = layout(inputs, look, rect);
  const theme::AppSemanticColors roles = look.roles();
  const DownloadListRowGeometry geometry{look.brand, inputs.compact};
  const Qt::LayoutDirection direction = inputs.direction;
  const bool rtl = direction == Qt::RightToLeft;
  const QColor muted = derRgb(roles.textMuted);
  const QColor secondary = derRgb(roles.textSecondary);
  const double radius = DownloadListStyle::listCornerRadius(look.brand);

  painter.save();
  painter.setLayoutDirection(direction);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF surface = rect.adjusted(0, 2, 0, -2);
  painter.setPen(Qt::NoPen);
  // A focused row keeps its resting fill under the pointer; the ring marks it instead.
  painter.setBrush(inputs.hovered && !inputs.focused ? derRgb(roles.surface3) : derRgb(roles.surface2));
  painter.drawRoundedRect(surface, radius, radius);
  if (inputs.focused) {
    painter.setPen(QPen(DownloadListStyle::focusColor(look), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(surface.adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);
  }

  const ExecutionRowFacts facts = executionRowFacts(item);
  QString platform = session.sourcePlatform;
  QString sourceUrl = facts.sourceUrl;
  // Set only in the item form. The later uses rest on that: layout gives `detail` and `signIn` to
  // that form alone.
  std::optional<SourceExecutionItemView> view;
  if (laid.itemForm) {
    view.emplace(derView(item));
    platform = view->platform();
    sourceUrl = view->sourceUrl();
  }

  // Pictures.
  auto placeholder = [&](const QString& icon, double size) {
    // The icon name and size are copied, as the parameters are gone once this returns; the colours
    // are locals of paint and are captured by reference, so the result must not outlive paint.
    return [&, icon, size](QPainter& p, const QRectF& box) {
      p.save();
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(derRgb(roles.surface3));
      p.drawRoundedRect(box, 6, 6);
      // Kept 8 px under the box height: a 30 px high box shows a 28 px icon at 22.
      const double s = std::min(size, box.height() - 8);
      paintMaterialIcon(p, icon, QRectF(box.center() - QPointF(s / 2, s / 2), QSizeF(s, s)), muted);
      p.restore();
    };
  };
  if (laid.itemForm) {
    const std::optional<QString> thumbnail = view->thumbnail();
    const std::optional<QString> shown =
        thumbnail && !thumbnail->trimmed().isEmpty() ? std::optional(thumbnail->trimmed()) : std::nullopt;
    paintGroupPicture(painter, laid.thumbnail, 6, images, shown, std::nullopt,
                      placeholder(QStringLiteral("videocam_outlined"), 28));
  } else {
    const QStringList sources = executionThumbnailSources(item);
    // Room for two more cards behind the first: the third is moved 8 px sideways and 4 px down,
    // and still ends inside the thumbnail box.
    const double w = laid.thumbnail.width() - 8, h = laid.thumbnail.height() - 5;
    // Deeper cards first, so the first source lies on top; each sits 4 px further from the start
    // edge and 2 px lower.
    const int cards = std::max<int>(1, sources.size());
    // With no source at all one card is still drawn, with its placeholder.
    for (int j = cards - 1; j >= 0; --j) {
      const double x = rtl ? laid.thumbnail.right() - w - 4 * j : laid.thumbnail.left() + 4 * j;
      const QRectF card(x, laid.thumbnail.top() + 2 * j, w, h);
      const std::optional<QString> source = j < sources.size() ? std::optional(sources[j]) : std::nullopt;
      paintGroupPicture(painter, card, 6, images, source, std::nullopt,
                        placeholder(QStringLiteral("playlist_play_rounded"), 32));
    }
  }

  // Title and the metadata line.
  const QFont titleFont = derTitleFont(look, inputs.compact);
  derDrawLine(painter, laid.title, title(inputs), titleFont, derRgb(roles.text), direction);
  const QFont lineFont = derLineFont();
  const QFontMetricsF lineMetrics(lineFont);
  const QRectF line = laid.metadata;
  double cursor = 0;  // from the start edge of the line
  // Takes `width` from the start edge and returns that box. On a line from 100 to 300, next(16) is
  // 100 to 116, or 284 to 300 right to left. Calls whose result is dropped just leave a gap, so
  // their order is the order on screen.
  auto next = [&](double width) {
    const double start = rtl ? line.right() - cursor - width : line.left() + cursor;
    cursor += width;
    return QRectF(start, line.top(), std::max(0.0, width), line.height());
  };
  auto left = [&] { return std::max(0.0, line.width() - cursor); };
  const QRectF icon = next(16);
  derPaintSourceIcon(painter, QRectF(icon.left(), icon.center().y() - 8, 16, 16), platform, sourceUrl,
                     laid.itemForm || derUnknownPlatform(platform), images, muted);
  next(4);
  auto separator = [&] {
    const double w = 4 + lineMetrics.horizontalAdvance(QStringLiteral("\u00B7")) + 4;
    const QRectF box = next(w);
    painter.setFont(lineFont);
    painter.setPen(muted);
    painter.drawText(box, Qt::AlignCenter, QStringLiteral("\u00B7"));
  };
  if (laid.itemForm) {
    const QString kind = core::PlatformStyleHelper::getNameForPlatform(platform) + derDot() + L::navVideo();
    // Capped at half of what is left, so a long platform name cannot push out the status. The
    // extra pixel gives the measured text a little slack.
    const double kindW = std::min(lineMetrics.horizontalAdvance(kind) + 1, left() * 0.5);
    derDrawLine(painter, next(kindW), kind, lineFont, secondary, direction);
    next(4);
    separator();
    const QRectF status = next(14);
    paintMaterialIcon(painter, liveExecutionStatusIcon(item.summary),
                      QRectF(status.left(), status.center().y() - 7, 14, 14), muted);
    next(4);
    derDrawLine(painter, next(left()), view->statusLabel(), lineFont,
                view->isFailure() ? derRgb(roles.error) : secondary, direction);
  } else {
    const QString name = sourceDisplayName(platform, sourceUrl);
    const QString media = executionMediaLabel(item.downloads, facts.mediaCount);
    const double mediaW = lineMetrics.horizontalAdvance(media) + 1;
    if (!name.isEmpty()) {
      // The name gives way first: with 300 px left and a 60 px media text it gets at most 200, the
      // 40 being held for the separators and the start of the status.
      const double nameW = std::min(lineMetrics.horizontalAdvance(name) + 1, std::max(0.0, left() - mediaW - 40));
      derDrawLine(painter, next(nameW), name, lineFont, secondary, direction);
      separator();
    }
    // Drawn in its own direction: "3 videos" stays in that order in a right-to-left row.
    derDrawLine(painter, next(mediaW), media, lineFont, secondary, direction);
    separator();
    const QString status = executionStatusText(session, facts.cancelled, facts.completed, facts.failed, item.summary);
    derDrawLine(painter, next(left()), status, lineFont, secondary, direction);
  }

  // The detail column of the item form.
  if (laid.detail) {
    const SourceExecutionDetail detail = sourceExecutionDetail(*view);
    const QFont font = derDetailFont();
    painter.setFont(font);
    painter.setPen(detail.error ? derRgb(roles.error) : muted);
    const QFontMetricsF metrics(font);
    const int lines = derDetailLines(detail.text);
    if (lines <= 1) {
      painter.drawText(*laid.detail, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), detail.text);
    } else {
      // Two lines: the first as much as fits at a word, the rest elided.
      const QString text = detail.text;
      qsizetype cut = text.size();
      // Walks back from the full length to the last space where the text fits. Without a usable
      // space it drops one character at a time, so `cut` shrinks on each turn and the loop ends.
      while (cut > 0 && metrics.horizontalAdvance(text.left(cut)) > laid.detail->width()) {
        const qsizetype space = text.lastIndexOf(QLatin1Char(' '), cut - 1);
        cut = space > 0 ? space : cut - 1;
      }
      const QString first = text.left(cut).trimmed();
      const QString rest = metrics.elidedText(text.mid(cut).trimmed(), Qt::ElideRight, laid.detail->width());
      const Qt::Alignment align = Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft);
      painter.drawText(QRectF(laid.detail->left(), laid.detail->top(), laid.detail->width(), kDerDetailLine), align,
                       first);
      painter.drawText(
          QRectF(laid.detail->left(), laid.detail->top() + kDerDetailLine, laid.detail->width(), kDerDetailLine), align,
          rest);
    }
  }
  const QColor accent = derRgb(roles.accent);
  auto state = [&inputs](DownloadExecutionRowPart part) {
    return std::pair{inputs.hoveredPart == part, inputs.pressedPart == part};
  };
  if (laid.signIn) {
    const auto [hovered, pressed] = state(DownloadExecutionRowPart::signIn);
    const QRectF box = *laid.signIn;
    painter.save();
    // During a sign-in the button does not react to the pointer, its colour fades and the spinner
    // replaces the glyph.
    if (!inputs.signingIn && (hovered || pressed)) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(derAlpha(accent, pressed ? 0.14 : 0.08));
      painter.drawRoundedRect(box, 6, 6);
    }
    const QColor colour = inputs.signingIn ? derAlpha(accent, 0.45) : accent;
    const QRectF glyph(rtl ? box.right() - 8 - 16 : box.left() + 8, box.center().y() - 8, 16, 16);
    if (inputs.signingIn)
      derPaintSpinner(painter, glyph, colour);
    else
      paintMaterialIcon(painter, QStringLiteral("login_rounded"), glyph, colour);
    // The text takes what is left between the glyph with its 6 px gap and the 8 px padding at the
    // far side.
    const QRectF text = rtl ? QRectF(box.left() + 8, box.top(), glyph.left() - 6 - box.left() - 8, box.height())
                            : QRectF(glyph.right() + 6, box.top(), box.right() - 8 - glyph.right() - 6, box.height());
    derDrawLine(painter, text, L::homeLoginTo(extractionSourceLabel(view->sourceUrl())), derButtonFont(), colour,
                direction);
    painter.restore();
  }
  if (laid.choose) {
    const auto [hovered, pressed] = state(DownloadExecutionRowPart::choose);
    painter.save();
    painter.setPen(QPen(DownloadListStyle::interactiveOutline(look), 1));
    painter.setBrush(hovered || pressed ? derAlpha(accent, pressed ? 0.14 : 0.08) : QColor(Qt::transparent));
    painter.drawRoundedRect(laid.choose->adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.restore();
    derDrawLine(painter, laid.choose->adjusted(12, 0, -12, 0), L::chooseDownloadOptions(), derButtonFont(), accent,
                direction);
  }
  const double iconSize = core::brandTraits(look.brand).list.rows.actionIconSize;
  // Retry is dimmed while a sign-in runs; for the more button that holds in the item form only.
  if (laid.retry) {
    const auto [hovered, pressed] = state(DownloadExecutionRowPart::retry);
    derPaintIconButton(painter, *laid.retry, QStringLiteral("refresh_rounded"), iconSize, secondary, hovered, pressed,
                       !inputs.signingIn);
  }
  if (laid.more) {
    const auto [hovered, pressed] = state(DownloadExecutionRowPart::more);
    const double menuIcon = laid.itemForm ? iconSize : geometry.actionIconSize();
    derPaintIconButton(painter, *laid.more, QStringLiteral("more_vert"), menuIcon, secondary, hovered, pressed,
                       !(laid.itemForm && inputs.signingIn));
  }
  if (laid.open) {
    // Mirroring moves the box but not the picture in it, so the chevron is chosen by direction.
    const auto [hovered, pressed] = state(DownloadExecutionRowPart::open);
    derPaintIconButton(painter, *laid.open,
                       rtl ? QStringLiteral("chevron_left") : QStringLiteral("chevron_right_rounded"), 22, muted,
                       hovered, pressed, true);
  }
  painter.restore();
}

}  // namespace app::download_views
