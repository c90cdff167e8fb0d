/*
 * Runs the screen around one search field, whose text belongs to the active tab. Each text change
 * passes through onSearchTextChanged, which stores it for that tab and then either fetches
 * suggestions for the overlay or filters the following view. performSearch hands a discovery query
 * to the explore notifier, and that notifier's changed signal leads to refresh, which picks the
 * pane and builds it on first need. activeTab_ has to change before the field's text does, or the
 * text is stored for the wrong tab. The overlay has its own state, cleared as a whole by
 * removeAutocompleteOverlay.
 */
#include "features/explore/ui/screen/youtube_explore_screen.h"

#include "core/l10n/localization_layer.h"
#include "core/utils/detached_task.h"
#include "features/explore/domain/youtube_search_filters.h"
#include "features/explore/ui/autocomplete_notifier.h"
#include "features/explore/ui/recent_searches_notifier.h"
#include "features/explore/ui/screen/explore_glyphs.h"
#include "features/explore/ui/screen/suggestion_overlay.h"
#include "features/explore/ui/youtube_explore_notifier.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <QtCore/QPropertyAnimation>

#include <algorithm>

namespace app::explore {
namespace {

// The back arrow in the text colour, pointing to the reading start.
void paintExploreBackArrow(QToolButton* back) {
  // changeEvent passes back_, which is null until the constructor has created the button.
  if (!back) return;
  back->setIcon(QIcon(exploreGlyphPixmap(ExploreGlyph::back, QColor::fromRgba(theme::AppColors::roles().text), 22,
                                         back->devicePixelRatioF(), back->layoutDirection() == Qt::RightToLeft)));
}

// Counted in UTF-16 units, so a character stored as a surrogate pair uses up two.
constexpr qsizetype kExplorePasteLimit = 4096;
constexpr int kFollowingFeedLimit = 50;

QString exploreScreenText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// Line breaks and tabs lie below 0x20 and would be dropped here too, so pastedSearchText turns
// them into spaces before it asks. Otherwise "one\ntwo" would become "onetwo".
bool droppedFromPaste(char32_t c) {
  // Controls and direction overrides would make the field show something other than what it holds.
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return true;
  // The embedding and override characters; the two tests below cover the isolates and the single
  // direction marks.
  if (c >= 0x202A && c <= 0x202E) return true;
  if (c >= 0x2066 && c <= 0x2069) return true;
  return c == 0x200E || c == 0x200F || c == 0x061C;
}

}  // namespace

// Works in three steps: filter into one line, trim, then cut to the limit. A clipboard holding
// nothing but blanks and dropped characters gives an empty string, which pasteFromClipboard takes
// as nothing to paste.
QString pastedSearchText(const QString& clipboard) {
  QString oneLine;
  oneLine.reserve(std::min<qsizetype>(clipboard.size(), kExplorePasteLimit * 2));
  // The size test bounds the work on a huge clipboard: copying ends once about twice the limit is
  // held. The surplus leaves room for leading blanks that the trim removes before the text is cut
  // to the limit.
  for (qsizetype i = 0; i < clipboard.size() && oneLine.size() < kExplorePasteLimit * 2 + 2;) {
    char32_t c = clipboard.at(i).unicode();
    qsizetype width = 1;
    // A valid pair is decoded as one character and copied as two units. A surrogate without its
    // partner is skipped by the next branch, so the result holds no broken character from the
    // clipboard.
    if (clipboard.at(i).isHighSurrogate() && i + 1 < clipboard.size() && clipboard.at(i + 1).isLowSurrogate()) {
      c = QChar::surrogateToUcs4(clipboard.at(i), clipboard.at(i + 1));
      width = 2;
    } else if (clipboard.at(i).isSurrogate()) {
      i += 1;
      continue;
    }
    // Each break gives its own space, so "a\r\nb" becomes "a", two spaces and "b".
    if (c == U'\n' || c == U'\r' || c == U'\t') {
      oneLine += QLatin1Char(' ');
    } else if (!droppedFromPaste(c)) {
      oneLine += clipboard.mid(i, width);
    }
    i += width;
  }
  QString text = oneLine.trimmed();
  if (text.size() > kExplorePasteLimit) {
    qsizetype cut = kExplorePasteLimit;
    // The cut must not split a pair. If unit 4,095, the last one kept, is a high surrogate, its
    // partner would fall away, so the text ends at 4,095 units instead of 4,096.
    if (text.at(cut - 1).isHighSurrogate()) --cut;
    text.truncate(cut);
    // The cut can fall just after a space, so the end is trimmed once more.
    text = text.trimmed();
  }
  return text;
}

// For example, a field of 280 gives 280, one of 500 gives 500, and one of 900 gives 720.
int autocompleteOverlayWidth(int fieldWidth) {
  if (fieldWidth < 320) return fieldWidth;
  return std::clamp(fieldWidth, 320, 720);
}

// The field in its frame: a leading search icon, the line edit and one trailing button that clears
// while there is text and pastes while there is none. The frame thickens in the brand colour with focus.
class SearchFieldBox final : public QWidget {
 public:
  explicit SearchFieldBox(QWidget* parent) : QWidget(parent), edit_(new QLineEdit(this)), button_(new QToolButton(this)) {
    setObjectName(QStringLiteral("explore-scope-search-box"));
    setFixedHeight(52);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 8, 0);
    row->setSpacing(8);
    auto* icon = new QLabel(this);
    icon->setPixmap(controls::glyphPixmap(controls::AppGlyph::search,
                                          QColor::fromRgba(theme::AppColors::roles().textSecondary), 20,
                                          devicePixelRatioF()));
    row->addWidget(icon);
    edit_->setObjectName(QStringLiteral("explore-scope-search-input"));
    edit_->setFrame(false);
    // The box draws the frame; the application's field style would draw a second one inside it.
    edit_->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; }"));
    edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
    row->addWidget(edit_, 1);
    button_->setObjectName(QStringLiteral("explore-field-action"));
    button_->setAutoRaise(true);
    // A click on the button leaves the keyboard focus where it is, so clearing or pasting does not
    // first cause a focus loss in the line edit.
    button_->setFocusPolicy(Qt::NoFocus);
    row->addWidget(button_);
  }
  QLineEdit* edit() const { return edit_; }
  QToolButton* button() const { return button_; }
  void setFocused(bool focused) {
    focused_ = focused;
    update();
  }
  bool focused() const { return focused_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const theme::AppSemanticColors roles = theme::AppColors::roles();
    const qreal width = focused_ ? 1.5 : 1.0;
    // The pen is centred on the outline, so the rectangle shrinks by half the pen width on each
    // side (0.75 when focused). Without that the outer half of the stroke would be clipped at the
    // widget's edge.
    p.setPen(QPen(QColor::fromRgba(focused_ ? roles.brand : roles.border), width));
    p.setBrush(QColor::fromRgba(roles.surface1));
    p.drawRoundedRect(QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2), 12, 12);
  }

 private:
  QLineEdit* edit_;
  QToolButton* button_;
  bool focused_ = false;
};

YouTubeExploreScreen::YouTubeExploreScreen(Dependencies deps, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)) {
  setObjectName(QStringLiteral("youtube-explore-screen"));
  // Has to come before the choice of tab below: a standalone following screen counts as one
  // without explore, so it starts on subscriptions whatever section was asked for, and
  // setActiveContentTab then refuses discovery.
  if (deps_.followingStandalone) deps_.exploreEnabled = false;
  activeTab_ = (deps_.section == ExploreSection::subscriptions || !deps_.exploreEnabled) ? ExploreContentTab::subscriptions
                                                                                         : ExploreContentTab::discovery;
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);

  commandBar_ = new QWidget(this);
  commandBar_->setObjectName(QStringLiteral("explore-command-bar"));
  barLayout_ = new QGridLayout(commandBar_);
  barLayout_->setContentsMargins(24, 16, 24, 12);
  back_ = new QToolButton(commandBar_);
  back_->setObjectName(QStringLiteral("explore-back"));
  back_->setIconSize(QSize(22, 22));
  back_->setMinimumSize(44, 44);
  back_->setAutoRaise(true);
  back_->setCursor(Qt::PointingHandCursor);
  fieldBox_ = new SearchFieldBox(commandBar_);
  searchButton_ = new QPushButton(commandBar_);
  searchButton_->setObjectName(QStringLiteral("explore-search-submit"));
  searchButton_->setMinimumSize(140, 52);
  searchButton_->setIcon(QIcon(controls::glyphPixmap(controls::AppGlyph::search,
                                                     QColor::fromRgba(theme::AppColors::roles().brand), 18,
                                                     devicePixelRatioF())));
  // The chip is optional: presetChip_ stays null when standalone, without a factory, or when the
  // factory returns null. layoutCommandBar tests for that.
  if (!deps_.followingStandalone && deps_.makePresetChip) {
    presetChip_ = deps_.makePresetChip(commandBar_);
    if (presetChip_) presetChip_->setFixedSize(210, 52);
  }
  column_->addWidget(commandBar_);

  header_ = new QWidget(this);
  header_->setObjectName(QStringLiteral("explore-content-header"));
  auto* strip = new QHBoxLayout(header_);
  strip->setContentsMargins(24, 0, 24, 8);
  strip->setSpacing(8);
  discoveryTab_ = new QPushButton(header_);
  discoveryTab_->setObjectName(QStringLiteral("explore-tab-discovery"));
  followingTab_ = new QPushButton(header_);
  followingTab_->setObjectName(QStringLiteral("explore-tab-subscriptions"));
  for (QPushButton* tab : {discoveryTab_, followingTab_}) {
    tab->setCheckable(true);
    tab->setFlat(true);
    strip->addWidget(tab);
  }
  strip->addStretch(1);
  discoveryTab_->setVisible(deps_.exploreEnabled);
  column_->addWidget(header_);

  pane_ = new QStackedWidget(this);
  pane_->setObjectName(QStringLiteral("explore-content-pane"));
  column_->addWidget(pane_, 1);

  // A child of the screen and in no layout: it floats over the pane, and buildAutocompleteOverlay
  // places it by hand.
  overlay_ = new SuggestionOverlay(this);
  overlay_->hide();
  // The overlay stays up for 200 ms after the field loses focus, so a tap on it that moves the
  // focus can still arrive. The timeout asks for the focus again and leaves the overlay alone if
  // the field has it back.
  focusLoss_.setSingleShot(true);
  focusLoss_.setInterval(kFocusLossDelayMs);

  QLineEdit* edit = fieldBox_->edit();
  // The filter on the edit sees keys and focus changes before the edit does; the one on the bar
  // reports its resizes, which decide between one row and two.
  edit->installEventFilter(this);
  commandBar_->installEventFilter(this);
  connect(edit, &QLineEdit::textChanged, this, &YouTubeExploreScreen::onSearchTextChanged);
  connect(edit, &QLineEdit::returnPressed, this, [this] { performSearch(field()->text()); });
  connect(searchButton_, &QPushButton::clicked, this, [this] { performSearch(field()->text()); });
  connect(back_, &QToolButton::clicked, this, &YouTubeExploreScreen::onBackToDiscovery);
  connect(fieldBox_->button(), &QToolButton::clicked, this, [this] {
    if (field()->text().isEmpty()) {
      pasteFromClipboard();
    } else {
      field()->clear();
      field()->setFocus(Qt::OtherFocusReason);
    }
  });
  connect(discoveryTab_, &QPushButton::clicked, this, [this] { setActiveContentTab(ExploreContentTab::discovery); });
  connect(followingTab_, &QPushButton::clicked, this, [this] { setActiveContentTab(ExploreContentTab::subscriptions); });
  connect(overlay_, &SuggestionOverlay::tapped, this, &YouTubeExploreScreen::onSuggestionTap);
  connect(&focusLoss_, &QTimer::timeout, this, [this] {
    if (!field()->hasFocus()) removeAutocompleteOverlay();
  });
  if (deps_.autocomplete) {
    // A late answer only redraws an overlay that is still wanted. After Escape, a search or a tab
    // change overlayShown_ is false, and new suggestions do not open it again.
    connect(deps_.autocomplete, &AutocompleteNotifier::changed, this, [this] {
      if (overlayShown_) buildAutocompleteOverlay();
    });
  }
  if (deps_.recentSearches) {
    connect(deps_.recentSearches, &RecentSearchesNotifier::changed, this, [this] {
      if (overlayShown_) buildAutocompleteOverlay();
    });
  }
  if (deps_.explore) connect(deps_.explore, &YouTubeExploreNotifier::changed, this, &YouTubeExploreScreen::refresh);
  retranslate();
  refresh();
}

YouTubeExploreScreen::~YouTubeExploreScreen() {
  // The child widgets are deleted later, by QWidget's destructor, when this class's own members
  // are already gone. The timer and both filters are stopped first so that nothing from the
  // children passes through a half-destroyed screen.
  focusLoss_.stop();
  if (field()) field()->removeEventFilter(this);
  commandBar_->removeEventFilter(this);
}

QLineEdit* YouTubeExploreScreen::field() const { return fieldBox_ ? fieldBox_->edit() : nullptr; }

QString YouTubeExploreScreen::paneKey() const { return shownPane_; }

// Also runs on each text change and tab change, not only on a new language: the trailing button's
// icon and tooltip depend on the text, the placeholder on the tab.
void YouTubeExploreScreen::retranslate() {
  back_->setToolTip(exploreScreenText("youtubeSearch.back"));
  back_->setAccessibleName(back_->toolTip());
  paintExploreBackArrow(back_);
  searchButton_->setText(exploreScreenText("youtubeSearch.search"));
  discoveryTab_->setText(exploreScreenText("followingWorkspace.discover"));
  followingTab_->setText(exploreScreenText("navigation.following"));
  field()->setPlaceholderText(activeTab_ == ExploreContentTab::subscriptions ? exploreScreenText("followingWorkspace.searchVideos")
                                                                              : exploreScreenText("youtubeSearch.searchPlaceholder"));
  // The same untrimmed test as in the button's click handler, so icon and action agree: a field
  // holding one space offers clear, not paste.
  const bool empty = field()->text().isEmpty();
  QToolButton* action = fieldBox_->button();
  action->setToolTip(empty ? exploreScreenText("home.pasteTooltip") : exploreScreenText("common.clear"));
  action->setIcon(empty ? QIcon(controls::glyphPixmap(controls::AppGlyph::copy,
                                                      QColor::fromRgba(theme::AppColors::roles().textSecondary), 18,
                                                      devicePixelRatioF()))
                        : style()->standardIcon(QStyle::SP_LineEditClearButton));
}

void YouTubeExploreScreen::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::PaletteChange) {
    paintExploreBackArrow(back_);
  }
  QWidget::changeEvent(event);
}

// Builds each pane once and keeps it, so a pane left and shown again has kept its state. Without a
// factory a blank widget takes its place. Any key other than results and discovery means the
// following view.
QWidget* YouTubeExploreScreen::paneFor(const QString& key) {
  if (key == QLatin1String("results")) {
    if (!results_) results_ = deps_.makeResults ? deps_.makeResults(pane_) : new QWidget(pane_);
    return results_;
  }
  if (key == QLatin1String("discovery")) {
    if (!discovery_) {
      discovery_ = deps_.makeDiscovery ? deps_.makeDiscovery(pane_, [this](const QString& q) { onDiscoverySearch(q); })
                                       : new QWidget(pane_);
    }
    return discovery_;
  }
  if (!following_.widget) {
    FollowingViewHooks hooks;
    hooks.clearSearch = [this] { clearFollowingSearch(); };
    hooks.openSource = [this](const QString& q) { onDiscoverySearch(q); };
    hooks.findSource = [this](const QString& q) { startChannelDiscovery(q); };
    if (deps_.makeFollowing) following_ = deps_.makeFollowing(pane_, std::move(hooks));
    if (!following_.widget) following_.widget = new QWidget(pane_);
    // The view may be built long after text was typed or set for its tab, so it gets the current
    // filter at once; later changes come from onSearchTextChanged.
    if (following_.setSearchQuery) following_.setSearchQuery(followingText_);
  }
  return following_.widget;
}

// Derives the visible pane from the explore mode and the active tab, and is cheap to call again.
// Results mode wins over the tab: the tab strip is then hidden and the back button shown.
void YouTubeExploreScreen::refresh() {
  const bool results = deps_.explore && deps_.explore->state().mode == ExploreMode::searchResults;
  back_->setVisible(results);
  header_->setVisible(!results && !deps_.followingStandalone);
  discoveryTab_->setChecked(activeTab_ == ExploreContentTab::discovery);
  followingTab_->setChecked(activeTab_ == ExploreContentTab::subscriptions);
  const QString key = results ? QStringLiteral("results")
                      : activeTab_ == ExploreContentTab::discovery ? QStringLiteral("discovery")
                                                                   : QStringLiteral("subscriptions");
  // The notifier reports many changes that do not affect which pane is shown; without this return
  // each of them would restart the fade.
  if (key == shownPane_) return;
  shownPane_ = key;
  QWidget* page = paneFor(key);
  page->setObjectName(key == QLatin1String("results") ? QStringLiteral("explore-pane-results")
                      : key == QLatin1String("discovery") ? QStringLiteral("explore-pane-discovery")
                                                          : QStringLiteral("explore-pane-subscriptions"));
  if (pane_->indexOf(page) < 0) pane_->addWidget(page);
  // Nothing fades while the screen is hidden, which includes the constructor's own call.
  const bool first = pane_->currentWidget() == nullptr || !isVisible();
  pane_->setCurrentWidget(page);
  if (!first) {
    // The new pane fades in over the old one's place.
    auto* effect = new QGraphicsOpacityEffect(page);
    effect->setOpacity(0.0);
    // The page takes ownership of the effect and deletes an earlier one, and the fade is the
    // effect's child. Switching back to a page in mid-fade therefore drops the old animation
    // together with its effect.
    page->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", effect);
    fade->setDuration(kCrossFadeMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    connect(fade, &QPropertyAnimation::finished, page, [page] { page->setGraphicsEffect(nullptr); });
    fade->start();
  }
  layoutCommandBar();
}

// Places the bar's widgets in a grid of six columns, 0 to 5. Columns 2 and 4 are gaps set by
// minimum width, because the horizontal spacing is 0; this way a hidden back button leaves no gap
// before the field.
void YouTubeExploreScreen::layoutCommandBar() {
  const int inner = commandBar_->width() - barLayout_->contentsMargins().left() - barLayout_->contentsMargins().right();
  // The margins take 24 on each side, so a bar 868 wide has 820 inside and keeps one row, while
  // 867 gives two.
  const bool two = inner < kOneRowWidth;
  // An empty grid means nothing is placed yet. The first run must go on even if the result equals
  // twoRows_, which starts as false.
  const bool first = barLayout_->count() == 0;
  if (!first && two == twoRows_) return;
  twoRows_ = two;
  for (QWidget* w : {static_cast<QWidget*>(back_), static_cast<QWidget*>(fieldBox_), static_cast<QWidget*>(searchButton_),
                     presetChip_}) {
    if (w) barLayout_->removeWidget(w);
  }
  for (int c = 0; c < 5; ++c) barLayout_->setColumnStretch(c, 0);
  barLayout_->setVerticalSpacing(12);
  barLayout_->setHorizontalSpacing(0);
  if (!two) {
    barLayout_->addWidget(back_, 0, 0);
    barLayout_->addWidget(fieldBox_, 0, 1);
    barLayout_->setColumnMinimumWidth(2, 12);
    barLayout_->addWidget(searchButton_, 0, 3);
    if (presetChip_) {
      barLayout_->setColumnMinimumWidth(4, 8);
      barLayout_->addWidget(presetChip_, 0, 5);
    }
    barLayout_->setColumnStretch(1, 1);
  } else {
    // The field spans columns 1 to 5 of the first row. Below it the search button spans 0 to 3 and
    // the chip sits in 5, with column 4 as their gap of 8; without a chip the button spans all
    // six.
    barLayout_->addWidget(back_, 0, 0);
    barLayout_->addWidget(fieldBox_, 0, 1, 1, 5);
    barLayout_->addWidget(searchButton_, 1, 0, 1, presetChip_ ? 4 : 6);
    if (presetChip_) barLayout_->addWidget(presetChip_, 1, 5);
    barLayout_->setColumnMinimumWidth(2, 0);
    barLayout_->setColumnMinimumWidth(4, presetChip_ ? 8 : 0);
    barLayout_->setColumnStretch(1, 1);
  }
  // Placed now: when the bar's size is final already, no later resize would place them.
  barLayout_->activate();
}

void YouTubeExploreScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Wider than the content limit: the column keeps its width and stays at the leading edge.
  const int excess = std::max(0, width() - kMaxContentWidth);
  if (layoutDirection() == Qt::RightToLeft) {
    column_->setContentsMargins(excess, 0, 0, 0);
  } else {
    column_->setContentsMargins(0, 0, excess, 0);
  }
  // The overlay is in no layout, so it has to be placed again by hand. As an example of the margin
  // above, a width of 1600 leaves 160 empty on the trailing side.
  if (overlayShown_) buildAutocompleteOverlay();
}

// A text that differs from the current one emits textChanged at once, so onSearchTextChanged has
// run, and on the discovery tab may have opened the overlay, before setText returns.
void YouTubeExploreScreen::setFieldText(const QString& text) {
  field()->setText(text);
  field()->setCursorPosition(static_cast<int>(text.size()));
}

// Blank text does nothing on either tab. On the following tab a search only filters the feed and
// keeps the text untrimmed; on discovery the trimmed query goes to the recent searches and the
// explore notifier.
void YouTubeExploreScreen::performSearch(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return;
  removeAutocompleteOverlay();
  field()->clearFocus();
  if (activeTab_ == ExploreContentTab::subscriptions) {
    followingText_ = text;
    if (following_.setSearchQuery) following_.setSearchQuery(followingText_);
    refresh();
    return;
  }
  // Only the platform is reported, not the query.
  if (deps_.track) deps_.track(QStringLiteral("search_performed"), {{QStringLiteral("platform"), QStringLiteral("youtube")}});
  if (deps_.recentSearches) core::runDetached(deps_.recentSearches->addSearch(trimmed), QStringLiteral("[Explore]"));
  // No pane is switched here: the notifier's changed signal runs refresh, which reads the new
  // mode.
  if (deps_.explore) deps_.explore->switchToSearch(trimmed, false);
}

// The active tab decides what this does: on discovery the query leads to the results, on the
// following tab it filters the feed.
void YouTubeExploreScreen::onDiscoverySearch(const QString& query) {
  setFieldText(query);
  performSearch(query);
}

void YouTubeExploreScreen::startChannelDiscovery(const QString& query) {
  if (deps_.openSearchSheet) deps_.openSearchSheet(query.trimmed(), true);
}

void YouTubeExploreScreen::clearFollowingSearch() {
  if (followingText_.isEmpty() && field()->text().isEmpty()) return;
  followingText_.clear();
  // Passed on here as well, because clearing a field that is already empty emits no textChanged.
  if (following_.setSearchQuery) following_.setSearchQuery(followingText_);
  field()->clear();
}

void YouTubeExploreScreen::onBackToDiscovery() {
  field()->clear();
  // With text in the field, the clear above already did this through onSearchTextChanged. An empty
  // field emits no signal, so the suggestions are cleared here in any case.
  if (deps_.autocomplete) deps_.autocomplete->clear();
  if (deps_.explore) deps_.explore->backToDiscovery();
}

void YouTubeExploreScreen::onSuggestionTap(const QString& text) {
  setFieldText(text);
  removeAutocompleteOverlay();
  performSearch(text);
}

void YouTubeExploreScreen::setActiveContentTab(ExploreContentTab tab) {
  if (tab == activeTab_) return;
  if (tab == ExploreContentTab::discovery && !deps_.exploreEnabled) return;
  removeAutocompleteOverlay();
  if (deps_.autocomplete) deps_.autocomplete->clear();
  field()->clearFocus();
  // The restored text of the new tab may show suggestions although the field is not focused.
  focusLoss_.stop();
  // Must precede setFieldText: the text handler stores what it gets under activeTab_. With the old
  // tab still active, the new tab's text would overwrite the old tab's.
  activeTab_ = tab;
  // Called directly because the placeholder depends on the tab, and two tabs holding equal text
  // cause no textChanged to update it.
  retranslate();
  refresh();
  setFieldText(tab == ExploreContentTab::discovery ? discoveryText_ : followingText_);
}

void YouTubeExploreScreen::pasteFromClipboard() {
  if (!deps_.readClipboard) return;
  // The clipboard may answer after the screen is gone; the guarded pointer is then null and the
  // answer is dropped. An answer that comes after a tab change goes to the tab active by then.
  QPointer<YouTubeExploreScreen> self(this);
  deps_.readClipboard([self](const QString& clipboard) {
    if (!self) return;
    const QString text = pastedSearchText(clipboard);
    if (text.isEmpty()) return;
    self->setFieldText(text);
    self->field()->setFocus(Qt::OtherFocusReason);
  });
}

void YouTubeExploreScreen::onSearchTextChanged(const QString& text) {
  retranslate();
  const QString trimmed = text.trimmed();
  if (activeTab_ == ExploreContentTab::subscriptions) {
    followingText_ = text;
    removeAutocompleteOverlay();
    // Typing a filter gives up the selected source and sets the feed limit to 50 before the view
    // receives the query. Blank text leaves the selection alone.
    if (!trimmed.isEmpty() && deps_.hasSelectedSource && deps_.hasSelectedSource()) {
      if (deps_.clearSelectedSource) deps_.clearSelectedSource();
      if (deps_.setFeedLimit) deps_.setFeedLimit(kFollowingFeedLimit);
    }
    if (following_.setSearchQuery) following_.setSearchQuery(followingText_);
    return;
  }
  discoveryText_ = text;
  if (!trimmed.isEmpty()) {
    if (deps_.autocomplete) deps_.autocomplete->fetchSuggestions(trimmed);
    // The old index refers to the previous list, so it is reset before the overlay is drawn again.
    highlighted_ = -1;
    showAutocompleteOverlay();
  } else {
    if (deps_.autocomplete) deps_.autocomplete->clear();
    removeAutocompleteOverlay();
  }
  highlighted_ = -1;
  if (overlayShown_) buildAutocompleteOverlay();
}

void YouTubeExploreScreen::onFocusIn() {
  fieldBox_->setFocused(true);
  focusLoss_.stop();
  // The overlay does not open for a blank field, so the recent searches appear only as a fallback
  // for typed text that has no suggestions.
  if (activeTab_ == ExploreContentTab::discovery && !field()->text().trimmed().isEmpty()) showAutocompleteOverlay();
}

void YouTubeExploreScreen::onFocusOut() {
  fieldBox_->setFocused(false);
  focusLoss_.start();
}

// Focus events are only observed and still reach the edit. A key press is swallowed when
// handleKeyEvent has used it.
bool YouTubeExploreScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == commandBar_ && event->type() == QEvent::Resize) layoutCommandBar();
  if (watched == field()) {
    switch (event->type()) {
      case QEvent::KeyPress:
        if (handleKeyEvent(static_cast<QKeyEvent*>(event))) return true;
        break;
      case QEvent::FocusIn:
        onFocusIn();
        break;
      case QEvent::FocusOut:
        onFocusOut();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

bool YouTubeExploreScreen::handleKeyEvent(QKeyEvent* event) {
  // Without a list on screen each key keeps its normal meaning in the edit.
  if (!overlayShown_ || overlayItems_.isEmpty()) return false;
  const int count = static_cast<int>(overlayItems_.size());
  switch (event->key()) {
    case Qt::Key_Down:
      // With 5 items, Down goes from -1 (none) to 0 and from 4 back to 0.
      highlighted_ = (highlighted_ + 1) % count;
      buildAutocompleteOverlay();
      return true;
    case Qt::Key_Up:
      // Up from none or from the first item goes to the last, so with 5 items both -1 and 0 lead
      // to 4.
      highlighted_ = highlighted_ > 0 ? highlighted_ - 1 : count - 1;
      buildAutocompleteOverlay();
      return true;
    case Qt::Key_Escape:
      removeAutocompleteOverlay();
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (highlighted_ >= 0 && highlighted_ < count) {
        onSuggestionTap(overlayItems_.at(highlighted_));
        return true;
      }
      // With nothing highlighted the key goes on to the edit, whose returnPressed searches for the
      // typed text.
      return false;
    default:
      return false;
  }
}

void YouTubeExploreScreen::showAutocompleteOverlay() {
  syncAutocompleteGeometry();
  overlayShown_ = true;
  buildAutocompleteOverlay();
}

void YouTubeExploreScreen::removeAutocompleteOverlay() {
  if (overlayShown_) overlay_->hide();
  overlayShown_ = false;
  highlighted_ = -1;
  overlayItems_.clear();
}

void YouTubeExploreScreen::syncAutocompleteGeometry() {
  // A field that is hidden or not laid out yet has no useful width, so the last known one stays.
  if (!fieldBox_->isVisible() || fieldBox_->width() <= 0) return;
  overlayWidth_ = autocompleteOverlayWidth(fieldBox_->width());
}

void YouTubeExploreScreen::buildAutocompleteOverlay() {
  const AutocompleteState empty;
  const AutocompleteState& suggestions = deps_.autocomplete ? deps_.autocomplete->state() : empty;
  const QStringList recent = deps_.recentSearches ? deps_.recentSearches->searches() : QStringList();
  const bool fromSuggestions = !suggestions.suggestions.isEmpty();
  // The two sources are not mixed: up to 8 suggestions, or up to 5 recent searches when there are
  // none.
  overlayItems_ = fromSuggestions ? suggestions.suggestions.mid(0, kMaxSuggestions) : recent.mid(0, kMaxRecentItems);
  if (highlighted_ >= overlayItems_.size()) highlighted_ = -1;
  // Only the widget is hidden here; overlayShown_ stays true. Suggestions that arrive later can
  // therefore bring the overlay back through the changed signal.
  if ((overlayItems_.isEmpty() && !suggestions.isLoading) || !fieldBox_->isVisible()) {
    overlay_->hide();
    return;
  }
  syncAutocompleteGeometry();
  const QPoint origin = fieldBox_->mapTo(this, QPoint(0, 0));
  // The overlay lines up with the field's leading edge. Right to left, a field at 100 that is 900
  // wide ends at 1000, so an overlay of 720 starts at 280.
  const int x = layoutDirection() == Qt::RightToLeft ? origin.x() + fieldBox_->width() - overlayWidth_ : origin.x();
  // The loading state is passed on only when there are no suggestions; while older ones are still
  // held, they are shown instead.
  overlay_->present(overlayItems_, !fromSuggestions, suggestions.isLoading && !fromSuggestions, highlighted_);
  // The width is fixed first so that adjustSize lays the content out at its final width before the
  // height is read.
  overlay_->setFixedWidth(overlayWidth_);
  overlay_->adjustSize();
  // The offset of 60 from the top of the field, which is 52 high, leaves a gap of 8 below it. The
  // height follows the content up to 400.
  overlay_->setGeometry(x, origin.y() + kOverlayOffset, overlayWidth_, std::min(overlay_->sizeHint().height(), kOverlayMaxHeight));
  // The overlay overlaps its sibling, the pane, and has to be stacked above it.
  overlay_->raise();
}

}  // namespace app::explore
