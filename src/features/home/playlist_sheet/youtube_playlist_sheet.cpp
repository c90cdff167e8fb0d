/*
 * Shows a modal sheet over a window, in which a YouTube link is loaded and turned into download
 * requests. The constructor fills a stack with the views: first loading, link input, a single
 * video with quick options, and the full list. The notifier holds the playlist state, and its
 * change signal runs render(), which refreshes the download choices, picks a view, fills it and
 * then shows it. Presses travel the other way: they call the notifier or start detached
 * coroutines. A coroutine that touches the sheet after a wait first checks that it still exists.
 * Closing passes through done(), which takes the sheet out of the open count once and invalidates
 * pending requests.
 */
#include "features/home/playlist_sheet/youtube_playlist_sheet.h"

#include "core/logging/app_logger.h"
#include "core/platform/video_platform.h"
#include "core/utils/detached_task.h"
#include "features/downloads/records/download_error_classifier.h"
#include "features/home/playlist_sheet/youtube_playlist_notifier.h"
#include "features/home/playlist_sheet/playlist_format_choices.h"
#include "features/home/playlist_sheet/playlist_preset_selector_dialog.h"
#include "features/home/playlist_sheet/playlist_sheet_pictures.h"
#include "features/home/playlist_sheet/playlist_video_skeleton.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/download_row_images.h"
#include "widgets/theme/app_typography.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtCore/QPropertyAnimation>
#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace app::home {

using executions::PlaylistVideo;
using l10n::AppLocalizations;

namespace {

// Shared by all sheets in the process: the constructor adds one and endOnce() takes it back. It is
// a plain int, so it relies on sheets being created and closed on the GUI thread, as widgets have
// to be.
int sheetsOpen = 0;

constexpr int kSheetMaxWidth = 1026;
constexpr int kSheetMaxHeight = 914;
// Kept free on each side of the panel, so placePanel() subtracts it twice per direction.
constexpr int kSheetWindowMargin = 32;
constexpr int kCrossFadeMs = 180;

// Texts from outside (titles of any length, bidi controls) stay plain text on one line.
void setPlainLine(QLabel* label, const QString& text, int maxWidth = 0) {
  QString line = text;
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  // Without a limit from the caller the label's current width is used, but at least 200 pixels. A
  // label that has not been laid out yet can report a tiny width, and eliding to that would leave
  // little more than the dots.
  const int width = maxWidth > 0 ? maxWidth : std::max(label->width(), 200);
  label->setText(label->fontMetrics().elidedText(line, Qt::ElideRight, width));
  label->setToolTip(line.size() > 200 ? line.left(200) + QStringLiteral("…") : line);
}

QLabel* plainLabel(QWidget* parent, const QString& name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// These buttons carry an icon and no text, so the retranslate methods have to give each one a
// tooltip and an accessible name; without that a screen reader has nothing to read out.
QToolButton* iconButton(QWidget* parent, const QString& name, QStyle::StandardPixmap icon) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setIcon(parent->style()->standardIcon(icon));
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::StrongFocus);
  button->setFixedSize(40, 40);
  return button;
}

QFrame* hairline(QWidget* parent) {
  auto* rule = new QFrame(parent);
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Plain);
  rule->setObjectName(QStringLiteral("playlist-sheet-divider"));
  return rule;
}

// Raises an accessibility alert on a widget whose text has just become relevant. Null is accepted,
// so callers can pass "nothing to say", and a widget that is hidden itself or through a parent
// stays silent.
void announce(QWidget* region) {
  if (!region || !region->isVisible()) return;
  QAccessibleEvent event(region, QAccessible::Alert);
  QAccessible::updateAccessibility(&event);
}

// Only meaningful for a video that cannot be selected; both callers test that first, because every
// video that is not gone gets the "restricted" text here.
QString unavailableNote(const PlaylistVideo& video) {
  return video.isGone() ? AppLocalizations::youtubePlaylistRowGone() : AppLocalizations::youtubePlaylistRowRestricted();
}

}  // namespace

// ---- the page model

void PlaylistPageModel::setPage(const PlaylistSheetPage& page, const YouTubePlaylistState& state, bool loadingRow) {
  // The new page is compared with the one held, to find the cheapest update. Identical rows leave
  // at most a selection change to report, an equal number of rows is refilled in place, and
  // anything else resets the model. This matters because render() calls here on every notifier
  // change, even when the list itself did not move.
  bool sameRows = page.videos.size() == videos_.size() && offset_ == page.offset && loadingRow == loadingRow_ &&
                  currentId_ == state.currentVideoId;
  // The sizes were compared first, so both lists can be indexed with i, and the loop stops at the
  // first video that differs.
  for (qsizetype i = 0; sameRows && i < videos_.size(); ++i) sameRows = videos_[i] == page.videos[i];
  if (!sameRows) {
    // dataChanged is enough only while the number of rows stays the same, since a view learns of
    // added or removed rows through other signals. Twenty videos replaced by another twenty take
    // this path; twenty replaced by seven, or a loading row that appears, go to the reset below.
    // The empty check avoids asking for an index in row -1.
    if (page.videos.size() == videos_.size() && loadingRow == loadingRow_ && !videos_.isEmpty()) {
      // Another page of as many rows: the rows are refilled in place, so the view keeps its
      // layout and header instead of building them anew.
      videos_ = page.videos;
      offset_ = page.offset;
      currentId_ = state.currentVideoId;
      selected_ = state.selectedVideoIds;
      Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount_ - 1));
      return;
    }
    // Every field that rowCount() and data() read has to change between the begin and end calls,
    // or the view could combine the old row count with new videos. A reset also makes the view
    // drop its current cell, which is why the cheaper paths are tried first.
    beginResetModel();
    videos_ = page.videos;
    offset_ = page.offset;
    loadingRow_ = loadingRow;
    currentId_ = state.currentVideoId;
    selected_ = state.selectedVideoIds;
    endResetModel();
    return;
  }
  // Reached only when the rows are the same. If the selection is the same too, nothing is emitted
  // and the table is not repainted.
  if (selected_ == state.selectedVideoIds) return;
  selected_ = state.selectedVideoIds;
  // Only the boxes change: one signal for the column, the rows stay where they are.
  if (!videos_.isEmpty()) {
    Q_EMIT dataChanged(index(0, checkColumn), index(int(videos_.size()) - 1, columnCount_ - 1),
                       {Qt::CheckStateRole, Qt::BackgroundRole});
  }
}

// Returns null for the loading row, for row -1 of an invalid index and for anything past the end,
// so callers can pass a row unchecked. The pointer leads into videos_ and must not be kept across
// a setPage() call, which replaces that list.
const PlaylistVideo* PlaylistPageModel::videoAt(int row) const {
  return row >= 0 && row < videos_.size() ? &videos_[row] : nullptr;
}

int PlaylistPageModel::rowCount(const QModelIndex& parent) const {
  // The loading row is counted after the videos but has no entry in videos_: with 20 videos and a
  // load running there are 21 rows, and videoAt(20) is null. A valid parent gets 0 because the
  // model is a flat table.
  return parent.isValid() ? 0 : int(videos_.size()) + (loadingRow_ ? 1 : 0);
}

int PlaylistPageModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

QVariant PlaylistPageModel::data(const QModelIndex& index, int role) const {
  const PlaylistVideo* video = videoAt(index.row());
  // No video behind a row means the loading row here: it shows its text in the title column and
  // stays blank elsewhere, without a check box.
  if (!video) {
    if (role == Qt::DisplayRole && index.column() == titleColumn) return AppLocalizations::youtubePlaylistLoading();
    return {};
  }
  const bool selectable = isSelectablePlaylistVideo(*video);
  if (role == thumbnailLinkRole) {
    // A missing or refused picture link becomes an empty string, and so does every column but the
    // title, so the delegate gets a string in each case.
    return index.column() == titleColumn ? playlistPictureLink(video->highQualityThumbnail(origin)).value_or(QString())
                                         : QString();
  }
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
      // Numbers run on across pages: with an offset of 40 the first row reads 41.
      if (index.column() == checkColumn) return QString::number(offset_ + index.row() + 1);
      if (index.column() == channelColumn) return video->channel.value_or(QString());
      if (index.column() == presetColumn) return presetLabel ? presetLabel(*video) : QString();
      QString title = video->title;
      title.replace(QLatin1Char('\n'), QLatin1Char(' '));
      // The cut comes before the notes are added, so a very long title cannot push "unavailable"
      // or "current video" out of the text that is returned.
      if (title.size() > 300) title = title.left(300) + QStringLiteral("…");
      if (!selectable) title += QStringLiteral("  ·  ") + unavailableNote(*video);
      if (currentId_ && *currentId_ == video->id) title += QStringLiteral("  ·  ") + AppLocalizations::youtubePlaylistCurrentVideo();
      return title;
    }
    case Qt::ToolTipRole:
      if (index.column() == titleColumn) return video->title.left(500);
      if (index.column() == presetColumn) return AppLocalizations::homePresetPopoverTitle();
      return {};
    case Qt::CheckStateRole:
      if (index.column() != checkColumn) return {};
      // Ticks come from the copy of the selection taken in setPage(), so a box changes only once
      // the notifier's new state has been rendered.
      return selected_.contains(video->id) ? Qt::Checked : Qt::Unchecked;
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::Alignment(Qt::AlignVCenter | Qt::AlignLeading));
    default:
      return {};
  }
}

// Handles a press on a row's check box. The model does not alter its own selection: it calls
// toggle, the notifier changes its state, and the new ticks come back through render() and
// setPage().
bool PlaylistPageModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  const PlaylistVideo* video = videoAt(index.row());
  if (!video || role != Qt::CheckStateRole || index.column() != checkColumn) return false;
  const bool wanted = value.toInt() == Qt::Checked;
  // toggle flips whatever is there, so asking for the value the row already has must stop here;
  // otherwise a request to tick a ticked row would untick it.
  if (wanted == selected_.contains(video->id)) return false;
  if (toggle) toggle(video->id);
  return true;
}

Qt::ItemFlags PlaylistPageModel::flags(const QModelIndex& index) const {
  const PlaylistVideo* video = videoAt(index.row());
  // The loading row gets no flags at all, so it can be neither selected nor ticked.
  if (!video) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsSelectable;
  // Videos that cannot be downloaded stay selectable as rows but are not enabled, and their check
  // box does not react. Their tick can therefore not be changed through the table.
  if (isSelectablePlaylistVideo(*video)) {
    flags |= Qt::ItemIsEnabled;
    if (index.column() == checkColumn) flags |= Qt::ItemIsUserCheckable;
  }
  return flags;
}

QVariant PlaylistPageModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case checkColumn: return QStringLiteral("#");
    case titleColumn: return AppLocalizations::advancedOptionsFilenameVarTitle();
    case channelColumn: return AppLocalizations::youtubeSearchChannel();
    case presetColumn: return AppLocalizations::homePresetFormat() + QStringLiteral(" / ") + AppLocalizations::homePresetQuality();
    default: return {};
  }
}

// ---- the sheet

int YouTubePlaylistSheet::openCount() { return sheetsOpen; }

namespace {

// The preset menu, the folder tile and the pinned video's preset button.
void renderPlaylistChoices(const PlaylistSheetChoices& choices, const YouTubePlaylistState& state,
                           const QString& downloadFolder, const PlaylistSheetQuickWidgets& quick,
                           const PlaylistSheetListWidgets& list) {
  // The rows' preset labels are painted from the choices.
  list.table->viewport()->update();
  const settings::FormatPresetExtended& preset = choices.defaultPreset;
  // Audio presets are described by their audio quality. For video, a limit above zero such as 1080
  // gives "1080p", while zero or less stands for no limit and gives the "best available" text.
  const QString quality = preset.audioOnly           ? playlistAudioQualityLabel(preset.audioQualityChoice())
                          : preset.maxResolution > 0 ? QStringLiteral("%1p").arg(preset.maxResolution)
                                                     : AppLocalizations::homePresetQualityBestAvailable();
  const QString wide = (preset.audioOnly ? AppLocalizations::mediaInfoAudio() : AppLocalizations::mediaInfoVideo()) +
                       QStringLiteral("  •  ") + playlistFormatLabel(preset) + QStringLiteral("  •  ") + quality;
  // The visible text is cut to 230 of the button's fixed 280 pixels; the accessible name on the
  // next line keeps the full wording.
  list.presetMenu->setText(list.presetMenu->fontMetrics().elidedText(wide, Qt::ElideRight, 230));
  list.presetMenu->setAccessibleName(AppLocalizations::homePresetPopoverTitle() + QLatin1Char(' ') + wide);
  const QString compact = playlistCompactLabel(preset);
  const QString tileTitle =
      AppLocalizations::homePresetFormat() + QStringLiteral(" / ") + AppLocalizations::homePresetQuality();
  quick.preset->setText(tileTitle + QLatin1Char('\n') + compact);
  quick.preset->setAccessibleName(tileTitle + QLatin1Char(' ') + compact);
  // A save location made only of spaces counts as not set, so the general download folder is shown
  // instead. The stored value is displayed untrimmed when it does hold a path.
  const QString folder =
      preset.saveLocation && !preset.saveLocation->trimmed().isEmpty() ? *preset.saveLocation : downloadFolder;
  const QString shortFolder = playlistShortPath(folder);
  quick.folder->setText(AppLocalizations::homePresetSaveLocation() + QLatin1Char('\n') + shortFolder);
  quick.folder->setAccessibleName(AppLocalizations::homePresetSaveLocation() + QLatin1Char(' ') + shortFolder);
  // Without a pinned video the button keeps its last text; its whole row is hidden by
  // renderPlaylistMode() in that case.
  if (const auto& pinned = state.pinnedCurrentVideo) {
    list.pinnedPreset->setText(playlistCompactLabel(choices.presetFor(*pinned)));
    list.pinnedPreset->setAccessibleName(AppLocalizations::homePresetPopoverTitle() + QLatin1Char(' ') +
                                         list.pinnedPreset->text());
  }
}

// Tells whether a failed load is one that signing in might solve. The error text is first
// classified into a code, and code and text together decide whether a sign-in button is offered.
// No error means false.
bool playlistAuthenticationFailure(const YouTubePlaylistState& state) {
  const std::optional<QString>& error = state.error;
  if (!error) return false;
  const downloads::DownloadErrorCode code = downloads::DownloadErrorClassifier::classifyMessage(*error);
  return downloads::DownloadErrorClassifier::offersSignInButton(code, *error, true);
}

// Fills the link view. The stack below the field has a fixed order set up in
// PlaylistSheetLinkView::build(): 0 is loading, 1 is the empty hint, 2 is the failure. Loading is
// tested first, so an error left in the state is not shown while a new attempt runs.
void renderPlaylistUrlInput(const YouTubePlaylistState& state, bool canSignIn, bool signingIn,
                            PlaylistSheetUrlWidgets& url) {
  url.field->setEnabled(!state.isLoading);
  url.search->setEnabled(!state.isLoading);
  // Remembered so that the announcement at the end is made only when the page really switches;
  // render() runs far more often than that.
  QWidget* before = url.emptyStack->currentWidget();
  if (state.isLoading) {
    url.emptyStack->setCurrentIndex(0);
  } else if (!state.error) {
    url.emptyStack->setCurrentIndex(1);
  } else {
    url.emptyStack->setCurrentIndex(2);
    // Both conditions are needed: the error must look like a sign-in problem, and the opener of
    // the sheet must have supplied a sign-in function. Otherwise only the retry button is offered.
    const bool auth = playlistAuthenticationFailure(state) && canSignIn;
    url.signIn->setVisible(auth);
    url.signIn->setEnabled(!signingIn);
    // Retry is locked only while a sign-in started from the button beside it is still running,
    // because that flow reloads the link itself. For other failures it stays usable.
    url.retry->setEnabled(!auth || !signingIn);
  }
  if (url.emptyStack->currentWidget() != before) {
    // Switching to the empty hint passes null and is not announced. The cast gives the branches of
    // the conditional a common pointer type.
    announce(state.isLoading ? static_cast<QWidget*>(url.loading) : state.error ? url.failureTitle : nullptr);
  }
}

void renderPlaylistQuick(const YouTubePlaylistState& state, bool submitting, PlaylistSheetQuickWidgets& quick) {
  const std::optional<PlaylistVideo> hero = playlistHeroVideo(state);
  // With no video to show, the widgets keep their previous content rather than being blanked.
  if (!hero) return;
  setPlainLine(quick.heroTitle, hero->title, 640);
  setPlainLine(quick.heroChannel, hero->channel.value_or(QString()), 640);
  quick.heroViews->setText(hero->formattedViewCount());
  // A view count that is unknown hides the label, whereas a known count of zero is still shown.
  quick.heroViews->setVisible(hero->viewCount.has_value());
  quick.downloadVideo->setEnabled(!submitting);
  // If only the linked video has been loaded, the size of the playlist is not known yet, so the
  // button uses a text without a count.
  quick.showPlaylist->setText(state.isLinkedVideoOnly
                                  ? AppLocalizations::smartCtaViewPlaylist()
                                  : AppLocalizations::youtubePlaylistSurfaceShowPlaylist(playlistCountText(state)));
}

// The page's header box: its value, whether it can be pressed, its tooltip.
void renderPlaylistPageCheck(const YouTubePlaylistState& state, const PlaylistSheetPage& page, QCheckBox* pageCheck) {
  // The value has three outcomes: true when the page counts as selected, false when it does not,
  // and no value for a mixture, which is drawn as a partial tick.
  const std::optional<bool> value = playlistPageSelectionValue(state, page.videos);
  const bool selectableOnPage = std::any_of(page.videos.cbegin(), page.videos.cend(), isSelectablePlaylistVideo);
  pageCheck->setEnabled(selectableOnPage);
  pageCheck->setCheckState(!value ? Qt::PartiallyChecked : *value ? Qt::Checked : Qt::Unchecked);
  // For a mix the tooltip tells how many of the loaded videos can be selected. Otherwise it offers
  // the opposite of the present value and names the page counted from one, so page index 0 reads
  // as page 1.
  const QString pageTip = page.mix ? AppLocalizations::youtubePlaylistSelectLoaded(std::count_if(
                                         state.videos.cbegin(), state.videos.cend(), isSelectablePlaylistVideo))
                                   : (value && *value ? AppLocalizations::youtubePlaylistDeselectAll()
                                                      : AppLocalizations::youtubePlaylistSelectAll()) +
                                         QStringLiteral(" · ") + AppLocalizations::paginationPage(page.pageIndex + 1);
  if (pageCheck->toolTip() != pageTip) {
    pageCheck->setToolTip(pageTip);
    pageCheck->setAccessibleName(pageTip);
  }
}

// Redraws the list view from the state. Everything is derived anew on each call, so no widget here
// holds information that has to survive a render; the page index and the flags come from outside.
void renderPlaylistMode(const YouTubePlaylistState& state, int pageIndex, const PlaylistSheetFlags& flags,
                        const executions::PlaylistLinkOrigin& origin, PlaylistSheetListWidgets& list,
                        PlaylistSheetPagerWidgets& pager) {
  const PlaylistSheetPage page = playlistSheetPage(state, pageIndex);
  const QList<PlaylistVideo> selected = selectedSelectableVideos(state);
  // Loading more blocks the download buttons of an ordinary playlist. In a mix it does not, so
  // videos already ticked can be downloaded while further ones are being fetched.
  const bool busy = flags.preparingAll || (!page.mix && state.isLoadingMore);

  const QString title = state.playlist ? state.playlist->title.trimmed() : QString();
  setPlainLine(list.title, title.isEmpty() ? AppLocalizations::youtubePlaylistTitle() : title, 520);
  const QString uploader = state.playlist ? state.playlist->uploader.value_or(QString()).trimmed() : QString();
  setPlainLine(list.uploader, uploader, 520);
  list.uploader->setVisible(!uploader.isEmpty());
  list.coverStack->setCover(state.playlist ? state.playlist->highQualityThumbnail() : std::nullopt,
                            state.videos.isEmpty() ? std::nullopt : std::optional<PlaylistVideo>(state.videos.first()),
                            origin);
  list.selectionSummary->setText(playlistSummaryText(state) + QStringLiteral(" · ") +
                                 AppLocalizations::youtubePlaylistSelectedCount(selected.size()));

  // The pinned row stands for the linked video when the state keeps it apart from the listed rows.
  // It has its own check box, yet its tick is read from the same selection as the table's.
  if (state.pinnedCurrentVideo) {
    const PlaylistVideo& pinned = *state.pinnedCurrentVideo;
    const bool selectable = isSelectablePlaylistVideo(pinned);
    const QString pinnedTitle = pinned.title.trimmed();
    setPlainLine(list.pinnedTitle,
                 (pinnedTitle.isEmpty() ? AppLocalizations::youtubePlaylistCurrentVideoUnavailable() : pinnedTitle) +
                     QStringLiteral("  ·  ") + AppLocalizations::youtubePlaylistCurrentVideo(),
                 640);
    list.pinnedNote->setText(selectable ? AppLocalizations::youtubePlaylistPlaylistPositionUnavailable()
                                        : unavailableNote(pinned));
    list.pinnedCheck->setEnabled(selectable);
    // setChecked() does not emit clicked, the signal the handler listens to, so drawing the state
    // here cannot toggle the selection again.
    list.pinnedCheck->setChecked(state.isSelected(pinned.id));
  }
  list.pinnedRow->setVisible(state.pinnedCurrentVideo.has_value());

  renderPlaylistPageCheck(state, page, list.pageCheck);
  list.model->setPage(page, state, state.isLoadingMore);

  // A mix has no numbered pages: its pager is hidden and a "show more" button takes its place
  // while there is a next index to continue from.
  pager.panel->setVisible(!page.mix);
  if (!page.mix) {
    // A download being submitted or prepared is passed on as loading too, so the pager knows about
    // both kinds of work when it decides which arrows can be pressed.
    const PlaylistPagerState shown =
        playlistPager(page.pageIndex, state.error.has_value(),
                      state.playlist ? state.playlist->videoCount : std::nullopt, playlistLastLoadedPosition(state),
                      state.hasMore, state.isLoadingMore || flags.submitting || flags.preparingAll);
    pager.previous->setEnabled(shown.canPrevious);
    pager.next->setEnabled(shown.canNext);
    pager.pageLabel->setText(shown.label);
    pager.error->setVisible(shown.showError);
  }
  pager.loadMoreMix->setVisible(page.mix && state.nextMixIndex.has_value());
  if (page.mix) {
    // Loading wins over an earlier failure, so a second attempt shows the loading text instead of
    // "try again".
    pager.loadMoreMix->setText(state.isLoadingMore        ? AppLocalizations::youtubePlaylistLoading()
                               : flags.mixExtensionFailed ? AppLocalizations::youtubePlaylistTryAgain()
                                                          : AppLocalizations::youtubePlaylistShowMore());
    pager.loadMoreMix->setEnabled(!state.isLoadingMore && !flags.submitting);
  }
  pager.downloadAll->setVisible(!page.mix);
  pager.downloadAll->setText(busy ? AppLocalizations::youtubePlaylistLoading()
                                  : AppLocalizations::youtubePlaylistSurfaceDownloadAll());
  const bool anySelectable = std::any_of(state.videos.cbegin(), state.videos.cend(), isSelectablePlaylistVideo);
  // One selectable video among those loaded is enough to offer the whole playlist; the selection
  // plays no part here, unlike for the button below.
  pager.downloadAll->setEnabled(anySelectable && !busy && !flags.submitting);
  pager.downloadSelected->setText(AppLocalizations::youtubePlaylistDownloadSelected(selected.size()));
  pager.downloadSelected->setEnabled(!selected.isEmpty() && !busy && !flags.submitting);
}

// A view's header: the title and the close button, both kept for the texts.
QWidget* buildPlaylistSheetHeader(QDialog* sheet, QWidget* parent, const QString& name,
                                  PlaylistSheetFrameWidgets& frame) {
  auto* header = new QWidget(parent);
  header->setObjectName(name);
  header->setFixedHeight(54);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(20, 0, 8, 0);
  auto* title = plainLabel(header, QStringLiteral("playlist-sheet-title"));
  title->setFont(theme::AppTypography::font(theme::AppTypography::textTheme(theme::TextRole::titleMedium)));
  // The header is built once per view that needs one, and each title and close button is added to
  // the shared lists. retranslate() walks those lists, so a label that is not appended would stay
  // without text.
  frame.headerTitles.append(title);
  row->addWidget(title, 1);
  auto* close = iconButton(header, QStringLiteral("playlist-sheet-close"), QStyle::SP_TitleBarCloseButton);
  frame.closeButtons.append(close);
  // reject() ends in done(), so the close button takes the same way out as a click beside the
  // panel.
  QObject::connect(close, &QToolButton::clicked, sheet, [sheet] { sheet->reject(); });
  row->addWidget(close);
  return header;
}

QWidget* buildPlaylistSheetInitialLoading(QDialog* sheet, PlaylistSheetFrameWidgets& frame) {
  // Created without a parent; build() adds the view to the stack, which then owns it. The other
  // views are made the same way.
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("playlist-sheet-initial-loading"));
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(buildPlaylistSheetHeader(sheet, view, QStringLiteral("playlist-sheet-header"), frame));
  column->addWidget(hairline(view));
  frame.initialLoadingLabel = plainLabel(view, QStringLiteral("playlist-sheet-loading-region"));
  frame.initialLoadingLabel->setAlignment(Qt::AlignCenter);
  column->addWidget(frame.initialLoadingLabel);
  // Rows of bones where the playlist's rows will stand.
  column->addWidget(playlistVideoSkeletonList(5, view));
  column->addStretch(1);
  return view;
}

}  // namespace

// The notifier is kept by reference and is still used when the sheet closes or is destroyed, so it
// has to outlive the sheet. The inputs are moved into a member, and from then on only inputs_ may
// be read.
YouTubePlaylistSheet::YouTubePlaylistSheet(YouTubePlaylistNotifier& notifier, YouTubePlaylistSheetInputs inputs,
                                           QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), notifier_(notifier), inputs_(std::move(inputs)) {
  ++sheetsOpen;
  setObjectName(QStringLiteral("youtube-playlist-sheet"));
  setModal(true);
  host_ = parent ? parent->window() : nullptr;
  // Trimmed once here, so that a link of only spaces counts as no link: startInitialLoad() then
  // goes to the input field instead of loading.
  initialUrl_ = inputs_.url.trimmed();
  presets_.choices().defaultPreset = inputs_.defaultPreset;
  // Must come before anything that fills the views. The link text below, retranslate() and
  // render() all use widgets that build() creates.
  build();
  if (!initialUrl_.isEmpty()) {
    link_.field()->setText(initialUrl_);
    link_.field()->setCursorPosition(int(initialUrl_.size()));
  }
  connect(&notifier_, &YouTubePlaylistNotifier::changed, this, [this] { render(); });
  if (host_) {
    host_->installEventFilter(this);
    // The sheet covers its window, so that a click beside the panel reaches it.
    setGeometry(QRect(host_->mapToGlobal(QPoint(0, 0)), host_->size()));
  }
  // Fixed texts are set before the first render, which then adds those that depend on the state.
  retranslate();
  render();
}

// Coroutines may still be waiting when the sheet goes. They hold their own share of the flag
// behind alive_, so it can be read after the sheet is gone and tells them to leave its members
// alone.
YouTubePlaylistSheet::~YouTubePlaylistSheet() {
  *alive_ = false;
  endOnce();
}

// Both closing and destruction arrive here, usually one after the other for the same sheet. The
// flag lets only the first call through: one open sheet goes from 1 to 0 in done(), and the
// destructor later leaves the 0 as it is.
void YouTubePlaylistSheet::endOnce() {
  if (flags_.ended) return;
  flags_.ended = true;
  --sheetsOpen;
  notifier_.invalidatePendingRequests();
}

void YouTubePlaylistSheet::done(int result) {
  // Comes before the base call, which emits finished(): whoever waits for that signal already sees
  // the lower open count and a notifier whose pending requests were invalidated.
  endOnce();
  QDialog::done(result);
}

// Opens a sheet and completes when it has been closed. The notifier is taken by reference and has
// to stay alive all that time. A null context is allowed and gives a sheet without a parent
// window.
QCoro::Task<void> YouTubePlaylistSheet::showSheet(QWidget* context, YouTubePlaylistNotifier& notifier,
                                             YouTubePlaylistSheetInputs inputs) {
  QPointer<YouTubePlaylistSheet> sheet =
      new YouTubePlaylistSheet(notifier, std::move(inputs), context ? context->window() : nullptr);
  // The sheet must not delete itself on closing, because deletion is left to the end of this
  // coroutine.
  sheet->setAttribute(Qt::WA_DeleteOnClose, false);
  sheet->open();
  co_await qCoro(sheet.data(), &QDialog::finished);
  // The parent window may have destroyed the sheet during the wait, and the guarded pointer is
  // null then. deleteLater() is used because the coroutine can be resumed from within the sheet's
  // own finished() signal, where deleting it at once would pull the object away from running code.
  if (sheet) sheet->deleteLater();
}

void YouTubePlaylistSheet::build() {
  auto* panel = new QFrame(this);
  frame_.panel = panel;
  panel->setObjectName(QStringLiteral("youtube-playlist-sheet-panel"));
  panel->setAutoFillBackground(true);
  panel->setFrameShape(QFrame::StyledPanel);
  auto* column = new QVBoxLayout(frame_.panel);
  column->setContentsMargins(0, 0, 0, 0);
  frame_.stack = new QStackedWidget(frame_.panel);
  column->addWidget(frame_.stack);
  // Each view's build step stores its widgets in the members that render() and retranslate() use
  // later, so all of them must have run before either is called.
  frame_.initialView = buildPlaylistSheetInitialLoading(this, frame_);
  frame_.urlView = link_.build();
  frame_.quickView = quick_.build();
  frame_.playlistView = playlist_.build();
  for (QWidget* view : {frame_.initialView, frame_.urlView, frame_.quickView, frame_.playlistView})
    frame_.stack->addWidget(view);
  setFocusPolicy(Qt::StrongFocus);
}

// ---- the link view

QWidget* PlaylistSheetLinkView::build() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("playlist-sheet-url-input"));
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(buildPlaylistSheetHeader(&sheet_, view, QStringLiteral("playlist-sheet-header"), sheet_.frame_));
  column->addWidget(hairline(view));
  auto* fieldRow = new QHBoxLayout;
  fieldRow->setContentsMargins(20, 12, 20, 12);
  url_.field = new QLineEdit(view);
  url_.field->setObjectName(QStringLiteral("playlist-sheet-url-field"));
  url_.field->setClearButtonEnabled(true);
  // Longer input is cut by the field itself, so submit() never receives more than 8192 characters
  // from it.
  url_.field->setMaxLength(8192);
  // Return in the field and the arrow button lead to the same submit(). The sheet is the context
  // object of these connections, so they end with it.
  QObject::connect(url_.field, &QLineEdit::returnPressed, &sheet_, [this] { submit(); });
  fieldRow->addWidget(url_.field, 1);
  url_.search = new QPushButton(view);
  url_.search->setObjectName(QStringLiteral("playlist-sheet-search"));
  url_.search->setIcon(sheet_.style()->standardIcon(QStyle::SP_ArrowForward));
  QObject::connect(url_.search, &QPushButton::clicked, &sheet_, [this] { submit(); });
  fieldRow->addWidget(url_.search);
  column->addLayout(fieldRow);
  column->addWidget(hairline(view));

  // Pages are added in the order loading, empty, failure. renderPlaylistUrlInput() selects them by
  // the numbers 0, 1 and 2, so a page inserted between them would shift what it shows.
  url_.emptyStack = new QStackedWidget(view);
  auto* loading = new QWidget(url_.emptyStack);
  auto* loadingColumn = new QVBoxLayout(loading);
  loadingColumn->setContentsMargins(0, 0, 0, 0);
  url_.loading = plainLabel(loading, QStringLiteral("playlist-sheet-loading"));
  url_.loading->setAlignment(Qt::AlignCenter);
  loadingColumn->addWidget(url_.loading);
  loadingColumn->addWidget(playlistVideoSkeletonList(5, loading));
  loadingColumn->addStretch(1);
  url_.emptyStack->addWidget(loading);

  auto* empty = new QWidget(url_.emptyStack);
  empty->setObjectName(QStringLiteral("playlist-sheet-empty"));
  auto* emptyColumn = new QVBoxLayout(empty);
  emptyColumn->addStretch(1);
  url_.emptyTitle = plainLabel(empty, QStringLiteral("playlist-sheet-empty-title"));
  url_.emptyTitle->setAlignment(Qt::AlignCenter);
  url_.emptyTitle->setFont(theme::AppTypography::font(theme::AppTypography::textTheme(theme::TextRole::titleMedium)));
  url_.emptyDescription = plainLabel(empty, QStringLiteral("playlist-sheet-empty-description"));
  url_.emptyDescription->setAlignment(Qt::AlignCenter);
  url_.emptyDescription->setWordWrap(true);
  emptyColumn->addWidget(url_.emptyTitle);
  emptyColumn->addWidget(url_.emptyDescription);
  emptyColumn->addStretch(1);
  url_.emptyStack->addWidget(empty);

  auto* failure = new QWidget(url_.emptyStack);
  failure->setObjectName(QStringLiteral("playlist-sheet-failure"));
  auto* failureColumn = new QVBoxLayout(failure);
  failureColumn->addStretch(1);
  url_.failureTitle = plainLabel(failure, QStringLiteral("playlist-sheet-failure-title"));
  url_.failureTitle->setAlignment(Qt::AlignCenter);
  url_.failureTitle->setFont(theme::AppTypography::font(theme::AppTypography::textTheme(theme::TextRole::titleMedium)));
  url_.failureHint = plainLabel(failure, QStringLiteral("playlist-sheet-failure-hint"));
  url_.failureHint->setAlignment(Qt::AlignCenter);
  url_.failureHint->setWordWrap(true);
  failureColumn->addWidget(url_.failureTitle);
  failureColumn->addWidget(url_.failureHint);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  url_.signIn = new QPushButton(failure);
  url_.signIn->setObjectName(QStringLiteral("playlist-sheet-sign-in"));
  url_.signIn->setProperty("kind", QStringLiteral("filled"));
  // The link is read from the state at the time of the press, not from the field, which the user
  // may have edited since the failed load.
  QObject::connect(url_.signIn, &QPushButton::clicked, &sheet_, [this] {
    core::runDetached(signInAndRetry(sheet_.notifier_.state().url), QStringLiteral("[Playlist]"));
  });
  url_.retry = new QPushButton(failure);
  url_.retry->setObjectName(QStringLiteral("playlist-sheet-retry"));
  url_.retry->setProperty("kind", QStringLiteral("outlined"));
  QObject::connect(url_.retry, &QPushButton::clicked, &sheet_,
                   [this] { core::runDetached(retry(sheet_.notifier_.state().url), QStringLiteral("[Playlist]")); });
  buttons->addWidget(url_.signIn);
  buttons->addWidget(url_.retry);
  buttons->addStretch(1);
  failureColumn->addLayout(buttons);
  failureColumn->addStretch(1);
  url_.emptyStack->addWidget(failure);
  column->addWidget(url_.emptyStack, 1);
  return view;
}

// ---- quick mode

QWidget* PlaylistSheetQuickMode::build() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("playlist-sheet-quick"));
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(24, 8, 8, 24);
  auto* top = new QHBoxLayout;
  top->addStretch(1);
  auto* close = iconButton(view, QStringLiteral("playlist-sheet-quick-close"), QStyle::SP_TitleBarCloseButton);
  // This view has no title bar, so its close button is added to the shared list by hand to receive
  // its translated tooltip and name.
  sheet_.frame_.closeButtons.append(close);
  QObject::connect(close, &QToolButton::clicked, &sheet_, [this] { sheet_.reject(); });
  top->addWidget(close);
  column->addLayout(top);
  quick_.heroTitle = plainLabel(view, QStringLiteral("playlist-sheet-hero-title"));
  quick_.heroTitle->setFont(theme::AppTypography::font(theme::AppTypography::textTheme(theme::TextRole::titleLarge)));
  quick_.heroChannel = plainLabel(view, QStringLiteral("playlist-sheet-hero-channel"));
  quick_.heroViews = plainLabel(view, QStringLiteral("playlist-sheet-hero-views"));
  column->addWidget(quick_.heroTitle);
  column->addWidget(quick_.heroChannel);
  column->addWidget(quick_.heroViews);
  column->addSpacing(16);
  auto* box = new QFrame(view);
  box->setObjectName(QStringLiteral("playlist-sheet-quick-options"));
  box->setFrameShape(QFrame::StyledPanel);
  auto* boxColumn = new QVBoxLayout(box);
  quick_.optionsTitle = plainLabel(box, QStringLiteral("playlist-sheet-quick-options-title"));
  boxColumn->addWidget(quick_.optionsTitle);
  auto* tiles = new QHBoxLayout;
  quick_.preset = new QPushButton(box);
  quick_.preset->setObjectName(QStringLiteral("playlist-sheet-quick-preset"));
  quick_.preset->setProperty("kind", QStringLiteral("outlined"));
  quick_.preset->setMinimumHeight(56);
  quick_.preset->setIcon(sheet_.style()->standardIcon(QStyle::SP_FileDialogListView));
  QObject::connect(quick_.preset, &QPushButton::clicked, &sheet_,
                   [this] { core::runDetached(sheet_.presets_.chooseDefaultPreset(), QStringLiteral("[Playlist]")); });
  quick_.folder = new QPushButton(box);
  quick_.folder->setObjectName(QStringLiteral("playlist-sheet-quick-folder"));
  quick_.folder->setProperty("kind", QStringLiteral("outlined"));
  quick_.folder->setMinimumHeight(56);
  quick_.folder->setIcon(sheet_.style()->standardIcon(QStyle::SP_DirIcon));
  QObject::connect(quick_.folder, &QPushButton::clicked, &sheet_,
                   [this] { core::runDetached(sheet_.presets_.chooseFolder(), QStringLiteral("[Playlist]")); });
  quick_.advanced = new QPushButton(box);
  quick_.advanced->setObjectName(QStringLiteral("playlist-sheet-quick-advanced"));
  quick_.advanced->setProperty("kind", QStringLiteral("outlined"));
  quick_.advanced->setIcon(sheet_.style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  // The button exists even when no advanced dialog was supplied, so that retranslate() can set its
  // text without a check; it is merely hidden.
  quick_.advanced->setVisible(bool(sheet_.inputs_.advancedOptions));
  QObject::connect(quick_.advanced, &QPushButton::clicked, &sheet_,
                   [this] { core::runDetached(sheet_.presets_.showAdvancedOptions(), QStringLiteral("[Playlist]")); });
  tiles->addWidget(quick_.preset, 1);
  tiles->addWidget(quick_.folder, 1);
  tiles->addWidget(quick_.advanced);
  boxColumn->addLayout(tiles);
  quick_.downloadVideo = new QPushButton(box);
  quick_.downloadVideo->setObjectName(QStringLiteral("playlist-sheet-download-video"));
  quick_.downloadVideo->setProperty("kind", QStringLiteral("filled"));
  QObject::connect(quick_.downloadVideo, &QPushButton::clicked, &sheet_, [this] { downloadVideo(); });
  boxColumn->addWidget(quick_.downloadVideo);
  quick_.orLabel = plainLabel(box, QStringLiteral("playlist-sheet-or"));
  quick_.orLabel->setAlignment(Qt::AlignCenter);
  boxColumn->addWidget(quick_.orLabel);
  quick_.showPlaylist = new QPushButton(box);
  quick_.showPlaylist->setObjectName(QStringLiteral("playlist-sheet-show-playlist"));
  quick_.showPlaylist->setProperty("kind", QStringLiteral("outlined"));
  QObject::connect(quick_.showPlaylist, &QPushButton::clicked, &sheet_, [this] { openPlaylist(); });
  boxColumn->addWidget(quick_.showPlaylist);
  column->addWidget(box);
  column->addStretch(1);
  return view;
}

// ---- playlist mode

QWidget* PlaylistSheetPlaylistMode::build() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("playlist-sheet-playlist"));
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildPlaylistSheetHeader(&sheet_, view, QStringLiteral("playlist-sheet-header"), sheet_.frame_));
  column->addWidget(hairline(view));

  // One bounded cache for the rows' thumbnails and the cover; a page holds 20 small pictures.
  controls::DownloadRowImages::Options pictureOptions;
  // 8 MiB, or 8,388,608 bytes. The cover and the title delegate are handed the same object, so the
  // limit covers both together.
  pictureOptions.cacheBytes = 8LL * 1024 * 1024;
  list_.pictures = new controls::DownloadRowImages(pictureOptions, &sheet_);

  auto* meta = new QWidget(view);
  meta->setObjectName(QStringLiteral("playlist-sheet-metadata"));
  auto* metaRow = new QHBoxLayout(meta);
  metaRow->setContentsMargins(20, 12, 20, 12);
  list_.coverStack = new PlaylistCoverStack(list_.pictures, meta);
  metaRow->addWidget(list_.coverStack);
  metaRow->addSpacing(12);
  auto* titles = new QVBoxLayout;
  list_.title = plainLabel(meta, QStringLiteral("playlist-sheet-playlist-title"));
  list_.title->setFont(theme::AppTypography::font(theme::AppTypography::textTheme(theme::TextRole::titleMedium)));
  list_.uploader = plainLabel(meta, QStringLiteral("playlist-sheet-playlist-uploader"));
  titles->addWidget(list_.title);
  titles->addWidget(list_.uploader);
  metaRow->addLayout(titles, 1);
  list_.selectionSummary = plainLabel(meta, QStringLiteral("playlist-sheet-selection-summary"));
  list_.selectionSummary->setMaximumWidth(440);
  metaRow->addWidget(list_.selectionSummary);
  column->addWidget(meta);
  column->addWidget(hairline(view));

  list_.pinnedRow = new QFrame(view);
  list_.pinnedRow->setObjectName(QStringLiteral("playlist-sheet-pinned-row"));
  list_.pinnedRow->setFixedHeight(68);
  auto* pinnedLayout = new QHBoxLayout(list_.pinnedRow);
  pinnedLayout->setContentsMargins(20, 6, 20, 6);
  list_.pinnedCheck = new QCheckBox(list_.pinnedRow);
  list_.pinnedCheck->setObjectName(QStringLiteral("playlist-sheet-pinned-check"));
  // Uses clicked rather than toggled, so only a press by the user reaches the notifier and not the
  // setChecked() of a render. The video is looked up at that moment, because the pinned one can
  // change while the sheet is open.
  QObject::connect(list_.pinnedCheck, &QCheckBox::clicked, &sheet_, [this] {
    if (const auto& pinned = sheet_.notifier_.state().pinnedCurrentVideo) sheet_.notifier_.toggleSelection(pinned->id);
  });
  pinnedLayout->addWidget(list_.pinnedCheck);
  auto* pinnedTexts = new QVBoxLayout;
  list_.pinnedTitle = plainLabel(list_.pinnedRow, QStringLiteral("playlist-sheet-pinned-title"));
  list_.pinnedNote = plainLabel(list_.pinnedRow, QStringLiteral("playlist-sheet-pinned-note"));
  pinnedTexts->addWidget(list_.pinnedTitle);
  pinnedTexts->addWidget(list_.pinnedNote);
  pinnedLayout->addLayout(pinnedTexts, 1);
  list_.pinnedPreset = new QPushButton(list_.pinnedRow);
  list_.pinnedPreset->setObjectName(QStringLiteral("playlist-sheet-pinned-preset"));
  list_.pinnedPreset->setProperty("kind", QStringLiteral("outlined"));
  list_.pinnedPreset->setMaximumWidth(180);
  QObject::connect(list_.pinnedPreset, &QPushButton::clicked, &sheet_, [this] {
    if (const auto& pinned = sheet_.notifier_.state().pinnedCurrentVideo) {
      core::runDetached(sheet_.presets_.chooseVideoPreset(*pinned), QStringLiteral("[Playlist]"));
    }
  });
  pinnedLayout->addWidget(list_.pinnedPreset);
  column->addWidget(list_.pinnedRow);

  auto* tableHeader = new QWidget(view);
  tableHeader->setObjectName(QStringLiteral("playlist-sheet-table-header"));
  tableHeader->setFixedHeight(40);
  auto* headerRow = new QHBoxLayout(tableHeader);
  headerRow->setContentsMargins(20, 0, 20, 0);
  list_.pageCheck = new QCheckBox(tableHeader);
  list_.pageCheck->setObjectName(QStringLiteral("playlist-sheet-page-check"));
  list_.pageCheck->setTristate(true);
  // The box shows the page's value; a press asks for the opposite, never for "mixed".
  QObject::connect(list_.pageCheck, &QCheckBox::clicked, &sheet_, [this] {
    // Qt has already moved the tristate box to its next state when this runs, so the box is not
    // asked. The page's value comes from the notifier: all selected gives false and clears the
    // page, while none or a mixture gives true and selects it.
    const PlaylistSheetPage page = playlistSheetPage(sheet_.notifier_.state(), pageIndex_);
    const std::optional<bool> value = playlistPageSelectionValue(sheet_.notifier_.state(), page.videos);
    setPageSelection(!(value && *value));
  });
  headerRow->addWidget(list_.pageCheck);
  headerRow->addStretch(1);
  column->addWidget(tableHeader);

  list_.table = new QTableView(view);
  list_.table->setObjectName(QStringLiteral("playlist-sheet-table"));
  list_.model = new PlaylistPageModel(list_.table);
  // The model knows nothing of the notifier; these callbacks are its links to the sheet. It is a
  // child of the table, which is itself inside the sheet, so the captured pointer is valid for as
  // long as the table can call them.
  list_.model->toggle = [this](const QString& id) { sheet_.notifier_.toggleSelection(id); };
  list_.model->origin = sheet_.inputs_.origin;
  list_.table->setModel(list_.model);
  list_.table->setItemDelegateForColumn(
      PlaylistPageModel::titleColumn,
      new PlaylistTitleDelegate(list_.pictures, PlaylistPageModel::thumbnailLinkRole, list_.table));
  // A picture that arrives repaints the rows shown.
  QObject::connect(list_.pictures, &controls::DownloadRowImages::imageReady, list_.table->viewport(),
                   qOverload<>(&QWidget::update));
  list_.table->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_.table->setSelectionMode(QAbstractItemView::SingleSelection);
  list_.table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_.table->setWordWrap(false);
  list_.table->setTextElideMode(Qt::ElideRight);
  list_.table->verticalHeader()->setVisible(false);
  list_.table->verticalHeader()->setDefaultSectionSize(48);
  // Three columns are fixed at 90, 180 and 150 pixels, 420 together, and the title stretches over
  // what is left.
  list_.table->horizontalHeader()->setSectionResizeMode(PlaylistPageModel::checkColumn, QHeaderView::Fixed);
  list_.table->horizontalHeader()->resizeSection(PlaylistPageModel::checkColumn, 90);
  list_.table->horizontalHeader()->setSectionResizeMode(PlaylistPageModel::titleColumn, QHeaderView::Stretch);
  list_.table->horizontalHeader()->setSectionResizeMode(PlaylistPageModel::channelColumn, QHeaderView::Fixed);
  list_.table->horizontalHeader()->resizeSection(PlaylistPageModel::channelColumn, 180);
  list_.table->horizontalHeader()->setSectionResizeMode(PlaylistPageModel::presetColumn, QHeaderView::Fixed);
  list_.table->horizontalHeader()->resizeSection(PlaylistPageModel::presetColumn, 150);
  // The label is worked out from the current choices on every paint and is not stored in the
  // model. A changed preset thus needs only a repaint, which renderPlaylistChoices() requests.
  list_.model->presetLabel = [this](const PlaylistVideo& video) {
    return playlistCompactLabel(sheet_.presets_.choices().presetFor(video));
  };
  list_.table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Tab moves on to the next control instead of walking through the cells, so the keyboard can
  // leave the table; the arrow keys still move inside it.
  list_.table->setTabKeyNavigation(false);
  // The sheet sees the table's key presses first and passes Return, Enter and Space to tableKey().
  list_.table->installEventFilter(&sheet_);
  // A click anywhere on a row ticks it; the box column ticks itself.
  QObject::connect(list_.table, &QTableView::clicked, &sheet_, [this](const QModelIndex& index) {
    // A press on the box already reaches the notifier through the model's setData(). Toggling here
    // as well would flip the video twice and leave it as it was.
    if (index.column() == PlaylistPageModel::checkColumn) return;
    if (const PlaylistVideo* video = list_.model->videoAt(index.row());
        video && index.column() == PlaylistPageModel::presetColumn) {
      if (isSelectablePlaylistVideo(*video))
        core::runDetached(sheet_.presets_.chooseVideoPreset(*video), QStringLiteral("[Playlist]"));
      // Returns for rows that cannot be selected too, so a click in the preset column never falls
      // through to the toggle below.
      return;
    }
    if (const PlaylistVideo* video = list_.model->videoAt(index.row()); video && isSelectablePlaylistVideo(*video)) {
      sheet_.notifier_.toggleSelection(video->id);
    }
  });
  column->addWidget(list_.table, 1);

  auto* options = new QWidget(view);
  options->setObjectName(QStringLiteral("playlist-sheet-download-options"));
  auto* optionsRow = new QHBoxLayout(options);
  optionsRow->setContentsMargins(20, 8, 20, 0);
  list_.presetMenu = new QPushButton(options);
  list_.presetMenu->setObjectName(QStringLiteral("playlist-sheet-preset-menu"));
  list_.presetMenu->setProperty("kind", QStringLiteral("outlined"));
  list_.presetMenu->setFixedSize(280, 44);
  list_.presetMenu->setIcon(sheet_.style()->standardIcon(QStyle::SP_FileDialogListView));
  QObject::connect(list_.presetMenu, &QPushButton::clicked, &sheet_,
                   [this] { core::runDetached(sheet_.presets_.chooseDefaultPreset(), QStringLiteral("[Playlist]")); });
  optionsRow->addWidget(list_.presetMenu);
  list_.advanced = new QPushButton(options);
  list_.advanced->setObjectName(QStringLiteral("playlist-sheet-advanced"));
  list_.advanced->setFlat(true);
  list_.advanced->setIcon(sheet_.style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  list_.advanced->setVisible(bool(sheet_.inputs_.advancedOptions));
  QObject::connect(list_.advanced, &QPushButton::clicked, &sheet_,
                   [this] { core::runDetached(sheet_.presets_.showAdvancedOptions(), QStringLiteral("[Playlist]")); });
  optionsRow->addWidget(list_.advanced);
  list_.createFolder = new QCheckBox(options);
  list_.createFolder->setObjectName(QStringLiteral("playlist-sheet-create-folder"));
  // Set before the signal is connected, so the choices are not told of this first tick. Their own
  // starting value has to match the box; the same goes for the player playlist box below.
  list_.createFolder->setChecked(true);
  QObject::connect(list_.createFolder, &QCheckBox::toggled, &sheet_,
                   [this](bool on) { sheet_.presets_.choices().createFolder = on; });
  list_.createPlayerPlaylist = new QCheckBox(options);
  list_.createPlayerPlaylist->setObjectName(QStringLiteral("playlist-sheet-create-player-playlist"));
  list_.createPlayerPlaylist->setChecked(true);
  QObject::connect(list_.createPlayerPlaylist, &QCheckBox::toggled, &sheet_,
                   [this](bool on) { sheet_.presets_.choices().createPlayerPlaylist = on; });
  optionsRow->addWidget(list_.createFolder);
  optionsRow->addWidget(list_.createPlayerPlaylist);
  optionsRow->addStretch(1);
  column->addWidget(options);

  auto* bar = new QWidget(view);
  bar->setObjectName(QStringLiteral("playlist-sheet-action-bar"));
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(20, 8, 20, 16);
  pager_.panel = new QWidget(bar);
  pager_.panel->setObjectName(QStringLiteral("playlist-sheet-pagination"));
  pager_.panel->setFixedHeight(38);
  pager_.panel->setMaximumWidth(360);
  auto* pagerRow = new QHBoxLayout(pager_.panel);
  pagerRow->setContentsMargins(0, 0, 0, 0);
  pager_.previous = iconButton(pager_.panel, QStringLiteral("playlist-sheet-previous-page"), QStyle::SP_ArrowBack);
  pager_.pageLabel = plainLabel(pager_.panel, QStringLiteral("playlist-sheet-page-label"));
  pager_.next = iconButton(pager_.panel, QStringLiteral("playlist-sheet-next-page"), QStyle::SP_ArrowForward);
  pager_.error = plainLabel(pager_.panel, QStringLiteral("playlist-sheet-pager-error"));
  pagerRow->addWidget(pager_.previous);
  pagerRow->addWidget(pager_.pageLabel);
  pagerRow->addWidget(pager_.next);
  pagerRow->addWidget(pager_.error);
  QObject::connect(pager_.previous, &QToolButton::clicked, &sheet_, [this] {
    // Counts from the page really shown instead of from pageIndex_, because goToPage() leaves that
    // field alone when the state holds a single page window.
    const PlaylistSheetPage page = playlistSheetPage(sheet_.notifier_.state(), pageIndex_);
    core::runDetached(goToPage(page.pageIndex - 1), QStringLiteral("[Playlist]"));
  });
  QObject::connect(pager_.next, &QToolButton::clicked, &sheet_, [this] {
    const PlaylistSheetPage page = playlistSheetPage(sheet_.notifier_.state(), pageIndex_);
    core::runDetached(goToPage(page.pageIndex + 1), QStringLiteral("[Playlist]"));
  });
  barRow->addWidget(pager_.panel);
  pager_.loadMoreMix = new QPushButton(bar);
  pager_.loadMoreMix->setObjectName(QStringLiteral("playlist-sheet-load-more"));
  pager_.loadMoreMix->setProperty("kind", QStringLiteral("outlined"));
  QObject::connect(pager_.loadMoreMix, &QPushButton::clicked, &sheet_,
                   [this] { core::runDetached(loadMoreMix(), QStringLiteral("[Playlist]")); });
  barRow->addWidget(pager_.loadMoreMix);
  barRow->addStretch(1);
  pager_.downloadAll = new QPushButton(bar);
  pager_.downloadAll->setObjectName(QStringLiteral("playlist-sheet-download-all"));
  pager_.downloadAll->setProperty("kind", QStringLiteral("outlined"));
  QObject::connect(pager_.downloadAll, &QPushButton::clicked, &sheet_,
                   [this] { core::runDetached(downloadAllVideos(), QStringLiteral("[Playlist]")); });
  pager_.downloadSelected = new QPushButton(bar);
  pager_.downloadSelected->setObjectName(QStringLiteral("playlist-sheet-download-selected"));
  pager_.downloadSelected->setProperty("kind", QStringLiteral("filled"));
  QObject::connect(pager_.downloadSelected, &QPushButton::clicked, &sheet_, [this] {
    // The selection is collected at the time of the press and handed over by value, so later ticks
    // do not alter a download that has begun.
    core::runDetached(downloadVideos(selectedSelectableVideos(sheet_.notifier_.state())), QStringLiteral("[Playlist]"));
  });
  barRow->addWidget(pager_.downloadAll);
  barRow->addWidget(pager_.downloadSelected);
  column->addWidget(bar);
  return view;
}

// ---- lifecycle and frame

void YouTubePlaylistSheet::showEvent(QShowEvent* event) {
  if (host_) {
    // The window under the sheet, dimmed: the area a click closes the sheet in.
    backdrop_ = host_->grab();
    setGeometry(QRect(host_->mapToGlobal(QPoint(0, 0)), host_->size()));
  }
  QDialog::showEvent(event);
  // The panel is positioned by hand and not by a layout, so it has to be placed again once the
  // sheet has its size.
  placePanel();
  if (host_) {
    // A window manager may place a new window where it likes; it goes back over its window.
    QPointer<YouTubePlaylistSheet> self(this);
    // Queued, so it runs after the current show handling. Both the sheet and its window are
    // checked again, as either may have gone in between.
    QMetaObject::invokeMethod(this, [self] {
      if (self && self->host_) self->setGeometry(QRect(self->host_->mapToGlobal(QPoint(0, 0)), self->host_->size()));
    }, Qt::QueuedConnection);
  }
  // A sheet that is hidden and shown again keeps what it has; only the first start triggers the
  // load.
  if (!flags_.initialLoadStarted) {
    QPointer<YouTubePlaylistSheet> self(this);
    // After the first frame, like a screen that starts loading once it is on screen.
    QMetaObject::invokeMethod(this, [self] { if (self) self->startInitialLoad(); }, Qt::QueuedConnection);
  }
}

void YouTubePlaylistSheet::startInitialLoad() {
  // Two shows in quick succession can queue this twice, and the sheet may be closed before the
  // queue is reached. The flags make the extra or late call do nothing.
  if (flags_.ended || flags_.initialLoadStarted) return;
  if (initialUrl_.isEmpty()) {
    flags_.initialLoadStarted = true;
    render();
    link_.field()->setFocus();
    return;
  }
  // Set before the load begins, because the notifier can report a change during the call and
  // render() would then choose the view from an outdated flag.
  flags_.initialLoadStarted = true;
  core::runDetached(notifier_.loadInitial(initialUrl_, inputs_.deferPlaylistPrimaryAnalysis), QStringLiteral("[Playlist]"));
  render();
}

void YouTubePlaylistSheet::placePanel() {
  const QSize area = size();
  // The window's size less both margins, limited to the maximum and never below 320. A 1400 by
  // 1000 window gives a panel of 1026 by 914, an 800 by 600 one gives 736 by 536. A window 350
  // wide would leave 286, so the panel stays at 320.
  const int width = std::max(320, std::min(kSheetMaxWidth, area.width() - 2 * kSheetWindowMargin));
  const int height = std::max(320, std::min(kSheetMaxHeight, area.height() - 2 * kSheetWindowMargin));
  frame_.panel->setGeometry((area.width() - width) / 2, (area.height() - height) / 2, width, height);
}

void YouTubePlaylistSheet::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  placePanel();
}

void YouTubePlaylistSheet::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!backdrop_.isNull()) painter.drawPixmap(rect(), backdrop_);
  // Black at 110 of 255, about 43 percent, over the picture of the window. Without a host window
  // there is no picture and only this shade is painted.
  painter.fillRect(rect(), QColor(0, 0, 0, 110));
}

void YouTubePlaylistSheet::mousePressEvent(QMouseEvent* event) {
  // The sheet is as large as its window, so every press outside the panel, but over that window,
  // lands here and closes the sheet without a result.
  if (!frame_.panel->geometry().contains(event->position().toPoint())) {
    reject();
    return;
  }
  QDialog::mousePressEvent(event);
}

bool YouTubePlaylistSheet::eventFilter(QObject* watched, QEvent* event) {
  // Keeps the sheet on top of its window while that is moved or resized. A hidden sheet is
  // skipped; showEvent() sets the geometry when it appears.
  if (watched == host_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move) && isVisible()) {
    setGeometry(QRect(host_->mapToGlobal(QPoint(0, 0)), host_->size()));
  }
  // Returning true swallows the key, so the table's own reaction to Return or Space does not run
  // in addition to the one in tableKey().
  if (watched == playlist_.table() && event->type() == QEvent::KeyPress &&
      playlist_.tableKey(*static_cast<QKeyEvent*>(event))) {
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void YouTubePlaylistSheet::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    // retranslate() replaces the fixed texts and render() those built from the state, such as
    // counts and labels. With only one of them the sheet would mix two languages.
    retranslate();
    render();
  }
}

void YouTubePlaylistSheet::retranslate() {
  setWindowTitle(AppLocalizations::playlistExecutionAnalysisTitle());
  for (QLabel* title : frame_.headerTitles) title->setText(AppLocalizations::playlistExecutionAnalysisTitle());
  for (QToolButton* close : frame_.closeButtons) {
    close->setToolTip(AppLocalizations::commonClose());
    close->setAccessibleName(AppLocalizations::commonClose());
  }
  frame_.initialLoadingLabel->setText(AppLocalizations::youtubePlaylistLoading());
  frame_.initialLoadingLabel->setAccessibleName(AppLocalizations::youtubePlaylistLoading());
  link_.retranslate();
  quick_.retranslate();
  playlist_.retranslate();
  // The preset and folder buttons combine translated words with the current choices, so they are
  // written by the same function that render() uses.
  renderPlaylistChoices(presets_.choices(), notifier_.state(), presets_.downloadFolder(), quick_.widgets(),
                        playlist_.widgets());
}

void PlaylistSheetLinkView::retranslate() {
  url_.field->setPlaceholderText(AppLocalizations::youtubePlaylistUrlPlaceholder());
  url_.field->setAccessibleName(AppLocalizations::youtubePlaylistUrlPlaceholder());
  url_.search->setToolTip(AppLocalizations::commonSearch());
  url_.search->setAccessibleName(AppLocalizations::commonSearch());
  url_.loading->setText(AppLocalizations::youtubePlaylistLoading());
  url_.loading->setAccessibleName(AppLocalizations::youtubePlaylistLoading());
  url_.emptyTitle->setText(AppLocalizations::youtubePlaylistEmptyTitle());
  url_.emptyDescription->setText(AppLocalizations::youtubePlaylistEmptyDescription());
  url_.failureTitle->setText(AppLocalizations::youtubePlaylistLoadFailed());
  url_.failureTitle->setAccessibleName(AppLocalizations::youtubePlaylistLoadFailed());
  url_.failureHint->setText(AppLocalizations::youtubePlaylistFailureHint());
  url_.signIn->setText(AppLocalizations::homeLoginTo(core::displayName(core::VideoPlatform::youtube)));
  url_.retry->setText(AppLocalizations::youtubePlaylistTryAgain());
}

void PlaylistSheetQuickMode::retranslate() {
  quick_.optionsTitle->setText(AppLocalizations::youtubePlaylistSurfaceQuickOptions());
  quick_.downloadVideo->setText(AppLocalizations::browserDownloadVideo());
  quick_.orLabel->setText(AppLocalizations::youtubePlaylistSurfaceOr());
  quick_.advanced->setText(AppLocalizations::youtubePlaylistSurfaceAdvanced());
  quick_.folder->setToolTip(AppLocalizations::homePresetSaveLocationPickerTitle());
  quick_.preset->setToolTip(AppLocalizations::homePresetPopoverTitle());
}

void PlaylistSheetPlaylistMode::retranslate() {
  pager_.previous->setToolTip(AppLocalizations::playlistExecutionPreviousPage());
  pager_.previous->setAccessibleName(AppLocalizations::playlistExecutionPreviousPage());
  pager_.next->setToolTip(AppLocalizations::playlistExecutionNextPage());
  pager_.next->setAccessibleName(AppLocalizations::playlistExecutionNextPage());
  pager_.error->setText(AppLocalizations::youtubePlaylistLoadFailed());
  list_.advanced->setText(AppLocalizations::youtubePlaylistSurfaceAdvanced());
  list_.advanced->setToolTip(AppLocalizations::youtubePlaylistSurfaceAdvancedOptions());
  list_.presetMenu->setToolTip(AppLocalizations::homePresetPopoverTitle());
  list_.pinnedPreset->setToolTip(AppLocalizations::homePresetPopoverTitle());
  list_.createFolder->setText(AppLocalizations::youtubePlaylistSurfaceCreateFolderNamed());
  list_.createPlayerPlaylist->setText(AppLocalizations::youtubePlaylistSurfaceCreatePlayerPlaylist());
  list_.pinnedCheck->setAccessibleName(AppLocalizations::youtubePlaylistCurrentVideo());
  list_.table->setAccessibleName(AppLocalizations::youtubePlaylistTitle());
  // The table asks for its column titles again only when told that they changed.
  Q_EMIT list_.model->headerDataChanged(Qt::Horizontal, 0, PlaylistPageModel::columnCount_ - 1);
}

// ---- views

void YouTubePlaylistSheet::showView(PlaylistSheetView view) {
  QWidget* target = view == PlaylistSheetView::initialLoading ? frame_.initialView
                    : view == PlaylistSheetView::urlInput     ? frame_.urlView
                    : view == PlaylistSheetView::quick        ? frame_.quickView
                                                              : frame_.playlistView;
  // view_ holds some value before anything was shown, so the comparison alone could take the first
  // view for an unchanged one. The extra flag makes sure that the first call really shows it.
  const bool changedView = !flags_.viewShown || view != view_;
  view_ = view;
  flags_.viewShown = true;
  // render() calls this on every change. Leaving here keeps an unchanged view from fading in again
  // and from taking the focus away from the control in use.
  if (!changedView) return;
  frame_.stack->setCurrentWidget(target);
  // The new view fades in over the old one's place.
  auto* effect = new QGraphicsOpacityEffect(target);
  // The view owns its effect and the effect owns the animation. Setting a new effect deletes the
  // earlier one, so coming back to a view during its fade ends the old animation with it.
  target->setGraphicsEffect(effect);
  auto* fade = new QPropertyAnimation(effect, "opacity", effect);
  fade->setDuration(kCrossFadeMs);
  fade->setStartValue(0.0);
  fade->setEndValue(1.0);
  fade->setEasingCurve(QEasingCurve::OutCubic);
  // The effect is removed at the end so that the view is painted directly again and not through an
  // opacity step that no longer changes anything.
  connect(fade, &QPropertyAnimation::finished, target, [target] { target->setGraphicsEffect(nullptr); });
  fade->start();
  // Focus goes to the control most likely to be used next. The link field receives it only while
  // empty; with a link already in it, the sheet itself takes the focus.
  if (view == PlaylistSheetView::playlist) {
    playlist_.table()->setFocus();
  } else if (view == PlaylistSheetView::urlInput && link_.field()->text().isEmpty()) {
    link_.field()->setFocus();
  } else if (view == PlaylistSheetView::quick) {
    quick_.widgets().downloadVideo->setFocus();
  } else {
    setFocus();
  }
  if (view == PlaylistSheetView::initialLoading) announce(frame_.initialLoadingLabel);
}

void YouTubePlaylistSheet::render() {
  renderPlaylistChoices(presets_.choices(), notifier_.state(), presets_.downloadFolder(), quick_.widgets(),
                        playlist_.widgets());
  // The view is never set directly by a handler. It follows from the notifier's state, the first
  // link and two flags, so handlers change those and call render().
  const PlaylistSheetView view =
      choosePlaylistSheetView(notifier_.state(), initialUrl_, flags_.initialLoadStarted, flags_.showPlaylist);
  // Only the view about to be shown is refreshed. The others may hold old content, which does no
  // harm because each is filled before it becomes current.
  switch (view) {
    case PlaylistSheetView::initialLoading: break;
    case PlaylistSheetView::urlInput: link_.render(); break;
    case PlaylistSheetView::quick: quick_.render(); break;
    case PlaylistSheetView::playlist: playlist_.render(); break;
  }
  // Last, so that the view already has its new content when the fade starts.
  showView(view);
}

void PlaylistSheetLinkView::render() {
  renderPlaylistUrlInput(sheet_.notifier_.state(), bool(sheet_.inputs_.signIn), sheet_.flags_.signingIn, url_);
}

void PlaylistSheetQuickMode::render() {
  renderPlaylistQuick(sheet_.notifier_.state(), sheet_.flags_.submitting, quick_);
}

void PlaylistSheetPlaylistMode::render() {
  renderPlaylistMode(sheet_.notifier_.state(), pageIndex_, sheet_.flags_, sheet_.inputs_.origin, list_, pager_);
}

// ---- intents

void PlaylistSheetLinkView::submit() {
  const QString text = url_.field->text().trimmed();
  // Empty input leaves the present list, selection and presets untouched.
  if (text.isEmpty()) return;
  // A new link starts afresh: back from the full list to the automatic choice of view, without
  // presets set for single videos of the old list, and on the first page. The default preset is
  // kept.
  sheet_.flags_.showPlaylist = false;
  sheet_.presets_.choices().videoPresets.clear();
  sheet_.playlist_.resetPage();
  core::runDetached(sheet_.notifier_.loadInitial(text, sheet_.inputs_.deferPlaylistPrimaryAnalysis),
                    QStringLiteral("[Playlist]"));
  url_.field->clearFocus();
  sheet_.setFocus();
  sheet_.render();
}

QCoro::Task<void> PlaylistSheetLinkView::retry(QString url) {
  // Without a link in the state there is nothing to load again, so the error is cleared and the
  // user is taken back to the field.
  if (!url.isEmpty()) {
    co_await reload(url);
    co_return;
  }
  sheet_.notifier_.clearError();
  url_.field->setFocus();
}

QCoro::Task<void> PlaylistSheetLinkView::reload(QString url) {
  // Repeats the kind of load the user had asked for: the whole playlist once that view was opened,
  // the first analysis otherwise.
  if (sheet_.flags_.showPlaylist) {
    co_await sheet_.notifier_.loadPlaylist(url);
  } else {
    co_await sheet_.notifier_.loadInitial(url, sheet_.inputs_.deferPlaylistPrimaryAnalysis);
  }
}

QCoro::Task<void> PlaylistSheetLinkView::signInAndRetry(QString url) {
  PlaylistSheetFlags& flags = sheet_.flags_;
  // A second press during a running sign-in is ignored, as is a call with no link or no sign-in
  // function.
  if (flags.signingIn || url.isEmpty() || !sheet_.inputs_.signIn) co_return;
  const std::shared_ptr<bool> alive = sheet_.alive_;
  flags.signingIn = true;
  sheet_.render();
  try {
    // Copied into the coroutine, because the sheet and its inputs may be destroyed while the
    // sign-in is open and the function object has to last until it finishes.
    const auto signIn = sheet_.inputs_.signIn;
    const bool signedIn = co_await signIn();
    if (signedIn && *alive && !flags.ended) co_await reload(url);
  } catch (...) {
    core::appLogger.warning(QStringLiteral("[Playlist] The YouTube sign-in flow could not open"));
  }
  // The order matters: flags refers to a member of the sheet, so it may be read only after alive
  // has shown that the sheet still exists. The same pair of checks follows the waits in
  // goToPage(), loadMoreMix() and submit().
  if (!*alive || flags.ended) co_return;
  flags.signingIn = false;
  sheet_.render();
}

void PlaylistSheetQuickMode::openPlaylist() {
  // Set before anything is loaded, as both render() and a later retry use it to decide between the
  // single video and the list.
  sheet_.flags_.showPlaylist = true;
  sheet_.playlist_.resetPage();
  const YouTubePlaylistState& state = sheet_.notifier_.state();
  // When only the linked video was read, the list has to be fetched now. Otherwise the state
  // already holds it and switching the view is enough.
  if (state.isLinkedVideoOnly) {
    core::runDetached(sheet_.notifier_.loadPlaylist(state.url), QStringLiteral("[Playlist]"));
  }
  sheet_.render();
}

void PlaylistSheetQuickMode::downloadVideo() {
  if (sheet_.flags_.submitting) return;
  const std::optional<PlaylistVideo> hero = playlistHeroVideo(sheet_.notifier_.state());
  if (!hero) return;
  const YouTubePlaylistSheetInputs& inputs = sheet_.inputs_;
  // The callback gets the video's watch link and the preset that applies to it. If none was
  // supplied the sheet still closes as accepted.
  if (inputs.onDownloadVideo) {
    inputs.onDownloadVideo(YouTubePlaylistNotifier::watchUrlOf(inputs.origin, hero->id),
                           sheet_.presets_.choices().presetFor(*hero));
  }
  sheet_.accept();
}

bool PlaylistSheetPlaylistMode::tableKey(const QKeyEvent& key) {
  if (key.key() != Qt::Key_Return && key.key() != Qt::Key_Enter && key.key() != Qt::Key_Space) return false;
  // With no current cell the row is -1 and videoAt() returns null, so nothing is toggled.
  const PlaylistVideo* video = list_.model->videoAt(list_.table->currentIndex().row());
  if (video && isSelectablePlaylistVideo(*video)) {
    // On the preset column Return and Enter open the preset choice, while Space toggles the video
    // in every column.
    if (list_.table->currentIndex().column() == PlaylistPageModel::presetColumn && key.key() != Qt::Key_Space) {
      core::runDetached(sheet_.presets_.chooseVideoPreset(*video), QStringLiteral("[Playlist]"));
    } else {
      sheet_.notifier_.toggleSelection(video->id);
    }
  }
  // The key counts as handled even when the row cannot be selected, so it does not travel on to
  // the table or the dialog.
  return true;
}

QCoro::Task<void> PlaylistSheetPlaylistMode::goToPage(int pageIndex) {
  if (pageIndex < 0) co_return;
  YouTubePlaylistNotifier& notifier = sheet_.notifier_;
  const PlaylistSheetFlags& flags = sheet_.flags_;
  const std::shared_ptr<bool> alive = sheet_.alive_;
  // Here the state holds just one page of the playlist, so another page replaces it. The notifier
  // counts pages from one: index 2 asks for page 3. pageIndex_ is not used in this mode.
  if (notifier.state().isPageWindow) {
    co_await notifier.loadPage(pageIndex + 1);
    if (!*alive || flags.ended) co_return;
    // Scrolls only if the requested page really arrived; after an error, or when another page was
    // loaded in the meantime, the position stays.
    if (!notifier.state().error && notifier.state().currentPage == pageIndex + 1) list_.table->scrollToTop();
    co_return;
  }
  // First position of the wanted page. The factor is widened before multiplying, so a large index
  // cannot overflow an int.
  const qint64 start = qint64(pageIndex) * kPlaylistSheetPageSize;
  // Loads until the page has at least one video. If a page held 20 rows, index 2 would start at
  // 40: with 25 videos loaded the loop reads on, and it stops as soon as there are more than 40.
  // The state is read again each round because every load changes it.
  while (start >= notifier.state().videos.size() && notifier.state().hasMore) {
    const qsizetype before = notifier.state().videos.size();
    co_await notifier.loadMore();
    if (!*alive || flags.ended || notifier.state().error) co_return;
    // A read that brought nothing new ends the walk, whatever the listing claims.
    if (notifier.state().videos.size() == before && !notifier.state().isLoadingMore) break;
  }
  if (!*alive || flags.ended) co_return;
  // If the playlist ended before the wanted page, the sheet stays where it is and does not turn to
  // an empty page.
  if (start < notifier.state().videos.size()) {
    pageIndex_ = pageIndex;
    sheet_.render();
    list_.table->scrollToTop();
  }
}

QCoro::Task<void> PlaylistSheetPlaylistMode::loadMoreMix() {
  YouTubePlaylistNotifier& notifier = sheet_.notifier_;
  PlaylistSheetFlags& flags = sheet_.flags_;
  // The signal handler can fire while other work is under way, so the conditions are tested again
  // here and do not rest on the button being disabled.
  if (notifier.state().isLoadingMore || flags.submitting || flags.preparingAll) co_return;
  const std::shared_ptr<bool> alive = sheet_.alive_;
  const QString url = notifier.state().url;
  co_await notifier.loadMore(true);
  if (!*alive || flags.ended) co_return;
  // The failure is noted only if the state still belongs to the same link. If another one was
  // loaded during the wait, its error is not a failed extension of this mix. A success clears the
  // mark from an earlier attempt.
  flags.mixExtensionFailed = notifier.state().url == url && notifier.state().error.has_value();
  if (flags.mixExtensionFailed) controls::AppSnackBar::error(&sheet_, AppLocalizations::youtubePlaylistLoadFailed());
  sheet_.render();
}

void PlaylistSheetPlaylistMode::setPageSelection(bool value) {
  YouTubePlaylistNotifier& notifier = sheet_.notifier_;
  const PlaylistSheetPage page = playlistSheetPage(notifier.state(), pageIndex_);
  // A copy from before the change, compared afterwards to see whether the notifier altered
  // anything.
  const QStringList before = notifier.state().selectedVideoIds;
  // A change draws the sheet through the notifier's signal.
  notifier.setSelectionForVideos(selectablePlaylistVideos(page.videos), value);
  // The box cycles on its own when pressed; it shows the page's value again even when nothing changed.
  if (notifier.state().selectedVideoIds == before) renderPlaylistPageCheck(notifier.state(), page, list_.pageCheck);
}

void PlaylistSheetPresets::setVideoPreset(const PlaylistVideo& video, const settings::FormatPresetExtended& preset) {
  // Filed under the video's url and not its id. A second choice for the same video replaces the
  // first.
  choices_.videoPresets.insert(video.url, preset);
  sheet_.render();
}

// Changes the preset for videos without one of their own; presets already given to single videos
// stay in place. The render refreshes all labels made from the choices.
void PlaylistSheetPresets::setDefaultPreset(const settings::FormatPresetExtended& preset) {
  choices_.defaultPreset = preset;
  sheet_.render();
}

QString PlaylistSheetPresets::downloadFolder() const {
  // Asked for anew on each call, so a folder changed elsewhere shows up at the next render.
  // Without a supplier the result is an empty string.
  return sheet_.inputs_.downloadFolder ? sheet_.inputs_.downloadFolder() : QString();
}

QCoro::Task<void> PlaylistSheetPresets::chooseDefaultPreset() {
  // The sheet can be destroyed while the dialog is open. The guarded pointer is null then, and
  // since this object lives inside the sheet, none of its members may be touched after the wait
  // without that check. The other choosers here do the same.
  QPointer<YouTubePlaylistSheet> self(&sheet_);
  const std::optional<settings::FormatPresetExtended> chosen =
      co_await showPlaylistPresetSelector(&sheet_, downloadFolder(), choices_.defaultPreset, sheet_.inputs_.pickFolder);
  if (self && chosen) setDefaultPreset(*chosen);
}

// The video is taken by value, because the list it came from can be replaced while the dialog is
// open.
QCoro::Task<void> PlaylistSheetPresets::chooseVideoPreset(PlaylistVideo video) {
  QPointer<YouTubePlaylistSheet> self(&sheet_);
  const std::optional<settings::FormatPresetExtended> chosen = co_await showPlaylistPresetSelector(
      &sheet_, downloadFolder(), choices_.presetFor(video), sheet_.inputs_.pickFolder);
  if (self && chosen) setVideoPreset(video, *chosen);
}

QCoro::Task<void> PlaylistSheetPresets::chooseFolder() {
  QPointer<YouTubePlaylistSheet> self(&sheet_);
  const QString own = choices_.defaultPreset.saveLocation.value_or(QString()).trimmed();
  SaveFolderPicker::PickFolder pick = sheet_.inputs_.pickFolder;
  // Without a folder picker from outside, the system's directory dialog is used. A cancelled
  // dialog returns an empty string as a success, which is why emptiness is checked further down.
  if (!pick) {
    pick = [self](QString initial) -> QCoro::Task<core::Result<QString>> {
      co_return core::Result<QString>::success(QFileDialog::getExistingDirectory(self, QString(), initial));
    };
  }
  const core::Result<QString> chosen =
      co_await SaveFolderPicker::openAtExistingFolder(own.isEmpty() ? downloadFolder() : own, std::move(pick));
  // A vanished sheet, a failed picker and a cancelled choice all leave the preset as it was. The
  // failure test comes before dataOrThrow(), which throws when there is no value.
  if (!self || chosen.isFailure() || chosen.dataOrThrow().trimmed().isEmpty()) co_return;
  // Works on a copy, so format and quality stay as chosen and only the save location changes.
  settings::FormatPresetExtended next = choices_.defaultPreset;
  next.saveLocation = chosen.dataOrThrow();
  setDefaultPreset(next);
}

QCoro::Task<void> PlaylistSheetPresets::showAdvancedOptions() {
  if (!sheet_.inputs_.advancedOptions) co_return;
  QPointer<YouTubePlaylistSheet> self(&sheet_);
  const std::optional<settings::FormatPresetExtended> chosen =
      co_await sheet_.inputs_.advancedOptions(&sheet_, choices_.defaultPreset);
  if (!self || !chosen) co_return;
  // Options from the advanced dialog apply to every video, so presets of single videos are
  // dropped. This comes first because setDefaultPreset() renders, and the rows would otherwise be
  // drawn once more with their old presets.
  choices_.videoPresets.clear();
  setDefaultPreset(*chosen);
}

QCoro::Task<void> PlaylistSheetPlaylistMode::downloadVideos(QList<PlaylistVideo> videos) {
  // Nothing to download or a submission already running ends the call, so a double press cannot
  // send the same videos twice.
  if (videos.isEmpty() || sheet_.flags_.submitting) co_return;
  co_await submit(explicitPlaylistSubmission(sheet_.notifier_.state(), videos, sheet_.presets_.choices()),
                  &PlaylistSheetFlags::submitting);
}

QCoro::Task<void> PlaylistSheetPlaylistMode::downloadAllVideos() {
  if (sheet_.flags_.preparingAll || sheet_.flags_.submitting) co_return;
  const YouTubePlaylistState& state = sheet_.notifier_.state();
  // A mix has no complete listing to submit, so "all" means the selectable videos loaded so far,
  // sent as an explicit list. An ordinary playlist is submitted as a whole.
  if (isPlaylistSheetMix(state)) {
    co_await downloadVideos(selectablePlaylistVideos(state.videos));
    co_return;
  }
  // Marks preparingAll instead of submitting, which also makes the "download all" button show the
  // loading text.
  co_await submit(entirePlaylistSubmission(state, sheet_.presets_.choices()), &PlaylistSheetFlags::preparingAll);
}

// Hands the request over and closes the sheet if it is accepted. busy names the flag to hold
// meanwhile, so both kinds of download share this code while rendering differently.
QCoro::Task<void> PlaylistSheetPlaylistMode::submit(PlaylistExecutionSubmission submission,
                                                    bool PlaylistSheetFlags::*busy) {
  PlaylistSheetFlags& flags = sheet_.flags_;
  const std::shared_ptr<bool> alive = sheet_.alive_;
  flags.*busy = true;
  sheet_.render();
  std::exception_ptr failure;
  bool accepted = false;
  try {
    // A copy: the call may outlive the sheet.
    const auto acceptExecution = sheet_.inputs_.onAcceptExecution;
    // Without a handler the request counts as not accepted: the flag is cleared and the sheet
    // stays open.
    if (acceptExecution) accepted = co_await acceptExecution(submission);
  } catch (...) {
    // Kept for later, so that the flag is cleared and the buttons come back before the error
    // travels on.
    failure = std::current_exception();
  }
  // A sheet that was closed during the wait is not accepted a second time or drawn again.
  if (*alive && !flags.ended) {
    flags.*busy = false;
    if (accepted) {
      sheet_.accept();
    } else {
      sheet_.render();
    }
  }
  // Thrown even when the sheet is gone, since it touches none of its members; whoever awaits the
  // coroutine still learns of the error.
  if (failure) std::rethrow_exception(failure);
}

}  // namespace app::home
