/*
 * Builds the download manager out of its toolbar, filter panel, results announcer and body, and
 * keeps them in step with the sources. Change signals from the filter, downloads, playlists,
 * history and selection lead to one coalesced refresh, which reads the state afresh, fills the
 * shared content, derives the layout decisions and then redraws the parts in order. Optional
 * sources are tested before use, while the filter is required. A request to reveal a download is
 * kept until a refresh finds its row. For brands that ask for it, the region also paints a
 * shadowed card behind its children from a cached tile.
 */
#include "features/download_views/manager/download_manager_region.h"

#include "core/constants/feature_flags.h"
#include "core/l10n/localization_layer.h"
#include "core/links/url_normalizer.h"
#include "features/download_views/history/download_history_controller.h"
#include "features/download_views/history_view/playlist_library_view.h"
#include "features/download_views/public/item_view/tiktok_post_detail_view.h"
#include "features/download_views/list/download_action_rules.h"
#include "features/download_views/public/list/download_deletion.h"
#include "features/download_views/public/list/download_list_helpers.h"
#include "features/download_views/list/download_list_items_history.h"
#include "features/download_views/public/list/download_opening.h"
#include "features/download_views/list/filtered_downloads.h"
#include "features/download_views/public/list/refresh_once_per_turn.h"
#include "features/download_views/public/list/toolbar/batch_operations_bar.h"
#include "features/download_views/list/toolbar/download_manager_toolbar.h"
#include "features/download_views/list/downloads_list_focus.h"
#include "features/download_views/manager/manager_body.h"
#include "features/download_views/manager/manager_playlist_actions.h"
#include "features/download_views/manager/manager_toolbar.h"
#include "features/download_views/manager/manager_widgets.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/analysis/extraction_notifier.h"
#include "features/downloads/public/queue/playlist_library_providers.h"
#include "features/player/public/playback_session.h"
#include "features/player/public/watch_progress_service.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/app_state_view.h"

#include <QCoro/QCoroTask>
#include <QtCore/QEvent>
#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace app::download_views::manager {

// Construction order matters: navigation comes before the playlist actions, which take it by
// reference, and both, with the search field, come before the toolbar and the body. The refresh
// coalescer exists before a signal is connected, since each change handler that schedules a
// refresh dereferences it.
DownloadManagerRegion::DownloadManagerRegion(DownloadManagerSources sources, const core::BrandConfig& brand,
                                             QWidget* parent)
    : QWidget(parent), sources_(std::move(sources)), brand_(brand) {
  Q_ASSERT(sources_.filtering.filter);
  setObjectName(QStringLiteral("download_manager_region"));
  navigation_ = new DownloadManagerNavigation(*sources_.filtering.filter, sources_.playlists.activePlaylist.get(),
                                              sources_.list.selection.data(), brand_, this);
  search_ =
      sources_.parts.searchField ? sources_.parts.searchField(this) : std::make_unique<CollapsibleSearchField>(this);
  actions_ = new ManagerPlaylistActions(sources_, *navigation_, this);
  refreshes_ = std::make_unique<RefreshOncePerTurn>(this, [this] { refresh(); });

  auto* frame = new QVBoxLayout(this);
  // Pieces on a card sit inside its border and a little off its rounded corners.
  if (brand_.traits().manager.onCard) {
    frame->setContentsMargins(8, 8, 8, 10);
  } else {
    frame->setContentsMargins(0, 8, 0, 0);
  }
  frame->setSpacing(0);

  toolbar_ = new ManagerToolbar(sources_, content_, *navigation_, brand_, *search_, *actions_, this);
  frame->addWidget(toolbar_);

  divider_ = new QFrame(this);
  static_cast<QFrame*>(divider_)->setFrameShape(QFrame::HLine);
  static_cast<QFrame*>(divider_)->setFrameShadow(QFrame::Plain);
  frame->addWidget(divider_);

  panel_ = new ManagerFilterPanel(*navigation_);
  panelReveal_ = new ManagerPanelReveal(panel_, this);
  frame->addWidget(panelReveal_);
  announcer_ = new ManagerResultsAnnouncer(this);
  frame->addWidget(announcer_);

  body_ = new ManagerBody(sources_, content_, *navigation_, brand_, *search_, *actions_, this);
  frame->addWidget(body_, 1);
  // The list belongs to the body, which is built after the actions and the toolbar, so both
  // receive it here rather than through their constructors.
  DownloadsList* list = body_->list();
  actions_->setList(list);
  toolbar_->setList(list);
  if (DownloadViewModeMenu* menu = toolbar_->viewModeMenu()) {
    // The list switches at once; the refresh the stored value brings feeds it the same mode.
    connect(menu, &DownloadViewModeMenu::viewModeChanged, list,
            [list](DownloadListViewMode mode) { list->setGridMode(mode == DownloadListViewMode::grid); });
  }
  if (sources_.display.settings) {
    shownViewMode_ = managerViewMode(sources_, brand_);
    // The settings signal covers every setting, so the mode last shown is remembered and a change
    // that leaves it alone costs no refresh. The new mode is stored before scheduling, so a second
    // signal in the same turn stops at the comparison.
    connect(sources_.display.settings, &settings::SettingsNotifier::changed, this, [this] {
      if (managerViewMode(sources_, brand_) == shownViewMode_) return;
      shownViewMode_ = managerViewMode(sources_, brand_);
      scheduleRefresh();
    });
  }

  // A scope wins over everything else. With scope tabs, a tab without a scope means all downloads,
  // even if it carries a list tab. For the other brands a tab without a list tab is the playlist
  // tab.
  connect(toolbar_->tabRow(), &ManagerTabRow::activated, this, [this](const ManagerTab& tab) {
    if (tab.scope) {
      navigation_->showDownloads(tab.scope);
    } else if (brand_.traits().manager.scopeTabs) {
      navigation_->showDownloads();
    } else if (tab.tab) {
      navigation_->selectListTab(*tab.tab);
    } else {
      navigation_->selectPlaylistTab();
    }
  });
  // Comparing trimmed text avoids needless filter updates: going from "cats" to "cats " leaves the
  // query as "cats", so no update is made.
  search_->onTextChanged([this](const QString& typed) {
    // The search listener: the filter state holds the trimmed text.
    if (sources_.filtering.filter->state().searchQuery != typed.trimmed())
      sources_.filtering.filter->updateSearchQuery(typed.trimmed());
  });
  search_->onFocused([this] {
    if (sources_.filtering.filtered) sources_.filtering.filtered->prepareSearch();
  });
  connect(navigation_, &DownloadManagerNavigation::searchClearRequested, this, [this] { search_->setText({}); });
  connect(navigation_, &DownloadManagerNavigation::changed, this, &DownloadManagerRegion::scheduleRefresh);
  connect(sources_.filtering.filter, &FilterNotifier::changed, this, &DownloadManagerRegion::scheduleRefresh);
  if (sources_.filtering.filtered) {
    connect(sources_.filtering.filtered, &FilteredDownloadsProvider::changed, this,
            &DownloadManagerRegion::scheduleRefresh);
  }
  if (sources_.list.downloads) {
    connect(sources_.list.downloads.get(), &downloads::DownloadsNotifier::changed, this, &DownloadManagerRegion::scheduleRefresh);
  }
  if (sources_.playlists.library) {
    connect(sources_.playlists.library.get(), &downloads::PlaylistLibraryProvider::changed, this,
            &DownloadManagerRegion::scheduleRefresh);
  }
  if (sources_.playlists.userPlaylists) {
    // Connected after the library, which has rebuilt by the time this runs.
    connect(sources_.playlists.userPlaylists.get(), &downloads::UserPlaylistsProvider::changed, this, [this] {
      actions_->forgetCreatedKey();
      scheduleRefresh();
    });
  }
  if (sources_.list.selection) {
    connect(sources_.list.selection.data(), &downloads::BatchSelectionProvider::changed, this,
            &DownloadManagerRegion::scheduleRefresh);
  }
  if (sources_.history) {
    connect(sources_.history.get(), &history::DownloadHistoryController::changed, this,
            &DownloadManagerRegion::scheduleRefresh);
  }
  if (sources_.list.extraction) {
    connect(sources_.list.extraction.get(), &downloads::ExtractionNotifier::changed, this, &DownloadManagerRegion::scheduleRefresh);
  }
  // The first refresh runs directly instead of being scheduled, so the content and the parts are
  // already filled when the constructor returns.
  refresh();
}

// Defaulted here and not in the header, where RefreshOncePerTurn is only declared: the unique_ptr
// needs the complete type to delete it.
DownloadManagerRegion::~DownloadManagerRegion() = default;

void DownloadManagerRegion::scheduleRefresh() { refreshes_->request(); }

namespace {

// Room for the card's shadow on each side of it, more below, where it falls.
constexpr int kCardShadowSide = 5;
// The widest shadow outline grows by 4 and is shifted down by 1, so it reaches 4 pixels to each
// side, 3 above and 5 below. These margins must stay at least that large or the shadow is cut off
// in the tile.
constexpr int kCardShadowBelow = 7;
constexpr qreal kCardRadius = 6;

void paintManagerCard(QPainter& painter, const QRectF& card, const DownloadListTheme& look) {
  const theme::AppSemanticColors roles = look.roles();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // A soft shadow: a few widening outlines, fainter as they widen, one pixel lower.
  const int strength = look.dark() ? 2 : 1;
  const int alphas[] = {16, 10, 6, 3};
  // Drawn from the widest to the narrowest, the filled shapes overlap, so the darkness adds up
  // towards the card. In the dark look the alphas double, from 3, 6, 10, 16 to 6, 12, 20, 32.
  for (int i = 3; i >= 0; --i) {
    painter.setBrush(QColor(0, 0, 0, alphas[i] * strength));
    const qreal grow = i + 1;
    painter.drawRoundedRect(card.adjusted(-grow, -grow + 1, grow, grow + 1), kCardRadius + grow, kCardRadius + grow);
  }
  painter.setBrush(QColor(roles.background));
  painter.setPen(QPen(QColor(roles.border), 1));
  // The one pixel pen is centred on the path, so insetting by half a pixel puts the border exactly
  // on the outermost pixel row and column of the card.
  painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
}

// The card drawn once at its smallest, corners and shadow whole: its corners are copied, and its
// edges, which are the same along their length, are lines of the colours across them.
struct ManagerCardTile {
  QPixmap pixmap;
  // Sizes of the corner pieces in logical pixels, shadow included: 12 at the left, top and right,
  // 14 at the bottom.
  QMargins corners;
  // Across each edge, outside in: left and right by column, top and bottom by row.
  QList<QColor> left, right, top, bottom;
  QColor middle;
};

// Tiles are cached by background, border, darkness and pixel ratio, so a theme change or a move to
// another screen gets its own tile. The returned reference points into the hash and may dangle
// after a later call inserts or clears, so use it at once and don't store it. The cache has no
// lock and holds pixmaps, so this belongs on the GUI thread.
const ManagerCardTile& managerCardTile(const DownloadListTheme& look, qreal ratio) {
  static QHash<QString, ManagerCardTile> kept;
  const theme::AppSemanticColors roles = look.roles();
  const QString key =
      QStringLiteral("%1:%2:%3:%4").arg(roles.background).arg(roles.border).arg(look.dark()).arg(ratio);
  if (const auto found = kept.constFind(key); found != kept.constEnd()) return *found;
  if (kept.size() > 16) kept.clear();
  const int side = kCardShadowSide + static_cast<int>(kCardRadius) + 1;
  const int below = kCardShadowBelow + static_cast<int>(kCardRadius) + 1;
  // One pixel remains between the corners in each direction. With side 12 and below 14 the tile is
  // 25 by 27 and the card in it 15 by 15, starting at (5, 5). Column 12 and row 12 then cross only
  // straight edges, even for the widest shadow with its radius of 10.
  const QSize size(2 * side + 1, side + below + 1);
  const QRectF card(QPointF(kCardShadowSide, kCardShadowSide),
                    QSizeF(size.width() - 2 * kCardShadowSide, size.height() - kCardShadowSide - kCardShadowBelow));
  const auto draw = [&](qreal scale) {
    QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintManagerCard(painter, card, look);
    return image;
  };
  ManagerCardTile tile;
  tile.corners = QMargins(side, side, side, below);
  tile.pixmap = QPixmap::fromImage(draw(ratio));
  // The corners need the screen's real pixel ratio, but the edge colours are sampled at scale 1,
  // so that one sample stands for one logical pixel and can be painted as a line one unit thick.
  const QImage plain = draw(1);
  for (int x = 0; x < side; ++x) tile.left.append(plain.pixelColor(x, side));
  // Sampling skips the middle column 12: columns 0 to 11 give the left edge and 13 to 24 the
  // right. Down the tile, rows 0 to 11 give the top and 13 to 26 the bottom. The list lengths
  // therefore match the corner margins, which the painting relies on.
  for (int x = side + 1; x < size.width(); ++x) tile.right.append(plain.pixelColor(x, side));
  for (int y = 0; y < side; ++y) tile.top.append(plain.pixelColor(side, y));
  for (int y = side + 1; y < size.height(); ++y) tile.bottom.append(plain.pixelColor(side, y));
  tile.middle = plain.pixelColor(side, side);
  return *kept.insert(key, std::move(tile));
}

// Gives an empty function when there is no progress service. Otherwise the function holds a bare
// pointer, so it must not outlive the service.
WatchFractionOf managerWatchFraction(const DownloadManagerSources& sources) {
  if (!sources.filtering.watchProgress) return {};
  player::WatchProgressService* progress = sources.filtering.watchProgress;
  return [progress](qint64 id) { return progress->getWatchFraction(id); };
}

}  // namespace

// Paints the card as nine pieces: four corners copied from the tile, four edges drawn as lines of
// one colour and a plain middle. Only what meets the dirty rectangle is drawn, which keeps
// frequent child repaints cheap.
void DownloadManagerRegion::paintEvent(QPaintEvent* event) {
  // The pieces sit on a card where the brand says so.
  if (!brand_.traits().manager.onCard) return;
  const ManagerCardTile& tile = managerCardTile(body_->list()->look(), devicePixelRatioF());
  const QMargins& m = tile.corners;
  const QSize t = tile.pixmap.deviceIndependentSize().toSize();
  const QRect r = rect();
  const QRect dirty = event->rect();
  QPainter painter(this);
  painter.setClipRect(dirty);
  // Most repaints lie under a child, inside the card; only the pieces in the way are drawn, and
  // none of them is scaled.
  const int xs[] = {0, m.left(), r.width() - m.right(), r.width()};
  // The piece boundaries, followed by the corner origins in the tile. A region 400 by 300 has
  // columns at 0, 12, 388, 400 and rows at 0, 12, 286, 300, while the right and bottom corners
  // start at 13 in the tile.
  const int ys[] = {0, m.top(), r.height() - m.bottom(), r.height()};
  const int sx[] = {0, t.width() - m.right()};
  const int sy[] = {0, t.height() - m.bottom()};
  const qreal ratio = tile.pixmap.devicePixelRatio();
  // QRect built from two points includes both of them, hence the minus one. Without it
  // neighbouring pieces would overlap by a pixel and the translucent shadow would be painted twice
  // there.
  const auto piece = [&](int col, int row) { return QRect(QPoint(xs[col], ys[row]), QPoint(xs[col + 1] - 1, ys[row + 1] - 1)); };
  for (int row : {0, 2}) {
    for (int col : {0, 2}) {
      const QRect target = piece(col, row);
      if (!target.intersects(dirty)) continue;
      // The source rectangle counts the pixmap's own pixels, so the logical sizes are multiplied
      // by the ratio. At ratio 2 a 12 by 12 corner reads 24 by 24 pixels.
      const QRectF source(sx[col / 2] * ratio, sy[row / 2] * ratio, target.width() * ratio, target.height() * ratio);
      painter.drawPixmap(QRectF(target), tile.pixmap, source);
    }
  }
  // With columns set, colour i fills a vertical line i pixels from the target's left; otherwise it
  // fills a horizontal line i pixels from its top. Fully transparent colours, outside the shadow's
  // reach, are skipped.
  const auto lines = [&](const QRect& target, const QList<QColor>& colours, bool columns) {
    if (target.isEmpty() || !target.intersects(dirty)) return;
    for (qsizetype i = 0; i < colours.size(); ++i) {
      if (colours[i].alpha() == 0) continue;
      const QRect line = columns ? QRect(target.left() + int(i), target.top(), 1, target.height())
                                 : QRect(target.left(), target.top() + int(i), target.width(), 1);
      if (line.intersects(dirty)) painter.fillRect(line, colours[i]);
    }
  };
  lines(piece(0, 1), tile.left, true);
  lines(piece(2, 1), tile.right, true);
  lines(piece(1, 0), tile.top, false);
  lines(piece(1, 2), tile.bottom, false);
  // The middle, less the list's rows, which fill their own background in the same colour.
  QRegion middle = QRegion(piece(1, 1)).intersected(dirty);
  // The rows are cut out only while they are visible and fill their own background; otherwise
  // their area would be left unpainted. Their rectangle is mapped to this widget first, as the
  // viewport is nested deeper.
  if (const QWidget* rows = body_->list()->rowsViewport(); rows->isVisible() && rows->autoFillBackground())
    middle -= QRect(rows->mapTo(this, QPoint(0, 0)), rows->size());
  for (const QRect& part : middle) painter.fillRect(part, tile.middle);
}

void DownloadManagerRegion::refreshNow() { refresh(); }

// Picks the view mode by precedence: a brand without overflow controls gets the list whatever is
// stored, then the supplied function decides, then the settings, and with neither of them it is
// the list again.
QString managerViewMode(const DownloadManagerSources& sources, const core::BrandConfig& brand) {
  if (!brand.traits().manager.overflowControls) return QStringLiteral("list");
  if (sources.display.viewMode) return sources.display.viewMode();
  return sources.display.settings ? sources.display.settings->state().downloadsViewMode : QStringLiteral("list");
}

bool managerHasActivity(const DownloadManagerSources& sources) {
  if (sources.list.extraction) {
    const downloads::ExtractionState& extraction = sources.list.extraction->state();
    if (extraction.isBusy()) return true;
  }
  if (sources.list.downloads) {
    const std::optional<downloads::PlaylistSession>& session = sources.list.downloads->state().activePlaylist;
    if (session && session->isActive) return true;
  }
  return false;
}

// Recomputes everything from the sources in one pass: selected items first, then the visible
// downloads and playlists, then the derived layout, and last the widgets that read them. A new
// step must come after the content it reads has been set.
void DownloadManagerRegion::refresh() {
  // A refresh still waiting would only repeat this one, so it is dropped.
  refreshes_->cancel();
  const FilterState& filter = sources_.filtering.filter->state();
  const QList<downloads::DownloadEntity> live =
      sources_.list.downloads ? sources_.list.downloads->state().downloads : QList<downloads::DownloadEntity>{};
  const QList<downloads::PlaylistLibraryItem> library =
      sources_.playlists.library ? sources_.playlists.library->items() : QList<downloads::PlaylistLibraryItem>{};
  const core::ManagerTraits& manager = brand_.traits().manager;
  const history::DownloadHistoryState* historyState = sources_.history ? &sources_.history->state() : nullptr;

  ManagerInputs in;
  in.view = navigation_->view();
  in.filter = filter;
  // The paged history needs both the brand trait and a history source. The playlist view overrides
  // it, because playlists come from the library and not from history pages.
  in.history.pagedHistory = manager.pagedHistory && historyState;
  const bool playlistView = in.view == DownloadManagerView::playlist || filter.selectedTab == FilterTab::playlist;
  const bool paged = in.history.pagedHistory && !playlistView;
  // An empty function while the watch filter is off, so no progress is handed to the filtering
  // when it makes no difference.
  const WatchFractionOf fraction =
      filter.watchFilter == WatchFilter::all ? WatchFractionOf{} : managerWatchFraction(sources_);
  const QDateTime at = sources_.filtering.clock ? sources_.filtering.clock() : QDateTime::currentDateTime();

  QList<downloads::PlaylistLibraryItem> userPlaylists;
  if (!paged) {
    for (const downloads::PlaylistLibraryItem& item : library) {
      if (item.kind != downloads::PlaylistLibraryKind::batch) userPlaylists.append(item);
    }
  }
  content_.selectedPlaylist.reset();
  if (playlistView && navigation_->selectedPlaylistKey()) {
    // The lookup uses the whole library, not the user playlists gathered above, so a batch can be
    // open although it isn't listed. A key that is not found is dropped later, unless it belongs
    // to a playlist just created that the library may not hold yet.
    content_.selectedPlaylist = playlistWithKey(library, *navigation_->selectedPlaylistKey());
    if (!content_.selectedPlaylist && actions_->awaitingCreatedKey() != navigation_->selectedPlaylistKey()) {
      navigation_->dropUnresolvedPlaylistAfterFrame(*navigation_->selectedPlaylistKey());
    }
  }
  content_.selectedPost.reset();
  if (!playlistView && navigation_->selectedTikTokPostId()) {
    // The post is sought in the live downloads and, where there is a history source, in its loaded
    // entries too. If it can't be resolved, closing it is left to the navigation after the frame,
    // so the view doesn't change in the middle of this pass.
    content_.selectedPost = resolveTikTokPost(*navigation_->selectedTikTokPostId(), live, historyState ? &historyState->entries : nullptr);
    if (!content_.selectedPost) navigation_->dropUnresolvedPostAfterFrame(*navigation_->selectedTikTokPostId());
  }

  // The visible downloads have one of three origins: loaded history entries, the filtered
  // downloads narrowed to the open playlist, or the filtered downloads as they are. In the last
  // case no list is built here; the filtered value is kept and the list is marked stale. The
  // fields are reset first so that nothing from the previous refresh lingers.
  content_.visibleFiltered.reset();
  content_.visibleStale = false;
  content_.selectableList.reset();
  if (paged) {
    QList<DownloadHistoryEntry> listEntries;
    for (const history::DownloadHistoryEntry& entry : historyState->entries) {
      listEntries.append(history::toListHistoryEntry(entry));
    }
    content_.visibleList = downloadsFromHistoryEntries(listEntries);
    content_.selectableList = selectableDownloadsFromHistoryEntries(listEntries);
  } else if (content_.selectedPlaylist) {
    const QList<downloads::DownloadEntity> filtered = sources_.filtering.filtered
                                               ? sources_.filtering.filtered->filteredDownloads().toList()
                                               : QList<downloads::DownloadEntity>{};
    content_.visibleList = visibleDownloadsForManager(filtered, filter, content_.selectedPlaylist, fraction, at);
  } else {
    content_.visibleFiltered =
        sources_.filtering.filtered ? sources_.filtering.filtered->filteredDownloads() : FilteredDownloads{};
    content_.visibleStale = true;
  }
  // An open post overrides whichever origin was chosen above, so this has to come after it. The
  // stale mark and the selectable list are cleared as well, since they describe the downloads
  // being replaced.
  if (content_.selectedPost) {
    content_.visibleFiltered.reset();
    content_.visibleStale = false;
    content_.visibleList = content_.selectedPost->downloads;
    content_.selectableList.reset();
  }
  // Only the playlist root lists playlists; elsewhere filtering them is work nobody sees.
  content_.visiblePlaylists.clear();
  if (playlistView && !content_.selectedPlaylist) content_.visiblePlaylists = visiblePlaylistsForManager(userPlaylists, filter, fraction, at);

  in.playlists.userPlaylistCount = userPlaylists.size();
  in.playlists.visiblePlaylistCount = content_.visiblePlaylists.size();
  in.playlists.hasSelectedPlaylist = content_.selectedPlaylist.has_value();
  // These counts are read after the post override, so an open post is counted by its own
  // downloads.
  in.list.visibleDownloadCount = content_.visibleCount();
  in.list.liveDownloadCount = live.size();
  in.hasActivity = managerHasActivity(sources_);
  if (historyState) {
    in.history.loadedEntryCount = historyState->entries.size();
    in.history.historyInitialLoading = historyState->isInitialLoading;
    in.history.matchingCount = historyState->matchingCount;
  }
  content_.derived = deriveManager(in);

  // Selection trimming, after the frame.
  if (sources_.list.selection && !sources_.list.selection->value().isEmpty()) {
    // The selection is checked against what can be selected now, so ids that filtering or deletion
    // took out of reach don't stay selected. This reads the content and must follow its update.
    const QSet<qint64> selectable = content_.selectableIds();
    const QSet<qint64>& selection = sources_.list.selection->value();
    if (trimmedSelection(selection, selectable)) navigation_->trimSelectionAfterFrame(selection, selectable);
  }

  QList<std::pair<FilterTab, qint64>> counts;
  if (sources_.filtering.filtered) counts = sources_.filtering.filtered->downloadCounts().entries;
  toolbar_->tabRow()->setTabs(managerTabs(filter, content_.derived.isPlaylistView, counts, live.size(), brand_));

  const bool postOpen = content_.selectedPost.has_value();
  toolbar_->refresh();
  toolbar_->setVisible(!postOpen);
  // The divider is hidden while a post is open. It is also hidden off a card when a non-grid
  // download view has content. So off a card a filled list has no line, while the grid, an empty
  // manager and the playlist view keep it.
  divider_->setVisible(!postOpen && !(!manager.onCard && managerViewMode(sources_, brand_) != QStringLiteral("grid") &&
                                      content_.derived.hasManagerContent && !content_.derived.isPlaylistView));
  const bool panelShown = !postOpen && content_.derived.showToolbar && navigation_->showAdvancedFilters();
  // The panel is fed only while it is shown, which spares the platform and status counts
  // otherwise. When it closes it keeps its last inputs.
  if (panelShown) {
    FilterPanelInputs panel;
    panel.filter = filter;
    panel.hasDownloads = !live.isEmpty();
    if (sources_.filtering.filtered) {
      panel.availablePlatforms = sources_.filtering.filtered->availablePlatformsForCurrentTab();
      panel.platformCounts = sources_.filtering.filtered->platformCountsForCurrentTab().entries;
      panel.statusCounts = sources_.filtering.filtered->statusCountsForCurrentTab().entries;
    }
    panel_->setInputs(panel);
  }
  panelReveal_->setOpen(panelShown);
  if (!postOpen) {
    // The playlist root reports the number of playlists and the other views the number of
    // downloads. The first argument tells whether a search or a filter is narrowing the results.
    announcer_->update(!filter.searchQuery.isEmpty() || filter.hasActiveFilters(),
                       content_.derived.isPlaylistRoot ? content_.visiblePlaylists.size() : content_.visibleCount());
  }
  body_->refresh();
  // The awaited row can be found only once the body shows its new list, so this follows the body's
  // refresh. The signal comes last, when listeners can read a finished state.
  applyAwaitedReveal();
  Q_EMIT refreshed();
}

// Clears the search and the filters before reading the history again, so that the read is made for
// the unfiltered view. Without paged history, or with the preview flag on, the coroutine ends
// right after the navigation step.
QCoro::Task<void> DownloadManagerRegion::synchronizeForHandoff() {
  if (!search_->text().isEmpty()) search_->setText({});
  navigation_->showEveryDownload();
  if (!brand_.traits().manager.pagedHistory || core::FeatureFlags::pelmorDownloadStatusPreview || !sources_.history) {
    co_return;
  }
  // The local shared pointer keeps the controller alive while the coroutine is suspended. No
  // member of the region is touched after the await.
  const std::shared_ptr<history::DownloadHistoryController> history = sources_.history;
  co_await history->refresh();
}

void DownloadManagerRegion::revealStartedDownload(const QString& link, const QSet<qint64>& before) {
  awaitedReveal_ = AwaitedReveal{link, before};
  applyAwaitedReveal();
}

// With an id given, the empty link and the empty set play no part in the search. Like the other
// reveal, it replaces an earlier wait and tries at once in case the row is already there.
void DownloadManagerRegion::revealDownload(qint64 id) {
  awaitedReveal_ = AwaitedReveal{QString(), {}, id};
  applyAwaitedReveal();
}

// Each early return before the reset leaves the wait in place, so the next refresh tries again.
// That covers a body showing something else, a download not yet listed and a row the model doesn't
// hold.
void DownloadManagerRegion::applyAwaitedReveal() {
  if (!awaitedReveal_ || !sources_.list.downloads) return;
  if (body_->kind() != QLatin1String("list") && body_->kind() != QLatin1String("history")) return;
  std::optional<qint64> newest = awaitedReveal_->id;
  for (const downloads::DownloadEntity& download : sources_.list.downloads->state().downloads) {
    if (awaitedReveal_->id) break;
    // Newest means the highest id, whatever the order of the list. With 7 in the earlier set and
    // matches 7, 12 and 9, 7 is skipped, 12 is taken and 9 is passed over as lower.
    if (awaitedReveal_->before.contains(download.id) || (newest && download.id < *newest)) continue;
    // Either address may match: a download's own url can differ from the link it was started with,
    // which is then compared with its source url.
    if (core::UrlNormalizer::same(download.url, awaitedReveal_->link) ||
        (!download.sourceUrl.isEmpty() && core::UrlNormalizer::same(download.sourceUrl, awaitedReveal_->link))) {
      newest = download.id;
    }
  }
  if (!newest) return;
  const int row = body_->list()->model().rowOfDownload(*newest);
  if (row < 0) return;
  // The wait is cleared before the view is touched, so a refresh arising from the layout or the
  // focus change would find nothing to reveal and couldn't repeat this.
  awaitedReveal_.reset();
  // Rows the list took in this turn are laid out first, so that the view scrolls to the right place.
  body_->list()->view().layOutPendingRows();
  body_->list()->focus().focusListItem(row);
}

// The base class handles the event first; here only a language change needs more. The toolbar's
// fixed texts are renewed before the full refresh, which runs at once instead of waiting for the
// coalesced turn.
void DownloadManagerRegion::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::LanguageChange) return;
  // The tabs, the filter toggle, the sort label, the menus and the body take their texts from the
  // state: draw them again.
  toolbar_->applyTexts();
  refresh();
}

}  // namespace app::download_views::manager
