/*
 * Decides which action buttons a download's row offers, places and paints them, and runs what a
 * button or the context menu triggers. The same DownloadLaneInputs feed the whole path:
 * primaryAction picks the main button, layout turns the inputs into rectangles, paint draws into
 * those, and handleDownloadLaneButton acts on the button hit. primaryAction is asked again at each
 * of these steps and its answer is not stored, so a layout must be painted and clicked with the
 * inputs it was made from. The context menu takes its entries from downloadMenuActions and sends
 * the chosen one to handleDownloadContextMenuAction. Slow work starts as detached tasks that
 * report back through the view only while it is still mounted. Text measurements sit in one
 * unlocked cache for the process, so measuring and painting belong on one thread.
 */
#include "features/download_views/public/list/download_action_lane.h"

#include "core/platform/platform_detector.h"
#include "core/platform/video_platform.h"
#include "core/utils/detached_task.h"
#include "features/conversion/public/domain/studio_tools.h"
#include "features/download_views/list/download_action_icons.h"
#include "features/download_views/public/list/download_deletion.h"
#include "features/download_views/public/list/download_list_helpers.h"
#include "features/download_views/list/download_list_style.h"
#include "features/download_views/public/list/download_opening.h"
#include "features/download_views/public/list/overflow_tooltip_text.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/navigation/navigation_constants.h"
#include "widgets/navigation/navigation_notifier.h"

#include <QCoro/QCoroTask>
#include <QtGui/QCursor>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtWidgets/QMenu>

#include <algorithm>
#include <unordered_map>

namespace app::download_views {

namespace {

using l10n::AppLocalizations;
using Action = DownloadContextMenuAction;

// The gap between neighbouring icon buttons; the primary button keeps the wider gap below, so it
// stands apart from the group.
constexpr double kDalGap = 4;
constexpr double kDalPrimaryGap = 8;
// The cap for the whole labelled button, not for its text: 204 less the 53 pixels of chrome leaves
// 151 for the words.
constexpr double kDalMaxLabelWidth = 204;
// The icon's side within a labelled button. Layout counts it through kDalLabelChrome and paint
// places the icon and text with it, so both follow a change here; the 12, 8 and 16 around it are
// repeated in paint and must be changed in both places.
constexpr double kDalIconOnLabel = 17;
// Padding, icon and gap around a labelled button's text: 12 + 17 + 8 ... 16.
constexpr double kDalLabelChrome = 12 + kDalIconOnLabel + 8 + 16;

const DownloadListTheme& dalLook(const DownloadListTheme& look) { return look; }

// Layout measures with this font and paint cuts and draws with it. If the two used different
// fonts, a button sized to fit its label could still show it elided.
QFont dalLabelFont() { return DownloadListStyle::font(14, 600); }

// The lane measures and cuts the same few labels on every paint of every row; each answer is kept
// per text, font and width.
struct DalTextKey {
  QString text;
  QFont font;
  qint64 width = -1;  // hundredths of a pixel; -1: the advance
  bool operator==(const DalTextKey&) const = default;
};

// Hashes the same three fields that the defaulted equality compares, so equal keys land in the
// same bucket.
struct DalTextKeyHash {
  size_t operator()(const DalTextKey& key) const noexcept { return qHashMulti(0, key.text, key.font, key.width); }
};

// Only one field is filled, by the kind of request: the advance when no width was given, the
// elided text otherwise. The two kinds have different keys and never share an entry.
struct DalText {
  double advance = 0;
  QString elided;
};

// Returns a reference into the cache. Further insertions leave it valid, since an unordered_map
// keeps its elements in place, but the clear below ends it, so use the result before the next call
// or copy it.
const DalText& dalMeasured(const QString& text, const QFont& font, double elideWidth = -1) {
  // Never destroyed: fonts must not outlive the application's font machinery at exit.
  static auto& known = *new std::unordered_map<DalTextKey, DalText, DalTextKeyHash>;
  // A crude bound in place of eviction: the map grows to 2049 entries at most, and the next call
  // empties it, even one that would have been a hit. The labels still in use are then measured
  // again once each.
  if (known.size() > 2048) known.clear();
  // Rounding to hundredths lets widths that differ only by floating-point noise share an entry:
  // 150.001 and 150.0 both become 15000. A negative width means no eliding and maps to -1, which
  // no real width can produce.
  DalTextKey key{text, font, elideWidth < 0 ? -1 : std::llround(elideWidth * 100)};
  if (const auto found = known.find(key); found != known.end()) return found->second;
  const QFontMetricsF metrics(font);
  DalText made;
  if (elideWidth < 0) made.advance = metrics.horizontalAdvance(text);
  else made.elided = metrics.elidedText(text, Qt::ElideRight, elideWidth);
  return known.emplace(std::move(key), std::move(made)).first->second;
}

// Table rows carry icon-only actions in a narrower lane.
bool dalTableRows(core::Brand brand) { return core::brandTraits(brand).list.tableFrame; }

// The default covers sign-in, both browser actions, retry, start and redownload, so a new action
// gets the accent colour unless it is given a case here.
QColor dalPrimaryColour(DownloadPrimaryAction action, const DownloadListTheme& look) {
  const theme::AppSemanticColors roles = look.roles();
  const theme::StatusColors status = look.status();
  switch (action) {
    case DownloadPrimaryAction::pause: return QColor::fromRgb(status.statusActive);
    case DownloadPrimaryAction::resume: return QColor::fromRgb(status.statusPaused);
    case DownloadPrimaryAction::cancel:
    case DownloadPrimaryAction::deleteDownload: return QColor::fromRgb(roles.error);
    default: return QColor::fromRgb(roles.accent);
  }
}

// The site the sign-in is for.
QString dalSiteName(const downloads::DownloadEntity& download) {
  const DownloadRecoveryPresentation recovery = DownloadManagerActionPolicy::recoveryFor(download);
  return core::VideoPlatforms::properName(core::name(recovery.platform), AppLocalizations::downloadsSiteFallback());
}

// The visible text for an action. An empty string is returned only for none; primaryLabel filters
// that case out beforehand, so layout never sizes a button around missing text.
QString dalPrimaryText(DownloadPrimaryAction action, const downloads::DownloadEntity& download) {
  switch (action) {
    case DownloadPrimaryAction::none: return {};
    case DownloadPrimaryAction::pause: return AppLocalizations::downloadsPause();
    case DownloadPrimaryAction::signIn: return AppLocalizations::homeLoginTo(dalSiteName(download));
    case DownloadPrimaryAction::openBrowser:
    case DownloadPrimaryAction::recaptureInBrowser: return AppLocalizations::homeOpenBrowser();
    case DownloadPrimaryAction::retry: return downloadRetryActionLabel(download);
    case DownloadPrimaryAction::resume: return AppLocalizations::downloadsResume();
    case DownloadPrimaryAction::start: return AppLocalizations::downloadOptionsStart();
    case DownloadPrimaryAction::cancel: return AppLocalizations::downloadsCancel();
    case DownloadPrimaryAction::deleteDownload: return AppLocalizations::commonDelete();
    case DownloadPrimaryAction::redownload: return AppLocalizations::downloadsRedownload();
  }
  return {};
}

// The primary icon depends on the download's state, so it is worked out from the inputs; the other
// buttons have a fixed icon each.
QString dalButtonIcon(DownloadLaneButton button, const DownloadLaneInputs& inputs) {
  switch (button) {
    case DownloadLaneButton::primary: return DownloadActionLane::primaryIconName(DownloadActionLane::primaryAction(inputs));
    case DownloadLaneButton::stopAndSave: return QStringLiteral("stop_circle_outlined");
    case DownloadLaneButton::studio: return QStringLiteral("movie_filter_outlined");
    case DownloadLaneButton::openFolder: return QStringLiteral("folder_open_rounded");
    case DownloadLaneButton::more: return QStringLiteral("more_vert_rounded");
    case DownloadLaneButton::none: break;
  }
  return {};
}

// A button's ground: hover and press tints on a transparent field, the outline of labelled ones.
void dalPaintGround(QPainter& painter, const QRectF& rect, const QColor& fill, const QColor& outline) {
  // An icon button that is neither hovered nor pressed has both colours transparent, so it costs
  // no drawing and no cached picture.
  if (fill.alpha() == 0 && outline.alpha() == 0) return;
  // Both colours are part of the key because the drawing depends on them. Anything else the lambda
  // comes to depend on has to be added here, or an old picture would be shown for the new look.
  const QString key = QStringLiteral("lane-ground/%1/%2").arg(fill.rgba()).arg(outline.rgba());
  paintCachedDrawing(painter, rect, key, [&fill, &outline](QPainter& p, const QSizeF& size) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(outline.alpha() > 0 ? QPen(outline, 1) : Qt::NoPen);
    p.setBrush(fill.alpha() > 0 ? QBrush(fill) : Qt::NoBrush);
    // A one-pixel pen is centred on its path, so the path is moved in by half a pixel. On a 38 by
    // 38 button it runs from 0.5 to 37.5 and the stroke covers 0 to 38; without the inset its
    // outer half would be cut off.
    p.drawRoundedRect(QRectF(QPointF(0, 0), size).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  });
}

// Pressed is tested before hovered, since a pressed button is normally hovered as well and must
// show the stronger tint. The idle answer has zero alpha, which dalPaintGround takes as nothing to
// draw.
QColor dalStateFill(const DownloadListTheme& look, bool hovered, bool pressed) {
  QColor tint = QColor::fromRgb(look.roles().text);
  if (pressed) {
    tint.setAlphaF(0.14);
  } else if (hovered) {
    tint.setAlphaF(0.08);
  } else {
    tint = Qt::transparent;
  }
  return tint;
}

// Builds the style sheet shared by the context menu and its submenus. Only the light look softens
// its border, to 70 percent.
QString dalMenuStyle(const DownloadListTheme& look) {
  const theme::AppSemanticColors roles = look.roles();
  const auto& palette = theme::AppColors::palette(look.brand);
  const QColor background = look.dark() ? QColor::fromRgb(palette.homeDarkCardBg) : QColor(Qt::white);
  QColor border = look.dark() ? QColor::fromRgb(palette.homeDarkBorderStrong) : QColor::fromRgb(look.scheme().outlineVariant);
  if (!look.dark()) border.setAlphaF(0.7);
  const int radius = core::brandTraits(look.brand).shape.controlRadius;
  QColor hover = QColor::fromRgb(roles.text);
  hover.setAlphaF(0.08);
  // The chained arg calls fill the lowest placeholders still open: the first takes %1 and %2, the
  // radius %3, the last %4 to %6. Reordering them would put colours in the wrong rules. Colours
  // that may be translucent are written with HexArgb, since a plain name() drops the alpha and the
  // hover tint would come out solid.
  return QStringLiteral(
             "QMenu { background: %1; border: 1px solid %2; border-radius: %3px; padding: 4px 0; min-width: 250px; "
             "max-width: 310px; color: %4; }"
             "QMenu::item { min-height: 42px; padding: 0 16px 0 12px; }"
             "QMenu::item:selected { background: %5; }"
             "QMenu::icon { padding-left: 12px; }"
             "QMenu::separator { height: 1px; background: %6; margin: 3px 0; }")
      .arg(background.name(QColor::HexArgb), border.name(QColor::HexArgb))
      .arg(radius)
      .arg(QColor::fromRgb(roles.text).name(), hover.name(QColor::HexArgb), QColor::fromRgb(roles.border).name());
}

enum class DalGroup { file, playback, source, organize };

// Sorts a menu action into the submenu it may be folded into. No value means that the action stays
// at the top level, which is also what an action without a case here gets.
std::optional<DalGroup> dalGroupFor(Action action) {
  switch (action) {
    case Action::showInFolder:
    case Action::shareFile:
    case Action::sendToDevice:
    case Action::convert: return DalGroup::file;
    case Action::watchNow:
    case Action::playNext:
    case Action::addToQueue: return DalGroup::playback;
    case Action::copyUrl:
    case Action::openInBrowser:
    case Action::copyFilePath: return DalGroup::source;
    case Action::editNote:
    case Action::addToPlaylist: return DalGroup::organize;
    default: return std::nullopt;
  }
}

// Used in object names, so it is fixed text and not translated; the visible title comes from
// dalGroupLabelKey.
QString dalGroupName(DalGroup group) {
  switch (group) {
    case DalGroup::file: return QStringLiteral("file");
    case DalGroup::playback: return QStringLiteral("playback");
    case DalGroup::source: return QStringLiteral("source");
    case DalGroup::organize: return QStringLiteral("organize");
  }
  return {};
}

QString dalGroupLabelKey(DalGroup group) {
  switch (group) {
    case DalGroup::file: return QStringLiteral("contextMenu.groupFile");
    case DalGroup::playback: return QStringLiteral("contextMenu.groupPlayback");
    case DalGroup::source: return QStringLiteral("contextMenu.groupSource");
    case DalGroup::organize: return QStringLiteral("contextMenu.groupOrganize");
  }
  return {};
}

QString dalGroupIcon(DalGroup group) {
  switch (group) {
    case DalGroup::file: return QStringLiteral("folder_open_rounded");
    case DalGroup::playback: return QStringLiteral("play_circle_outline_rounded");
    case DalGroup::source: return QStringLiteral("link_rounded");
    case DalGroup::organize: return QStringLiteral("inventory_2_outlined");
  }
  return {};
}

// Retry is the one action whose wording depends on the download; the others are looked up by the
// action alone. The primary button uses the same retry label, so lane and menu agree.
QString dalActionLabel(Action action, const downloads::DownloadEntity& download) {
  if (action == Action::retry) return downloadRetryActionLabel(download);
  return AppLocalizations::contextMenuLabel(downloadContextMenuActionTitleKey(action));
}

QColor dalActionIconColour(Action action, const DownloadListTheme& look) {
  if (action == Action::deleteDownload || action == Action::cancel) return QColor::fromRgb(look.roles().error);
  if (action == Action::addToPlaylist) return QColor::fromRgb(look.roles().accent);
  return QColor::fromRgb(theme::AppColors::muted(look.brightness, look.brand));
}

// Starts the task and returns at once: nobody waits for it or sees its result. Coroutines passed
// in here must therefore hold what they need by value or shared ownership, as the caller's locals
// are gone by the time they resume.
void dalRun(QCoro::Task<void> task) { core::runDetached(std::move(task), QStringLiteral("[Downloads]")); }

// The source page in the built-in browser; nothing without an address or a browser.
void dalOpenInBrowser(const DownloadActionContext& context, const downloads::DownloadEntity& download) {
  const QString url = download.browserUrl();
  if (url.isEmpty() || !context.services) return;
  // A failed YouTube download goes to its own recovery when that hand-off is set. In any other
  // state, on any other site or without the hook, the page is simply opened.
  if (context.services->handOffs.recoverYouTubeInBrowser && download.status == downloads::DownloadStatus::failed &&
      core::PlatformDetector::detectPlatform(url) == core::VideoPlatform::youtube) {
    context.services->handOffs.recoverYouTubeInBrowser(download);
    return;
  }
  if (context.services->handOffs.openInBrowser) dalRun(context.services->handOffs.openInBrowser(url));
}

void dalLaunchStudio(const DownloadActionContext& context, const downloads::DownloadEntity& download, const QString& tool) {
  if (!context.services || !context.services->handOffs.launchStudio) return;
  // Two conditions have to hold before the studio gets the path: it resolves to a file within the
  // save folder, and the download's file exists. If either fails, the notifier is asked to check
  // the file again and the user sees an error instead of the studio.
  const std::optional<QString> path = existingDownloadFileWithinSaveFolder(download);
  if (!path || !downloadFileExists(download)) {
    if (downloads::DownloadsNotifier* notifier = context.downloads())
      notifier->fileChecks().revalidateFile(download.id, download.savePath, download.filename);
    if (context.mounted()) controls::AppSnackBar::error(context.view, AppLocalizations::downloadsFileMissingError());
    return;
  }
  // The file is handed over first and the tab is switched afterwards. Navigation is optional:
  // without it the studio still receives the file.
  context.services->handOffs.launchStudio(*path, tool);
  if (context.services->shell.navigation)
    context.services->shell.navigation->navigateToTab(navigation::AppDestination::converter);
}

// The studio's tools that fit the file, at the pointer; a choice opens the studio on the file.
void dalShowStudioMenu(const DownloadActionContext& context, const downloads::DownloadEntity& download) {
  if (!context.view) return;
  auto* menu = new QMenu(context.view);
  // Nothing keeps a pointer to this menu, so it frees itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setObjectName(QStringLiteral("download_studio_menu_") + QString::number(download.id));
  const QColor ink = menu->palette().color(QPalette::WindowText);
  for (const conversion::StudioToolOption& option : conversion::compatibleStudioToolsForPath(download.filename)) {
    const QString tool = conversion::studioToolName(option.id);
    QAction* entry = menu->addAction(QIcon(controls::glyphPixmap(option.icon, ink, 18, menu->devicePixelRatioF())),
                                     conversion::studioTool(option.id).name());
    entry->setObjectName(QStringLiteral("download_studio_tool_%1_%2").arg(download.id).arg(tool));
    // The context, download and tool are captured by value, because the menu is still open after
    // this function has returned and its arguments and loop variables are gone.
    QObject::connect(entry, &QAction::triggered, menu, [context, download, tool] { dalLaunchStudio(context, download, tool); });
  }
  // The menu opens at the pointer only if that lies within the view. Otherwise, for example when
  // the button was triggered while the pointer was elsewhere, it opens at the view's centre.
  const QPoint at = context.view->rect().contains(context.view->mapFromGlobal(QCursor::pos()))
                        ? QCursor::pos()
                        : context.view->mapToGlobal(context.view->rect().center());
  menu->popup(at);
}

// Takes the context by value because it suspends while the dialog is open; a reference could
// outlive the object it names.
QCoro::Task<void> dalSchedule(DownloadActionContext context, qint64 id) {
  if (!context.services || !context.services->dialogs.pickSchedule || !context.mounted()) co_return;
  const auto picked = co_await context.services->dialogs.pickSchedule(context.view);
  // The view can go away while the dialog is open, so it is checked again after the wait. An empty
  // answer means nothing was picked, and nothing is scheduled.
  if (!picked || !context.mounted()) co_return;
  if (const std::shared_ptr<downloads::DownloadsNotifier> notifier = context.services->downloads)
    dalRun(notifier->schedules().scheduleFor(id, picked->first, picked->second));
}

QCoro::Task<void> dalAddToPlaylist(DownloadActionContext context, qint64 id) {
  if (!context.services || !context.services->dialogs.addToPlaylist || !context.mounted()) co_return;
  // The dialog takes a list of ids; the menu always passes just this one. No result ends quietly,
  // and otherwise the pair it returns fills the success message.
  const auto added = co_await context.services->dialogs.addToPlaylist(context.view, {id});
  if (!added || !context.mounted()) co_return;
  controls::AppSnackBar::success(context.view, AppLocalizations::playlistAddSuccess(added->first, added->second));
}

// Works without a mounted view, unlike the two dialogs above: the view is needed only to show a
// failure. The shared pointer taken here keeps the notifier alive across the wait.
QCoro::Task<void> dalSetPriority(DownloadActionContext context, qint64 id, downloads::DownloadPriority priority) {
  const std::shared_ptr<downloads::DownloadsNotifier> notifier = context.services ? context.services->downloads : nullptr;
  if (!notifier) co_return;
  const bool stored = co_await notifier->ordering().setPriority(id, priority);
  if (!stored && context.mounted())
    controls::AppSnackBar::error(context.view, AppLocalizations::homePreferenceSaveFailed());
}

}  // namespace

// ---- lane ----

DownloadLaneButton DownloadLaneLayout::buttonAt(const QPointF& point) const {
  // Only the more button is always there; the others are skipped when the layout gave them no
  // place. Since place() leaves a gap between buttons, the rectangles never overlap, and a point
  // in a gap answers none.
  if (more.contains(point)) return DownloadLaneButton::more;
  if (openFolder && openFolder->contains(point)) return DownloadLaneButton::openFolder;
  if (studio && studio->contains(point)) return DownloadLaneButton::studio;
  if (stopAndSave && stopAndSave->contains(point)) return DownloadLaneButton::stopAndSave;
  if (primary && primary->contains(point)) return DownloadLaneButton::primary;
  return DownloadLaneButton::none;
}

// No value stands both for none and for a button this layout left out, so callers need just one
// check.
std::optional<QRectF> DownloadLaneLayout::rectOf(DownloadLaneButton button) const {
  switch (button) {
    case DownloadLaneButton::primary: return primary;
    case DownloadLaneButton::stopAndSave: return stopAndSave;
    case DownloadLaneButton::studio: return studio;
    case DownloadLaneButton::openFolder: return openFolder;
    case DownloadLaneButton::more: return more;
    case DownloadLaneButton::none: break;
  }
  return std::nullopt;
}

// The first rule that matches wins, so the order is the policy: pausing comes before recovery,
// recovery before a plain retry, and deleting or fetching a missing file again comes last. Text,
// icon, colour and click handling all follow this answer.
DownloadPrimaryAction DownloadActionLane::primaryAction(const DownloadLaneInputs& inputs) {
  // A download still waiting for a slot gets no primary button, whatever its stored status says.
  // downloadMenuActions uses the same flag to withhold the start-now action.
  if (inputs.waitsForSlot) return DownloadPrimaryAction::none;
  const downloads::DownloadEntity& d = inputs.download;
  const bool missing = d.status == downloads::DownloadStatus::completed && inputs.fileMissing;
  // A one-shot browser POST is not offered a pause while it downloads. It goes on through the
  // rules below and normally ends at cancel, if it can be cancelled.
  const bool downloading = d.status == downloads::DownloadStatus::downloading && !d.isOneShotBrowserPost();
  const bool has = downloading || d.canResume() || d.canRetry() || d.canCancel() ||
                   d.status == downloads::DownloadStatus::cancelled || missing;
  if (!has) return DownloadPrimaryAction::none;
  if (downloading) return DownloadPrimaryAction::pause;
  const DownloadRecoveryPresentation recovery = DownloadManagerActionPolicy::recoveryFor(d);
  // Sign-in needs all three: it would resolve the failure, it is not suppressed and it is
  // available. If one is lacking, the next rules decide, so a failed download that can be retried
  // then shows retry. Testing canRetry first would hide both recovery buttons.
  if (recovery.signInResolves && !inputs.signInSuppressed && inputs.signInAvailable) return DownloadPrimaryAction::signIn;
  if (recovery.browserContextRequired && inputs.browserAvailable) return DownloadPrimaryAction::openBrowser;
  if (d.canRetry()) return DownloadPrimaryAction::retry;
  if (d.status == downloads::DownloadStatus::paused) return DownloadPrimaryAction::resume;
  if (d.status == downloads::DownloadStatus::pending || d.status == downloads::DownloadStatus::queued) return DownloadPrimaryAction::start;
  if (d.canCancel()) return DownloadPrimaryAction::cancel;
  if (d.status == downloads::DownloadStatus::cancelled) return DownloadPrimaryAction::deleteDownload;
  // Reached by a completed download whose file is gone. If it can only be captured again in the
  // browser and there is no browser, the answer is none, so no button appears that could do
  // nothing; the other kinds offer a redownload.
  if (missing) {
    if (missingFileRecoveryKind(d) == MissingFileRecoveryKind::recaptureInBrowser)
      return inputs.browserAvailable ? DownloadPrimaryAction::recaptureInBrowser : DownloadPrimaryAction::none;
    return DownloadPrimaryAction::redownload;
  }
  return DownloadPrimaryAction::none;
}

// Also serves as the test of whether there is a primary button at all: layout reserves no place
// when this is empty, even in table rows, where the text itself is not drawn.
std::optional<QString> DownloadActionLane::primaryLabel(const DownloadLaneInputs& inputs) {
  const DownloadPrimaryAction action = primaryAction(inputs);
  if (action == DownloadPrimaryAction::none) return std::nullopt;
  return dalPrimaryText(action, inputs.download);
}

QString DownloadActionLane::primaryIconName(DownloadPrimaryAction action) {
  switch (action) {
    case DownloadPrimaryAction::none: return {};
    case DownloadPrimaryAction::pause: return QStringLiteral("pause_rounded");
    case DownloadPrimaryAction::signIn: return QStringLiteral("login_rounded");
    case DownloadPrimaryAction::openBrowser:
    case DownloadPrimaryAction::recaptureInBrowser: return QStringLiteral("open_in_browser_rounded");
    case DownloadPrimaryAction::retry: return QStringLiteral("refresh_rounded");
    case DownloadPrimaryAction::resume:
    case DownloadPrimaryAction::start: return QStringLiteral("play_arrow_rounded");
    case DownloadPrimaryAction::cancel: return QStringLiteral("close_rounded");
    case DownloadPrimaryAction::deleteDownload: return QStringLiteral("delete_outline_rounded");
    case DownloadPrimaryAction::redownload: return QStringLiteral("cloud_download_rounded");
  }
  return {};
}

bool DownloadActionLane::showsOpenFolder(const DownloadLaneInputs& inputs) {
  return inputs.download.status == downloads::DownloadStatus::completed && !inputs.fileMissing;
}

// True only where showsOpenFolder is true, which layout relies on by placing the studio button
// inside that branch. The tool list is the one dalShowStudioMenu fills its menu from, so the
// button is not shown for a menu that would be empty.
bool DownloadActionLane::showsStudio(const DownloadLaneInputs& inputs) {
  return inputs.studioAvailable && showsOpenFolder(inputs) &&
         !conversion::compatibleStudioToolsForPath(inputs.download.filename).isEmpty();
}

// The side of the square icon buttons and the height of the labelled one.
double DownloadActionLane::buttonSize(core::Brand brand) { return dalTableRows(brand) ? 48 : 38; }

// Below a text scale of 1.5 the cap is fixed. From there on it grows with the label, measured at
// the scaled size (21 pixels at 1.5), but never falls below 204: an advance of 180 gives 238,
// while 120 gives 178 and so stays at 204.
double DownloadActionLane::labeledActionMaxWidth(const QString& label, double textScale) {
  if (textScale < 1.5) return kDalMaxLabelWidth;
  QFont font = dalLabelFont();
  font.setPixelSize(std::max(1, qRound(14 * textScale)));
  return std::max(kDalMaxLabelWidth, dalMeasured(label, font).advance + 58);
}

// The width to reserve for the lane. Stop and save adds its button and gap: 52 in table rows, 42
// elsewhere. Three 48-pixel buttons with two gaps take 152 of the 160 in a table row. With a label
// the 204 cap, the primary gap and the more button make exactly 250, so only a larger cap widens
// the lane: a cap of 258 gives 304.
double DownloadActionLane::laneWidth(const DownloadLaneInputs& inputs, core::Brand brand, double textScale) {
  const double extra = inputs.offersStopAndSave ? buttonSize(brand) + kDalGap : 0;
  if (dalTableRows(brand)) return 160 + extra;
  const std::optional<QString> label = primaryLabel(inputs);
  if (!label) return 250 + extra;
  return std::max(250.0, labeledActionMaxWidth(*label, textScale) + 8 + 38) + extra;
}

DownloadLaneLayout DownloadActionLane::layout(const DownloadLaneInputs& inputs, core::Brand brand, const QRectF& lane,
                                              Qt::LayoutDirection direction) {
  const double size = buttonSize(brand);
  // Centres the buttons vertically; in a lane lower than a button they reach past it equally above
  // and below.
  const double top = lane.center().y() - size / 2;
  const bool rtl = direction == Qt::RightToLeft;
  // Laid out from the end edge towards the start edge.
  double cursor = 0;
  // The cursor is the distance used up from the end edge, so one sequence serves both directions.
  // With 38-pixel buttons and a right edge at 300, more spans 262 to 300 and the next button,
  // after a gap of 4, spans 220 to 258. Right to left from 0 the same two span 0 to 38 and 42 to
  // 80.
  const auto place = [&](double width) {
    const QRectF r = rtl ? QRectF(lane.left() + cursor, top, width, size)
                         : QRectF(lane.right() - cursor - width, top, width, size);
    cursor += width;
    return r;
  };
  DownloadLaneLayout out;
  out.more = place(size);
  // Each gap is added only together with its button, so a button left out leaves no hole and the
  // ones after it move up.
  if (showsOpenFolder(inputs)) {
    cursor += kDalGap;
    out.openFolder = place(size);
    if (showsStudio(inputs)) {
      cursor += kDalGap;
      out.studio = place(size);
    }
  }
  if (inputs.offersStopAndSave) {
    cursor += kDalGap;
    out.stopAndSave = place(size);
  }
  if (const std::optional<QString> label = primaryLabel(inputs)) {
    // The gap goes onto the cursor before the remaining width is worked out below; otherwise a
    // long label could run past the start edge by that much.
    cursor += kDalPrimaryGap;
    double width = size;
    if (!dalTableRows(brand)) {
      const double natural = dalMeasured(*label, dalLabelFont()).advance + kDalLabelChrome;
      // The smallest of the text's own need, the cap and the space left. In a lane of 250 with
      // only the more button, 204 remain: an advance of 90 gives a button of 143, while 180 would
      // need 233 and is held to 204, so paint cuts its text. In a lane already full the width is
      // 0, not negative.
      width = std::min({natural, labeledActionMaxWidth(*label), std::max(0.0, lane.width() - cursor)});
    }
    out.primary = place(width);
  }
  return out;
}

// Draws only the rectangles the layout holds. The reading direction is taken from the painter here
// but from an argument in layout, so the two must match, or icon and text would be mirrored within
// a button that is not.
void DownloadActionLane::paint(QPainter& painter, const DownloadLaneLayout& layout, const DownloadLaneInputs& inputs,
                               const DownloadListTheme& look, const DownloadLaneState& state) {
  const theme::AppSemanticColors roles = look.roles();
  const QColor iconColour = QColor::fromRgb(roles.textSecondary);
  const bool tableRows = dalTableRows(look.brand);
  const double iconSize = tableRows ? 20 : 18;
  // Draws one icon-only button: the state tint first, then the icon centred over it. Table rows
  // use it for the primary action too, which there has neither colour of its own nor text.
  const auto iconButton = [&](DownloadLaneButton button, const QRectF& rect) {
    dalPaintGround(painter, rect, dalStateFill(look, state.hovered == button, state.pressed == button), Qt::transparent);
    const QRectF icon(rect.center().x() - iconSize / 2, rect.center().y() - iconSize / 2, iconSize, iconSize);
    paintMaterialIcon(painter, dalButtonIcon(button, inputs), icon, iconColour);
  };
  if (layout.primary) {
    const DownloadPrimaryAction action = primaryAction(inputs);
    if (tableRows) {
      iconButton(DownloadLaneButton::primary, *layout.primary);
    } else {
      const QRectF rect = *layout.primary;
      const QColor colour = dalPrimaryColour(action, look);
      const bool hovered = state.hovered == DownloadLaneButton::primary;
      const bool pressed = state.pressed == DownloadLaneButton::primary;
      QColor fill = colour;
      // The labelled button is tinted with its action's own colour rather than the text colour the
      // icon buttons use. At rest the fill has zero alpha, so only the outline is left to draw.
      fill.setAlphaF(pressed ? 0.16 : hovered ? 0.08 : 0.0);
      dalPaintGround(painter, rect, fill, DownloadListStyle::interactiveOutline(look));
      const bool rtl = painter.layoutDirection() == Qt::RightToLeft;
      const double iconLeft = rtl ? rect.right() - 12 - kDalIconOnLabel : rect.left() + 12;
      paintMaterialIcon(painter, primaryIconName(action),
                        QRectF(iconLeft, rect.center().y() - kDalIconOnLabel / 2, kDalIconOnLabel, kDalIconOnLabel),
                        colour);
      // The clamp matters beyond the geometry: a negative width would make dalMeasured return an
      // entry holding only an advance, whose elided text is empty. A button at its natural width,
      // such as 143 for an advance of 90, gets back exactly the 90 its text needs.
      const double textWidth = std::max(0.0, rect.width() - kDalLabelChrome);
      const QRectF text = rtl ? QRectF(rect.left() + 16, rect.top(), textWidth, rect.height())
                              : QRectF(rect.left() + 12 + kDalIconOnLabel + 8, rect.top(), textWidth, rect.height());
      const QFont font = dalLabelFont();
      // A reference into the measuring cache; it holds because nothing between here and the
      // drawing measures again.
      const QString& shown = dalMeasured(dalPrimaryText(action, inputs.download), font, textWidth).elided;
      if (rtl) {
        // The font and pen set here must not carry over to the icon buttons drawn afterwards or to
        // the caller's own painting.
        painter.save();
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(text, Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine, shown);
        painter.restore();
      } else {
        // Shaped once per label: the lane repaints with every row.
        paintOverflowText(painter, text, shown, font, colour);
      }
    }
  }
  if (layout.stopAndSave) iconButton(DownloadLaneButton::stopAndSave, *layout.stopAndSave);
  if (layout.studio) iconButton(DownloadLaneButton::studio, *layout.studio);
  if (layout.openFolder) iconButton(DownloadLaneButton::openFolder, *layout.openFolder);
  iconButton(DownloadLaneButton::more, layout.more);
}

// The name of a button even where only its icon is drawn; empty for none and for a primary button
// that is not offered.
QString DownloadActionLane::buttonLabel(DownloadLaneButton button, const DownloadLaneInputs& inputs) {
  switch (button) {
    case DownloadLaneButton::primary: return primaryLabel(inputs).value_or(QString());
    case DownloadLaneButton::stopAndSave: return AppLocalizations::contextMenuStopAndSave();
    case DownloadLaneButton::studio: return AppLocalizations::navConverter();
    case DownloadLaneButton::openFolder: return AppLocalizations::contextMenuShowInFolder();
    case DownloadLaneButton::more: return AppLocalizations::commonMore();
    case DownloadLaneButton::none: break;
  }
  return {};
}

// The id makes the name unique among rows: the more button of download 42 is
// download_more_action_button_42. The text is fixed and does not follow the language.
QString DownloadActionLane::buttonKey(DownloadLaneButton button, qint64 id) {
  const QString number = QString::number(id);
  switch (button) {
    case DownloadLaneButton::primary: return QStringLiteral("download_primary_action_button_") + number;
    case DownloadLaneButton::stopAndSave: return QStringLiteral("download_stop_and_save_action_button_") + number;
    case DownloadLaneButton::studio: return QStringLiteral("download_studio_action_button_") + number;
    case DownloadLaneButton::openFolder: return QStringLiteral("download_open_folder_action_button_") + number;
    case DownloadLaneButton::more: return QStringLiteral("download_more_action_button_") + number;
    case DownloadLaneButton::none: break;
  }
  return {};
}

// ---- menu ----

QList<DownloadContextMenuAction> downloadMenuActions(const DownloadLaneInputs& inputs,
                                                     const DownloadActionServices& services) {
  // Tells the menu service what the download alone does not show. Sending to a device is settled
  // here by whether its hand-off is set; the other optional services are filtered out afterwards.
  DownloadActionFlags flags;
  flags.canSendToDevice = static_cast<bool>(services.handOffs.sendToDevice);
  flags.isFileMissing = inputs.fileMissing;
  flags.canStartNow = !inputs.waitsForSlot;
  flags.canStopAndSave = inputs.offersStopAndSave;
  QList<Action> actions = DownloadContextMenuService::enabledActions(inputs.shown(), flags);
  // Drops each entry whose handler is not set, so the menu does not offer a choice that would do
  // nothing. An action that comes to rely on another optional service needs its own case here,
  // since the default keeps it.
  actions.removeIf([&services](Action action) {
    switch (action) {
      case Action::playNext: return !services.playback.playNext;
      case Action::addToQueue: return !services.playback.addToQueue;
      case Action::convert: return !services.handOffs.launchStudio;
      case Action::reportError: return !services.handOffs.reportError;
      case Action::openInBrowser: return !services.handOffs.openInBrowser;
      case Action::addToPlaylist: return !services.dialogs.addToPlaylist;
      case Action::editNote: return !services.dialogs.editNote;
      case Action::schedule: return !services.dialogs.pickSchedule;
      default: return false;
    }
  });
  return actions;
}

// Builds the menu but does not show it; the caller does that, and the menu deletes itself when it
// closes. context.services must be set, as it is dereferenced while the entries are collected. The
// inputs and callbacks are copied into the entries, so a choice acts on the download as it was
// when the menu was built.
QMenu* buildDownloadContextMenu(const DownloadActionContext& context, const DownloadLaneInputs& inputs,
                                const DownloadRowMenuCallbacks& callbacks, const DownloadListTheme& look,
                                QWidget* parent, std::optional<QRectF> shareAnchor) {
  auto* menu = new QMenu(parent);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setObjectName(QStringLiteral("download_context_menu_") + QString::number(inputs.download.id));
  menu->setStyleSheet(dalMenuStyle(dalLook(look)));
  const qint64 id = inputs.download.id;
  const QString number = QString::number(id);
  const QColor muted = QColor::fromRgb(theme::AppColors::muted(look.brightness, look.brand));

  // Captures by reference, which is fine as it is called only during this function. The connection
  // made inside outlives the function and therefore captures by value.
  const auto addAction = [&](QMenu* into, Action action) {
    QAction* entry = into->addAction(materialIcon(downloadContextMenuActionIconName(action), dalActionIconColour(action, look)),
                                     dalActionLabel(action, inputs.download));
    entry->setObjectName(QStringLiteral("download_context_action_") + number + QLatin1Char('_') +
                         downloadContextMenuActionName(action));
    QObject::connect(entry, &QAction::triggered, menu, [context, action, inputs, callbacks, shareAnchor] {
      // Checked when the entry is chosen rather than when it is built, since the view can
      // disappear while the menu is open.
      if (context.mounted()) handleDownloadContextMenuAction(context, action, inputs, callbacks, shareAnchor);
    });
  };

  // Groups take their place where their first action comes; a group of one is that action alone.
  struct Slot {
    std::optional<DalGroup> group;
    QList<Action> actions;
  };
  QList<Slot> slots;
  for (Action action : downloadMenuActions(inputs, *context.services)) {
    const std::optional<DalGroup> group = dalGroupFor(action);
    // The leading test of group keeps ungrouped actions apart: two empty optionals compare equal
    // and would otherwise merge into one slot. The list openFile, showInFolder, pause, shareFile
    // becomes three slots: openFile, then the file group with showInFolder and shareFile, then
    // pause.
    auto found = std::find_if(slots.begin(), slots.end(), [&group](const Slot& s) { return group && s.group == group; });
    if (found != slots.end()) {
      found->actions.append(action);
    } else {
      slots.append(Slot{group, {action}});
    }
  }
  bool emitted = false;
  for (const Slot& slot : slots) {
    const Action first = slot.actions.front();
    // Sets delete and cancel off from what comes before. Without the emitted test, a menu starting
    // with one of them would open with a separator.
    if (emitted && !slot.group && (first == Action::deleteDownload || first == Action::cancel)) menu->addSeparator();
    if (slot.group && slot.actions.size() > 1) {
      QMenu* sub = menu->addMenu(materialIcon(dalGroupIcon(*slot.group), muted),
                                 AppLocalizations::contextMenuLabel(dalGroupLabelKey(*slot.group)));
      sub->setStyleSheet(menu->styleSheet());
      sub->menuAction()->setObjectName(QStringLiteral("download_context_group_") + number + QLatin1Char('_') +
                                       dalGroupName(*slot.group));
      for (Action action : slot.actions) addAction(sub, action);
    } else {
      addAction(menu, first);
    }
    emitted = true;
  }

  // Priority goes by the stored status, while the action list above is built from inputs.shown(),
  // so the two can follow different states. Only a download that has not started yet gets this
  // submenu.
  const downloads::DownloadStatus stored = inputs.download.status;
  if (stored == downloads::DownloadStatus::pending || stored == downloads::DownloadStatus::queued) {
    menu->addSeparator();
    QMenu* priority = menu->addMenu(materialIcon(QStringLiteral("low_priority_rounded"), muted),
                                    AppLocalizations::smartQueueSetPriority());
    priority->setStyleSheet(menu->styleSheet());
    priority->menuAction()->setObjectName(QStringLiteral("download_context_priority_") + number);
    // Only 1 and -1 have a level of their own; any other stored number, such as 0 or 2, is marked
    // as normal.
    const downloads::DownloadPriority current = inputs.download.priority == 1    ? downloads::DownloadPriority::high
                                     : inputs.download.priority == -1 ? downloads::DownloadPriority::low
                                                                      : downloads::DownloadPriority::normal;
    const QColor accent = QColor::fromRgb(look.roles().accent);
    const std::pair<downloads::DownloadPriority, QString> levels[] = {
        {downloads::DownloadPriority::low, QStringLiteral("low")},
        {downloads::DownloadPriority::normal, QStringLiteral("normal")},
        {downloads::DownloadPriority::high, QStringLiteral("high")},
    };
    for (const auto& [level, name] : levels) {
      const QString label = level == downloads::DownloadPriority::low      ? AppLocalizations::priorityLow()
                            : level == downloads::DownloadPriority::normal ? AppLocalizations::priorityNormal()
                                                                : AppLocalizations::priorityHigh();
      QAction* entry = priority->addAction(
          level == current ? materialIcon(QStringLiteral("radio_button_checked"), accent)
                           : materialIcon(QStringLiteral("radio_button_off"), muted),
          label);
      entry->setObjectName(QStringLiteral("download_priority_") + number + QLatin1Char('_') + name);
      // A plain copy for the lambda; the name bound by the loop refers into the levels array,
      // which ends with this block.
      const downloads::DownloadPriority chosen = level;
      // Needs no mounted check of its own, because dalSetPriority looks at the view only to report
      // a failure. Choosing the level already marked stores it again.
      QObject::connect(entry, &QAction::triggered, menu, [context, id, chosen] { dalRun(dalSetPriority(context, id, chosen)); });
    }
  }

  // Holds one playlist entry until it is known whether there are several, which decides if they go
  // into a submenu or straight into the menu.
  struct PlaylistEntry {
    QString key;
    QString label;
    QString icon;
    QColor colour;
    std::function<void(const downloads::DownloadEntity&)> run;
  };
  QList<PlaylistEntry> playlist;
  const QColor accent = QColor::fromRgb(look.roles().accent);
  // A callback that is not set adds no entry, so a row outside a playlist, where none are given,
  // gets neither the entries nor the separator below.
  if (callbacks.onMovePlaylistItemUp)
    playlist.append({QStringLiteral("download_playlist_move_up_") + number, AppLocalizations::playlistRowMenuMoveUp(),
                     QStringLiteral("keyboard_arrow_up_rounded"), accent, callbacks.onMovePlaylistItemUp});
  if (callbacks.onMovePlaylistItemDown)
    playlist.append({QStringLiteral("download_playlist_move_down_") + number,
                     AppLocalizations::playlistRowMenuMoveDown(), QStringLiteral("keyboard_arrow_down_rounded"), accent,
                     callbacks.onMovePlaylistItemDown});
  if (callbacks.onRemoveFromPlaylist)
    playlist.append({QStringLiteral("download_playlist_remove_") + number,
                     AppLocalizations::rightPanelActionRemoveFromList(), QStringLiteral("playlist_remove_rounded"),
                     QColor::fromRgb(look.roles().error), callbacks.onRemoveFromPlaylist});
  if (!playlist.isEmpty()) {
    menu->addSeparator();
    QMenu* into = menu;
    // As with the action groups, a single entry is not hidden behind a submenu. With two or three,
    // only the target menu changes and the loop below stays the same.
    if (playlist.size() > 1) {
      into = menu->addMenu(materialIcon(QStringLiteral("playlist_play_rounded"), muted),
                           AppLocalizations::contextMenuLabel(QStringLiteral("common.playlist")));
      into->setStyleSheet(menu->styleSheet());
      into->menuAction()->setObjectName(QStringLiteral("download_context_playlist_") + number);
    }
    for (const PlaylistEntry& entry : playlist) {
      QAction* item = into->addAction(materialIcon(entry.icon, entry.colour), entry.label);
      item->setObjectName(entry.key);
      const downloads::DownloadEntity download = inputs.download;
      // The callback is copied into the connection, because the playlist entries are destroyed
      // when this function returns.
      QObject::connect(item, &QAction::triggered, menu, [run = entry.run, download] { run(download); });
    }
  }
  return menu;
}

// Runs one chosen action. Most cases start a detached task and return before it has finished; the
// delete dialog, the studio launch and the playback calls are made directly. The switch has no
// default, so an action without a case does nothing here.
void handleDownloadContextMenuAction(const DownloadActionContext& context, DownloadContextMenuAction action,
                                     const DownloadLaneInputs& inputs, const DownloadRowMenuCallbacks& callbacks,
                                     std::optional<QRectF> anchor) {
  const downloads::DownloadEntity& d = inputs.download;
  switch (action) {
    case Action::openFile:
    case Action::watchNow: dalRun(openPlayerForDownload(context, d)); break;
    case Action::showInFolder: dalRun(openFileLocation(context, d)); break;
    case Action::shareFile:
      // Without an anchor from the caller, the share sheet is placed by the view instead.
      dalRun(shareDownloadWithFeedback(context, d, anchor ? anchor : shareAnchorOf(context.view)));
      break;
    case Action::sendToDevice:
      if (context.services && context.services->handOffs.sendToDevice) {
        dalRun(context.services->handOffs.sendToDevice(context.view, {d.id}));
      }
      break;
    case Action::pause: dalRun(pauseDownloadWithFeedback(context, d.id)); break;
    case Action::resume: dalRun(resumeDownloadWithFeedback(context, d.id)); break;
    case Action::stopAndSave: dalRun(stopAndSaveDownloadWithFeedback(context, d.id)); break;
    case Action::startNow: dalRun(startDownloadNowWithFeedback(context, d.id)); break;
    case Action::cancel: dalRun(cancelDownloadWithFeedback(context, d.id)); break;
    // The lambda captures nothing and takes the context and id as parameters, which are copied
    // into the coroutine's frame. Captures would belong to the temporary lambda and be gone once
    // the coroutine resumed. The wrapper also provides the void task that dalRun takes.
    case Action::retry: dalRun([](DownloadActionContext c, qint64 id) -> QCoro::Task<void> {
                          co_await retryDownloadWithFeedback(c, id);
                        }(context, d.id));
      break;
    case Action::copyUrl: dalRun(copyDownloadUrl(context, d)); break;
    case Action::openInBrowser:
      // When the file of a one-shot browser POST is missing, this takes the same recovery as
      // redownload; otherwise it opens the download's page.
      if (inputs.fileMissing && d.isOneShotBrowserPost()) {
        dalRun(recoverMissingFileWithFeedback(context, d));
      } else {
        dalOpenInBrowser(context, d);
      }
      break;
    case Action::copyFilePath: dalRun(copyDownloadFilePath(context, d)); break;
    case Action::editNote: dalRun(showDownloadNoteEditor(context, d)); break;
    case Action::deleteDownload: showDownloadDeleteDialog(context, d, callbacks.onDeleteAccepted); break;
    case Action::playNext:
      // The message is tied to the hook, so nothing is announced as queued unless the call was
      // made.
      if (context.services->playback.playNext) {
        context.services->playback.playNext(d);
        controls::AppSnackBar::info(context.view, AppLocalizations::playbackQueuePlayNext());
      }
      break;
    case Action::addToQueue:
      if (context.services->playback.addToQueue) {
        context.services->playback.addToQueue(d);
        controls::AppSnackBar::info(context.view, AppLocalizations::playbackQueueAddToQueue());
      }
      break;
    case Action::schedule: dalRun(dalSchedule(context, d.id)); break;
    case Action::redownload: dalRun(recoverMissingFileWithFeedback(context, d)); break;
    // Starts the studio with a fixed tool; the lane's studio button lets the user pick one from a
    // menu instead.
    case Action::convert: dalLaunchStudio(context, d, QStringLiteral("convert")); break;
    case Action::reportError:
      if (context.services->handOffs.reportError) context.services->handOffs.reportError(context.view, d);
      break;
    case Action::addToPlaylist: dalRun(dalAddToPlaylist(context, d.id)); break;
  }
}

// Runs a click on the lane. The more button does nothing here, as its menu is built by
// buildDownloadContextMenu and shown by the caller; only the primary button goes on to the second
// switch.
void handleDownloadLaneButton(const DownloadActionContext& context, DownloadLaneButton button,
                              const DownloadLaneInputs& inputs, const DownloadRowMenuCallbacks& callbacks) {
  const downloads::DownloadEntity& d = inputs.download;
  switch (button) {
    case DownloadLaneButton::stopAndSave: dalRun(stopAndSaveDownloadWithFeedback(context, d.id)); return;
    case DownloadLaneButton::openFolder: dalRun(openFileLocation(context, d)); return;
    case DownloadLaneButton::studio: dalShowStudioMenu(context, d); return;
    case DownloadLaneButton::more:
    case DownloadLaneButton::none: return;
    case DownloadLaneButton::primary: break;
  }
  // The action is worked out anew from the inputs, so they must be the ones the button was painted
  // with. With newer ones, a click on a button showing pause could run cancel.
  switch (DownloadActionLane::primaryAction(inputs)) {
    case DownloadPrimaryAction::none: break;
    case DownloadPrimaryAction::pause: dalRun(pauseDownloadWithFeedback(context, d.id)); break;
    case DownloadPrimaryAction::signIn:
      if (context.services->handOffs.loginAndRetry) context.services->handOffs.loginAndRetry(context.view, d);
      break;
    case DownloadPrimaryAction::openBrowser: dalOpenInBrowser(context, d); break;
    case DownloadPrimaryAction::retry:
      // Goes through the menu's handler so that retrying from the lane and from the menu take the
      // same path.
      handleDownloadContextMenuAction(context, Action::retry, inputs, callbacks);
      break;
    case DownloadPrimaryAction::resume: dalRun(resumeDownloadWithFeedback(context, d.id)); break;
    case DownloadPrimaryAction::start: dalRun(startDownloadNowWithFeedback(context, d.id)); break;
    case DownloadPrimaryAction::cancel: dalRun(cancelDownloadWithFeedback(context, d.id)); break;
    case DownloadPrimaryAction::deleteDownload: showDownloadDeleteDialog(context, d, callbacks.onDeleteAccepted); break;
    // Both kinds of missing file share one recovery call, which gets the download itself to work
    // from; they differ here only in their label and icon.
    case DownloadPrimaryAction::recaptureInBrowser:
    case DownloadPrimaryAction::redownload: dalRun(recoverMissingFileWithFeedback(context, d)); break;
  }
}

}  // namespace app::download_views
