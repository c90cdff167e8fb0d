/*
 * Runs a search dialog with three platform tabs that share one text field. performSearch() sends
 * the trimmed text to the current tab's notifier as a detached task; the answer comes back through
 * the notifier's changed signal, and the matching refresh method rebuilds rows and picks the page
 * to show from the notifier's state. In following mode a result row offers a follow button,
 * handled by the follow() coroutine, and otherwise picking a row hands its link to a callback. The
 * sets followed_ and running_ are shared by all tabs, so a change to them is followed by a refresh
 * of all three. Coroutines hold the sheet through a QPointer and test it after waiting, since the
 * sheet may be closed meanwhile.
 */
#include "features/explore/ui/screen/youtube_search_sheet.h"

#include "core/errors/result.h"
#include "core/l10n/localization_layer.h"
#include "core/utils/detached_task.h"
#include "features/explore/domain/channel_search_results.h"
#include "features/explore/domain/result_text.h"
#include "features/explore/ui/autocomplete_notifier.h"
#include "features/explore/ui/recent_searches_notifier.h"
#include "features/explore/ui/screen/author_results_list.h"
#include "features/explore/ui/results/youtube_result_delegate.h"
#include "features/explore/ui/results/youtube_results_view.h"
#include "features/explore/ui/screen/autocomplete_suggestions.h"
#include "features/explore/ui/screen/explore_chips.h"
#include "features/explore/ui/screen/youtube_search_bar.h"
#include "features/explore/ui/youtube_search_notifier.h"
#include "features/tiktok/public/data/instagram_author_search_data_source.h"
#include "features/tiktok/public/ui/instagram_author_search_notifier.h"
#include "l10n/app_localizations.h"
#include "features/tiktok/public/ui/tiktok_author_search_notifier.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/download_row_images.h"
#include "widgets/controls/flow_layout.h"
#include "widgets/controls/progress_ring.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

namespace app::explore {
namespace {

using controls::AppGlyph;

QString sheetText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }
QColor sheetRole(QRgb rgba) { return QColor::fromRgba(rgba); }

QLabel* sheetLabel(QWidget* parent, const char* name, bool wrap = false) {
  auto* label = new QLabel(parent);
  if (name) label->setObjectName(QString::fromLatin1(name));
  // Plain text keeps Qt from reading markup into a label's text; the default format would guess
  // from the content.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(wrap);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// An http(s) link with a host, as it may be handed back; empty otherwise.
QString usableLink(const QString& link) {
  const std::optional<QUrl> url = browserLinkOfResult(link);
  // The parsed URL only decides whether the link counts; what is returned is the original text
  // without surrounding blanks, not a normalised form.
  return url ? link.trimmed() : QString();
}

QWidget* spinnerPage(QWidget* parent, const char* name) {
  auto* page = new QWidget(parent);
  page->setObjectName(QString::fromLatin1(name));
  auto* layout = new QVBoxLayout(page);
  auto* ring = new controls::ProgressRing({28, 3.0, 1000, 270, 0.2}, page);
  ring->setFixedSize(28, 28);
  // The stretches of 1 and 2 share the spare height unevenly: with 300 px to spare, 100 go above
  // the ring and 200 below, so it sits higher than the middle.
  layout->addStretch(1);
  layout->addWidget(ring, 0, Qt::AlignHCenter);
  layout->addStretch(2);
  return page;
}

// An icon, a title and a retry button, centred.
QWidget* errorPage(QWidget* parent, const char* name, QLabel*& title, QPushButton*& retry, const char* retryName) {
  auto* page = new QWidget(parent);
  page->setObjectName(QString::fromLatin1(name));
  auto* layout = new QVBoxLayout(page);
  auto* icon = new QLabel(page);
  icon->setPixmap(controls::glyphPixmap(AppGlyph::errorOutline, sheetRole(theme::AppColors::roles().error), 32, 1.0));
  // The label and the button go back to the caller through the reference parameters, still without
  // text. retranslate() fills them in, so that a language change reaches them too.
  title = sheetLabel(page, nullptr, true);
  retry = new QPushButton(page);
  if (retryName) retry->setObjectName(QString::fromLatin1(retryName));
  layout->addStretch(1);
  layout->addWidget(icon, 0, Qt::AlignHCenter);
  layout->addWidget(title);
  layout->addWidget(retry, 0, Qt::AlignHCenter);
  layout->addStretch(2);
  return page;
}

// A painted list of author rows, scrolled by the pixel, whose rows take the keyboard focus.
QListView* authorList(QWidget* parent, const char* name, QAbstractItemModel* model) {
  auto* list = new QListView(parent);
  list->setObjectName(QString::fromLatin1(name));
  list->setModel(model);
  list->setFrameShape(QFrame::NoFrame);
  list->setMouseTracking(true);
  // Lets the view take one row's size for all of them, so the delegate must give each row the same
  // height.
  list->setUniformItemSizes(true);
  // Without selection the list still has a current row, which is what the arrow keys move and what
  // Enter reports through activated.
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  return list;
}

// Covers the window under the sheet with a dim veil that swallows the pointer: a click (press
// and release on it) dismisses the sheet, wheel and other presses do nothing.
class SearchSheetBackdrop final : public QWidget {
 public:
  // A child of the window, not of the sheet: it covers the window's content while the sheet floats
  // above as a window of its own. It needs an explicit show(), because a child added to a window
  // that is already visible starts hidden.
  SearchSheetBackdrop(QWidget* window, std::function<void()> dismiss) : QWidget(window), dismiss_(std::move(dismiss)) {
    setObjectName(QStringLiteral("youtube-search-sheet-backdrop"));
    // Also holds back mouse events without a handler here, such as moves, which would otherwise
    // travel on to the window.
    setAttribute(Qt::WA_NoMousePropagation);
    setGeometry(window->rect());
    window->installEventFilter(this);
    show();
    raise();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
      setGeometry(parentWidget()->rect());
      // Raised over a widget the window gains later, too.
      if (event->type() == QEvent::ChildAdded) QTimer::singleShot(0, this, [this] { raise(); });
    }
    // The window's events are only observed, so the window still handles its own resize.
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 115));
  }
  void mousePressEvent(QMouseEvent* event) override {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    // Both halves of the click must fall on the veil with the left button. A press elsewhere
    // leaves pressed_ false, and a press here that is released outside the rectangle fails the
    // contains() test.
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    // Dismissing hides the sheet, whose hideEvent() lets go of this widget with deleteLater(), so
    // the object still exists when this handler returns.
    if (click && dismiss_) dismiss_();
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
  void wheelEvent(QWheelEvent* event) override { event->accept(); }

 private:
  std::function<void()> dismiss_;
  bool pressed_ = false;
};

}  // namespace

// The sheet belongs to itself from here on: WA_DeleteOnClose destroys it once it is accepted,
// rejected or closed. A caller that keeps the returned pointer needs a guarded one.
YouTubeSearchSheet* YouTubeSearchSheet::open(QWidget* parent, Dependencies deps, Inputs inputs) {
  auto* sheet = new YouTubeSearchSheet(parent, std::move(deps), std::move(inputs));
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->present();
  return sheet;
}

void YouTubeSearchSheet::present() {
  setWindowModality(Qt::NonModal);
  show();
  raise();
  activateWindow();
}

void YouTubeSearchSheet::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  // Each way of leaving, by accept(), reject() or a plain hide, passes through here, so the veil
  // can't stay behind. A later show finds backdrop_ empty and puts up a new one.
  if (backdrop_) backdrop_->deleteLater();
  backdrop_ = nullptr;
}

// Later members are built from earlier ones: field_ comes out of bar_, model_ reads deps_.rows,
// and the three tab pages are children of pages_. C++ initialises members in the order the class
// declares them, whatever order is written here, so a reordering in the class can break this.
YouTubeSearchSheet::YouTubeSearchSheet(QWidget* parent, Dependencies deps, Inputs inputs)
    : QDialog(parent),
      deps_(std::move(deps)),
      inputs_(std::move(inputs)),
      title_(new QLabel(this)),
      close_(new QPushButton(this)),
      bar_(new YouTubeSearchBar(this)),
      field_(bar_->field()),
      pages_(new QStackedWidget(this)),
      youtubePage_(new QStackedWidget(pages_)),
      images_(new controls::DownloadRowImages(this)),
      model_(new YouTubeResultsModel(deps_.rows, this)),
      list_(new QListView(youtubePage_)),
      tiktokPage_(new QStackedWidget(pages_)),
      instagramPage_(new QStackedWidget(pages_)) {
  setObjectName(QStringLiteral("youtube-search-sheet"));
  // Not modal: a modal window would keep every click from the backdrop that closes it.
  setModal(false);
  // Each factory is optional. Without one the notifier stays null and its tab remains usable but
  // empty, which is why each use of these pointers tests them first.
  if (deps_.makeSearch) youtube_ = deps_.makeSearch(this);
  if (deps_.makeTikTok) tiktok_ = deps_.makeTikTok(this);
  if (deps_.makeInstagram) instagram_ = deps_.makeInstagram(this);

  // The header: icon, title, close.
  title_->setTextFormat(Qt::PlainText);
  QFont titleFont = title_->font();
  titleFont.setPixelSize(17);
  titleFont.setWeight(QFont::DemiBold);
  title_->setFont(titleFont);
  close_->setObjectName(QStringLiteral("youtube-search-sheet-close"));
  close_->setFlat(true);
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  auto* header = new QHBoxLayout();
  auto* headerIcon = new QLabel(this);
  headerIcon->setPixmap(controls::glyphPixmap(AppGlyph::search, sheetRole(theme::AppColors::roles().accent), 20,
                                              devicePixelRatioF()));
  header->addWidget(headerIcon);
  header->addWidget(title_, 1);
  header->addWidget(close_);

  // Three equal tabs.
  auto* tabStrip = new QWidget(this);
  tabStrip->setObjectName(QStringLiteral("search-platform-tabs"));
  auto* tabLayout = new QHBoxLayout(tabStrip);
  tabLayout->setContentsMargins(0, 0, 0, 0);
  // A button group is exclusive by default, so checking one tab unchecks the other two.
  auto* group = new QButtonGroup(this);
  const struct {
    SearchDialogPlatform platform;
    AppGlyph glyph;
  } tabDefs[] = {{SearchDialogPlatform::youtube, AppGlyph::playCircle},
                 {SearchDialogPlatform::tiktok, AppGlyph::musicNote},
                 {SearchDialogPlatform::instagram, AppGlyph::camera}};
  for (const auto& def : tabDefs) {
    auto* tab = new QPushButton(tabStrip);
    tab->setObjectName(QStringLiteral("search-platform-") + searchDialogPlatformName(def.platform));
    tab->setCheckable(true);
    tab->setIcon(QIcon(controls::glyphPixmap(def.glyph, sheetRole(theme::AppColors::roles().textSecondary), 18,
                                             devicePixelRatioF())));
    tab->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    group->addButton(tab);
    tabLayout->addWidget(tab, 1);
    // The position in tabs_ must equal the platform's enum value, because selectPlatform() indexes
    // both tabs_ and pages_ with it. The texts in retranslate() follow the same order.
    tabs_ << tab;
    const SearchDialogPlatform platform = def.platform;
    // Connected to clicked, not toggled, so the setChecked() call inside selectPlatform() doesn't
    // call the method again.
    connect(tab, &QPushButton::clicked, this, [this, platform] { selectPlatform(platform); });
  }
  tabs_[0]->setChecked(true);

  // The field and its search button; the field's keys reach the suggestions first.
  connect(bar_, &YouTubeSearchBar::submitted, this, &YouTubeSearchSheet::performSearch);
  field_->installEventFilter(this);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);

  // YouTube: loading, error, empty state, no results, the list.
  youtubeLoading_ = new YouTubeSearchSkeleton(8, false, youtubePage_);
  youtubeLoading_->setObjectName(QStringLiteral("youtube-search-results-loading"));
  youtubeError_ = errorPage(youtubePage_, "youtube-search-results-error", youtubeErrorTitle_, youtubeRetry_,
                            "youtube-search-results-retry");
  connect(youtubeRetry_, &QPushButton::clicked, this, &YouTubeSearchSheet::performSearch);
  youtubeEmpty_ = new QWidget(youtubePage_);
  youtubeEmpty_->setObjectName(QStringLiteral("youtube-search-results-empty-state"));
  // Only an empty layout for now; rebuildEmptyState() fills it.
  new QVBoxLayout(youtubeEmpty_);
  youtubeNoResults_ = new ResultStatePanel(youtubePage_);
  youtubeNoResults_->setObjectName(QStringLiteral("youtube-search-results-empty"));
  suggestions_ = new AutocompleteSuggestions(youtubePage_);
  connect(suggestions_, &AutocompleteSuggestions::selected, this, &YouTubeSearchSheet::chooseSuggestion);
  list_->setObjectName(QStringLiteral("youtube-search-results-list"));
  list_->setModel(model_);
  delegate_ = new YouTubeResultDelegate(list_, images_, list_);
  list_->setItemDelegate(delegate_);
  list_->setMouseTracking(true);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setFrameShape(QFrame::NoFrame);
  model_->setTapIntent(YouTubeResultTapIntent::download);
  // Follow buttons need both the mode and a callback that can carry them out.
  model_->setFollowEnabled(inputs_.followingMode && static_cast<bool>(deps_.follow));
  model_->setFollowKeys([](const YouTubeSearchResult& result) { return youtubeFollowKey(result); });
  // The part travels as an int and is cast back in onYouTubePart().
  connect(delegate_, &YouTubeResultDelegate::partTriggered, this,
          [this](int row, YouTubeResultDelegate::Part part, QRect) { onYouTubePart(row, int(part)); });
  // Activating a row from the keyboard counts as a press on the row itself, not on its follow
  // button.
  connect(list_, &QListView::activated, this,
          [this](const QModelIndex& index) { onYouTubePart(index.row(), int(YouTubeResultDelegate::Part::row)); });
  connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    QScrollBar* bar = list_->verticalScrollBar();
    // The distance is what is left to scroll: at value 1900 of 2000 it is 100. std::max keeps it
    // from going negative, and a sheet that isn't visible loads nothing further.
    if (youtube_ && isVisible() && std::max(0, bar->maximum() - bar->value()) <= kYouTubeLoadMoreDistance) {
      core::runDetached(youtube_->loadMore(), QStringLiteral("[Explore]"));
    }
  });
  // These pages are chosen by pointer, so their order in the stack is free, unlike that of the
  // author pages below.
  for (QWidget* page : {youtubeLoading_, youtubeError_, youtubeEmpty_, static_cast<QWidget*>(youtubeNoResults_),
                        static_cast<QWidget*>(list_), static_cast<QWidget*>(suggestions_)}) {
    youtubePage_->addWidget(page);
  }

  // TikTok and Instagram: a spinner, the error, the painted rows, the hint.
  tiktokModel_ = new AuthorResultsModel(this);
  instagramModel_ = new AuthorResultsModel(this);
  // Builds one author tab and writes its widgets into the members passed by reference, so TikTok
  // and Instagram share the same structure and wiring.
  const auto authorPage = [this](SearchDialogPlatform platform, QStackedWidget* page, const char* loading,
                                 const char* error, const char* results, const char* empty, const char* retryName,
                                 AuthorResultsModel* model, QWidget*& holder, QListView*& list, QLabel*& hint,
                                 QLabel*& errorTitle, QPushButton*& retry) {
    // The spinner must stay at index 0 and the error page at index 1, since refreshTikTok() and
    // refreshInstagram() select those two by number.
    page->addWidget(spinnerPage(page, loading));
    page->addWidget(errorPage(page, error, errorTitle, retry, retryName));
    // The list sits in a holder with its own column so that more can be placed under it; TikTok
    // adds its paging spinner and retry button there.
    holder = new QWidget(page);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    list = authorList(holder, results, model);
    column->addWidget(list, 1);
    auto* delegate = new AuthorResultDelegate(list, images_, list);
    list->setItemDelegate(delegate);
    connect(delegate, &AuthorResultDelegate::followTriggered, this,
            [this, platform](int row) { onAuthorRow(platform, row, true); });
    connect(delegate, &AuthorResultDelegate::rowTriggered, this,
            [this, platform](int row) { onAuthorRow(platform, row, false); });
    // Enter on the focused row: its follow in following mode, its pick otherwise.
    connect(list, &QListView::activated, this, [this, platform, model](const QModelIndex& index) {
      const AuthorResultsModel::Row* row = model->rowAt(index.row());
      onAuthorRow(platform, index.row(), row && row->follow != AuthorResultsModel::FollowState::none);
    });
    page->addWidget(holder);
    hint = sheetLabel(page, empty, true);
    page->addWidget(hint);
    connect(retry, &QPushButton::clicked, this, &YouTubeSearchSheet::performSearch);
  };
  authorPage(SearchDialogPlatform::tiktok, tiktokPage_, "tiktok-author-search-loading", "tiktok-author-search-error",
             "tiktok-author-search-results", "tiktok-author-search-empty", nullptr, tiktokModel_, tiktokResults_,
             tiktokList_, tiktokHint_, tiktokErrorTitle_, tiktokRetry_);
  authorPage(SearchDialogPlatform::instagram, instagramPage_, "instagram-author-search-loading",
             "instagram-author-search-error", "instagram-author-search-results", "instagram-author-search-empty",
             "instagram-author-search-retry", instagramModel_, instagramResults_, instagramList_, instagramHint_,
             instagramErrorTitle_, instagramRetry_);
  // Both footers live under the list, not in it, and stay hidden until refreshTikTok() finds a
  // further page loading or failed.
  tiktokLoadingMore_ = spinnerPage(tiktokResults_, "tiktok-author-search-loading-more");
  tiktokLoadingMore_->setFixedHeight(56);
  tiktokMoreRetry_ = new QPushButton(tiktokResults_);
  tiktokMoreRetry_->setObjectName(QStringLiteral("tiktok-author-search-more-retry"));
  connect(tiktokMoreRetry_, &QPushButton::clicked, this, [this] {
    if (tiktok_) core::runDetached(tiktok_->retryLoadMore(), QStringLiteral("[Explore]"));
  });
  tiktokResults_->layout()->addWidget(tiktokLoadingMore_);
  // layout() returns a plain QLayout, whose addWidget() takes no alignment; the cast relies on the
  // column that authorPage created.
  static_cast<QVBoxLayout*>(tiktokResults_->layout())->addWidget(tiktokMoreRetry_, 0, Qt::AlignHCenter);
  tiktokLoadingMore_->hide();
  tiktokMoreRetry_->hide();
  connect(tiktokList_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    QScrollBar* bar = tiktokList_->verticalScrollBar();
    if (tiktok_ && std::max(0, bar->maximum() - bar->value()) <= kTikTokLoadMoreDistance) {
      core::runDetached(tiktok_->loadMore(), QStringLiteral("[Explore]"));
    }
  });
  // Added in the order of the platform enum, because selectPlatform() uses the enum value as the
  // page index.
  pages_->addWidget(youtubePage_);
  pages_->addWidget(tiktokPage_);
  pages_->addWidget(instagramPage_);
  // The content takes what height is left; the 8-row placeholder is cut, never grows the sheet.
  for (QWidget* page : {static_cast<QWidget*>(pages_), static_cast<QWidget*>(youtubePage_), youtubeLoading_}) {
    page->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  }
  setMaximumSize(kMaxWidth, kMaxHeight);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(10);
  layout->addLayout(header);
  layout->addWidget(tabStrip);
  layout->addWidget(bar_);
  layout->addWidget(divider);
  layout->addWidget(pages_, 1);

  // From here on the notifiers drive the pages: each change leads to a full refresh of its tab
  // from the state, with no partial updates to keep in order.
  if (youtube_) connect(youtube_.get(), &YouTubeSearchNotifier::changed, this, [this] { refreshYouTube(); });
  if (tiktok_) connect(tiktok_.get(), &tiktok::TikTokAuthorSearchNotifier::changed, this, [this] { refreshTikTok(); });
  if (instagram_) {
    connect(instagram_.get(), &tiktok::InstagramAuthorSearchNotifier::changed, this, [this] { refreshInstagram(); });
  }
  if (deps_.recentSearches) {
    connect(deps_.recentSearches.data(), &RecentSearchesNotifier::changed, this, [this] { rebuildEmptyState(); });
  }
  if (deps_.autocomplete) {
    connect(deps_.autocomplete.data(), &AutocompleteNotifier::changed, this, [this] {
      // The suggestions are handed over before refreshYouTube() decides whether their page is
      // shown, so the page appears with its new content.
      if (deps_.autocomplete) suggestions_->present(deps_.autocomplete->state());
      refreshYouTube();
    });
  }

  // The field listens only once the initial text is in place.
  const QString initial = inputs_.initialText.trimmed().left(4096);
  if (!initial.isEmpty()) {
    field_->setText(initial);
    field_->setCursorPosition(int(initial.size()));
  }
  // Connected after setText(), as the prefilled text would otherwise count as typing and could
  // fetch suggestions. showEvent() searches for it instead.
  connect(field_, &QLineEdit::textChanged, this, &YouTubeSearchSheet::onTextChanged);
  // Gives the widgets their first texts and, through the refresh methods, each tab its first page.
  retranslate();
  fitToWindow();
  // The list of followed channels is only needed to mark rows in following mode.
  if (inputs_.followingMode && deps_.followedChannels) core::runDetached(readFollowed(), QStringLiteral("[Explore]"));
}

YouTubeSearchSheet::~YouTubeSearchSheet() {
  // Covers a sheet destroyed with its veil still up; the veil is a child of the window and
  // wouldn't go with the sheet. Deleting a null pointer does nothing.
  delete backdrop_.data();
  // The field is destroyed later, by the base class, when this class's part of the object no
  // longer exists. Without the removal its last events could still be filtered through here.
  field_->removeEventFilter(this);
  // The sheet's searches go with it; nothing they still run may publish into it.
  if (youtube_) {
    // Disconnected before dispose(), so a change signalled while the notifier shuts down doesn't
    // start a refresh.
    youtube_->disconnect(this);
    youtube_->dispose();
  }
}

void YouTubeSearchSheet::fitToWindow() {
  const QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
  // Without a parent window the sheet simply asks for its largest size.
  const QSize room = window ? window->size() - QSize(2 * kWindowMargin, 2 * kWindowMargin) : QSize(kMaxWidth, kMaxHeight);
  // The floor of 360 is applied before the cap: a room of 300 px counts as 360, so in a very small
  // window the sheet goes beyond the margin instead of shrinking further.
  resize(std::min(kMaxWidth, std::max(360, room.width())), std::min(kMaxHeight, std::max(360, room.height())));
}

void YouTubeSearchSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The window under the sheet is dimmed and takes no input; a click on it closes the sheet.
  QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
  if (window && !backdrop_) {
    const QPointer<YouTubeSearchSheet> self(this);
    // The veil hangs on the window and may outlive the sheet, hence the guarded pointer. The
    // visibility test ignores a click that comes after the sheet was already dismissed.
    backdrop_ = new SearchSheetBackdrop(window, [self] {
      if (self && self->isVisible()) self->reject();
    });
  }
  // Showing the sheet again brings back the veil but doesn't repeat the first focus and search.
  if (started_) return;
  started_ = true;
  // After the first frame: the field takes the focus and an initial text is searched once.
  const QPointer<YouTubeSearchSheet> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->isVisible()) return;
    self->field_->setFocus();
    if (!self->field_->text().trimmed().isEmpty()) self->performSearch();
  });
}

void YouTubeSearchSheet::selectPlatform(SearchDialogPlatform platform) {
  // Set before the early return, so the checked tab matches the platform even when the call
  // changes nothing or doesn't come from a click.
  tabs_[int(platform)]->setChecked(true);
  if (platform == platform_) return;
  // Must come before performSearch() and retranslate(), which both go by platform_ to choose the
  // notifier and the field's hint.
  platform_ = platform;
  pages_->setCurrentIndex(int(platform));
  // The same text on the new tab, unless that tab shows it already.
  const QString text = field_->text().trimmed();
  QString shownQuery;
  if (platform == SearchDialogPlatform::youtube && youtube_) shownQuery = youtube_->state().query;
  if (platform == SearchDialogPlatform::tiktok && tiktok_) shownQuery = tiktok_->state().query;
  if (platform == SearchDialogPlatform::instagram && instagram_) shownQuery = instagram_->state().query;
  // With "cats" in the field and an empty query in TikTok's state, switching there starts a
  // search; switching back to a YouTube tab whose query is still "cats" keeps its results and
  // starts none.
  if (!text.isEmpty() && text != shownQuery) performSearch();
  retranslate();
  field_->setFocus();
}

// The single way into a search, used by the field, the button, the retry buttons, suggestions,
// chips and tab changes. It reads the text from the field, so callers set the field first.
void YouTubeSearchSheet::performSearch() {
  const QString text = field_->text().trimmed();
  if (text.isEmpty()) return;
  // Drops a highlighted suggestion, so that the next Enter searches the text in the field and
  // doesn't choose the suggestion.
  suggestions_->resetHighlight();
  switch (platform_) {
    case SearchDialogPlatform::youtube:
      // The task is detached: nobody waits for it here, and its progress shows up through the
      // notifier's changed signal.
      if (youtube_) core::runDetached(youtube_->search(text, inputs_.followingMode), QStringLiteral("[Explore]"));
      break;
    case SearchDialogPlatform::tiktok:
      if (tiktok_) core::runDetached(tiktok_->search(text), QStringLiteral("[Explore]"));
      break;
    case SearchDialogPlatform::instagram:
      if (instagram_) core::runDetached(instagram_->search(text), QStringLiteral("[Explore]"));
      break;
  }
  // One history serves all three platforms, and the text goes into it whether or not the search
  // succeeds.
  if (deps_.recentSearches) core::runDetached(deps_.recentSearches->addSearch(text), QStringLiteral("[Explore]"));
}

void YouTubeSearchSheet::onTextChanged(const QString& text) {
  // Escape hides the suggestions only for the text as it stands; the next edit allows them again.
  suggestionsDismissed_ = false;
  suggestions_->resetHighlight();
  const QString trimmed = text.trimmed();
  if (!trimmed.isEmpty()) {
    // Suggestions only serve the YouTube tab's video search.
    if (deps_.autocomplete && !choosing_ && !inputs_.followingMode && platform_ == SearchDialogPlatform::youtube) {
      // choosing_ is set while chooseSuggestion() fills the field, so taking a suggestion doesn't
      // fetch new ones for it.
      deps_.autocomplete->fetchSuggestions(trimmed);
    }
    refreshYouTube();
    refreshLoading();
    return;
  }
  // Reached for blank text too, such as only spaces. The stores are cleared before the refreshes
  // below, which read them.
  if (deps_.autocomplete) deps_.autocomplete->clear();
  // An empty field brings every tab back to its empty state.
  if (youtube_) youtube_->clear();
  if (tiktok_) tiktok_->clear();
  if (instagram_) instagram_->clear();
  refreshYouTube();
  refreshTikTok();
  refreshInstagram();
}

// Gives the button's rectangle in the coordinates of the list's viewport. An unknown name, or a
// row for which the view reports no area, gives an empty rectangle.
QRect YouTubeSearchSheet::youtubeFollowButton(const QString& name) const {
  const int row = model_->rowOfFollowName(name);
  if (row < 0) return {};
  const QModelIndex index = model_->index(row);
  const QRect rect = list_->visualRect(index);
  if (rect.isEmpty()) return {};
  const auto action = index.data(YouTubeResultsModel::ActionRole).value<ResultAction>();
  return YouTubeResultDelegate::geometryOf(rect, true, action, list_->layoutDirection(), true).action;
}

// Names the page on show, not the state of the search, so suggestions laid over finished results
// are reported as suggestions. Whatever is none of the five named pages counts as the list.
QString YouTubeSearchSheet::youtubeContent() const {
  QWidget* shown = youtubePage_->currentWidget();
  if (shown == youtubeLoading_) return QStringLiteral("loading");
  if (shown == youtubeError_) return QStringLiteral("error");
  if (shown == youtubeEmpty_) return QStringLiteral("empty");
  if (shown == youtubeNoResults_) return QStringLiteral("no-results");
  if (shown == suggestions_) return QStringLiteral("suggestions");
  return QStringLiteral("list");
}

// Tells whether suggestions may cover the results. After a search for "cats" they stay away while
// the field reads "cats", and typing "cats a" allows them again, provided the autocomplete is
// loading or has something to offer.
bool YouTubeSearchSheet::suggestionsWanted() const {
  if (inputs_.followingMode || !deps_.autocomplete || suggestionsDismissed_) return false;
  const QString text = field_->text().trimmed();
  if (text.isEmpty()) return false;
  if (youtube_ && (youtube_->state().isLoading || text == youtube_->state().query)) return false;
  const AutocompleteState& state = deps_.autocomplete->state();
  return state.isLoading || !state.suggestions.isEmpty();
}

void YouTubeSearchSheet::chooseSuggestion(const QString& suggestion) {
  // setText() emits textChanged before it returns, so the flag covers exactly that one call. If
  // the suggestion equals the current text no signal comes, and the search below still runs.
  choosing_ = true;
  field_->setText(suggestion);
  choosing_ = false;
  field_->setCursorPosition(int(field_->text().size()));
  performSearch();
}

// Looks only at the tab on show: a search still running on another tab doesn't disable the button
// here, and a tab change updates the bar through the refreshes in retranslate().
void YouTubeSearchSheet::refreshLoading() {
  bool loading = false;
  switch (platform_) {
    case SearchDialogPlatform::youtube: loading = youtube_ && youtube_->state().isLoading; break;
    case SearchDialogPlatform::tiktok: loading = tiktok_ && tiktok_->state().isLoading; break;
    case SearchDialogPlatform::instagram: loading = instagram_ && instagram_->state().isLoading; break;
  }
  bar_->setLoading(loading);
}

void YouTubeSearchSheet::keyPressEvent(QKeyEvent* event) {
  // Enter belongs to the field (a search), never to a default button: the first button the
  // dialog would press is its close button.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // QLineEdit passes Enter on to its parent after emitting returnPressed, so the key also
    // arrives here when the search has already been started. Accepting it ends its way.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool YouTubeSearchSheet::eventFilter(QObject* watched, QEvent* event) {
  // The keys are taken over only while the suggestions are on show; at other times the arrows,
  // Enter and Escape keep their usual meaning.
  if (watched == field_ && event->type() == QEvent::KeyPress && youtubePage_->currentWidget() == suggestions_ &&
      platform_ == SearchDialogPlatform::youtube) {
    const auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
      case Qt::Key_Down: suggestions_->moveHighlight(1); return true;
      case Qt::Key_Up: suggestions_->moveHighlight(-1); return true;
      case Qt::Key_Return:
      case Qt::Key_Enter: {
        const QString chosen = suggestions_->highlightedText();
        // With nothing highlighted the key goes on to the field, whose returnPressed then searches
        // the typed text.
        if (chosen.isEmpty()) return false;
        chooseSuggestion(chosen);
        return true;
      }
      case Qt::Key_Escape:
        // The first Escape puts the suggestions away; the next closes the sheet.
        suggestionsDismissed_ = true;
        suggestions_->resetHighlight();
        refreshYouTube();
        // Returning true keeps Escape from reaching the dialog, which would close on it.
        return true;
      default: break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void YouTubeSearchSheet::refreshYouTube() {
  // An empty state stands in for a missing notifier, so the code below needs no second path.
  const YouTubeSearchState idle;
  const YouTubeSearchState& state = youtube_ ? youtube_->state() : idle;
  // Following mode narrows the results to channels. The rows can therefore be empty while
  // state.results isn't, and the tests below tell the two apart.
  const QList<YouTubeSearchResult> rows = inputs_.followingMode ? channelSearchResults(state.results) : state.results;
  // The first match wins: loading, an error with nothing to show, no query, no rows, then the
  // list. An error that comes with 20 results already present keeps the list and appears as a
  // retry footer instead of the error page.
  if (state.isLoading) {
    youtubePage_->setCurrentWidget(youtubeLoading_);
    youtubeLoading_->setAccessibleName(sheetText("common.loading"));
  } else if (state.error && state.results.isEmpty()) {
    youtubePage_->setCurrentWidget(youtubeError_);
  } else if (state.query.isEmpty()) {
    youtubePage_->setCurrentWidget(youtubeEmpty_);
  } else if (rows.isEmpty()) {
    if (inputs_.followingMode) {
      youtubeNoResults_->show(int(AppGlyph::searchOff),
                              l10n::translate(QStringLiteral("subscriptions.noMatch"), {{QStringLiteral("query"), state.query}}),
                              QString(), std::nullopt);
    } else {
      youtubeNoResults_->show(int(AppGlyph::searchOff), sheetText("youtubeSearch.noVideos"),
                              sheetText("youtubeSearch.searchTip"), std::nullopt);
    }
    youtubePage_->setCurrentWidget(youtubeNoResults_);
  } else {
    youtubePage_->setCurrentWidget(list_);
  }
  // Decided last because suggestions take the place of whichever page was chosen above, except
  // during a search.
  if (!state.isLoading && suggestionsWanted()) youtubePage_->setCurrentWidget(suggestions_);
  refreshLoading();
  model_->setResults(rows);
  using Footer = YouTubeResultsModel::Footer;
  // A footer only goes under existing rows. Loading is tested before the error, so a new attempt
  // shows its placeholder even if the state still holds the earlier error.
  const Footer footer = rows.isEmpty()         ? Footer::none
                        : state.isLoadingMore ? Footer::loadingMore
                        : state.error         ? Footer::retry
                                              : Footer::none;
  // The footer widget is replaced only when its kind changes, so repeated refreshes keep the same
  // widget.
  if (footer != shownFooter_) {
    // deleteLater() is needed because the retry button can be the sender: its click calls
    // clearError(), which may signal a change and lead back here while the button is still
    // handling the click.
    if (moreRow_) moreRow_->deleteLater();
    moreRow_ = nullptr;
    model_->setFooter(footer);
    shownFooter_ = footer;
    // Read after setFooter(), which can change the number of rows; with a footer set, the last row
    // is the one that carries the widget.
    const QModelIndex last = model_->index(model_->rowCount() - 1);
    if (footer == Footer::loadingMore) {
      moreRow_ = new YouTubeSearchSkeleton(3, true);
      moreRow_->setObjectName(QStringLiteral("youtube_sheet_loading_more"));
    } else if (footer == Footer::retry) {
      auto* retry = new QPushButton(sheetText("downloads.retry"));
      connect(retry, &QPushButton::clicked, this, [this] {
        if (!youtube_) return;
        youtube_->clearError();
        core::runDetached(youtube_->loadMore(), QStringLiteral("[Explore]"));
      });
      moreRow_ = retry;
    }
    // The view takes ownership of the widget and keeps it in place over that row.
    if (moreRow_) list_->setIndexWidget(last, moreRow_);
  }
  // Both sets are passed on with each refresh, so the buttons of freshly set rows show the right
  // state.
  model_->setFollowedChannels(followed_);
  model_->setRunningFollows(running_);
}

namespace {

// The order decides when several hold: a private account shows as private even if followed, and a
// followed one shows as following even while its request still counts as running.
AuthorResultsModel::FollowState authorFollowState(bool followingMode, bool privateAccount, bool followed, bool running) {
  using State = AuthorResultsModel::FollowState;
  if (!followingMode) return State::none;
  if (privateAccount) return State::privateAccount;
  if (followed) return State::following;
  return running ? State::busy : State::follow;
}

// "tiktok:id" -> "follow-tiktok-id".
QString authorFollowName(const QString& key) {
  // Only the first colon separates the platform, so "tiktok:a:b" becomes "follow-tiktok-a:b".
  const qsizetype colon = key.indexOf(u':');
  return QStringLiteral("follow-") + key.left(colon) + u'-' + key.mid(colon + 1);
}

}  // namespace

// Rebuilds the TikTok rows from the notifier's state together with the two sets of follows, then
// picks the page. It runs for hidden tabs too, so a tab is up to date when it is opened.
void YouTubeSearchSheet::refreshTikTok() {
  refreshLoading();
  if (!tiktok_) {
    tiktokModel_->setRows({});
    tiktokPage_->setCurrentWidget(tiktokHint_);
    return;
  }
  const tiktok::TikTokAuthorSearchState& state = tiktok_->state();
  QList<AuthorResultsModel::Row> rows;
  // Without a query no rows are made, even if the state still carried authors.
  if (!state.query.isEmpty()) {
    rows.reserve(state.authors.size());
    for (const tiktok::TikTokAuthorSearchResult& author : state.authors) {
      AuthorResultsModel::Row row;
      row.name = QStringLiteral("tiktok-author-") + author.uniqueId;
      row.followKey = tiktokFollowKey(author);
      row.followName = authorFollowName(row.followKey);
      row.title = author.nickname;
      row.handle = QLatin1Char('@') + author.uniqueId;
      row.accessibleName = author.nickname + QStringLiteral(", @") + author.uniqueId;
      row.followers = author.followerCount;
      row.videos = author.videoCount;
      row.verified = author.verified;
      row.privateAccount = author.privateAccount;
      row.avatarUrl = fetchableAvatar(author.avatarUrl);
      // The link doubles as the sign that a row can be picked: it stays empty in following mode,
      // without a callback or for an unusable URL, and onAuthorRow() then does nothing.
      if (!inputs_.followingMode && inputs_.onTikTokAuthorSelected) row.link = usableLink(author.profileUrl);
      // The row carries what the follow call needs, so a press on the button doesn't have to look
      // the author up again.
      if (inputs_.followingMode) row.description = tiktokFollowDescription(author);
      row.follow = authorFollowState(inputs_.followingMode, author.privateAccount, isTikTokAuthorFollowed(author, followed_),
                                     running_.contains(row.followKey));
      rows << std::move(row);
    }
  }
  tiktokModel_->setRows(std::move(rows));
  tiktokLoadingMore_->setVisible(state.isLoadingMore);
  // Only for a failure with authors already listed. A failure without any gets the whole error
  // page below, which has its own retry button.
  tiktokMoreRetry_->setVisible(!state.isLoadingMore && state.error.has_value() && !state.authors.isEmpty());
  tiktokMoreRetry_->setText(sheetText("common.retry"));
  if (state.isLoading) {
    // Indexes 0 and 1 are the spinner and the error page, in the order authorPage added them.
    tiktokPage_->setCurrentIndex(0);
  } else if (state.error && state.authors.isEmpty()) {
    tiktokPage_->setCurrentIndex(1);
  } else if (!state.query.isEmpty() && !state.authors.isEmpty()) {
    tiktokPage_->setCurrentWidget(tiktokResults_);
  } else {
    // One label serves two cases: before a search it invites one, and after a search without hits
    // it gives a tip.
    tiktokHint_->setText(state.query.isEmpty()
                             ? sheetText("youtubeSearch.search") + u' ' + sheetText("platforms.tiktok")
                             : sheetText("youtubeSearch.searchTip"));
    tiktokPage_->setCurrentWidget(tiktokHint_);
  }
}

void YouTubeSearchSheet::refreshInstagram() {
  refreshLoading();
  // Set before the test for a missing notifier, so the hint is in the current language on either
  // path.
  instagramHint_->setText(sheetText("youtubeSearch.searchInstagramPlaceholder"));
  if (!instagram_) {
    instagramModel_->setRows({});
    instagramPage_->setCurrentWidget(instagramHint_);
    return;
  }
  const tiktok::InstagramAuthorSearchState& state = instagram_->state();
  QList<AuthorResultsModel::Row> rows;
  if (!state.query.isEmpty()) {
    rows.reserve(state.results.size());
    for (const tiktok::InstagramAuthorSearchResult& profile : state.results) {
      AuthorResultsModel::Row row;
      // Lower-cased, so the row's name doesn't depend on how the username is capitalised.
      row.name = QStringLiteral("instagram-author-") + profile.username.toLower();
      row.followKey = instagramFollowKey(profile);
      row.followName = authorFollowName(row.followKey);
      row.title = profile.displayName;
      row.handle = QLatin1String(tiktok::InstagramAuthorSearchDataSource::kDomain) + QLatin1Char('/') + profile.username;
      row.accessibleName = l10n::AppLocalizations::authorSearchInstagramProfile(profile.displayName);
      if (!inputs_.followingMode && inputs_.onInstagramAuthorSelected) row.link = usableLink(profile.profileUrl);
      if (inputs_.followingMode) row.description = instagramFollowDescription(profile);
      // The private flag is fixed at false here, so an Instagram row is either following, busy or
      // open to follow.
      row.follow = authorFollowState(inputs_.followingMode, false, isInstagramProfileFollowed(profile, followed_),
                                     running_.contains(row.followKey));
      rows << std::move(row);
    }
  }
  instagramModel_->setRows(std::move(rows));
  if (state.isLoading) {
    instagramPage_->setCurrentIndex(0);
  } else if (state.error && state.results.isEmpty()) {
    instagramPage_->setCurrentIndex(1);
  } else if (!state.query.isEmpty() && !state.results.isEmpty()) {
    instagramPage_->setCurrentWidget(instagramResults_);
  } else {
    // Unlike on the TikTok tab, the same hint is shown before a search and after one without hits.
    instagramPage_->setCurrentWidget(instagramHint_);
  }
}

// Takes presses on a row and on its follow button from both author tabs. The mode decides what
// counts: following mode reacts to the button alone, and the other mode treats either press as a
// pick.
void YouTubeSearchSheet::onAuthorRow(SearchDialogPlatform platform, int rowIndex, bool followButton) {
  AuthorResultsModel* model = platform == SearchDialogPlatform::instagram ? instagramModel_ : tiktokModel_;
  const AuthorResultsModel::Row* row = model->rowAt(rowIndex);
  if (!row) return;
  if (inputs_.followingMode) {
    // A row that is already followed, busy or private has another state, so a press on its button
    // is ignored.
    if (followButton && row->follow == AuthorResultsModel::FollowState::follow) runFollow(row->followKey, row->description);
    return;
  }
  if (row->link.isEmpty()) return;
  const auto pick = platform == SearchDialogPlatform::instagram ? inputs_.onInstagramAuthorSelected
                                                                 : inputs_.onTikTokAuthorSelected;
  if (pick) pick(row->link);
}

// Works like youtubeFollowButton(), but also gives an empty rectangle for a button that is partly
// scrolled out of the viewport.
QRect YouTubeSearchSheet::authorFollowButton(SearchDialogPlatform platform, const QString& name) const {
  const AuthorResultsModel* model = platform == SearchDialogPlatform::instagram ? instagramModel_ : tiktokModel_;
  const QListView* list = platform == SearchDialogPlatform::instagram ? instagramList_ : tiktokList_;
  const int row = model->rowOfFollowName(name);
  if (row < 0) return {};
  const QRect rect = list->visualRect(model->index(row));
  if (rect.isEmpty()) return {};
  const QRect button = AuthorResultDelegate::geometryOf(rect, true, list->layoutDirection()).trailing;
  // Only a button in sight is one to press.
  return list->viewport()->rect().contains(button) ? button : QRect();
}

// Builds the page shown before a search. It runs again whenever the recent searches change and
// from retranslate(), so the widgets made here are short-lived and no member should point to them.
void YouTubeSearchSheet::rebuildEmptyState() {
  QLayout* layout = youtubeEmpty_->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      // Hidden at once because deleteLater() leaves the widget in place until the event loop runs
      // again. Deleting it directly could destroy a chip that is still handling the click which
      // led here.
      widget->hide();
      widget->deleteLater();
    }
    if (QLayout* inner = item->layout()) {
      while (QLayoutItem* child = inner->takeAt(0)) delete child;
    }
    delete item;
  }
  auto* column = static_cast<QVBoxLayout*>(layout);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(10);
  // While the history loads only the spinner is shown; the notifier's next change rebuilds the
  // page with its content.
  if (deps_.recentSearches && deps_.recentSearches->state().isLoading) {
    column->addWidget(spinnerPage(youtubeEmpty_, "youtube-search-recent-loading"));
    return;
  }
  const theme::AppSemanticColors colours = theme::AppColors::roles();
  auto* icon = new QLabel(youtubeEmpty_);
  icon->setPixmap(controls::glyphPixmap(inputs_.followingMode ? AppGlyph::following : AppGlyph::history,
                                        sheetRole(colours.textSecondary), 40, devicePixelRatioF()));
  column->addWidget(icon, 0, Qt::AlignHCenter);
  QLabel* title = sheetLabel(youtubeEmpty_, inputs_.followingMode ? "youtube-following-empty-title" : "youtube-search-empty-title");
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  title->setText(sheetText(inputs_.followingMode ? "subscriptions.findChannels" : "youtubeSearch.searchTitle"));
  column->addWidget(title);
  if (!inputs_.followingMode) {
    QLabel* hint = sheetLabel(youtubeEmpty_, nullptr, true);
    hint->setText(sheetText("youtubeSearch.searchHint"));
    column->addWidget(hint);
  }
  const QStringList recent = deps_.recentSearches ? deps_.recentSearches->searches() : QStringList();
  // Captures this function's locals by reference, so it must not be kept beyond the call.
  // searchFor below captures only the sheet, and the chips keep copies of it.
  const auto chipRow = [&](QWidget*& holder) {
    holder = new QWidget(youtubeEmpty_);
    auto* flow = new core::FlowLayout(holder, 8, 8);
    flow->setStartAligned(true);
    flow->setContentsMargins(0, 0, 0, 0);
    column->addWidget(holder);
    return flow;
  };
  const auto searchFor = [this](const QString& text) {
    // The text goes through the field because performSearch() reads it from there; the user also
    // sees what is being searched.
    field_->setText(text);
    field_->setCursorPosition(int(text.size()));
    performSearch();
  };
  if (!recent.isEmpty()) {
    auto* heading = new QHBoxLayout();
    QLabel* label = sheetLabel(youtubeEmpty_, nullptr);
    label->setText(sheetText("youtubeSearch.recentSearches"));
    // Qt mirrors a label's left and right in right-to-left layouts by itself. AlignAbsolute turns
    // that off, and the side is then chosen here from the layout direction.
    label->setAlignment(Qt::AlignAbsolute | (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
    auto* clear = new QPushButton(sheetText("common.clearAll"), youtubeEmpty_);
    clear->setObjectName(QStringLiteral("youtube-search-recent-clear"));
    clear->setFlat(true);
    connect(clear, &QPushButton::clicked, this, [this] {
      if (deps_.recentSearches) core::runDetached(deps_.recentSearches->clearAll(), QStringLiteral("[Explore]"));
    });
    heading->addWidget(label, 1);
    heading->addWidget(clear);
    column->addLayout(heading);
    QWidget* holder = nullptr;
    core::FlowLayout* flow = chipRow(holder);
    for (const QString& query : recent) {
      // Each chip keeps its own copy of the query, since the loop's reference and the list end
      // with this function. The first callback repeats the search, the second removes the query
      // from the history.
      auto* chip = new RecentSearchChip(
          query, [searchFor, query] { searchFor(query); },
          [this, query] {
            if (deps_.recentSearches) core::runDetached(deps_.recentSearches->removeSearch(query), QStringLiteral("[Explore]"));
          },
          holder);
      chip->setObjectName(QStringLiteral("youtube-search-recent-chip"));
      flow->addWidget(chip);
    }
    auto* line = new QFrame(youtubeEmpty_);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
  }
  if (!inputs_.followingMode) {
    QLabel* heading = sheetLabel(youtubeEmpty_, nullptr);
    // Without a history the chips are headed as popular searches, below a history as suggestions.
    heading->setText(sheetText(recent.isEmpty() ? "youtubeSearch.popularSearches" : "youtubeSearch.suggestions"));
    heading->setAlignment(Qt::AlignAbsolute | (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
    column->addWidget(heading);
    QWidget* holder = nullptr;
    core::FlowLayout* flow = chipRow(holder);
    const struct {
      const char* key;
      AppGlyph glyph;
    } suggestions[] = {{"youtubeSearch.suggestionMusic", AppGlyph::musicNote},
                       {"youtubeSearch.suggestionTutorials", AppGlyph::build},
                       {"youtubeSearch.suggestionGaming", AppGlyph::tv},
                       {"youtubeSearch.suggestionNews", AppGlyph::globe}};
    for (const auto& s : suggestions) {
      // The chip's shown text is what is searched.
      const QString text = sheetText(s.key);
      auto* chip = new CategoryTabChip(text, int(s.glyph), colours.accent, false, [searchFor, text] { searchFor(text); },
                                       holder);
      chip->setObjectName(QStringLiteral("youtube-search-suggestion-chip"));
      flow->addWidget(chip);
    }
  }
  // Takes up the spare height so that the content stays at the top.
  column->addStretch(1);
}

// Receives each press on a YouTube row, with the part that was hit. Following mode answers only
// the follow button; otherwise the row and its thumbnail act alike and other parts do nothing.
void YouTubeSearchSheet::onYouTubePart(int row, int partValue) {
  const auto part = static_cast<YouTubeResultDelegate::Part>(partValue);
  const YouTubeSearchResult* result = model_->resultAt(row);
  // A row for which the model has no result is ignored.
  if (!result) return;
  if (part == YouTubeResultDelegate::Part::follow) {
    // Only a row open to follow starts one; followed and busy rows are left alone.
    if (inputs_.followingMode && model_->followStateOf(row) == YouTubeResultsModel::FollowState::follow) {
      runFollow(youtubeFollowKey(*result), youtubeFollowDescription(*result));
    }
    return;
  }
  if (inputs_.followingMode) return;
  if (part != YouTubeResultDelegate::Part::row && part != YouTubeResultDelegate::Part::thumbnail) return;
  const QString link = usableLink(result->url);
  if (link.isEmpty()) return;
  if (result->isChannel()) {
    // The sheet stays: the caller's source dialog opens over it.
    if (inputs_.onYouTubeChannelSelected) inputs_.onYouTubeChannelSelected(link);
    return;
  }
  // The callback and the link are both local copies, so nothing is read from the sheet after
  // accept().
  const auto pick = inputs_.onVideoSelected;
  // The sheet closes first, then the video goes back.
  accept();
  if (pick) pick(link);
}

void YouTubeSearchSheet::runFollow(const QString& key, following::ChannelInfo description) {
  // The key in running_ is the lock for one follow: a second press on the same row returns here,
  // while other rows can run their own at the same time.
  if (running_.contains(key) || !deps_.follow) return;
  // Inserted before the refreshes so that they already draw the row as busy. settle() in follow()
  // takes the key out again.
  running_.insert(key);
  refreshYouTube();
  refreshTikTok();
  refreshInstagram();
  core::runDetached(follow(key, std::move(description)), QStringLiteral("[Explore]"));
}

// Tries to follow, and after an authentication failure signs in and tries once more. The
// parameters are taken by value because the coroutine goes on after runFollow() has returned and
// must own them.
QCoro::Task<void> YouTubeSearchSheet::follow(QString key, following::ChannelInfo description) {
  const QPointer<YouTubeSearchSheet> self(this);
  // The frame keeps its own copies: the sheet may close while they run.
  const Dependencies deps = deps_;
  // Ends the busy state on all tabs. It tests the sheet itself, so it can be called right after
  // another wait.
  const auto settle = [self, key] {
    if (!self) return;
    self->running_.remove(key);
    self->refreshYouTube();
    self->refreshTikTok();
    self->refreshInstagram();
  };
  core::Result<void> outcome = co_await deps.follow(description);
  // Tested after this wait and the ones that follow, as the sheet may be destroyed during any of
  // them.
  if (!self) co_return;
  if (outcome.isSuccess()) {
    // The list is read again before the key is released, so a row goes straight from busy to
    // following. Released first, it would offer the follow button again in between.
    if (deps.followedChannels) co_await self->readFollowed();
    settle();
    co_return;
  }
  const auto textOf = [](const core::Result<void>& result) {
    const core::ExceptionPtr exception = result.exceptionOrNull();
    return exception ? exception->toString() : QString();
  };
  QString failure = textOf(outcome);
  const std::optional<SearchSheetSignInPage> page =
      deps.signInPage ? deps.signInPage(description.webpageUrl) : std::nullopt;
  // Signing in is offered only if the failure is one of authentication, the address has a known
  // sign-in page and the caller supplied a way to sign in. Otherwise the first failure is
  // reported.
  if (isAuthenticationFailure(failure) && page && deps.signIn) {
    const bool signedIn = co_await deps.signIn(page->platformName, page->loginUrl);
    if (!self) co_return;
    // If the user doesn't complete the sign-in, failure keeps the text of the first attempt.
    if (signedIn) {
      // The next attempt exports the new sign-in's cookies.
      if (deps.dropCookies) co_await deps.dropCookies(description.webpageUrl);
      if (!self) co_return;
      const core::Result<void> again = co_await deps.follow(description);
      if (!self) co_return;
      if (again.isSuccess()) {
        if (deps.followedChannels) co_await self->readFollowed();
        settle();
        co_return;
      }
      // There is no third attempt: a second failure replaces the text and is reported below, even
      // if it is about authentication again.
      failure = textOf(again);
    }
  }
  if (!self) co_return;
  controls::AppSnackBar::error(self, l10n::translate(followFailureMessageKey(failure)));
  settle();
}

QCoro::Task<void> YouTubeSearchSheet::readFollowed() {
  const QPointer<YouTubeSearchSheet> self(this);
  // A copy kept in the coroutine's frame, since the sheet and its deps_ may be gone before the
  // read finishes.
  const auto read = deps_.followedChannels;
  const QList<following::SubscribedChannel> channels = co_await read();
  if (!self) co_return;
  // The new list replaces the old one as a whole, so channels no longer followed lose their mark
  // as well.
  followed_ = channels;
  refreshYouTube();
  refreshTikTok();
  refreshInstagram();
}

// Sets each text that depends on the language or the current tab. The constructor uses it for the
// first fill and selectPlatform() for the hint, so it must bear being run often.
void YouTubeSearchSheet::retranslate() {
  title_->setText(sheetText(inputs_.followingMode ? "followingWorkspace.findSource" : "youtubeSearch.search"));
  const theme::AppSemanticColors colours = theme::AppColors::roles();
  {
    // A cross: the glyph set has none.
    QPixmap cross(QSize(16, 16) * devicePixelRatioF());
    cross.setDevicePixelRatio(devicePixelRatioF());
    cross.fill(Qt::transparent);
    QPainter p(&cross);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(sheetRole(colours.textSecondary), 1.8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3, 3), QPointF(13, 13));
    p.drawLine(QPointF(13, 3), QPointF(3, 13));
    p.end();
    close_->setIcon(QIcon(cross));
  }
  QColor tint = sheetRole(colours.accent);
  // The tint is passed on as HexArgb below; the plain colour name would lose the alpha and fill
  // the tab with solid accent.
  tint.setAlphaF(0.14);
  // The selected tab is tinted with the accent.
  for (QPushButton* tab : tabs_) {
    tab->setStyleSheet(QStringLiteral("QPushButton:checked { background: %1; border: 1px solid %2; font-weight: 600; }")
                           .arg(tint.name(QColor::HexArgb), sheetRole(colours.accent).name()));
  }
  close_->setToolTip(sheetText("common.close"));
  close_->setAccessibleName(sheetText("common.close"));
  // In the order of tabs_, which is that of the platform enum.
  const char* tabKeys[] = {"platforms.youtube", "platforms.tiktok", "platforms.instagram"};
  for (int i = 0; i < 3; ++i) {
    tabs_[i]->setText(sheetText(tabKeys[i]));
  }
  // The author tabs come first, so following mode changes the hint on the YouTube tab only.
  const char* placeholder = platform_ == SearchDialogPlatform::tiktok      ? "youtubeSearch.searchTikTokPlaceholder"
                            : platform_ == SearchDialogPlatform::instagram ? "youtubeSearch.searchInstagramPlaceholder"
                            : inputs_.followingMode                        ? "youtubeSearch.searchChannelsPlaceholder"
                                                                           : "youtubeSearch.searchPlaceholder";
  bar_->setHint(sheetText(placeholder));
  youtubeErrorTitle_->setText(sheetText("youtubeSearch.searchFailed"));
  youtubeError_->setAccessibleName(sheetText("youtubeSearch.searchFailed"));
  youtubeRetry_->setText(sheetText("downloads.retry"));
  for (QLabel* title : {tiktokErrorTitle_, instagramErrorTitle_}) title->setText(sheetText("youtubeSearch.searchFailed"));
  for (QPushButton* retry : {tiktokRetry_, instagramRetry_}) retry->setText(sheetText("common.retry"));
  // The footer is reset so that the refreshYouTube() call below sees a change and builds it anew;
  // otherwise a retry button on show would keep its text in the old language.
  shownFooter_ = YouTubeResultsModel::Footer::none;
  if (moreRow_) moreRow_->deleteLater();
  moreRow_ = nullptr;
  model_->setFooter(YouTubeResultsModel::Footer::none);
  // Runs before the refreshes, so the empty page has its new content by the time one of them may
  // show it.
  rebuildEmptyState();
  refreshYouTube();
  refreshTikTok();
  refreshInstagram();
}

void YouTubeSearchSheet::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // A change of direction matters as well, because rebuildEmptyState() chooses the side of its
  // headings from it.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) retranslate();
}

}  // namespace app::explore
