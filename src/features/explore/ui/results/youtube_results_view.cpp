/*
 * Builds the search results view: a filter bar and result count above a list, and beside the list
 * a detail pane when there is room for it. The search and explore notifiers hold the state, and
 * their change signals lead to refresh(), which rewrites model, count, list page, footer,
 * selection and detail pane from that state. User input goes the other way: clicks, Enter and
 * Space meet in onPart(), which calls a notifier, the model or a coroutine. Following a channel
 * and reading the followed list run detached, so code after a co_await checks that the view still
 * exists. The list model and the detail pane share the set of running follows, keyed by
 * resultsFollowKey().
 */
#include "features/explore/ui/results/youtube_results_view.h"

#include "core/errors/result.h"
#include "core/l10n/localization_layer.h"
#include "core/utils/detached_task.h"
#include "features/download_views/public/list/download_action_services.h"
#include "features/explore/domain/channel_identity.h"
#include "features/explore/ui/download_action_guard.h"
#include "features/explore/ui/results/channel_detail_panel.h"
#include "features/explore/ui/results/result_row_actions.h"
#include "features/explore/ui/results/search_filters_bar.h"
#include "features/explore/ui/results/video_detail_panel.h"
#include "features/explore/ui/results/video_preview_dialog.h"
#include "features/explore/ui/results/youtube_result_delegate.h"
#include "features/explore/ui/youtube_explore_notifier.h"
#include "features/explore/ui/youtube_search_notifier.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/download_row_images.h"
#include "widgets/controls/shimmer.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

namespace app::explore {

using downloads::DownloadEntity;

namespace {

// A channel's follow key: its identity as the followed list matches it, so each channel's follow
// runs on its own.
QString resultsFollowKey(const YouTubeSearchResult& result) {
  // When the channel id gives no normalized key, the result's own address serves instead, so a row
  // still has a key to lock its follow by.
  return normalizeSubscriptionKey(channelInfoFromSearchResult(result).id).value_or(result.url);
}

constexpr int kBodyGap = 12;
// With the outer margins of 24 on both sides, the list and pane together get at most 1320 - 48 =
// 1272 pixels.
constexpr int kViewMaxWidth = 1320;

QString viewText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// Plain text matters because a state title can contain the user's query: a query holding tags is
// not read as rich text.
QLabel* viewLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  return label;
}

// One placeholder row: a picture box on the left and four text bars on the right, inside the same
// 16 and 10 pixel margins on both sides.
QWidget* skeletonRow(QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(16, 10, 16, 10);
  layout->setSpacing(12);
  layout->addWidget(new controls::SkeletonBox(160, 90, 8, row), 0, Qt::AlignTop);
  auto* bars = new QVBoxLayout();
  // Zero spacing leaves the explicit 6, 10 and 6 pixel gaps as the whole distance between the
  // bars.
  bars->setSpacing(0);
  bars->addWidget(new controls::SkeletonLine(-1, 14, row));
  bars->addSpacing(6);
  bars->addWidget(new controls::SkeletonLine(200, 14, row));
  bars->addSpacing(10);
  bars->addWidget(new controls::SkeletonLine(130, 11, row));
  bars->addSpacing(6);
  bars->addWidget(new controls::SkeletonLine(170, 11, row));
  // The stretch takes the spare height, so the bars stay level with the top of the picture box
  // rather than spreading out.
  bars->addStretch(1);
  layout->addLayout(bars, 1);
  return row;
}

}  // namespace

// Serves two places: as a page of the list stack, and with inlineRows as the footer row while more
// results load. The object name tells the two apart.
YouTubeSearchSkeleton::YouTubeSearchSkeleton(int rows, bool inlineRows, QWidget* parent) : QWidget(parent), rows_(rows) {
  setObjectName(inlineRows ? QStringLiteral("youtube_search_loading_more") : QStringLiteral("youtube-search-skeleton"));
  auto* column = new QWidget();
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(0);
  for (int i = 0; i < rows; ++i) columnLayout->addWidget(skeletonRow(column));
  // A full page is taller than its rows, and the stretch keeps them at the top. Inline, the height
  // should be that of the rows alone.
  if (!inlineRows) columnLayout->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new controls::Shimmer(column, std::chrono::milliseconds(1500), this));
}

// The panel is built empty; its icon, colours and texts come with show().
ResultStatePanel::ResultStatePanel(QWidget* parent)
    : QWidget(parent), icon_(new QLabel(this)), title_(viewLabel(this, "result-state-title")),
      message_(viewLabel(this, "result-state-message")) {
  setObjectName(QStringLiteral("result-state-panel"));
  auto* card = new QWidget(this);
  card->setMaximumWidth(kMaxWidth);
  auto* cardLayout = new QVBoxLayout(card);
  icon_->setFixedSize(56, 56);
  icon_->setAlignment(Qt::AlignCenter);
  cardLayout->addWidget(icon_, 0, Qt::AlignHCenter);
  for (QLabel* label : {title_, message_}) {
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    cardLayout->addWidget(label);
  }
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  auto* layout = new QVBoxLayout(this);
  // Stretches of 1 above and 2 below put the card above the middle: with 300 spare pixels, 100 lie
  // over it and 200 under it.
  layout->addStretch(1);
  layout->addWidget(card, 0, Qt::AlignHCenter);
  layout->addStretch(2);
}

// Fills in the content; whether the panel is seen depends on the list stack's current page.
// Without an accent the secondary text colour is used. Colours are read from the theme at the
// call, so a theme change reaches the panel with the next call.
void ResultStatePanel::show(int glyph, const QString& title, const QString& message, std::optional<QRgb> accent) {
  const QColor colour = QColor::fromRgba(accent.value_or(theme::AppColors::roles().textSecondary));
  QColor ink = colour;
  ink.setAlphaF(0.5);
  QColor tint = colour;
  tint.setAlphaF(0.15);
  icon_->setPixmap(controls::glyphPixmap(static_cast<controls::AppGlyph>(glyph), ink, 28, devicePixelRatioF()));
  // The alpha has to be part of the colour name, or the tint would be opaque. An accent of ff8800
  // at 0.15 becomes #26ff8800, since 0.15 of 255 is 38, hex 26.
  icon_->setStyleSheet(QStringLiteral("background: %1; border-radius: 12px;").arg(tint.name(QColor::HexArgb)));
  title_->setText(title);
  message_->setText(message);
  // Joins both texts for screen readers: title A and message B are announced as "A. B".
  setAccessibleName(title + QStringLiteral(". ") + message);
}

QString ResultStatePanel::title() const { return title_->text(); }
QString ResultStatePanel::message() const { return message_->text(); }

// Any of the notifiers and functions in deps may be absent, so they are tested before use. The
// order below matters: the widgets and pages come first, then the signal connections to the
// notifiers, then the first fill, which touches nearly all of them.
YouTubeResultsView::YouTubeResultsView(Dependencies deps, QWidget* parent)
    : QWidget(parent),
      deps_(std::move(deps)),
      detailGuard_(std::make_unique<DownloadActionGuard>()),
      images_(new controls::DownloadRowImages(this)),
      model_(new YouTubeResultsModel(deps_.rows, this)),
      delegate_(nullptr),
      filters_(new SearchFiltersBar(
          [this](const YouTubeSearchFilters& filters) {
            // Only passes the choice on. The bar is set again from the notifier's state in
            // refresh(), so that state remains the one source for the filters.
            if (deps_.search) deps_.search->updateFilters(filters);
          },
          this)),
      count_(viewLabel(this, "results-count-strip")),
      countOpacity_(new QGraphicsOpacityEffect(count_)),
      body_(new QWidget(this)),
      listSurface_(new QWidget(body_)),
      listStack_(new QStackedWidget(listSurface_)),
      skeleton_(new YouTubeSearchSkeleton(kFirstPageSkeletonRows, false, listStack_)),
      statePanel_(new ResultStatePanel(listStack_)),
      list_(new QListView(listStack_)),
      detail_(new QWidget(body_)),
      detailTitle_(viewLabel(detail_, "detail-empty-title")),
      detailHint_(viewLabel(detail_, "detail-empty-hint")) {
  setObjectName(QStringLiteral("youtube-results-view"));
  model_->setTapIntent(YouTubeResultTapIntent::select);
  model_->setDownloadAction([this](const YouTubeSearchResult& result) {
    if (deps_.download) deps_.download(result.url);
  });

  list_->setObjectName(QStringLiteral("youtube-results-list"));
  list_->setModel(model_);
  // Created here and not in the initializer list because it needs the finished list view, which
  // also becomes its parent.
  delegate_ = new YouTubeResultDelegate(list_, images_, list_);
  list_->setItemDelegate(delegate_);
  // Without tracking, move events arrive only while a button is held, and the hover handling in
  // eventFilter() would not run.
  list_->setMouseTracking(true);
  // Each row's own size hint has to count, since the footer row holds a widget of a different
  // height than a result.
  list_->setUniformItemSizes(false);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setFocusPolicy(Qt::StrongFocus);
  // Both objects need the filter: mouse and resize events go to the viewport, key presses to the
  // list, which has the focus.
  list_->viewport()->installEventFilter(this);
  list_->installEventFilter(this);
  connect(delegate_, &YouTubeResultDelegate::partTriggered, this,
          [this](int row, YouTubeResultDelegate::Part part, QRect anchor) { onPart(row, static_cast<int>(part), anchor); });
  // The pane shows whether the selected video is being analysed, a flag it reads from the model,
  // so a change of row data has to reach it too.
  connect(model_, &QAbstractItemModel::dataChanged, this, [this] { updateDetailPanel(); });
  connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { onScroll(); });
  // Enter on a row, or the platform's activating click, acts like a press on the row itself. The
  // empty rectangle means there is no button to anchor to.
  connect(list_, &QListView::activated, this, [this](const QModelIndex& index) {
    onPart(index.row(), static_cast<int>(YouTubeResultDelegate::Part::row), {});
  });

  listStack_->addWidget(skeleton_);
  listStack_->addWidget(statePanel_);
  listStack_->addWidget(list_);
  auto* listLayout = new QVBoxLayout(listSurface_);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listLayout->addWidget(listStack_);
  listSurface_->setObjectName(QStringLiteral("results-list-surface"));

  detail_->setObjectName(QStringLiteral("results-detail-pane"));
  auto* hint = new QWidget(detail_);
  auto* detailLayout = new QVBoxLayout(hint);
  // The hint card is at most 360 wide; its texts wrap inside it.
  detailLayout->setContentsMargins(24, 24, 24, 24);
  auto* icon = new QLabel(hint);
  icon->setPixmap(controls::glyphPixmap(controls::AppGlyph::playlist,
                                        QColor::fromRgba(theme::AppColors::roles().textSecondary), 32, devicePixelRatioF()));
  detailLayout->addStretch(1);
  detailLayout->addWidget(icon, 0, Qt::AlignHCenter);
  for (QLabel* label : {detailTitle_, detailHint_}) {
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    detailLayout->addWidget(label);
  }
  detailLayout->addStretch(2);
  // The callbacks read the selection when they are pressed, not when the panel is built, as it may
  // have changed or been cleared by then.
  videoPanel_ = new VideoDetailPanel(
      images_,
      [this] {
        if (deps_.explore && deps_.explore->state().selectedVideo) requestDetailDownload(deps_.explore->state().selectedVideo->url);
      },
      [this] {
        if (deps_.explore) deps_.explore->clearSelection();
      },
      [this] {
        if (!deps_.explore || !deps_.explore->state().selectedVideo) return;
        const QPointer<YouTubeResultsView> self(this);
        // The address is copied when the preview opens. Its download button then fetches the
        // previewed video even if the selection has moved on, and the guarded pointer covers a
        // view that is gone.
        const QString url = deps_.explore->state().selectedVideo->url;
        VideoPreviewDialog::open(this, *deps_.explore->state().selectedVideo, [self, url] {
          if (self) self->requestDetailDownload(url);
        });
      },
      detail_);
  // Without a follow function the panel gets a null callback instead of one that would do nothing.
  channelPanel_ = new ChannelDetailPanel(images_, deps_.channelMetadata,
                                         deps_.follow ? std::function<void(following::ChannelInfo)>(
                                                            [this](following::ChannelInfo info) {
                                                              // The pane's channel is the selected result.
                                                              const auto selected =
                                                                  deps_.explore ? deps_.explore->state().selectedVideo
                                                                                : std::nullopt;
                                                              if (!selected) return;
                                                              const QString key = resultsFollowKey(*selected);
                                                              // followChannel() adds the key to this set, so a
                                                              // second press during a running follow of the same
                                                              // channel is dropped, while other channels can still
                                                              // be followed.
                                                              if (runningFollows_.contains(key)) return;
                                                              core::runDetached(followChannel(std::move(info), key),
                                                                                QStringLiteral("[Explore]"));
                                                            })
                                                      : nullptr,
                                         detail_);
  detailPages_ = new QStackedLayout(detail_);
  // The hint has to be added first: updateDetailPanel() returns to it by index 0 when nothing is
  // selected.
  detailPages_->addWidget(hint);
  detailPages_->addWidget(videoPanel_);
  detailPages_->addWidget(channelPanel_);

  // The strip fades by opacity and keeps its 36 pixels while invisible, so the list below does not
  // jump when the count appears or goes.
  count_->setFixedHeight(36);
  count_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  count_->setGraphicsEffect(countOpacity_);
  countOpacity_->setOpacity(0);
  countFade_.setDuration(int(kCountFade.count()));
  connect(&countFade_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { countOpacity_->setOpacity(value.toReal()); });

  auto* top = new QWidget(this);
  top->setObjectName(QStringLiteral("results-top-surface"));
  auto* topLayout = new QVBoxLayout(top);
  topLayout->setContentsMargins(12, 0, 12, 0);
  topLayout->setSpacing(0);
  topLayout->addWidget(filters_);
  topLayout->addWidget(count_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 0, 24, 16);
  layout->setSpacing(kBodyGap);
  layout->addWidget(top);
  layout->addWidget(body_, 1);
  setMaximumWidth(kViewMaxWidth);

  if (deps_.search) connect(deps_.search.data(), &YouTubeSearchNotifier::changed, this, [this] { refresh(); });
  if (deps_.explore) connect(deps_.explore.data(), &YouTubeExploreNotifier::changed, this, [this] { refresh(); });
  model_->setFollowEnabled(static_cast<bool>(deps_.follow));
  // The model must derive keys with the same function as the callers of followChannel(), or a
  // running follow would not be matched to its row.
  model_->setFollowKeys([](const YouTubeSearchResult& result) { return resultsFollowKey(result); });
  // Waits until all pages and panels exist, because it ends in refresh().
  retranslate();
  refresh();
  // A QCoro task starts at once and runs up to its first suspension inside this constructor, so it
  // comes last, when the model and panels it updates are ready.
  if (deps_.followedChannels) core::runDetached(readFollowed(), QStringLiteral("[Explore]"));
}

// Loads the followed channels and hands them to the model for the rows, and through followed_ to
// the channel panel. Used at start and again after a successful follow.
QCoro::Task<void> YouTubeResultsView::readFollowed() {
  const QPointer<YouTubeResultsView> self(this);
  // The frame keeps its own copy: the view, and the function it holds, may go while it runs.
  const auto read = deps_.followedChannels;
  const QList<following::SubscribedChannel> channels = co_await read();
  if (!self) co_return;
  followed_ = channels;
  model_->setFollowedChannels(channels);
  updateDetailPanel();
}

// Both parameters are taken by value: the coroutine outlives the call that started it, and its
// frame must own what it uses after the wait.
QCoro::Task<void> YouTubeResultsView::followChannel(following::ChannelInfo info, QString key) {
  const QPointer<YouTubeResultsView> self(this);
  // Runs before the first suspension, so the key is already in the set when the starting click
  // handler returns. That closes the gap in which a second click could start the same follow.
  runningFollows_.insert(key);
  model_->setRunningFollows(runningFollows_);
  updateDetailPanel();
  // A local copy for the same reason as in readFollowed(): the function object must last as long
  // as the call in progress.
  const auto follow = deps_.follow;
  const core::Result<void> outcome = co_await follow(info);
  // A follow that ends after the view is gone reports nothing.
  if (!self) co_return;
  // Done before the outcome is looked at, so the button is released after a failure as well and
  // the user can try again.
  runningFollows_.remove(key);
  model_->setRunningFollows(runningFollows_);
  updateDetailPanel();
  const l10n::NamedArgs named{{QStringLiteral("channel"), info.title}};
  if (outcome.isFailure()) {
    controls::AppSnackBar::error(this, l10n::translate(QStringLiteral("subscriptions.failedToSubscribe"), named));
    co_return;
  }
  controls::AppSnackBar::success(this, l10n::translate(QStringLiteral("subscriptions.subscribedTo"), named));
  // The list is read anew rather than extended by hand, so rows and panel show what the source now
  // holds. This stays the last step, as the view may be gone when it returns.
  if (deps_.followedChannels) co_await readFollowed();
}

YouTubeResultsView::~YouTubeResultsView() {
  // No cool-down report may reach a view being taken down.
  detailGuard_->dispose();
}

QString YouTubeResultsView::countText(int count, bool channels) {
  if (channels) {
    return l10n::cldrPlural(QStringLiteral("youtubeSearch.channelsCount"), count, {{QStringLiteral("count"), QString::number(count)}});
  }
  return l10n::translate(QStringLiteral("youtubeSearch.resultsCount"), {{QStringLiteral("count"), QString::number(count)}});
}

// Tests the explicit hidden flag that layoutBody() sets, so the answer holds even while the whole
// view is off screen.
bool YouTubeResultsView::detailPaneShown() const { return !deps_.channelsOnly && !detail_->isHidden(); }

// Runs the pane's download through the guard and returns the guard's verdict. The guard's busy
// reports land in detailPending_, and the refresh that follows shows the video panel as preparing.
bool YouTubeResultsView::requestDetailDownload(const QString& url) {
  const QPointer<YouTubeResultsView> self(this);
  return detailGuard_->tryRun(
      [this, url] {
        if (deps_.download) deps_.download(url);
      },
      [self](bool busy) {
        if (!self) return;
        self->detailPending_ = busy;
        self->refresh();
      });
}

// Safe to repeat at any state change, since everything is derived afresh; only the count fade and
// the footer compare with what is already shown. The model gets its rows first, because the footer
// index and the detail pane read them back.
void YouTubeResultsView::refresh() {
  // Stands in when there is no search notifier, so the code below needs no further null checks on
  // the state.
  const YouTubeSearchState empty;
  const YouTubeSearchState& state = deps_.search ? deps_.search->state() : empty;
  // A copy, because the filter below erases from it. With 20 results of which 3 are channels, a
  // channels-only view lists and counts 3 while the notifier keeps all 20.
  QList<YouTubeSearchResult> shown = state.results;
  if (deps_.channelsOnly) {
    shown.erase(std::remove_if(shown.begin(), shown.end(), [](const YouTubeSearchResult& r) { return !r.isChannel(); }),
                shown.end());
  }
  model_->setResults(shown);
  filters_->setFilters(state.filters);
  filters_->setVisible(!deps_.channelsOnly);
  count_->setText(countText(static_cast<int>(shown.size()), deps_.channelsOnly));
  // Judged by the filtered rows, so a count of zero is never displayed.
  setCountVisible(!state.isLoading && !shown.isEmpty());

  if (state.isLoading) {
    listState_ = ListState::skeleton;
    listStack_->setCurrentWidget(skeleton_);
  } else if (state.error && state.results.isEmpty()) {
    // A failure takes over the page only when the search has no results at all. With results
    // present, the rows stay and the error turns into the retry footer.
    listState_ = ListState::error;
    statePanel_->show(static_cast<int>(controls::AppGlyph::errorOutline), viewText("youtubeSearch.searchFailed"),
                      viewText("youtubeSearch.searchTip"), theme::AppColors::roles().error);
    listStack_->setCurrentWidget(statePanel_);
  } else if (shown.isEmpty()) {
    listState_ = ListState::empty;
    const QString title = deps_.channelsOnly
                              ? l10n::translate(QStringLiteral("subscriptions.noMatch"), {{QStringLiteral("query"), state.query}})
                              : viewText("youtubeSearch.noVideos");
    statePanel_->show(static_cast<int>(controls::AppGlyph::searchOff), title, viewText("youtubeSearch.searchTip"), std::nullopt);
    listStack_->setCurrentWidget(statePanel_);
  } else {
    listState_ = ListState::list;
    listStack_->setCurrentWidget(list_);
  }

  // The last row: more loading, or the retry after a failed page.
  using Footer = YouTubeResultsModel::Footer;
  // Loading wins over an error: if both are set, the skeleton is shown and not the retry button.
  const Footer footer = listState_ != ListState::list ? Footer::none
                        : state.isLoadingMore        ? Footer::loadingMore
                        : state.error                ? Footer::retry
                                                     : Footer::none;
  // Rebuilt only when its kind changes, so repeated refreshes do not restart the shimmer or
  // replace the button under the pointer.
  if (footer != shownFooter_) {
    if (footerWidget_) {
      // Deferred deletion keeps the button alive until its own click handler has returned, should
      // that click lead back here through the search notifier.
      footerWidget_->deleteLater();
      footerWidget_ = nullptr;
      retry_ = nullptr;
    }
    model_->setFooter(footer);
    shownFooter_ = footer;
    // Must follow setFooter(), which decides whether the last row is the footer or a result.
    const QModelIndex last = model_->index(model_->rowCount() - 1);
    if (footer == Footer::loadingMore) {
      footerWidget_ = new YouTubeSearchSkeleton(kMoreSkeletonRows, true);
    } else if (footer == Footer::retry) {
      auto* holder = new QWidget();
      auto* holderLayout = new QHBoxLayout(holder);
      retry_ = new QPushButton(holder);
      retry_->setObjectName(QStringLiteral("youtube-load-more-retry"));
      retry_->setIcon(QIcon(controls::glyphPixmap(controls::AppGlyph::refresh, retry_->palette().color(QPalette::ButtonText),
                                                  18, devicePixelRatioF())));
      retry_->setText(viewText("downloads.retry"));
      holderLayout->addStretch(1);
      holderLayout->addWidget(retry_);
      holderLayout->addStretch(1);
      connect(retry_, &QPushButton::clicked, this, [this] {
        if (!deps_.search) return;
        deps_.search->clearError();
        core::runDetached(deps_.search->loadMore(), QStringLiteral("[Explore]"));
      });
      footerWidget_ = holder;
    }
    // The list view takes ownership of the widget, which is why both kinds are created without a
    // parent.
    if (footerWidget_) list_->setIndexWidget(last, footerWidget_);
  }

  // The selection and the detail pane.
  const std::optional<YouTubeSearchResult> selected = deps_.explore ? deps_.explore->state().selectedVideo : std::nullopt;
  model_->setSelectedUrl(selected ? std::optional<QString>(selected->url) : std::nullopt);
  updateDetailPanel();
  layoutBody();
}

// Picks one of three pages: video, channel or hint. It runs on its own as well as from refresh(),
// when row data or the follow state changes but the search does not.
void YouTubeResultsView::updateDetailPanel() {
  // The model's dataChanged is connected before the constructor creates the panels.
  if (!videoPanel_) return;
  const std::optional<YouTubeSearchResult> selected = deps_.explore ? deps_.explore->state().selectedVideo : std::nullopt;
  if (selected && !selected->isChannel()) {
    const YouTubeExploreState& explore = deps_.explore->state();
    // An analysis of the address from the home flow counts as preparing too.
    bool analysing = false;
    // Looks up the selected video by address, since the selection carries no row number. If it is
    // no longer listed, for example after a new search, the flag stays false.
    for (int row = 0; row < model_->rowCount(); ++row) {
      const YouTubeSearchResult* result = model_->resultAt(row);
      if (result && result->url == selected->url) {
        analysing = model_->data(model_->index(row), YouTubeResultsModel::AnalysingRole).toBool();
        break;
      }
    }
    VideoDetailPanel::Inputs inputs;
    inputs.result = *selected;
    inputs.info = explore.videoDetail;
    inputs.loading = explore.isLoadingDetail;
    // Either source is enough: a download started from this pane, or an analysis already under way
    // for the same address.
    inputs.preparing = detailPending_ || analysing;
    inputs.error = explore.detailError;
    videoPanel_->setInputs(std::move(inputs));
    channelPanel_->clear();
    detailPages_->setCurrentWidget(videoPanel_);
  } else if (selected) {
    channelPanel_->setInputs({*selected, followed_, runningFollows_.contains(resultsFollowKey(*selected))});
    detailPages_->setCurrentWidget(channelPanel_);
  } else {
    channelPanel_->clear();
    detailPages_->setCurrentIndex(0);
  }
}

void YouTubeResultsView::setCountVisible(bool visible) {
  // An unchanged value must not restart the fade, as refresh() calls this every time.
  if (visible == countVisible_) return;
  countVisible_ = visible;
  countFade_.stop();
  if (!theme::Appearance::current().animations) {
    countOpacity_->setOpacity(visible ? 1 : 0);
    return;
  }
  // Starts at the current opacity, so a reversal halfway, say at 0.4, continues from 0.4 without a
  // flash.
  countFade_.setStartValue(countOpacity_->opacity());
  countFade_.setEndValue(visible ? 1.0 : 0.0);
  countFade_.start();
}

// The list surface and the pane are in no layout, so their places within body_ are set by hand
// here. Below kDetailPaneWidth, or with channels only, the list takes the whole area.
void YouTubeResultsView::layoutBody() {
  const QRect area = body_->rect();
  const bool pane = !deps_.channelsOnly && area.width() >= kDetailPaneWidth;
  detail_->setVisible(pane);
  if (!pane) {
    listSurface_->setGeometry(area);
    return;
  }
  const int usable = area.width() - kBodyGap;
  // The list gets 65 percent after the gap and the pane the remainder, so rounding loses no pixel.
  // A body of 1272 leaves 1260: 819 for the list, 441 for the pane, and 819 + 12 + 441 is 1272
  // again.
  const int listWidth = static_cast<int>(std::lround(usable * 65.0 / 100.0));
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  QRect listRect(area.left(), area.top(), listWidth, area.height());
  QRect paneRect(area.left() + listWidth + kBodyGap, area.top(), usable - listWidth, area.height());
  // Swaps the sides and keeps the widths: in the 1272 example the pane covers 0 to 440 and the
  // list 453 to 1271, with the 12 pixel gap between.
  if (rtl) {
    listRect.moveRight(area.right());
    paneRect.moveLeft(area.left());
  }
  listSurface_->setGeometry(listRect);
  detail_->setGeometry(paneRect);
}

void YouTubeResultsView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutBody();
}

bool YouTubeResultsView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_->viewport()) {
    // Queued, so that the list surface is not given a new geometry while its viewport is still
    // handling the current resize. Setting the same geometry again sends no new resize, so this
    // settles.
    if (event->type() == QEvent::Resize) QMetaObject::invokeMethod(this, [this] { layoutBody(); }, Qt::QueuedConnection);
    if (event->type() == QEvent::MouseMove) {
      // Below the last row the index is invalid, which clears the hover veil and brings back the
      // arrow cursor.
      const QModelIndex at = list_->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
      delegate_->setHovered(at);
      list_->viewport()->setCursor(at.isValid() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    } else if (event->type() == QEvent::Leave) {
      delegate_->setHovered({});
    }
  }
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    // Space on a row presses its own download, as the button would.
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Space && list_->currentIndex().isValid()) {
      const int row = list_->currentIndex().row();
      // Space is consumed only where a download can start; on other rows it goes on to the list's
      // normal key handling.
      if (model_->actionOf(row) == ResultAction::download) {
        onPart(row, static_cast<int>(YouTubeResultDelegate::Part::download), {});
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void YouTubeResultsView::onScroll() {
  QScrollBar* bar = list_->verticalScrollBar();
  // Pixels left below the visible part: a maximum of 3000 at value 2900 leaves 100. Every scroll
  // step within kLoadMoreDistance asks for more, so loadMore() is called repeatedly near the end.
  const int remaining = std::max(0, bar->maximum() - bar->value());
  if (remaining <= kLoadMoreDistance && deps_.search) core::runDetached(deps_.search->loadMore(), QStringLiteral("[Explore]"));
}

// Common entry for delegate clicks, activation and the Space key. The row is looked up again at
// this point, and one without a result is ignored.
void YouTubeResultsView::onPart(int row, int partValue, const QRect& anchor) {
  const auto part = static_cast<YouTubeResultDelegate::Part>(partValue);
  const YouTubeSearchResult* result = model_->resultAt(row);
  if (!result) return;
  switch (part) {
    case YouTubeResultDelegate::Part::row:
    case YouTubeResultDelegate::Part::thumbnail:
      // Only the notifier is told. The highlighted row and the pane follow when its change signal
      // brings refresh().
      if (deps_.explore) deps_.explore->selectVideo(*result);
      return;
    case YouTubeResultDelegate::Part::download: model_->requestDownload(row); return;
    case YouTubeResultDelegate::Part::play:
      // The download is fetched at the press, as it may have changed or gone since the row was
      // painted.
      if (const auto shown = model_->shownDownload(row)) playResultDownload(this, deps_.actions, *shown);
      return;
    case YouTubeResultDelegate::Part::retry:
      if (const auto shown = model_->shownDownload(row)) retryResultDownload(this, deps_.actions, shown->id);
      return;
    case YouTubeResultDelegate::Part::menu: showMenu(row, anchor); return;
    case YouTubeResultDelegate::Part::follow:
      // A channel in any other follow state, such as one whose follow is running, is left alone.
      if (deps_.follow && model_->followStateOf(row) == YouTubeResultsModel::FollowState::follow) {
        core::runDetached(followChannel(channelInfoFromSearchResult(*result), resultsFollowKey(*result)),
                          QStringLiteral("[Explore]"));
      }
      return;
    case YouTubeResultDelegate::Part::none: return;
  }
}

void YouTubeResultsView::showMenu(int row, const QRect& anchor) {
  const std::optional<DownloadEntity> shown = model_->shownDownload(row);
  if (!shown) return;
  // Both rectangles are in viewport coordinates, as the mapping below requires. A caller without a
  // button rectangle gets the menu at the bottom left of the row.
  const QRect at = anchor.isNull() ? list_->visualRect(model_->index(row)) : anchor;
  showResultRowMenu(this, deps_.actions, *shown, list_->viewport()->mapToGlobal(at.bottomLeft()));
}

void YouTubeResultsView::retranslate() {
  detailTitle_->setText(viewText("youtubeSearch.selectVideo"));
  detailHint_->setText(viewText("youtubeSearch.selectVideoHint"));
  // The footer is not rebuilt while its kind stays the same, so refresh() would leave the old
  // language on this button. Count and state texts are rewritten there.
  if (retry_) retry_->setText(viewText("downloads.retry"));
  refresh();
}

void YouTubeResultsView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  // Qt mirrors layouts by itself, but the list and pane are placed by hand and have to be swapped
  // here.
  if (event->type() == QEvent::LayoutDirectionChange) layoutBody();
  QWidget::changeEvent(event);
}

}  // namespace app::explore
