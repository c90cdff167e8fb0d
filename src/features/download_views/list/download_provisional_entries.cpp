/*
 * Describes and paints the placeholder rows shown while a link is being extracted or a playlist
 * session is being prepared. Two builders turn an extraction item or a session into the same
 * ProvisionalRowContent, so layout, height and painting need not know which one they serve. The
 * layout works out the rectangles, and paint draws into them, measuring with the same fonts and
 * metrics. The rows keep no state: hover, focus and the spinner's time come in with each call, and
 * the rounded background goes through paintCachedDrawing under a key.
 */
#include "features/download_views/list/download_provisional_entries.h"

#include "core/platform/platform_detector.h"
#include "features/download_views/list/download_action_icons.h"
#include "features/download_views/public/list/download_group_card.h"
#include "features/download_views/list/download_list_style.h"
#include "features/download_views/public/list/overflow_tooltip_text.h"
#include "features/downloads/public/queue/downloads_state.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/download_row_images.h"

#include <QtCore/QUrl>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>

namespace app::download_views {

using l10n::AppLocalizations;

namespace {

// The colour is taken by value, so the caller's own stays as it was.
QColor dpeAlpha(QColor c, double a) {
  c.setAlphaF(a);
  return c;
}

// From this row width on the status gets a column of its own; below it, it is a line under the
// title.
constexpr double kStatusColumnWidth = 980;

}  // namespace

QString extractionPhaseLabel(ExtractionProvisionalPhase phase) {
  switch (phase) {
    case ExtractionProvisionalPhase::resolving: return AppLocalizations::_trOr(QStringLiteral("home.extractionFetching"), QString());
    case ExtractionProvisionalPhase::extracting: return AppLocalizations::homeExtractionExtracting();
    case ExtractionProvisionalPhase::handoff: return AppLocalizations::homeExtractionAlmostReady();
  }
  // For a phase outside the enumerators; the cases above all return.
  return QString();
}

QString extractionSourceLabel(const QString& url) {
  using core::VideoPlatform;
  // A recognised platform gives its own name whatever the host looks like; the rest of the
  // function serves unknown links.
  switch (core::PlatformDetector::detectPlatform(url)) {
    case VideoPlatform::youtube: return QStringLiteral("YouTube");
    case VideoPlatform::tiktok: return QStringLiteral("TikTok");
    case VideoPlatform::instagram: return QStringLiteral("Instagram");
    case VideoPlatform::facebook: return QStringLiteral("Facebook");
    case VideoPlatform::twitter: return QStringLiteral("X");
    case VideoPlatform::reddit: return QStringLiteral("Reddit");
    case VideoPlatform::pinterest: return QStringLiteral("Pinterest");
    case VideoPlatform::vimeo: return QStringLiteral("Vimeo");
    case VideoPlatform::dailymotion: return QStringLiteral("Dailymotion");
    case VideoPlatform::soundcloud: return QStringLiteral("SoundCloud");
    case VideoPlatform::bilibili: return QStringLiteral("Bilibili");
    case VideoPlatform::linkedin: return QStringLiteral("LinkedIn");
    case VideoPlatform::douyin: return QStringLiteral("Douyin");
    case VideoPlatform::threads: return QStringLiteral("Threads");
    case VideoPlatform::unknown: break;
  }
  const QUrl parsed(url, QUrl::StrictMode);
  // Text that strict parsing rejects is shown as typed. Text that parses but has no host gives an
  // empty label.
  if (!parsed.isValid()) return url;
  QString host = parsed.host();
  if (host.startsWith(QLatin1String("www."))) host = host.mid(4);
  return host;
}

// Shortens a link to host and path, dropping scheme, port, query and fragment. A bare "/" is left
// off, and text without a host comes back unchanged.
QString extractionDisplayUrl(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || parsed.host().isEmpty()) return url;
  const QString path = parsed.path();
  return path == QLatin1String("/") ? parsed.host() : parsed.host() + path;
}

QString playlistSessionBusyLabel(const downloads::PlaylistSession& session) {
  switch (session.phase) {
    case downloads::PlaylistSessionPhase::selecting:
    case downloads::PlaylistSessionPhase::extracting: return AppLocalizations::homePreparingBatchBusy();
    case downloads::PlaylistSessionPhase::queueing:
    case downloads::PlaylistSessionPhase::finished: return AppLocalizations::homeStartingBatchBusy();
  }
  return QString();
}

QString playlistSessionStatusLabel(const downloads::PlaylistSession& session) {
  switch (session.phase) {
    case downloads::PlaylistSessionPhase::selecting:
    case downloads::PlaylistSessionPhase::extracting: return AppLocalizations::homePreparingBatch(session.total);
    case downloads::PlaylistSessionPhase::queueing:
      // Failed and skipped entries count as handled, so the figure can reach the total: 5
      // completed, 1 failed and 2 skipped of 10 show as 8 of 10. The finished text counts the
      // completed ones alone, 5 of 10.
      return AppLocalizations::homeStartingBatchProgress(session.completed + session.failed + session.skipped, session.total);
    case downloads::PlaylistSessionPhase::finished: return AppLocalizations::playlistComplete(session.completed, session.total);
  }
  return QString();
}

ProvisionalRowContent extractionProvisionalRowContent(const ExtractionProvisionalItem& item) {
  ProvisionalRowContent c;
  // Trimming before the test makes a title of spaces count as absent, so the source's name
  // replaces it. The uploader below is treated the same way, with the shortened link as its
  // replacement.
  c.title = item.title.value_or(QString()).trimmed();
  if (c.title.isEmpty()) c.title = extractionSourceLabel(item.url);
  c.secondary = item.uploader.value_or(QString()).trimmed();
  if (c.secondary.isEmpty()) c.secondary = extractionDisplayUrl(item.url);
  c.thumbnail = item.thumbnail;
  c.status = extractionPhaseLabel(item.phase);
  c.icon = QStringLiteral("movie_creation_outlined");
  // Once the item is being handed off, the row offers no cancel button: layout then leaves the
  // cancel rectangle empty and paint skips it.
  c.cancellable = item.phase != ExtractionProvisionalPhase::handoff;
  c.lightTitle = true;
  return c;
}

// Leaves the secondary line and the thumbnail unset; playlistLook makes paint draw stacked cards
// in the picture's place. Cancelling is offered in every phase.
ProvisionalRowContent playlistSessionRowContent(const downloads::PlaylistSession& session) {
  ProvisionalRowContent c;
  c.title = session.title.trimmed();
  if (c.title.isEmpty()) c.title = AppLocalizations::youtubePlaylistTitle();
  c.status = playlistSessionStatusLabel(session);
  c.icon = QStringLiteral("playlist_play_rounded");
  c.cancellable = true;
  c.playlistLook = true;
  return c;
}

// Works from both ends towards the middle: the picture from the left, the lanes and the status
// column from the right, and the text gets what is left. With a 120 px picture and a 100 px action
// lane, a 1000 px row at normal density has its lane at 836 to 936, the status at 600 to 820 and
// the title at 152 to 584.
ProvisionalRowLayout DownloadProvisionalRow::layout(const ProvisionalRowContent& content, const DownloadListTheme& look,
                                                    bool compact, const QRectF& rect) {
  const DownloadListRowGeometry geometry{look.brand, compact};
  ProvisionalRowLayout out;
  out.row = rect;
  // heightFor adds the same padding twice; the two places have to change together.
  const double vpad = compact ? 4 : 8;
  const QRectF inner = rect.adjusted(16, vpad, -8, -vpad);
  const double thumbH = geometry.thumbnailHeight();
  // The picture is centred, but in a row too low for it, it starts at the inner top instead of
  // above it.
  const double top = inner.top() + std::max(0.0, (inner.height() - thumbH) / 2);
  out.thumbnail = QRectF(inner.left(), top, geometry.thumbnailWidth(), thumbH);
  // From the end: the empty 48 px lane, 8, the action lane.
  const double laneRight = inner.right() - 48 - 8;
  const QRectF lane(laneRight - geometry.actionLaneWidth(), top, geometry.actionLaneWidth(), thumbH);
  if (content.cancellable) {
    const double button = geometry.actionButtonSize();
    // The same size and weight as the label in paint, so the measured width fits the drawn text.
    const QFontMetricsF metrics(DownloadListStyle::font(14, 600));
    // Padding, icon, gap, text and end padding: a 45 px label makes an 89 px button. The cap of
    // 204 keeps a long translation from taking over the row, and paint elides the label then.
    const double width = std::min(204.0, 8 + 20 + 6 + metrics.horizontalAdvance(AppLocalizations::commonCancel()) + 10);
    // Keeps one action button's width and 8 px free at the end of the lane.
    const double end = lane.right() - button - 8;
    out.cancel = QRectF(end - width, top + (thumbH - button) / 2, width, button);
  }
  double textRight = lane.left() - 16;
  out.statusColumn = rect.width() >= kStatusColumnWidth;
  if (out.statusColumn) {
    out.status = QRectF(textRight - 220, top + thumbH / 2 - 9, 220, 18);
    textRight = textRight - 220 - 16;
  }
  const double textLeft = out.thumbnail.right() + (compact ? 12 : 16);
  const double titleH = compact ? 18 : 20;
  const bool secondary = !content.secondary.trimmed().isEmpty();
  // Sums the lines that will be there so the block can be centred on the picture. At normal
  // density with a secondary line and no status column that is 20 + 21 + 22 = 63, which starts 2
  // px down beside a 67 px picture.
  const double textH = titleH + (secondary ? 4 + 17 : 0) + (out.statusColumn ? 0 : 4 + 18);
  double y = top + std::max(0.0, (thumbH - textH) / 2);
  // A very narrow row gives a text width of 0 rather than a negative one.
  const double width = std::max(0.0, textRight - textLeft);
  out.title = QRectF(textLeft, y, width, titleH);
  y += titleH;
  if (secondary) {
    out.secondary = QRectF(textLeft, y + 4, width, 17);
    y += 4 + 17;
  }
  if (!out.statusColumn) out.status = QRectF(textLeft, y + 4, width, 18);
  return out;
}

// Content and width play no part, so the height stays the same as titles and phases change. A
// minimum of 64 with a 56 px picture gives 72 at normal density and 64 in compact.
int DownloadProvisionalRow::heightFor(const ProvisionalRowContent&, const DownloadListTheme& look, bool compact, double) {
  const DownloadListRowGeometry geometry{look.brand, compact};
  return std::max(geometry.rowMinHeight(), geometry.thumbnailHeight() + 2 * (compact ? 4 : 8));
}

QString DownloadProvisionalRow::accessibleLabel(const ProvisionalRowContent& content) {
  return content.title + QStringLiteral(", ") + content.status;
}

void DownloadProvisionalRow::paint(QPainter& painter, const QRectF& rect, const ProvisionalRowContent& content,
                                   const DownloadListTheme& look, bool compact, bool focused, bool cancelHovered,
                                   controls::DownloadRowImages* images, qint64 spinnerMs) {
  const ProvisionalRowLayout laid = layout(content, look, compact, rect);
  const theme::AppSemanticColors roles = look.roles();
  const QColor active = QColor::fromRgba(look.status().statusActive);
  const QColor muted = QColor::fromRgba(theme::AppColors::muted(look.brightness, look.brand));
  const double radius = DownloadListStyle::listCornerRadius(look.brand);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The rounded surface with its rail, drawn once per size and colours: a path clip sends every
  // fill under it through span clipping.
  const QColor surface = QColor::fromRgba(roles.surface2);
  const QColor rail = dpeAlpha(active, 0.85);
  // The key names each value the drawing uses apart from its size. Anything new drawn in the
  // lambda must join the key, or rows could get a picture made for other values.
  const QString key = QStringLiteral("provisional-surface/%1/%2/%3").arg(surface.rgba()).arg(rail.rgba()).arg(radius);
  paintCachedDrawing(painter, rect, key, [&surface, &rail, radius](QPainter& p, const QSizeF& size) {
    const QRectF local(QPointF(0, 0), size);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(local, radius, radius);
    // The clip also rounds the left corners of the 3 px rail.
    p.setClipPath(clip, Qt::IntersectClip);
    p.fillRect(local, surface);
    p.fillRect(QRectF(0, 0, 3, local.height()), rail);
    p.restore();
  });
  if (focused) {
    painter.setPen(QPen(DownloadListStyle::focusColor(look), 1.5));
    painter.setBrush(Qt::NoBrush);
    // The inset is half the 1.5 px pen, which keeps the whole ring inside the row.
    painter.drawRoundedRect(rect.adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);
  }
  // The picture: stacked cards for a playlist, the image, or the tinted icon box.
  const QRectF thumb = laid.thumbnail;
  auto iconBox = [&](QPainter& p, const QRectF& box) {
    p.setPen(Qt::NoPen);
    p.setBrush(dpeAlpha(active, 0.1));
    p.drawRoundedRect(box, 6, 6);
    paintMaterialIcon(p, content.icon, QRectF(box.center() - QPointF(14, 14), QSizeF(28, 28)), active);
  };
  if (content.playlistLook) {
    // Drawn from back to front, each card shifted less than the one before: a 120 x 68 picture has
    // 104 x 59 cards at (8, 4), (4, 2) and (0, 0).
    const QSizeF card(thumb.width() - 16, thumb.height() - 9);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dpeAlpha(active, 0.055));
    painter.drawRoundedRect(QRectF(thumb.topLeft() + QPointF(8, 4), card), 6, 6);
    painter.setBrush(dpeAlpha(active, 0.075));
    painter.drawRoundedRect(QRectF(thumb.topLeft() + QPointF(4, 2), card), 6, 6);
    const QRectF front(thumb.topLeft(), card);
    painter.setBrush(dpeAlpha(active, 0.1));
    painter.drawRoundedRect(front, 6, 6);
    paintMaterialIcon(painter, content.icon, QRectF(front.center() - QPointF(14, 14), QSizeF(28, 28)), active);
  } else if (content.thumbnail && !content.thumbnail->trimmed().isEmpty()) {
    paintGroupPicture(painter, thumb, 6, images, content.thumbnail, std::nullopt, iconBox);
  } else {
    iconBox(painter, thumb);
  }
  const core::ListTraits& list = core::brandTraits(look.brand).list;
  // lightTitle matters only for brands with medium titles, where it lowers the weight from 500 to
  // 400; other brands use 600.
  QFont titleFont =
      DownloadListStyle::font(compact ? 14 : 16, list.mediumTitles ? (content.lightTitle ? 400 : 500) : 600);
  // Lines shaped once per text and width (the spinner repaints the row many times a second).
  paintOverflowText(painter, laid.title, content.title, titleFont, QColor::fromRgba(roles.text));
  QFont small = DownloadListStyle::font(13, 400);
  if (laid.secondary) paintOverflowText(painter, *laid.secondary, content.secondary, small, muted);
  // The status line: a 14 px spinner, 4, the text.
  const QRectF spinner(laid.status.left(), laid.status.center().y() - 7, 14, 14);
  painter.save();
  painter.setPen(QPen(active, 2, Qt::SolidLine, Qt::RoundCap));
  // One turn a second: 250 ms gives 90 degrees. drawArc counts sixteenths of a degree
  // anticlockwise, so the negative start makes the 270 degree arc run clockwise.
  const int start = int((spinnerMs % 1000) * 360 / 1000);
  painter.drawArc(spinner.adjusted(1, 1, -1, -1), -start * 16, 270 * 16);
  painter.restore();
  // 18 is the spinner's 14 px and the gap of 4.
  const QRectF statusText = laid.status.adjusted(18, 0, 0, 0);
  paintOverflowText(painter, statusText, content.status, small, muted);
  if (laid.cancel) {
    const QRectF b = *laid.cancel;
    painter.setPen(QPen(DownloadListStyle::interactiveOutline(look), 1));
    painter.setBrush(cancelHovered ? dpeAlpha(QColor::fromRgba(roles.text), 0.06) : QColor(Qt::transparent));
    painter.drawRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    // The button's width was reckoned with a 20 px icon, so the smaller one leaves the label 3 px
    // more.
    const double icon = list.tableFrame ? 20 : 17;
    paintMaterialIcon(painter, QStringLiteral("close_rounded"), QRectF(b.left() + 8, b.center().y() - icon / 2, icon, icon),
                      QColor::fromRgba(roles.text));
    QFont label = DownloadListStyle::font(14, 600);
    painter.setFont(label);
    painter.setPen(QColor::fromRgba(roles.text));
    const QRectF text(b.left() + 8 + icon + 6, b.top(), b.width() - 8 - icon - 6 - 8, b.height());
    // Elision shows when the label is wider than the capped button allows.
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(label).elidedText(AppLocalizations::commonCancel(), Qt::ElideRight, text.width()));
  }
  painter.restore();
}

}  // namespace app::download_views
