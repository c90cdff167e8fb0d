#include "features/download_views/manager/download_manager_region.h"

#include "core/constants/feature_flags.h"
#include "core/l10n/localization_layer.h"
#include "core/links/url_normalizer.h"
#include "features/download_views/history/download_history_controller.h"
#include "features/download_views/history_view/playlist_library_view.h"
#include "features/download_views/item_view/tiktok_post_detail_view.h"
#include "features/download_views/list/download_action_rules.h"
#include "features/download_views/list/download_deletion.h"
#include "features/download_views/list/download_list_helpers.h"
#include "features/download_views/list/download_list_items_history.h"
#include "features/download_views/list/download_opening.h"
#include "features/download_views/list/filtered_downloads.h"
#include "features/download_views/list/toolbar/batch_operations_bar.h"
#include "features/download_views/list/toolbar/download_manager_toolbar.h"
#include "features/download_views/manager/manager_widgets.h"
#include "features/downloads/queue/download_selection_providers.h"
#include "features/downloads/queue/downloads_notifier.h"
#include "features/downloads/queue/extraction_notifier.h"
#include "features/downloads/queue/playlist_library_providers.h"
#include "features/player/playback_session.h"
#include "features/player/watch_progress_service.h"
#include "features/settings/ui/settings_notifier.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/app_state_view.h"

#include <QCoro/QCoroTask>
#include <QtCore/QEvent>
#include <QtCore/QTimer>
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

namespace app::downloads::manager {

namespace {

QString text(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

QToolButton* toolbarButton(QWidget* parent, const QString& label, const QString& tooltip, int size) {
  auto* button = new QToolButton(parent);
  button->setText(label);
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip.isEmpty() ? label : tooltip);
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::StrongFocus);
  button->setMinimumHeight(size);
  return button;
}

}  // namespace

DownloadManagerRegion::DownloadManagerRegion(DownloadManagerSources sources, const core::BrandConfig& brand,
                                             QWidget* parent)
    : QWidget(parent), sources_(std::move(sources)), brand_(brand) {
  Q_ASSERT(sources_.filter);
  setObjectName(QStringLiteral("download_manager_region"));
  navigation_ = new DownloadManagerNavigation(*sources_.filter, sources_.activePlaylist.get(),
                                              sources_.list.selection.data(), brand_, this);
  search_ = sources_.searchField ? sources_.searchField(this) : std::make_unique<CollapsibleSearchField>(this);
  askName_ = [](QWidget* context, l10n::LiveText title, l10n::LiveText confirm, QString initial) {
    return showPlaylistNameDialog(context, std::move(title), std::move(confirm), std::move(initial));
  };
  confirm_ = [](QWidget* context, l10n::LiveText title, l10n::LiveText message, l10n::LiveText confirm) {
    return controls::AppConfirmDialog::show(context, std::move(confirm), std::move(message), std::move(title));
  };

  frame_ = new QVBoxLayout(this);
  // Pieces on a card sit inside its border and a little off its rounded corners.
  if (brand_.traits().manager.onCard) {
    frame_->setContentsMargins(8, 8, 8, 10);
  } else {
    frame_->setContentsMargins(0, 8, 0, 0);
  }
  frame_->setSpacing(0);

  buildToolbar();
  frame_->addWidget(toolbar_);

  divider_ = new QFrame(this);
  static_cast<QFrame*>(divider_)->setFrameShape(QFrame::HLine);
  static_cast<QFrame*>(divider_)->setFrameShadow(QFrame::Plain);
  frame_->addWidget(divider_);

  panel_ = new ManagerFilterPanel(*navigation_);
  panelReveal_ = new ManagerPanelReveal(panel_, this);
  frame_->addWidget(panelReveal_);
  announcer_ = new ManagerResultsAnnouncer(this);
  frame_->addWidget(announcer_);

  body_ = new QStackedWidget(this);
  frame_->addWidget(body_, 1);
  listPage_ = new QWidget(body_);
  listPageLayout_ = new QVBoxLayout(listPage_);
  listPageLayout_->setContentsMargins(0, 0, 0, 0);
  listPageLayout_->setSpacing(0);
  list_ = new DownloadsList(sources_.list, listPage_);
  list_->setOnOpenBrowser(sources_.openBrowser);
  // The stored mode from the start, before the first rows arrive.
  list_->setGridMode(downloadsListShowsGrid(viewMode()));
  if (viewModeMenu_) {
    // The list switches at once; the refresh the stored value brings feeds it the same mode.
    connect(viewModeMenu_, &DownloadViewModeMenu::viewModeChanged, list_,
            [this](DownloadListViewMode mode) { list_->setGridMode(mode == DownloadListViewMode::grid); });
  }
  if (sources_.settings) {
    shownViewMode_ = viewMode();
    connect(sources_.settings, &settings::SettingsNotifier::changed, this, [this] {
      if (viewMode() == shownViewMode_) return;
      shownViewMode_ = viewMode();
      scheduleRefresh();
    });
  }
  listPageLayout_->addWidget(list_, 1);
  footer_ = buildHistoryFooter();
  listPageLayout_->addWidget(footer_);
  body_->addWidget(listPage_);
  library_ = new history::PlaylistLibraryView(
      {}, [this](const PlaylistLibraryItem& item) { navigation_->openPlaylist(item); },
      [this](const PlaylistLibraryItem& item) { playPlaylist(item); }, body_);
  body_->addWidget(library_);

  connect(tabRow_, &ManagerTabRow::activated, this, [this](const ManagerTab& tab) {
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
  search_->onTextChanged([this](const QString& typed) {
    // The search listener: the filter state holds the trimmed text.
    if (sources_.filter->state().searchQuery != typed.trimmed()) sources_.filter->updateSearchQuery(typed.trimmed());
  });
  search_->onFocused([this] {
    if (sources_.filtered) sources_.filtered->prepareSearch();
  });
  connect(navigation_, &DownloadManagerNavigation::searchClearRequested, this, [this] { search_->setText({}); });
  connect(navigation_, &DownloadManagerNavigation::changed, this, &DownloadManagerRegion::scheduleRefresh);
  connect(sources_.filter, &FilterNotifier::changed, this, &DownloadManagerRegion::scheduleRefresh);
  if (sources_.filtered) {
    connect(sources_.filtered, &FilteredDownloadsProvider::changed, this, &DownloadManagerRegion::scheduleRefresh);
  }
  if (sources_.list.downloads) {
    connect(sources_.list.downloads.get(), &DownloadsNotifier::changed, this, &DownloadManagerRegion::scheduleRefresh);
  }
  if (sources_.library) {
    connect(sources_.library.get(), &PlaylistLibraryProvider::changed, this, &DownloadManagerRegion::scheduleRefresh);
  }
  if (sources_.userPlaylists) {
    // Connected after the library, which has rebuilt by the time this runs.
    connect(sources_.userPlaylists.get(), &UserPlaylistsProvider::changed, this, [this] {
      awaitingCreatedKey_.reset();
      scheduleRefresh();
    });
  }
  if (sources_.list.selection) {
    connect(sources_.list.selection.data(), &BatchSelectionProvider::changed, this,
            &DownloadManagerRegion::scheduleRefresh);
  }
  if (sources_.history) {
    connect(sources_.history.get(), &history::DownloadHistoryController::changed, this,
            &DownloadManagerRegion::scheduleRefresh);
  }
  if (sources_.list.extraction) {
    connect(sources_.list.extraction.get(), &ExtractionNotifier::changed, this, &DownloadManagerRegion::scheduleRefresh);
  }
  refresh();
}

DownloadManagerRegion::~DownloadManagerRegion() = default;

void DownloadManagerRegion::scheduleRefresh() {
  if (refreshScheduled_) return;
  refreshScheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    if (refreshScheduled_) refresh();
  });
}

namespace {

// Room for the card's shadow on each side of it, more below, where it falls.
constexpr int kCardShadowSide = 5;
constexpr int kCardShadowBelow = 7;
constexpr qreal kCardRadius = 6;

void paintManagerCard(QPainter& painter, const QRectF& card, const DownloadListTheme& look) {
  const theme::AppSemanticColors roles = look.roles();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // A soft shadow: a few widening outlines, fainter as they widen, one pixel lower.
  const int strength = look.dark() ? 2 : 1;
  const int alphas[] = {16, 10, 6, 3};
  for (int i = 3; i >= 0; --i) {
    painter.setBrush(QColor(0, 0, 0, alphas[i] * strength));
    const qreal grow = i + 1;
    painter.drawRoundedRect(card.adjusted(-grow, -grow + 1, grow, grow + 1), kCardRadius + grow, kCardRadius + grow);
  }
  painter.setBrush(QColor(roles.background));
  painter.setPen(QPen(QColor(roles.border), 1));
  painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
}

// The card drawn once at its smallest, corners and shadow whole: its corners are copied, and its
// edges, which are the same along their length, are lines of the colours across them.
struct ManagerCardTile {
  QPixmap pixmap;
  QMargins corners;
  // Across each edge, outside in: left and right by column, top and bottom by row.
  QList<QColor> left, right, top, bottom;
  QColor middle;
};

const ManagerCardTile& managerCardTile(const DownloadListTheme& look, qreal ratio) {
  static QHash<QString, ManagerCardTile> kept;
  const theme::AppSemanticColors roles = look.roles();
  const QString key =
      QStringLiteral("%1:%2:%3:%4").arg(roles.background).arg(roles.border).arg(look.dark()).arg(ratio);
  if (const auto found = kept.constFind(key); found != kept.constEnd()) return *found;
  if (kept.size() > 16) kept.clear();
  const int side = kCardShadowSide + static_cast<int>(kCardRadius) + 1;
  const int below = kCardShadowBelow + static_cast<int>(kCardRadius) + 1;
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
  const QImage plain = draw(1);
  for (int x = 0; x < side; ++x) tile.left.append(plain.pixelColor(x, side));
  for (int x = side + 1; x < size.width(); ++x) tile.right.append(plain.pixelColor(x, side));
  for (int y = 0; y < side; ++y) tile.top.append(plain.pixelColor(side, y));
  for (int y = side + 1; y < size.height(); ++y) tile.bottom.append(plain.pixelColor(side, y));
  tile.middle = plain.pixelColor(side, side);
  return *kept.insert(key, std::move(tile));
}

}  // namespace

bool DownloadManagerRegion::drawsCard() const { return brand_.traits().manager.onCard; }

void DownloadManagerRegion::paintEvent(QPaintEvent* event) {
  if (!drawsCard()) return;
  const ManagerCardTile& tile = managerCardTile(list_->look(), devicePixelRatioF());
  const QMargins& m = tile.corners;
  const QSize t = tile.pixmap.deviceIndependentSize().toSize();
  const QRect r = rect();
  const QRect dirty = event->rect();
  QPainter painter(this);
  painter.setClipRect(dirty);
  // Most repaints lie under a child, inside the card; only the pieces in the way are drawn, and
  // none of them is scaled.
  const int xs[] = {0, m.left(), r.width() - m.right(), r.width()};
  const int ys[] = {0, m.top(), r.height() - m.bottom(), r.height()};
  const int sx[] = {0, t.width() - m.right()};
  const int sy[] = {0, t.height() - m.bottom()};
  const qreal ratio = tile.pixmap.devicePixelRatio();
  const auto piece = [&](int col, int row) { return QRect(QPoint(xs[col], ys[row]), QPoint(xs[col + 1] - 1, ys[row + 1] - 1)); };
  for (int row : {0, 2}) {
    for (int col : {0, 2}) {
      const QRect target = piece(col, row);
      if (!target.intersects(dirty)) continue;
      const QRectF source(sx[col / 2] * ratio, sy[row / 2] * ratio, target.width() * ratio, target.height() * ratio);
      painter.drawPixmap(QRectF(target), tile.pixmap, source);
    }
  }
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
  if (const QWidget* rows = list_->rowsViewport(); rows->isVisible() && rows->autoFillBackground())
    middle -= QRect(rows->mapTo(this, QPoint(0, 0)), rows->size());
  for (const QRect& part : middle) painter.fillRect(part, tile.middle);
}

void DownloadManagerRegion::refreshNow() { refresh(); }

QDateTime DownloadManagerRegion::now() const { return sources_.clock ? sources_.clock() : QDateTime::currentDateTime(); }

QString DownloadManagerRegion::viewMode() const {
  if (!brand_.traits().manager.overflowControls) return QStringLiteral("list");
  if (sources_.viewMode) return sources_.viewMode();
  return sources_.settings ? sources_.settings->state().downloadsViewMode : QStringLiteral("list");
}

WatchFractionOf DownloadManagerRegion::watchFraction() const {
  if (!sources_.watchProgress) return {};
  player::WatchProgressService* progress = sources_.watchProgress;
  return [progress](qint64 id) { return progress->getWatchFraction(id); };
}

bool DownloadManagerRegion::hasActivity() const {
  if (sources_.list.extraction) {
    const ExtractionState& extraction = sources_.list.extraction->state();
    if (extraction.isBusy()) return true;
  }
  if (sources_.list.downloads) {
    const std::optional<PlaylistSession>& session = sources_.list.downloads->state().activePlaylist;
    if (session && session->isActive) return true;
  }
  return false;
}

QList<ManagerTab> DownloadManagerRegion::tabs() const { return tabRow_->tabs(); }

void DownloadManagerRegion::refresh() {
  refreshScheduled_ = false;
  const FilterState& filter = sources_.filter->state();
  const QList<DownloadEntity> live =
      sources_.list.downloads ? sources_.list.downloads->state().downloads : QList<DownloadEntity>{};
  const QList<PlaylistLibraryItem> library = sources_.library ? sources_.library->items() : QList<PlaylistLibraryItem>{};
  const core::ManagerTraits& manager = brand_.traits().manager;
  const history::DownloadHistoryState* historyState = sources_.history ? &sources_.history->state() : nullptr;

  ManagerInputs in;
  in.view = navigation_->view();
  in.filter = filter;
  in.pagedHistory = manager.pagedHistory && historyState;
  const bool playlistView = in.view == DownloadManagerView::playlist || filter.selectedTab == FilterTab::playlist;
  const bool paged = in.pagedHistory && !playlistView;
  const WatchFractionOf fraction = filter.watchFilter == WatchFilter::all ? WatchFractionOf{} : watchFraction();
  const QDateTime at = now();

  QList<PlaylistLibraryItem> userPlaylists;
  if (!paged) {
    for (const PlaylistLibraryItem& item : library) {
      if (item.kind != PlaylistLibraryKind::batch) userPlaylists.append(item);
    }
  }
  selectedPlaylist_.reset();
  if (playlistView && navigation_->selectedPlaylistKey()) {
    selectedPlaylist_ = playlistWithKey(library, *navigation_->selectedPlaylistKey());
    if (!selectedPlaylist_ && awaitingCreatedKey_ != navigation_->selectedPlaylistKey()) {
      navigation_->dropUnresolvedPlaylistAfterFrame(*navigation_->selectedPlaylistKey());
    }
  }
  selectedPost_.reset();
  if (!playlistView && navigation_->selectedTikTokPostId()) {
    selectedPost_ = resolveTikTokPost(*navigation_->selectedTikTokPostId(), live, historyState ? &historyState->entries : nullptr);
    if (!selectedPost_) navigation_->dropUnresolvedPostAfterFrame(*navigation_->selectedTikTokPostId());
  }

  visibleFiltered_.reset();
  visibleStale_ = false;
  selectableDownloads_.reset();
  if (paged) {
    QList<DownloadHistoryEntry> listEntries;
    for (const history::DownloadHistoryEntry& entry : historyState->entries) {
      listEntries.append(history::toListHistoryEntry(entry));
    }
    visibleDownloads_ = downloadsFromHistoryEntries(listEntries);
    selectableDownloads_ = selectableDownloadsFromHistoryEntries(listEntries);
  } else if (selectedPlaylist_) {
    const QList<DownloadEntity> filtered =
        sources_.filtered ? sources_.filtered->filteredDownloads().toList() : QList<DownloadEntity>{};
    visibleDownloads_ = visibleDownloadsForManager(filtered, filter, selectedPlaylist_, fraction, at);
  } else {
    visibleFiltered_ = sources_.filtered ? sources_.filtered->filteredDownloads() : FilteredDownloads{};
    visibleStale_ = true;
  }
  if (selectedPost_) {
    visibleFiltered_.reset();
    visibleStale_ = false;
    visibleDownloads_ = selectedPost_->downloads;
    selectableDownloads_.reset();
  }
  // Only the playlist root lists playlists; elsewhere filtering them is work nobody sees.
  visiblePlaylists_.clear();
  if (playlistView && !selectedPlaylist_) visiblePlaylists_ = visiblePlaylistsForManager(userPlaylists, filter, fraction, at);

  in.userPlaylistCount = userPlaylists.size();
  in.visiblePlaylistCount = visiblePlaylists_.size();
  in.hasSelectedPlaylist = selectedPlaylist_.has_value();
  in.visibleDownloadCount = visibleCount();
  in.liveDownloadCount = live.size();
  in.hasActivity = hasActivity();
  if (historyState) {
    in.loadedEntryCount = historyState->entries.size();
    in.historyInitialLoading = historyState->isInitialLoading;
    in.matchingCount = historyState->matchingCount;
  }
  derived_ = deriveManager(in);

  // Selection trimming, after the frame.
  if (sources_.list.selection && !sources_.list.selection->value().isEmpty()) {
    const QSet<qint64> selectable = selectableIds();
    const QSet<qint64>& selection = sources_.list.selection->value();
    if (trimmedSelection(selection, selectable)) navigation_->trimSelectionAfterFrame(selection, selectable);
  }

  QList<std::pair<FilterTab, qint64>> counts;
  if (sources_.filtered) counts = sources_.filtered->downloadCounts().entries;
  tabRow_->setTabs(managerTabs(filter, derived_.isPlaylistView, counts, live.size(), brand_));

  const bool postOpen = selectedPost_.has_value();
  updateToolbar();
  toolbar_->setVisible(!postOpen);
  divider_->setVisible(!postOpen && !(!manager.onCard && viewMode() != QStringLiteral("grid") &&
                                      derived_.hasManagerContent && !derived_.isPlaylistView));
  const bool panelShown = !postOpen && derived_.showToolbar && navigation_->showAdvancedFilters();
  if (panelShown) {
    FilterPanelInputs panel;
    panel.filter = filter;
    panel.hasDownloads = !live.isEmpty();
    if (sources_.filtered) {
      panel.availablePlatforms = sources_.filtered->availablePlatformsForCurrentTab();
      panel.platformCounts = sources_.filtered->platformCountsForCurrentTab().entries;
      panel.statusCounts = sources_.filtered->statusCountsForCurrentTab().entries;
    }
    panel_->setInputs(panel);
  }
  panelReveal_->setOpen(panelShown);
  if (!postOpen) {
    announcer_->update(!filter.searchQuery.isEmpty() || filter.hasActiveFilters(),
                       derived_.isPlaylistRoot ? visiblePlaylists_.size() : visibleCount());
  }
  updateBody();
  applyAwaitedReveal();
  Q_EMIT refreshed();
}

QCoro::Task<void> DownloadManagerRegion::synchronizeForHandoff() {
  if (!search_->text().isEmpty()) search_->setText({});
  navigation_->showEveryDownload();
  if (!brand_.traits().manager.pagedHistory || core::FeatureFlags::pelmorDownloadStatusPreview || !sources_.history) {
    co_return;
  }
  const std::shared_ptr<history::DownloadHistoryController> history = sources_.history;
  co_await history->refresh();
}

void DownloadManagerRegion::revealStartedDownload(const QString& link, const QSet<qint64>& before) {
  awaitedReveal_ = AwaitedReveal{link, before};
  applyAwaitedReveal();
}

void DownloadManagerRegion::revealDownload(qint64 id) {
  awaitedReveal_ = AwaitedReveal{QString(), {}, id};
  applyAwaitedReveal();
}

void DownloadManagerRegion::applyAwaitedReveal() {
  if (!awaitedReveal_ || !sources_.list.downloads) return;
  if (bodyKind_ != QLatin1String("list") && bodyKind_ != QLatin1String("history")) return;
  std::optional<qint64> newest = awaitedReveal_->id;
  for (const DownloadEntity& download : sources_.list.downloads->state().downloads) {
    if (awaitedReveal_->id) break;
    if (awaitedReveal_->before.contains(download.id) || (newest && download.id < *newest)) continue;
    if (core::UrlNormalizer::same(download.url, awaitedReveal_->link) ||
        (!download.sourceUrl.isEmpty() && core::UrlNormalizer::same(download.sourceUrl, awaitedReveal_->link))) {
      newest = download.id;
    }
  }
  if (!newest) return;
  const int row = list_->model().rowOfDownload(*newest);
  if (row < 0) return;
  awaitedReveal_.reset();
  // Rows the list took in this turn are laid out first, so that the view scrolls to the right place.
  list_->view().layOutPendingRows();
  list_->focusListItem(row);
}

void DownloadManagerRegion::buildToolbar() {
  toolbar_ = new QWidget(this);
  toolbar_->setObjectName(QStringLiteral("download_manager_toolbar"));
  toolbarColumn_ = new QVBoxLayout(toolbar_);
  toolbarColumn_->setContentsMargins(8, 4, 8, 4);
  toolbarColumn_->setSpacing(8);
  toolbarMain_ = new QWidget(toolbar_);
  toolbarLayout_ = new DownloadManagerToolbarLayout(toolbarMain_);
  const core::ManagerTraits& manager = brand_.traits().manager;
  tabRow_ = new ManagerTabRow(
      manager.scopeTabs,
      manager.scopeTabs ? manager.tabPixelSize : core::BrandConfig::current().traits().manager.tabPixelSize,
      toolbarMain_);
  QWidget* tabs = tabRow_;
  if (manager.scopeTabs) {
    // The scope tabs scroll sideways rather than push the controls away; the first tab
    // shows first.
    tabsScroll_ = new DownloadManagerControlsScroll(tabRow_, true, toolbarMain_);
    tabsScroll_->setObjectName(QStringLiteral("download_manager_tabs_scroll"));
    tabs = tabsScroll_;
  }
  toolbarLayout_->setLeading(tabs);
  controls_ = new QWidget;
  controls_->setObjectName(QStringLiteral("download_manager_controls"));
  rebuildToolbarControls();
  controlsScroll_ = new DownloadManagerControlsScroll(controls_, false, toolbarMain_);
  controlsScroll_->setObjectName(QStringLiteral("download_manager_controls_scroll"));
  toolbarLayout_->setTrailing(controlsScroll_);
  toolbarColumn_->addWidget(toolbarMain_);

  selectionRow_ = new QWidget(toolbar_);
  selectionRow_->setObjectName(QStringLiteral("selection_toolbar"));
  auto* selection = new QHBoxLayout(selectionRow_);
  selection->setContentsMargins(0, 0, 0, 0);
  selection->setSpacing(8);
  selectionRow_->hide();
  toolbarColumn_->addWidget(selectionRow_);
}

void DownloadManagerRegion::placeBatchBar(bool shown) {
  // The paged history gives the whole row to the bar and the select-visible box; elsewhere the
  // bar goes under the tabs, in the controls' place.
  const bool row = shown && derived_.usesPagedHistory;
  // A bar already in its place takes the new rows (and keeps its buttons laid out and focused).
  if (auto* kept = qobject_cast<BatchOperationsBar*>(batchBar_);
      kept && shown && row == selectionRowShown_ && batchBarEmbedded_ == derived_.usesPagedHistory) {
    kept->setDownloads(selectableDownloads());
    controls_->hide();
    return;
  }
  if (batchBar_) {
    batchBar_->hide();
    batchBar_->deleteLater();
    batchBar_ = nullptr;
  }
  if (row != selectionRowShown_) {
    selectionRowShown_ = row;
    const bool wanted = selectVisible_->isVisibleTo(selectVisible_->parentWidget());
    if (row) {
      controls_->layout()->removeWidget(selectVisible_);
      selectionRow_->layout()->addWidget(selectVisible_);
    } else {
      selectionRow_->layout()->removeWidget(selectVisible_);
      controls_->layout()->addWidget(selectVisible_);
    }
    selectVisible_->setVisible(wanted);
  }
  if (shown) {
    // Made in its final parent: a move to another would hide it until the next turn.
    batchBar_ = sources_.batchBar(selectableDownloads(), derived_.usesPagedHistory, row ? selectionRow_ : toolbar_);
    batchBarEmbedded_ = derived_.usesPagedHistory;
    batchBar_->setObjectName(QStringLiteral("selection_toolbar_actions"));
    if (row) {
      static_cast<QHBoxLayout*>(selectionRow_->layout())->insertWidget(0, batchBar_, 1);
    } else {
      toolbarColumn_->addWidget(batchBar_);
    }
    controls_->hide();
  }
  selectionRow_->setVisible(row);
  toolbarMain_->setVisible(!row);
}

void DownloadManagerRegion::rebuildToolbarControls() {
  auto* row = new QHBoxLayout(controls_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  const int size = brandControlSize(brand_);
  const core::ManagerTraits& manager = brand_.traits().manager;
  createButton_ = toolbarButton(controls_, {}, {}, size);
  createButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  connect(createButton_, &QToolButton::clicked, this, [this] { static_cast<void>(createPlaylist()); });
  row->addWidget(createButton_);
  row->addWidget(search_->widget());

  filterToggle_ = toolbarButton(controls_, {}, {}, size);
  filterToggle_->setObjectName(QStringLiteral("download_filter_toggle"));
  filterToggle_->setCheckable(true);
  filterToggle_->setMinimumWidth(manager.glyphFilterToggle ? size : 78);
  connect(filterToggle_, &QToolButton::clicked, this, [this] { navigation_->toggleFilterDrawer(); });
  filterBadge_ = new QLabel(filterToggle_);
  filterBadge_->setObjectName(QStringLiteral("download_filter_badge"));
  filterBadge_->setAlignment(Qt::AlignCenter);
  filterBadge_->setFixedSize(18, 18);
  filterBadge_->setStyleSheet(QStringLiteral("QLabel { background: palette(highlight); color: palette(highlighted-text);"
                                             " border-radius: 9px; font-size: 11px; }"));
  filterBadge_->hide();

  sortButton_ = toolbarButton(controls_, {}, {}, size);
  sortButton_->setPopupMode(QToolButton::InstantPopup);
  if (manager.overflowControls) sortButton_->setObjectName(QStringLiteral("pelmor-sort-icon-trigger"));
  sortButton_->setMenu(new QMenu(sortButton_));

  clearAll_ = toolbarButton(controls_, QStringLiteral("\u2715"), {}, size);
  connect(clearAll_, &QToolButton::clicked, this, [this] {
    navigation_->clearManagerFilters(navigation_->view() == DownloadManagerView::playlist);
  });
  selectVisible_ = toolbarButton(controls_, {}, {}, size);
  selectVisible_->setObjectName(QStringLiteral("download-list-check-all"));
  selectVisible_->setCheckable(true);
  connect(selectVisible_, &QToolButton::clicked, this, [this] {
    if (!sources_.list.selection) return;
    sources_.list.selection->set(toggledVisibleSelection(sources_.list.selection->value(), selectableIds()));
  });
  if (manager.overflowControls && sources_.settings) {
    viewModeMenu_ = new DownloadViewModeMenu(viewMode(), controls_);
    bindDownloadViewModeMenu(viewModeMenu_, sources_.settings);
  }
  pauseAll_ = toolbarButton(controls_, {}, {}, size);
  connect(pauseAll_, &QToolButton::clicked, this, [this] { static_cast<void>(pauseAllDownloadsWithFeedback(list_->actionContext())); });
  resumeAll_ = toolbarButton(controls_, {}, {}, size);
  connect(resumeAll_, &QToolButton::clicked, this, [this] { static_cast<void>(resumeAllDownloadsWithFeedback(list_->actionContext())); });
  batchActions_ = toolbarButton(controls_, QStringLiteral("\u232B"), {}, size);
  batchActions_->setObjectName(QStringLiteral("keyboard_focus_ring"));
  batchActions_->setFixedSize(38, 38);
  batchActions_->setPopupMode(QToolButton::InstantPopup);
  batchActions_->setMenu(new QMenu(batchActions_));
  overflow_ = toolbarButton(controls_, QStringLiteral("\u22EF"), {}, size);
  overflow_->setObjectName(QStringLiteral("download_history_overflow"));
  overflow_->setPopupMode(QToolButton::InstantPopup);
  overflow_->setMenu(new QMenu(overflow_));

  // With the overflow outside the playlist root: search, filter, sort, view mode, select; else
  // create, search, sort, filter, clear-all, select.
  if (manager.overflowControls) {
    row->addWidget(filterToggle_);
    row->addWidget(sortButton_);
  } else {
    row->addWidget(sortButton_);
    row->addWidget(filterToggle_);
  }
  row->addWidget(clearAll_);
  row->addWidget(pauseAll_);
  row->addWidget(resumeAll_);
  row->addWidget(batchActions_);
  if (viewModeMenu_) row->addWidget(viewModeMenu_);
  row->addWidget(overflow_);
  row->addWidget(selectVisible_);
  applyToolbarTexts();
}

void DownloadManagerRegion::applyToolbarTexts() {
  const auto name = [](QToolButton* button, const QString& label, const QString& tooltip) {
    if (!label.isEmpty()) button->setText(label);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip.isEmpty() ? label : tooltip);
  };
  name(createButton_, QStringLiteral("+ ") + text("playlist.manage.createTitle"), {});
  name(sortButton_, {}, text("downloads.sortBy"));
  name(clearAll_, {}, text("downloadFilter.clearAll"));
  name(selectVisible_, {}, text("batchOps.selectAll"));
  name(pauseAll_, QStringLiteral("\u23F8 ") + text("home.pauseAll"), {});
  name(resumeAll_, QStringLiteral("\u25B6 ") + text("home.resumeAll"), {});
  name(batchActions_, {}, text("home.batchActions"));
  name(overflow_, {}, text("common.more"));
}

void DownloadManagerRegion::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::LanguageChange) return;
  // The tabs, the filter toggle, the sort label, the menus and the body take their texts from the
  // state: draw them again.
  applyToolbarTexts();
  refresh();
}

void DownloadManagerRegion::updateToolbar() {
  const FilterState& filter = sources_.filter->state();
  const core::ManagerTraits& manager = brand_.traits().manager;
  const bool root = derived_.isPlaylistRoot;
  const bool overflowControls = manager.overflowControls && !root;
  controls_->setVisible(derived_.showToolbar);

  search_->setLook(searchFieldLook(filter, root, brand_));
  controlsScroll_->setPreserveLeading(shouldPreserveDownloadSearchInOverflow(filter, search_->hasFocus(), root, brand_));
  createButton_->setVisible(root);

  const int count = activeFilterCount(filter, brand_);
  const bool open = navigation_->showAdvancedFilters();
  filterToggle_->setChecked(count > 0 || open);
  filterToggle_->setToolTip(open ? text("common.close") : text("downloadFilter.title"));
  filterToggle_->setText(manager.glyphFilterToggle ? (open ? QStringLiteral("\u2715") : QStringLiteral("\u2261"))
                                                   : text("downloadFilter.title"));
  filterToggle_->setAccessibleName(text("downloadFilter.title"));
  const bool badge = !manager.glyphFilterToggle && count > 0 && !open;
  filterBadge_->setVisible(badge);
  if (badge) {
    filterBadge_->setText(QString::number(count));
    filterBadge_->move(filterToggle_->width() - filterBadge_->width(), 0);
    filterBadge_->raise();
  }

  // The sort trigger and menu show the stored option, also one the menu does not offer.
  const SortOption shown = shownSortOption(filter.sortOption);
  sortButton_->setText(manager.overflowControls ? QStringLiteral("\u21C5") : sortLabel(shown));
  sortButton_->setProperty("shownSortOption", name(shown));
  QMenu* menu = sortButton_->menu();
  menu->clear();
  for (SortOption option : sortMenuOptions(filter.sortOption)) {
    QAction* action = menu->addAction(displayName(option));
    action->setCheckable(true);
    action->setChecked(option == shown);
    action->setData(name(option));
    connect(action, &QAction::triggered, this, [this, option] { sources_.filter->updateSort(option); });
  }

  clearAll_->setVisible(!overflowControls && filter.hasActiveFilters());
  const QList<DownloadEntity> live =
      sources_.list.downloads ? sources_.list.downloads->state().downloads : QList<DownloadEntity>{};
  pauseAll_->setVisible(!overflowControls && DownloadManagerActionPolicy::shouldShowPauseAll(live));
  resumeAll_->setVisible(!overflowControls && DownloadManagerActionPolicy::shouldShowResumeAll(live));
  const bool batchShown = !overflowControls && !root && showsBatchActions(live);
  batchActions_->setVisible(batchShown);
  if (batchShown) {
    const DownloadsState* rows = sources_.list.downloads ? &sources_.list.downloads->state() : nullptr;
    const QStringList entries = batchActionEntries(live, rows ? rows->waitingForSlotIds : QSet<qint64>{},
                                                   rows && !rows->fileMissingIds.isEmpty());
    QMenu* batchMenu = batchActions_->menu();
    batchMenu->clear();
    for (const QString& entry : entries) {
      if (entry == QStringLiteral("clearCompleted") && sources_.clearCompleted) {
        connect(batchMenu->addAction(text("home.clearCompleted")), &QAction::triggered, this,
                [this] { sources_.clearCompleted(this); });
      } else if (entry == QStringLiteral("clearFailed") && sources_.clearFailed) {
        connect(batchMenu->addAction(text("home.clearFailed")), &QAction::triggered, this,
                [this] { sources_.clearFailed(this); });
      } else if (entry == QStringLiteral("cleanMissing")) {
        connect(batchMenu->addAction(text("downloads.cleanMissing")), &QAction::triggered, this,
                [this] { static_cast<void>(cleanMissingDownloadsWithFeedback(list_->actionContext())); });
      }
    }
  }
  overflow_->setVisible(overflowControls);
  if (overflowControls) {
    QMenu* more = overflow_->menu();
    more->clear();
    std::shared_ptr<history::DownloadHistoryController> controller = sources_.history;
    connect(more->addAction(text("downloads.refresh")), &QAction::triggered, this, [controller] {
      if (controller) static_cast<void>(controller->refresh());
    });
    const QList<qint64> retryable = retryableIds(selectableDownloads());
    if (!retryable.isEmpty()) {
      connect(more->addAction(l10n::translate(QStringLiteral("downloads.retryFailedLoaded"),
                                              {{QStringLiteral("count"), QString::number(retryable.size())}})),
              &QAction::triggered, this,
              [this, retryable] { static_cast<void>(retryDownloadsWithFeedback(list_->actionContext(), retryable)); });
    }
    if (sources_.list.downloads && !sources_.list.downloads->state().fileMissingIds.isEmpty()) {
      connect(more->addAction(text("downloads.cleanMissing")), &QAction::triggered, this,
              [this] { static_cast<void>(cleanMissingDownloadsWithFeedback(list_->actionContext())); });
    }
  }
  if (viewModeMenu_) viewModeMenu_->setVisible(overflowControls);
  selectVisible_->setVisible(overflowControls || (!manager.overflowControls && !root));
  const QSet<qint64> selection = sources_.list.selection ? sources_.list.selection->value() : QSet<qint64>{};
  // Without a selection nothing visible is selected: the set of visible ids is not needed.
  const QSet<qint64> visible = selection.isEmpty() ? QSet<qint64>{} : selectableIds();
  SelectVisibleState state;
  if (selection.isEmpty()) {
    state.disabled = selectableDownloads_ ? selectableDownloads_->isEmpty() : visibleCount() == 0;
  } else {
    state = selectVisibleState(selection, visible);
  }
  selectVisible_->setEnabled(!state.disabled);
  selectVisible_->setChecked(state.allSelected);
  selectVisible_->setText(state.allSelected ? QStringLiteral("\u2611") : (state.partiallySelected ? QStringLiteral("\u229F")
                                                                                                 : QStringLiteral("\u2610")));

  // While visible rows are selected the batch bar takes the controls' place.
  bool hasVisibleSelection = false;
  for (qint64 id : selection) {
    if (visible.contains(id)) {
      hasVisibleSelection = true;
      break;
    }
  }
  placeBatchBar(hasVisibleSelection && sources_.batchBar);
}

QWidget* DownloadManagerRegion::currentBody() const { return body_->currentWidget(); }

void DownloadManagerRegion::showBody(QWidget* page, const QString& kind) {
  bodyKind_ = kind;
  if (page != listPage_ && page != library_) {
    if (transient_ && transient_ != page) {
      body_->removeWidget(transient_);
      transient_->deleteLater();
    }
    transient_ = page;
    if (body_->indexOf(page) < 0) body_->addWidget(page);
  } else if (transient_) {
    body_->removeWidget(transient_);
    transient_->deleteLater();
    transient_ = nullptr;
  }
  body_->setCurrentWidget(page);
}

QWidget* DownloadManagerRegion::buildStatePanel(int glyph, const QString& title, const QString& message,
                                                const QString& actionLabel, std::function<void()> action) {
  std::optional<controls::AppStateAction> primary;
  if (action) primary = controls::AppStateAction{actionLabel, std::move(action)};
  return new controls::AppStateView(controls::AppStateViewType::empty, static_cast<controls::AppGlyph>(glyph), title,
                                    message, primary, std::nullopt, body_);
}

QWidget* DownloadManagerRegion::buildNoResults(bool keepPlaylist) {
  const bool searching = !sources_.filter->state().searchQuery.isEmpty();
  QPointer<DownloadManagerRegion> self = this;
  QWidget* panel = nullptr;
  if (searching) {
    panel = buildStatePanel(static_cast<int>(controls::AppGlyph::searchOff), text("home.noResultsTitle"),
                            text("home.noResultsSubtitle"), text("common.clear"), [self] {
                              if (self) self->search_->setText({});
                            });
  } else {
    panel = buildStatePanel(static_cast<int>(controls::AppGlyph::searchOff), text("home.noResultsTitle"),
                            text("home.noResultsFilterSubtitle"), text("downloadFilter.clearAll"), [self, keepPlaylist] {
                              if (!self) return;
                              self->navigation_->clearManagerFilters(keepPlaylist);
                              self->navigation_->closeFilterDrawer();
                            });
  }
  panel->setObjectName(QStringLiteral("download_manager_no_results"));
  return panel;
}

void DownloadManagerRegion::feedList(const QList<DownloadEntity>& downloads, const DownloadsListOptions& options,
                                     DownloadsListCallbacks callbacks) {
  list_->setCallbacks(std::move(callbacks));
  list_->setDownloads(downloads, options);
  fedRefs_ = nullptr;
  fedCount_ = -1;
}

const QList<DownloadEntity>& DownloadManagerRegion::visibleDownloads() const {
  if (visibleStale_ && visibleFiltered_) {
    visibleDownloads_ = visibleFiltered_->toList();
    visibleStale_ = false;
  }
  return visibleDownloads_;
}

const QList<DownloadEntity>& DownloadManagerRegion::selectableDownloads() const {
  return selectableDownloads_ ? *selectableDownloads_ : visibleDownloads();
}

qsizetype DownloadManagerRegion::visibleCount() const {
  return visibleFiltered_ ? visibleFiltered_->size() : visibleDownloads_.size();
}

QSet<qint64> DownloadManagerRegion::selectableIds() const {
  QSet<qint64> ids;
  if (!selectableDownloads_ && visibleFiltered_) {
    ids.reserve(visibleFiltered_->size());
    for (DownloadRef download : visibleFiltered_->downloads) ids.insert(download->id);
    return ids;
  }
  for (const DownloadEntity& download : selectableDownloads()) ids.insert(download.id);
  return ids;
}

void DownloadManagerRegion::updateBody() {
  const FilterState& filter = sources_.filter->state();
  if (listHeader_) {
    listPageLayout_->removeWidget(listHeader_);
    listHeader_->deleteLater();
    listHeader_ = nullptr;
  }
  footer_->setVisible(false);
  QPointer<DownloadManagerRegion> self = this;

  // 1. An opened TikTok post.
  if (selectedPost_) {
    // The post already shown keeps its view (and its scroll position); new rows are handed to it.
    if (auto* shown = qobject_cast<TikTokPostDetailView*>(transient_);
        shown && bodyKind_ == QStringLiteral("post") && shownPost_ && shownPost_->postId == selectedPost_->postId) {
      if (shownPost_ != selectedPost_) {
        shownPost_ = selectedPost_;
        shown->setGroup(tikTokPostGroup(*selectedPost_));
      }
      return;
    }
    shownPost_ = selectedPost_;
    const auto close = [self] {
      if (self) self->navigation_->closeTikTokPost();
    };
    QWidget* view = nullptr;
    if (sources_.postView) {
      view = sources_.postView(*selectedPost_, close, body_);
    } else {
      view = buildStatePanel(static_cast<int>(controls::AppGlyph::playlist), selectedPost_->title,
                             l10n::plural(QStringLiteral("rightPanel.playlistTab.itemCount"),
                                          selectedPost_->downloads.size(),
                                          {{QStringLiteral("count"), QString::number(selectedPost_->downloads.size())}}),
                             text("common.close"), close);
    }
    view->setObjectName(QStringLiteral("download_manager_post"));
    showBody(view, QStringLiteral("post"));
    return;
  }
  // 2. An opened playlist.
  if (derived_.isPlaylistView && selectedPlaylist_) {
    const PlaylistLibraryItem own = *selectedPlaylist_;
    PlaylistLibraryItem shown = own;
    shown.downloads = visibleDownloads();
    listHeader_ = buildPlaylistDetail(shown, own);
    if (own.downloads.isEmpty()) {
      QWidget* page = new QWidget(body_);
      auto* column = new QVBoxLayout(page);
      column->setContentsMargins(0, 0, 0, 0);
      listHeader_->setParent(page);
      column->addWidget(listHeader_);
      listHeader_ = nullptr;
      column->addWidget(buildStatePanel(static_cast<int>(controls::AppGlyph::playlist), own.title,
                                        text("playlist.addDialog.empty"),
                                        own.kind == PlaylistLibraryKind::user ? text("playlist.manage.addItemsButton")
                                                                              : QString(),
                                        own.kind == PlaylistLibraryKind::user
                                            ? std::function<void()>([self, own] {
                                                if (self) static_cast<void>(self->addDownloadsToPlaylist(own));
                                              })
                                            : std::function<void()>()),
                        1);
      showBody(page, QStringLiteral("playlistEmpty"));
      return;
    }
    if (derived_.showNoResults) {
      QWidget* page = new QWidget(body_);
      auto* column = new QVBoxLayout(page);
      column->setContentsMargins(0, 0, 0, 0);
      listHeader_->setParent(page);
      column->addWidget(listHeader_);
      listHeader_ = nullptr;
      column->addWidget(buildNoResults(true), 1);
      showBody(page, QStringLiteral("playlistNoResults"));
      return;
    }
    listPageLayout_->insertWidget(0, listHeader_);
    const bool canReorder = own.kind == PlaylistLibraryKind::user && sameDownloadOrder(visibleDownloads_, own.downloads);
    DownloadsListOptions options;
    options.viewMode = viewMode();
    options.showEmptyState = true;
    options.canMoveUp = canReorder;
    options.canMoveDown = canReorder;
    DownloadsListCallbacks callbacks;
    if (own.kind == PlaylistLibraryKind::user) {
      callbacks.onRemoveFromPlaylist = [self, own](const DownloadEntity& download) {
        if (self) static_cast<void>(self->removeFromPlaylist(own, download));
      };
    }
    if (canReorder) {
      callbacks.onMovePlaylistItemUp = [self, own](const DownloadEntity& download) {
        if (self) static_cast<void>(self->movePlaylistItem(own, download, -1));
      };
      callbacks.onMovePlaylistItemDown = [self, own](const DownloadEntity& download) {
        if (self) static_cast<void>(self->movePlaylistItem(own, download, +1));
      };
    }
    feedList(visibleDownloads_, options, std::move(callbacks));
    showBody(listPage_, QStringLiteral("playlistList"));
    return;
  }
  const bool activity = hasActivity();
  // 3. The paged history.
  if (!derived_.isPlaylistView && derived_.usesPagedHistory && sources_.history) {
    const history::DownloadHistoryState& state = sources_.history->state();
    if (state.entries.isEmpty() && !activity) {
      if (state.isInitialLoading) {
        auto* spinner = new QProgressBar(body_);
        spinner->setRange(0, 0);
        spinner->setMaximumWidth(160);
        QWidget* page = new QWidget(body_);
        auto* box = new QVBoxLayout(page);
        box->addWidget(spinner, 0, Qt::AlignCenter);
        showBody(page, QStringLiteral("historySpinner"));
        return;
      }
      if (state.error) {
        std::shared_ptr<history::DownloadHistoryController> controller = sources_.history;
        showBody(buildStatePanel(static_cast<int>(controls::AppGlyph::errorOutline), text("common.error"),
                                 text("errors.unexpectedError"), text("common.retry"),
                                 [controller] { static_cast<void>(controller->refresh()); }),
                 QStringLiteral("historyError"));
        return;
      }
      if (derived_.showNoResults) {
        showBody(buildNoResults(false), QStringLiteral("historyNoResults"));
        return;
      }
    }
    feedHistory();
    showBody(listPage_, QStringLiteral("history"));
    return;
  }
  // 4. No results.
  if (!derived_.isPlaylistView && derived_.showNoResults && !activity) {
    showBody(buildNoResults(false), QStringLiteral("noResults"));
    return;
  }
  // 5. The downloads list.
  if (!derived_.isPlaylistView) {
    DownloadsListOptions options;
    options.viewMode = viewMode();
    options.showEmptyState = !activity;
    options.includeProvisionalWork = true;
    options.includePlaylistExecutions = true;
    options.includeUserPlaylistMemberships = true;
    options.groupSourcePlaylists = filter.selectedTab == FilterTab::all;
    options.executionSearchQuery = filter.searchQuery;
    options.executionSortOption = filter.sortOption;
    // The same filtered list with the same switches composes nothing new.
    const void* refs = visibleFiltered_ ? static_cast<const void*>(visibleFiltered_->downloads.constData()) : nullptr;
    const QString switches = QStringLiteral("list|%1|%2|%3|%4")
                                 .arg(options.viewMode)
                                 .arg(options.showEmptyState)
                                 .arg(options.groupSourcePlaylists)
                                 .arg(options.executionSearchQuery + QLatin1Char('|') + name(options.executionSortOption));
    if (bodyKind_ == QStringLiteral("list") && refs && refs == fedRefs_ && visibleCount() == fedCount_ &&
        switches == fedKind_) {
      showBody(listPage_, QStringLiteral("list"));
      return;
    }
    DownloadsListCallbacks callbacks;
    callbacks.onOpenPlaylist = [self](const QString& key) {
      if (self) self->openPlaylistByKey(key);
    };
    list_->setCallbacks(std::move(callbacks));
    if (visibleFiltered_) {
      list_->setDownloads(*visibleFiltered_, options);
    } else {
      list_->setDownloads(visibleDownloads(), options);
    }
    fedRefs_ = refs;
    fedCount_ = visibleCount();
    fedKind_ = switches;
    showBody(listPage_, QStringLiteral("list"));
    return;
  }
  // 6. The playlist root.
  if (derived_.showPlaylistEmptyState) {
    showBody(buildStatePanel(static_cast<int>(controls::AppGlyph::playlist), text("navigation.playlist"),
                             text("playlist.manage.emptyDescription"), text("playlist.manage.createTitle"),
                             [self] {
                               if (self) static_cast<void>(self->createPlaylist());
                             }),
             QStringLiteral("playlistEmptyState"));
    return;
  }
  if (derived_.showNoResults) {
    showBody(buildNoResults(true), QStringLiteral("playlistRootNoResults"));
    return;
  }
  library_->setItems(visiblePlaylists_);
  showBody(library_, QStringLiteral("library"));
}

void DownloadManagerRegion::feedHistory() {
  const history::DownloadHistoryState& state = sources_.history->state();
  std::shared_ptr<history::DownloadHistoryController> controller = sources_.history;
  auto entries = std::make_shared<QList<DownloadHistoryEntry>>();
  entries->reserve(state.entries.size());
  for (const history::DownloadHistoryEntry& entry : state.entries) entries->append(history::toListHistoryEntry(entry));
  const QList<DownloadHistoryEntry>& listEntries = *entries;
  DownloadsListOptions options;
  options.viewMode = viewMode();
  options.items = buildPagedDownloadListItems(listEntries);
  options.showEmptyState = !hasActivity();
  options.includeProvisionalWork = true;
  DownloadsListCallbacks callbacks;
  QPointer<DownloadManagerRegion> self = this;
  callbacks.onOpenPlaylist = [self](const QString& key) {
    if (self) self->openPlaylistByKey(key);
  };
  if (state.hasMore && !state.loadMoreError && !state.hasPendingResults) {
    callbacks.onLoadMore = [controller] { static_cast<void>(controller->loadMore()); };
  }
  callbacks.onAtTopChanged = [controller](bool atTop) { controller->setInteractionContext(atTop, std::nullopt); };
  list_->setPendingResults(state.hasPendingResults, state.hasPendingResults ? std::function<void()>([controller] {
    static_cast<void>(controller->applyPendingResults());
  })
                                                                               : std::function<void()>());
  // The items refer into the entries: the list keeps its own copy of the records they point at.
  feedList(downloadsFromHistoryEntries(listEntries), options, std::move(callbacks));
  // The old entries go only after the list composed the new ones.
  historyListEntries_ = std::move(entries);
  // The footer.
  auto* count = footer_->findChild<QLabel*>(QStringLiteral("download_history_count"));
  auto* loading = footer_->findChild<QProgressBar*>(QStringLiteral("download_history_loading"));
  auto* retry = footer_->findChild<QPushButton*>(QStringLiteral("download_history_load_more_retry"));
  auto* end = footer_->findChild<QLabel*>(QStringLiteral("download_history_end"));
  footer_->setVisible(!state.entries.isEmpty());
  count->setText(l10n::plural(QStringLiteral("home.itemsShown"), state.entries.size(),
                              {{QStringLiteral("count"), QString::number(state.entries.size())}}));
  loading->setVisible(state.isLoadingMore);
  retry->setVisible(!state.isLoadingMore && state.loadMoreError);
  end->setVisible(!state.isLoadingMore && !state.loadMoreError && !state.hasMore);
}

QWidget* DownloadManagerRegion::buildHistoryFooter() {
  auto* footer = new QWidget(listPage_);
  footer->setObjectName(QStringLiteral("download_history_footer"));
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(8, 6, 8, 6);
  row->addStretch(1);
  auto* count = new QLabel(footer);
  count->setObjectName(QStringLiteral("download_history_count"));
  row->addWidget(count);
  auto* loading = new QProgressBar(footer);
  loading->setObjectName(QStringLiteral("download_history_loading"));
  loading->setRange(0, 0);
  loading->setFixedWidth(60);
  row->addWidget(loading);
  auto* retry = new QPushButton(QStringLiteral("\u21BB ") + text("common.retry"), footer);
  retry->setObjectName(QStringLiteral("download_history_load_more_retry"));
  connect(retry, &QPushButton::clicked, this, [this] {
    if (sources_.history) static_cast<void>(sources_.history->loadMore());
  });
  row->addWidget(retry);
  auto* end = new QLabel(QStringLiteral("\u2713"), footer);
  end->setObjectName(QStringLiteral("download_history_end"));
  row->addWidget(end);
  row->addStretch(1);
  footer->hide();
  return footer;
}

void DownloadManagerRegion::showMessage(const QString& message, bool error) {
  lastMessage_ = message;
  if (error) {
    controls::AppSnackBar::error(this, message);
  } else {
    controls::AppSnackBar::success(this, message);
  }
  Q_EMIT messageShown(message, error);
}

void DownloadManagerRegion::refreshUserPlaylistProviders() {
  if (sources_.userPlaylists) sources_.userPlaylists->refresh();
  if (sources_.memberships) sources_.memberships->refresh();
}

}  // namespace app::downloads::manager
