/*
 * Builds a scrolling page of category chips, recent searches and one feed area, and keeps it in
 * step with the explore feeds and the recent-search list. A chip click only changes the selected
 * category in the feeds object; its signal comes back, the view rewires itself to the feeds now on
 * show, and a pure chooser turns their states into one section to display. That section decides
 * whether a skeleton, a status line, popular topics or the video list is visible. Every rebuild is
 * driven from current state, so refreshing twice gives the same page. Row clicks and keyboard
 * activation meet in one dispatcher that previews, downloads, plays, retries or opens a menu.
 */
#include "features/explore/ui/screen/youtube_discovery_view.h"

#include "core/l10n/localization_layer.h"
#include "core/utils/detached_task.h"
#include "features/explore/ui/recent_searches_notifier.h"
#include "features/explore/ui/results/result_row_actions.h"
#include "features/explore/ui/results/video_preview_dialog.h"
#include "features/explore/ui/results/youtube_result_delegate.h"
#include "features/explore/ui/results/youtube_results_view.h"
#include "features/explore/ui/screen/explore_chips.h"
#include "features/explore/ui/screen/explore_glyphs.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/download_row_images.h"
#include "widgets/controls/flow_layout.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScroller>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

namespace app::explore {

using controls::AppGlyph;

// The set has no glyph for every subject; each takes the nearest one.
const DiscoveryChipItem kDiscoveryCategories[13] = {
    {"Music", "youtubeExploreCategories.music", int(AppGlyph::musicNote), 0xFFB91C1C},
    {"K-Pop", "youtubeExploreCategories.kpop", int(AppGlyph::graphicEq), 0xFFDB2777},
    {"Gaming", "youtubeExploreCategories.gaming", int(AppGlyph::tv), 0xFF7C3AED},
    {"AI", "youtubeExploreCategories.ai", int(AppGlyph::blurOn), 0xFF2563EB},
    {"Tech", "youtubeExploreCategories.tech", int(AppGlyph::build), 0xFF0891B2},
    {"Football", "youtubeExploreCategories.football", int(AppGlyph::flag), 0xFF166534},
    {"Cooking", "youtubeExploreCategories.cooking", int(AppGlyph::timer), 0xFFEA580C},
    {"Workout", "youtubeExploreCategories.workout", int(AppGlyph::speed), 0xFFB45309},
    {"Travel", "youtubeExploreCategories.travel", int(AppGlyph::globe), 0xFF0EA5E9},
    {"Funny", "youtubeExploreCategories.funny", int(AppGlyph::chatBubble), 0xFFF59E0B},
    {"Skincare", "youtubeExploreCategories.skincare", int(AppGlyph::image), 0xFFEC4899},
    {"Drawing", "youtubeExploreCategories.drawing", int(AppGlyph::cropRotate), 0xFF9333EA},
    {"Science", "youtubeExploreCategories.science", int(AppGlyph::storage), 0xFF0D9488},
};

// The chips are built in this order and relabelled later by index, so entry i must stay the entry
// of chip i. The first field is the text that is searched, the second only the key of the label
// shown, so changing a name changes the search itself.
const DiscoveryChipItem kDiscoveryTopics[8] = {
    {"Lo-Fi Hip Hop", "youtubeExploreTopics.lofiHipHop", int(AppGlyph::audioTrack), 0xFF7C3AED},
    {"AI & ChatGPT", "youtubeExploreTopics.aiChatgpt", int(AppGlyph::blurOn), 0xFF2563EB},
    {"Workout Music", "youtubeExploreTopics.workoutMusic", int(AppGlyph::speed), 0xFFB91C1C},
    {"Nature Sounds", "youtubeExploreTopics.natureSounds", int(AppGlyph::globe), 0xFF166534},
    {"Tech Reviews", "youtubeExploreTopics.techReviews", int(AppGlyph::build), 0xFFB45309},
    {"Cooking Shows", "youtubeExploreTopics.cookingShows", int(AppGlyph::timer), 0xFFEA580C},
    {"Travel Vlogs", "youtubeExploreTopics.travelVlogs", int(AppGlyph::globe), 0xFF0891B2},
    {"Live Concerts", "youtubeExploreTopics.liveConcerts", int(AppGlyph::musicNote), 0xFFDB2777},
};

// Compares the exact stored name, case included: "Music" gives the translated label, while "music"
// or a name outside the table comes back unchanged.
QString discoveryCategoryLabel(const QString& name) {
  for (const DiscoveryChipItem& item : kDiscoveryCategories) {
    if (name == QLatin1String(item.name)) return l10n::translate(QString::fromLatin1(item.labelKey));
  }
  return name;
}

// Picks what the feed area shows from the states alone, with no widget or signal involved. Results
// win over everything: a feed that has videos and also an error still shows its videos. With a
// category selected, the mixed and trending feeds are not looked at.
DiscoveryFeedSection chooseDiscoverySection(const std::optional<QString>& category,
                                            const ExploreFeedState* categoryFeed, const ExploreFeedState& mixed,
                                            const ExploreFeedState& trending) {
  using Kind = DiscoveryFeedSection::Kind;
  DiscoveryFeedSection section;
  section.title = QStringLiteral("youtubeSearch.trendingTitle");
  if (category) {
    // The category's own name is the title, so the flag goes off to keep it from being looked up
    // as a translation key.
    section.title = *category;
    section.titleIsKey = false;
    // Stands in when there is no feed for the category; the outcome then follows the initial
    // values of a new state.
    const ExploreFeedState loading;
    const ExploreFeedState& feed = categoryFeed ? *categoryFeed : loading;
    if (!feed.results.isEmpty()) {
      section.kind = Kind::videos;
      section.items = feed.results;
      // Videos stay on screen while a reload runs; this flag only adds the thin progress bar above
      // them.
      section.refreshing = feed.isLoading;
    } else if (feed.isLoading) {
      section.kind = Kind::loading;
    } else {
      // Finished without videos. With an error the status line offers a retry, without one it just
      // says that nothing was found.
      section.kind = Kind::status;
      section.error = feed.error.has_value();
    }
    return section;
  }
  // Mixed results come first and trending is the fallback. The two lists are not merged: 3 mixed
  // and 20 trending videos show the 3 mixed ones.
  const bool fromMixed = !mixed.results.isEmpty();
  const QList<YouTubeSearchResult>& items = fromMixed ? mixed.results : trending.results;
  if (!items.isEmpty()) {
    section.kind = Kind::videos;
    section.items = items;
    // While trending fills in, a mixed feed still loading counts as refreshing too, since its
    // results would replace the list. Once mixed videos are shown, the trending feed's loading no
    // longer matters.
    section.refreshing = fromMixed ? mixed.isLoading : (mixed.isLoading || trending.isLoading);
  } else if (!mixed.isLoading && !trending.isLoading) {
    // Reached when both feeds are finished and empty. One error is enough for the status line;
    // with none, the popular topics fill the space instead of an empty message.
    section.error = mixed.error.has_value() || trending.error.has_value();
    section.kind = section.error ? Kind::status : Kind::popular;
  } else {
    // At least one feed is still running and neither has videos. An error in the other feed is
    // held back until both are done.
    section.kind = Kind::loading;
  }
  return section;
}

namespace {

QString discoveryText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }
// fromRgba keeps the alpha byte, which the QColor constructor taking a QRgb would ignore.
QColor discoveryRole(QRgb rgba) { return QColor::fromRgba(rgba); }

// Plain text is forced because QLabel otherwise guesses the format, and a title that looks like
// markup would be rendered as such.
QLabel* plainLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  return label;
}

// The pixmap is drawn for the label's current pixel ratio and has its colour baked in, so it must
// be set again when the palette changes.
void setGlyph(QLabel* label, AppGlyph glyph, QRgb colour, int size) {
  label->setPixmap(controls::glyphPixmap(glyph, discoveryRole(colour), size, label->devicePixelRatioF()));
}

}  // namespace

// The model reads deps_ and not the parameter, which has been moved from by then. Members are
// initialized in the order of their declaration, so deps_ has to be declared before model_, and
// each parent widget before its children.
YouTubeDiscoveryView::YouTubeDiscoveryView(Dependencies deps, QWidget* parent)
    : QWidget(parent),
      deps_(std::move(deps)),
      images_(new controls::DownloadRowImages(this)),
      model_(new YouTubeResultsModel(deps_.rows, this)),
      scroll_(new QScrollArea(this)),
      content_(new QWidget()),
      recentSection_(new QWidget(content_)),
      recentTitle_(plainLabel(recentSection_, "discovery-recent-title")),
      clearRecent_(new QPushButton(recentSection_)),
      recentChipsHolder_(new QWidget(recentSection_)),
      sectionTitle_(plainLabel(content_, "discovery-section-title")),
      sectionIcon_(new QLabel(content_)),
      loading_(new YouTubeSearchSkeleton(4, true, content_)),
      status_(new QWidget(content_)),
      statusIcon_(new QLabel(status_)),
      statusText_(plainLabel(status_, "discovery-status-text")),
      retry_(new QPushButton(status_)),
      popular_(new QWidget(content_)),
      popularTitle_(plainLabel(popular_, "discovery-popular-title")),
      refreshBand_(new QWidget(content_)),
      refreshBar_(new QProgressBar(refreshBand_)),
      list_(new QListView(content_)) {
  setObjectName(QStringLiteral("youtube-discovery-view"));
  loading_->setObjectName(QStringLiteral("youtube-trending-skeleton"));
  retry_->setObjectName(QStringLiteral("youtube-trending-retry"));
  refreshBar_->setObjectName(QStringLiteral("youtube-trending-refresh-progress"));
  clearRecent_->setObjectName(QStringLiteral("discovery-recent-clear"));
  list_->setObjectName(QStringLiteral("youtube-discovery-list"));

  // The chips block: 8 px, the chips, 16 px, the recent searches.
  auto* chipsHolder = new QWidget(content_);
  chipsHolder->setObjectName(QStringLiteral("discovery-categories"));
  auto* chips = new core::FlowLayout(chipsHolder, 8, 8);
  chips->setStartAligned(true);
  chips->setContentsMargins(0, 0, 0, 0);
  // Chips are appended in table order, which the relabelling by index in retranslate() depends on.
  for (const DiscoveryChipItem& item : kDiscoveryCategories) {
    const QString name = QString::fromLatin1(item.name);
    auto* chip = new CategoryTabChip(discoveryCategoryLabel(name), item.glyph, item.colour, false,
                                     [this, name] {
                                       if (!deps_.feeds) return;
                                       // A click on the selected chip clears the selection and
                                       // brings back the general feed; a click on another chip
                                       // moves it. The chip is not marked here, because refresh()
                                       // does that once the feeds report the change.
                                       const bool again = deps_.feeds->selectedCategory() == name;
                                       deps_.feeds->setSelectedCategory(again ? std::nullopt : std::optional(name));
                                     },
                                     chipsHolder);
    // The name is more than a label for lookups: refresh() compares it with the selected category
    // to find the chip to highlight, so the prefix must be the same in both places.
    chip->setObjectName(QStringLiteral("discovery-category-") + name);
    chips->addWidget(chip);
    categoryChips_ << chip;
  }

  auto* recentLayout = new QVBoxLayout(recentSection_);
  recentLayout->setContentsMargins(0, 0, 0, 28);
  recentLayout->setSpacing(8);
  auto* recentHeader = new QHBoxLayout();
  auto* historyIcon = new QLabel(recentSection_);
  historyIcon->setObjectName(QStringLiteral("discovery-recent-icon"));
  recentHeader->addWidget(historyIcon);
  recentHeader->addWidget(recentTitle_, 1);
  recentHeader->addWidget(clearRecent_);
  clearRecent_->setCursor(Qt::PointingHandCursor);
  clearRecent_->setFlat(true);
  connect(clearRecent_, &QPushButton::clicked, this, [this] {
    // At once, without asking: the list is only a convenience.
    if (deps_.recentSearches) core::runDetached(deps_.recentSearches->clearAll(), QStringLiteral("[Explore]"));
  });
  recentLayout->addLayout(recentHeader);
  auto* recentChips = new core::FlowLayout(recentChipsHolder_, 8, 8);
  recentChips->setStartAligned(true);
  recentChips->setContentsMargins(0, 0, 0, 0);
  recentLayout->addWidget(recentChipsHolder_);
  // Stays hidden until refreshRecent() finds searches to show, so no empty heading appears first.
  recentSection_->hide();

  // The feed: its header, then one of loading, status, popular topics or the video list.
  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  header->addWidget(sectionIcon_);
  header->addWidget(sectionTitle_, 1);
  QFont titleFont = sectionTitle_->font();
  titleFont.setPixelSize(16);
  titleFont.setWeight(QFont::DemiBold);
  sectionTitle_->setFont(titleFont);
  popularTitle_->setFont(titleFont);

  auto* statusLayout = new QHBoxLayout(status_);
  statusLayout->setContentsMargins(0, 32, 0, 32);
  statusLayout->setSpacing(12);
  // Equal stretches at both ends keep the icon, text and button centred as one group.
  statusLayout->addStretch(1);
  statusLayout->addWidget(statusIcon_);
  statusLayout->addWidget(statusText_);
  statusLayout->addWidget(retry_);
  statusLayout->addStretch(1);
  retry_->setFlat(true);
  retry_->setCursor(Qt::PointingHandCursor);
  connect(retry_, &QPushButton::clicked, this, [this] {
    if (!deps_.feeds) return;
    // The selection is read at click time, so the retry reloads the feeds behind the section on
    // show. Without a category both general feeds are reloaded, since an error from either leads
    // to the status line.
    if (const std::optional<QString> category = deps_.feeds->selectedCategory()) {
      deps_.feeds->category(*category).refresh();
    } else {
      deps_.feeds->mixed().refresh();
      deps_.feeds->trending().refresh();
    }
  });

  auto* popularLayout = new QVBoxLayout(popular_);
  popularLayout->setContentsMargins(0, 0, 0, 0);
  popularLayout->setSpacing(12);
  auto* popularHeader = new QHBoxLayout();
  auto* popularIcon = new QLabel(popular_);
  popularIcon->setObjectName(QStringLiteral("discovery-popular-icon"));
  popularHeader->addWidget(popularIcon);
  popularHeader->addWidget(popularTitle_, 1);
  popularLayout->addLayout(popularHeader);
  auto* topicsHolder = new QWidget(popular_);
  auto* topics = new core::FlowLayout(topicsHolder, 8, 8);
  topics->setStartAligned(true);
  topics->setContentsMargins(0, 0, 0, 0);
  for (const DiscoveryChipItem& item : kDiscoveryTopics) {
    // The English topic is searched whatever the language shown.
    const QString topic = QString::fromLatin1(item.name);
    auto* chip = new CategoryTabChip(discoveryText(item.labelKey), item.glyph, item.colour, false,
                                     [this, topic] {
                                       if (deps_.search) deps_.search(topic);
                                     },
                                     topicsHolder);
    chip->setObjectName(QStringLiteral("discovery-topic-") + topic);
    topics->addWidget(chip);
    topicChips_ << chip;
  }
  popularLayout->addWidget(topicsHolder);

  // The band keeps its 12 px whether or not the bar inside it is visible, so the list does not
  // jump when a refresh starts or ends.
  refreshBand_->setFixedHeight(12);
  // Equal minimum and maximum turn a QProgressBar into a busy indicator, as the feeds report no
  // amount of progress.
  refreshBar_->setRange(0, 0);
  refreshBar_->setTextVisible(false);
  refreshBar_->setFixedHeight(2);

  model_->setTapIntent(YouTubeResultTapIntent::preview);
  model_->setDownloadAction([this](const YouTubeSearchResult& result) {
    if (deps_.download) deps_.download(result.url);
  });
  list_->setModel(model_);
  delegate_ = new YouTubeResultDelegate(list_, images_, list_);
  list_->setItemDelegate(delegate_);
  // Without tracking, mouse moves arrive only while a button is held, and the hover handling in
  // eventFilter() would not follow a free pointer.
  list_->setMouseTracking(true);
  list_->setSpacing(4);  // 8 between rows
  list_->setFrameShape(QFrame::NoFrame);
  // The list is made as tall as its rows by fitList(), so scrolling belongs to the page and the
  // list needs no bars of its own.
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setFocusPolicy(Qt::StrongFocus);
  // Both objects are watched because mouse moves, leaving and resizing reach the viewport, while
  // focus goes to the list itself.
  list_->viewport()->installEventFilter(this);
  list_->installEventFilter(this);
  connect(delegate_, &YouTubeResultDelegate::partTriggered, this,
          [this](int row, YouTubeResultDelegate::Part part, QRect anchor) { onPart(row, int(part), anchor); });
  // Activation names no part and no place, so it is treated as a click on the row with an empty
  // rectangle.
  connect(list_, &QListView::activated, this,
          [this](const QModelIndex& index) { onPart(index.row(), int(YouTubeResultDelegate::Part::row), {}); });
  // The height is fixed, so any change in the number of rows has to recompute it, or rows would be
  // cut off or leave a gap.
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { fitList(); });
  connect(model_, &QAbstractItemModel::rowsInserted, this, [this] { fitList(); });
  connect(model_, &QAbstractItemModel::rowsRemoved, this, [this] { fitList(); });

  auto* layout = new QVBoxLayout(content_);
  layout->setContentsMargins(24, 16, 24, 32);
  layout->setSpacing(0);
  layout->addWidget(chipsHolder);
  layout->addSpacing(16);
  layout->addWidget(recentSection_);
  layout->addSpacing(24);
  layout->addLayout(header);
  layout->addWidget(refreshBand_);
  layout->addWidget(loading_);
  layout->addWidget(status_);
  layout->addWidget(popular_);
  layout->addWidget(list_);
  layout->addStretch(1);
  content_->setMaximumWidth(kMaxContentWidth);

  auto* holder = new QWidget();
  auto* holderLayout = new QHBoxLayout(holder);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  // The content was created without a parent. Adding it here hands it to the holder, and
  // setWidget() below hands the holder to the scroll area, so both are deleted with the view.
  holderLayout->addWidget(content_, 1, Qt::AlignTop);
  holderLayout->addStretch(0);
  scroll_->setObjectName(QStringLiteral("discovery-scroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  // The holder follows the width of the viewport, which lets the chips wrap instead of running out
  // to the side.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidget(holder);
  scroll_->viewport()->setAutoFillBackground(false);
  // The page can always be pulled: a touch drag moves it and springs back even when it is short.
  QScroller::grabGesture(scroll_->viewport(), QScroller::TouchGesture);
  {
    QScroller* scroller = QScroller::scroller(scroll_->viewport());
    QScrollerProperties properties = scroller->scrollerProperties();
    properties.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy,
                               QVariant::fromValue(QScrollerProperties::OvershootAlwaysOn));
    // Sideways there is nothing to scroll, so a slanted touch drag should not pull the page off
    // its edge.
    properties.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy,
                               QVariant::fromValue(QScrollerProperties::OvershootAlwaysOff));
    scroller->setScrollerProperties(properties);
  }
  // Must come after setWidget(), because QScrollArea turns background filling on for the widget it
  // is given.
  holder->setAutoFillBackground(false);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll_);

  if (deps_.feeds) {
    connect(deps_.feeds.data(), &ExploreFeeds::selectedCategoryChanged, this, [this] {
      // Rewiring comes first, so that the new category's feed is connected and asked to load
      // before its state is read for display.
      watchFeeds();
      refresh();
    });
  }
  if (deps_.recentSearches) {
    connect(deps_.recentSearches.data(), &RecentSearchesNotifier::changed, this, [this] { refreshRecent(); });
  }
  // The feeds are connected and asked to load before the first display. retranslate() then sets
  // the texts and colours and ends by refreshing both the recent searches and the feed.
  watchFeeds();
  retranslate();
}

YouTubeDiscoveryView::~YouTubeDiscoveryView() = default;

// Finds the chips by object name, and only direct children, so nothing nested inside a chip is
// returned.
QList<QAbstractButton*> YouTubeDiscoveryView::recentChips() const {
  return recentChipsHolder_->findChildren<QAbstractButton*>(QStringLiteral("discovery-recent-chip"),
                                                            Qt::FindDirectChildrenOnly);
}

QList<CategoryTabChip*> YouTubeDiscoveryView::topicChips() const { return topicChips_; }

// Drops the connections of the previous selection before making new ones. Otherwise feeds no
// longer shown would keep triggering refreshes, and one selected again would trigger them twice.
void YouTubeDiscoveryView::watchFeeds() {
  for (const QMetaObject::Connection& connection : feedConnections_) disconnect(connection);
  feedConnections_.clear();
  if (!deps_.feeds) return;
  // Each watched feed loads when first shown; the others keep their values for a return.
  const auto watch = [this](ExploreFeedNotifier& feed) {
    // Connected before ensureLoaded(), so a change reported during that call already reaches
    // refresh().
    feedConnections_ << connect(&feed, &ExploreFeedNotifier::changed, this, [this] { refresh(); });
    feed.ensureLoaded();
  };
  if (const std::optional<QString> category = deps_.feeds->selectedCategory()) {
    watch(deps_.feeds->category(*category));
  } else {
    watch(deps_.feeds->mixed());
    watch(deps_.feeds->trending());
  }
}

// Redraws the feed area from the current states and starts no loading itself; that is left to
// watchFeeds() and the retry button. It can therefore run after any change, including a new
// language or palette.
void YouTubeDiscoveryView::refresh() {
  const ExploreFeedState idle;
  const std::optional<QString> category = deps_.feeds ? deps_.feeds->selectedCategory() : std::nullopt;
  const ExploreFeedState* categoryFeed = category && deps_.feeds ? &deps_.feeds->category(*category).state() : nullptr;
  section_ = chooseDiscoverySection(category, categoryFeed, deps_.feeds ? deps_.feeds->mixed().state() : idle,
                                    deps_.feeds ? deps_.feeds->trending().state() : idle);
  // Every chip is set, not just the new one, so the earlier selection goes out. With no category,
  // or one that has no chip, none is highlighted.
  for (CategoryTabChip* chip : categoryChips_) {
    chip->setSelected(category && chip->objectName() == QStringLiteral("discovery-category-") + *category);
  }
  using Kind = DiscoveryFeedSection::Kind;
  const theme::AppSemanticColors colours = theme::AppColors::roles();
  const bool popular = section_.kind == Kind::popular;
  sectionIcon_->setVisible(!popular);
  sectionTitle_->setVisible(!popular);
  // The category's name as stored; the trending title in the current language.
  sectionTitle_->setText(section_.titleIsKey ? l10n::translate(section_.title) : section_.title);
  // The rising line reads towards the text's end: mirrored right to left.
  sectionIcon_->setPixmap(exploreGlyphPixmap(ExploreGlyph::trendingUp, discoveryRole(colours.accent), 18,
                                            sectionIcon_->devicePixelRatioF(), layoutDirection() == Qt::RightToLeft));
  loading_->setVisible(section_.kind == Kind::loading);
  status_->setVisible(section_.kind == Kind::status);
  popular_->setVisible(popular);
  list_->setVisible(section_.kind == Kind::videos);
  refreshBand_->setVisible(section_.kind == Kind::videos);
  refreshBar_->setVisible(section_.kind == Kind::videos && section_.refreshing);
  // The bar is in no layout and has to be placed by hand. It sits at the lower edge of the band:
  // 12 px less its own 2 px puts it at y = 10.
  refreshBar_->move(0, refreshBand_->height() - refreshBar_->height());
  refreshBar_->resize(refreshBand_->width(), refreshBar_->height());
  if (section_.kind == Kind::status) {
    setGlyph(statusIcon_, section_.error ? AppGlyph::cloudOff : AppGlyph::videoCamera, colours.textMuted, 18);
    statusText_->setText(discoveryText(section_.error ? "common.error" : "youtubeSearch.noVideos"));
    // A retry is offered for errors only; a search that simply found no videos shows the text
    // alone.
    retry_->setVisible(section_.error);
  }
  // Any section other than videos empties the model, so no old rows remain behind the hidden list.
  model_->setResults(section_.kind == Kind::videos ? section_.items : QList<YouTubeSearchResult>());
  // Run whether or not the model has signalled a change, so the height matches the rows at the end
  // of each refresh.
  fitList();
}

void YouTubeDiscoveryView::refreshRecent() {
  const QStringList all = deps_.recentSearches ? deps_.recentSearches->searches() : QStringList();
  const bool shown = deps_.recentSearches && !deps_.recentSearches->state().isLoading && !all.isEmpty();
  // Set before the early return below, because the section may have to appear or vanish while the
  // chips stay the same, for instance when loading ends.
  recentSection_->setVisible(shown);
  const QStringList first = all.mid(0, kMaxRecentChips);
  // Only the leading searches that get a chip are compared. A change further down the list
  // rebuilds nothing, and unchanged chips keep their focus and hover.
  if (first == shownRecent_) return;
  shownRecent_ = first;
  for (QAbstractButton* chip : recentChips()) {
    chip->hide();
    recentChipsHolder_->layout()->removeWidget(chip);
    // Deleted later, not at once: removing a search from a chip can lead back here while that
    // chip's own click is still being handled. Hiding it and taking it out of the layout makes it
    // disappear straight away.
    chip->deleteLater();
  }
  for (const QString& query : first) {
    // Both actions hold their own copy of the query, as the list it comes from is gone when this
    // method returns.
    auto* chip = new RecentSearchChip(
        query,
        [this, query] {
          if (deps_.search) deps_.search(query);
        },
        [this, query] {
          if (deps_.recentSearches) core::runDetached(deps_.recentSearches->removeSearch(query), QStringLiteral("[Explore]"));
        },
        recentChipsHolder_);
    chip->setObjectName(QStringLiteral("discovery-recent-chip"));
    recentChipsHolder_->layout()->addWidget(chip);
  }
}

void YouTubeDiscoveryView::fitList() {
  // The list shows every row and the page scrolls; it paints only the rows in view.
  int height = 0;
  // QListView puts its spacing on both sides of a row, hence twice. With a spacing of 4, three
  // rows of 100 px give 3 * (100 + 8) = 324; no rows give 0.
  for (int row = 0; row < model_->rowCount(); ++row) height += list_->sizeHintForRow(row) + 2 * list_->spacing();
  list_->setFixedHeight(std::max(0, height));
}

// Single entry for mouse and keyboard. The part travels as an int and is cast back here; the
// anchor matters only for the menu.
void YouTubeDiscoveryView::onPart(int row, int partValue, const QRect& anchor) {
  const auto part = static_cast<YouTubeResultDelegate::Part>(partValue);
  const YouTubeSearchResult* result = model_->resultAt(row);
  // The row may no longer exist when the signal is handled, so a missing result ends the action
  // quietly.
  if (!result) return;
  switch (part) {
    case YouTubeResultDelegate::Part::row:
    case YouTubeResultDelegate::Part::thumbnail: {
      // The dialog's callback may run after this view is gone. The guarded pointer turns null
      // then, and the url is copied because the result belongs to the model, whose rows a refresh
      // can replace.
      const QPointer<YouTubeDiscoveryView> self(this);
      const QString url = result->url;
      VideoPreviewDialog::open(this, *result, [self, url] {
        if (self && self->deps_.download) self->deps_.download(url);
      });
      return;
    }
    case YouTubeResultDelegate::Part::download: model_->requestDownload(row); return;
    case YouTubeResultDelegate::Part::play:
      // The download is looked up at the moment of the click; if the row has none, play, retry and
      // menu do nothing.
      if (const auto shown = model_->shownDownload(row)) playResultDownload(this, deps_.actions, *shown);
      return;
    case YouTubeResultDelegate::Part::retry:
      if (const auto shown = model_->shownDownload(row)) retryResultDownload(this, deps_.actions, shown->id);
      return;
    case YouTubeResultDelegate::Part::menu:
      if (const auto shown = model_->shownDownload(row)) {
        // With no anchor the menu opens below the whole row. The point is in the viewport's
        // coordinates and must be mapped to the screen for a popup.
        const QRect at = anchor.isNull() ? list_->visualRect(model_->index(row)) : anchor;
        showResultRowMenu(this, deps_.actions, *shown, list_->viewport()->mapToGlobal(at.bottomLeft()));
      }
      return;
    // These parts have no action on this page. They are listed by name so the switch covers them
    // without a default.
    case YouTubeResultDelegate::Part::follow:
    case YouTubeResultDelegate::Part::none: return;
  }
}

bool YouTubeDiscoveryView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_->viewport()) {
    if (event->type() == QEvent::MouseMove) {
      const QModelIndex at = list_->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
      delegate_->setHovered(at);
      // The space between or below rows has no valid index, so the hand cursor shows only where a
      // click would hit a row.
      list_->viewport()->setCursor(at.isValid() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    } else if (event->type() == QEvent::Leave) {
      // No further move arrives once the pointer has left, so the last hovered row has to be
      // cleared here.
      delegate_->setHovered({});
    } else if (event->type() == QEvent::Resize) {
      // Queued because fitList() changes the list's height, which would resize the viewport again
      // from inside its own resize. A pass that finds the same height changes nothing, so the
      // sequence ends.
      QMetaObject::invokeMethod(this, [this] { fitList(); }, Qt::QueuedConnection);
    }
  }
  if (watched == list_ && event->type() == QEvent::FocusIn) {
    // A row taken by the keyboard is brought into the page's view.
    const QModelIndex current = list_->currentIndex();
    if (current.isValid()) scroll_->ensureWidgetVisible(list_, 0, 0);
  }
  // Events are only observed, then passed on, so the list keeps its own mouse and focus behaviour.
  return QWidget::eventFilter(watched, event);
}

void YouTubeDiscoveryView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  refreshBar_->resize(refreshBand_->width(), refreshBar_->height());
}

void YouTubeDiscoveryView::retranslate() {
  for (qsizetype i = 0; i < categoryChips_.size(); ++i) {
    // Chip i takes the label of table entry i. The object name stays untouched, so selection works
    // the same in every language.
    categoryChips_[i]->setLabel(discoveryText(kDiscoveryCategories[i].labelKey));
  }
  for (qsizetype i = 0; i < topicChips_.size(); ++i) topicChips_[i]->setLabel(discoveryText(kDiscoveryTopics[i].labelKey));
  recentTitle_->setText(discoveryText("youtubeSearch.recentSearches"));
  clearRecent_->setText(discoveryText("common.clear"));
  retry_->setText(discoveryText("youtubeSearch.retry"));
  retry_->setIcon(QIcon(
      controls::glyphPixmap(AppGlyph::refresh, discoveryRole(theme::AppColors::roles().accent), 16, devicePixelRatioF())));
  popularTitle_->setText(discoveryText("youtubeSearch.popularSearches"));
  // The reading side of the view, whatever the direction of the heading's own text.
  const Qt::Alignment side = Qt::AlignAbsolute | (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
  // The alignment is absolute because Qt would otherwise mirror left and right in a right-to-left
  // layout and undo the side chosen above.
  for (QLabel* label : {sectionTitle_, popularTitle_, recentTitle_}) label->setAlignment(side | Qt::AlignVCenter);
  const theme::AppSemanticColors colours = theme::AppColors::roles();
  // These two icons have no member and are found by the object names given in the constructor; the
  // names must match, as the result is used without a check.
  setGlyph(findChild<QLabel*>(QStringLiteral("discovery-recent-icon")), AppGlyph::history, colours.accent, 18);
  setGlyph(findChild<QLabel*>(QStringLiteral("discovery-popular-icon")), AppGlyph::search, colours.accent, 18);
  QColor tint = discoveryRole(colours.accent);
  // A faint version of the accent for hover and focus. It is written to the style sheet in the
  // form with alpha, since the plain colour name would make it opaque.
  tint.setAlphaF(0.12);
  // A small pill: the clear is a light action beside the heading.
  clearRecent_->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 13px; padding: 3px 12px; color: %1; "
                                             "min-height: 20px; } QPushButton:hover, QPushButton:focus { background: %2; }")
                                  .arg(discoveryRole(colours.accent).name(), tint.name(QColor::HexArgb)));
  // Both follow the new texts, because the feed's title, status line and icons depend on language,
  // palette and direction too.
  refreshRecent();
  refresh();
}

void YouTubeDiscoveryView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Palette and direction changes take the same path as a new language: the colours are fixed in
  // pixmaps and the style sheet, and the heading alignment is computed once, so none of them would
  // update alone.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange ||
      event->type() == QEvent::LayoutDirectionChange) {
    retranslate();
  }
}

}  // namespace app::explore
