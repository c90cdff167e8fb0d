/*
 * Builds the controls for one of two layouts, turns their clicks into signals, and shows whatever
 * values setInputs() last received. A change of inputs runs refresh(), which sets glyphs, tooltips
 * and enabled states and ends in arrange(), where all positions are computed by hand without a Qt
 * layout. Resizing, a change of direction and added controls that appear or vanish lead to
 * arrange() directly, while a language change passes through retranslate() first. Controls that
 * belong to the other layout stay null, so code common to both has to test them.
 */
#include "features/browser/ui/browser_toolbar.h"

#include "core/l10n/localization_layer.h"
#include "features/browser/domain/services/https_enforcement_service.h"
#include "features/browser/ui/browser_glyphs.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtCore/QUrl>
#include <QtGui/QPainter>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>

namespace app::browser {
namespace {

// Rows are 40 px with 32 px controls, which leaves 4 px above and below; two rows with the line
// gap make 2 * 40 + 6 = 86.
constexpr int kRowHeight = 40;
constexpr int kButton = 32;
constexpr int kPad = 6;
constexpr int kGap = 8;
constexpr int kLineGap = 6;

QString toolbarText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

QIcon glyphIcon(BrowserGlyph glyph, const QColor& colour) {
  QPixmap pixmap(32, 32);
  // 32 device pixels at ratio 2 make a 16 px icon that stays sharp on dense screens. The ratio is
  // set before the painter opens, so the glyph is drawn in 0 to 16 coordinates.
  pixmap.setDevicePixelRatio(2.0);
  // A new pixmap's content is undefined until it is filled.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  paintBrowserGlyph(painter, glyph, QRectF(0, 0, 16, 16), colour);
  return QIcon(pixmap);
}

}  // namespace

// The https service is kept by reference, so it must outlive the toolbar.
BrowserToolbar::BrowserToolbar(core::Brand brand, const HttpsEnforcementService& https, QWidget* parent)
    : QWidget(parent), https_(https), compact_(core::BrandConfig::resolve(brand).usesCompactBrowserChrome()) {
  setObjectName(QStringLiteral("browser_toolbar"));
  setFixedHeight(kRowHeight);
  nav_.back = new BrowserIconButton(BrowserGlyph::back, this);
  nav_.forward = new BrowserIconButton(BrowserGlyph::forward, this);
  nav_.reloadStop = new BrowserIconButton(BrowserGlyph::reload, this);
  nav_.reloadStop->setObjectName(QStringLiteral("browser-reload-stop"));
  nav_.home = new BrowserIconButton(BrowserGlyph::home, this);
  address_.field = new QLineEdit(this);
  address_.field->setObjectName(QStringLiteral("browser_address_field"));
  address_.field->setFixedHeight(kButton);
  // Added without an icon; refresh() supplies it, along with the tooltip.
  address_.prefix = address_.field->addAction(QIcon(), QLineEdit::LeadingPosition);
  // On a content page the camera in the field starts its download.
  connect(address_.prefix, &QAction::triggered, this, [this] {
    if (inputs_.isContentPage) Q_EMIT downloadVideoRequested();
  });
  // Lets eventFilter() see the field gain focus.
  address_.field->installEventFilter(this);
  address_.shield = new BrowserIconButton(BrowserGlyph::shieldSecure, this);
  address_.shield->setObjectName(QStringLiteral("browser_security_shield"));
  // The shield only reports a state: it takes no focus, keeps the plain arrow and has no click
  // handler.
  address_.shield->setFocusPolicy(Qt::NoFocus);
  address_.shield->setCursor(Qt::ArrowCursor);
  if (compact_) {
    more_.button = new BrowserIconButton(BrowserGlyph::more, this);
    more_.button->setObjectName(QStringLiteral("browser-more"));
    more_.menu = new QMenu(this);
    more_.history = more_.menu->addAction(QString());
    more_.history->setObjectName(QStringLiteral("browser-menu-history"));
    more_.bookmarks = more_.menu->addAction(QString());
    more_.bookmarks->setObjectName(QStringLiteral("browser-menu-bookmarks"));
    connect(more_.history, &QAction::triggered, this, &BrowserToolbar::historyRequested);
    connect(more_.bookmarks, &QAction::triggered, this, &BrowserToolbar::bookmarksRequested);
    address_.bookmark = address_.field->addAction(QIcon(), QLineEdit::TrailingPosition);
    address_.bookmark->setObjectName(QStringLiteral("browser-page-bookmark"));
    connect(address_.bookmark, &QAction::triggered, this, &BrowserToolbar::bookmarkToggled);
    // The compact layout has history twice, as this button and as a menu entry. Both emit the same
    // signal, and arrange() shows one of them depending on the width.
    page_.history = new BrowserIconButton(BrowserGlyph::history, this);
    page_.history->setObjectName(QStringLiteral("browser_history_button"));
    connect(page_.history, &QToolButton::clicked, this, &BrowserToolbar::historyRequested);
    more_.external = more_.menu->addAction(QString());
    more_.external->setObjectName(QStringLiteral("browser-open-external"));
    more_.fullscreen = more_.menu->addAction(QString());
    connect(more_.external, &QAction::triggered, this, &BrowserToolbar::openExternalRequested);
    connect(more_.fullscreen, &QAction::triggered, this, &BrowserToolbar::fullscreenToggled);
    // popup() returns at once, unlike exec(), so no nested event loop runs while the menu is open.
    // The menu opens at the button's lower left corner.
    connect(more_.button, &QToolButton::clicked, this,
            [this] { more_.menu->popup(more_.button->mapToGlobal(QPoint(0, more_.button->height()))); });
  } else {
    page_.external = new BrowserIconButton(BrowserGlyph::openExternal, this);
    page_.external->setObjectName(QStringLiteral("browser-open-external"));
    page_.fullscreen = new BrowserIconButton(BrowserGlyph::fullscreenEnter, this);
    page_.bookmark = new BrowserIconButton(BrowserGlyph::bookmark, this);
    page_.bookmark->setObjectName(QStringLiteral("browser_bookmark_toggle"));
    page_.history = new BrowserIconButton(BrowserGlyph::history, this);
    page_.history->setObjectName(QStringLiteral("browser_history_button"));
    page_.bookmarks = new BrowserIconButton(BrowserGlyph::bookmarkList, this);
    page_.bookmarks->setObjectName(QStringLiteral("browser_bookmarks_button"));
    connect(page_.bookmark, &QToolButton::clicked, this, &BrowserToolbar::bookmarkToggled);
    connect(page_.history, &QToolButton::clicked, this, &BrowserToolbar::historyRequested);
    connect(page_.bookmarks, &QToolButton::clicked, this, &BrowserToolbar::bookmarksRequested);
    connect(page_.external, &QToolButton::clicked, this, &BrowserToolbar::openExternalRequested);
    connect(page_.fullscreen, &QToolButton::clicked, this, &BrowserToolbar::fullscreenToggled);
  }
  connect(nav_.back, &QToolButton::clicked, this, &BrowserToolbar::backRequested);
  connect(nav_.forward, &QToolButton::clicked, this, &BrowserToolbar::forwardRequested);
  connect(nav_.home, &QToolButton::clicked, this, &BrowserToolbar::homeRequested);
  // One button serves both actions; isLoading is read at the click, so the signal follows the
  // latest inputs.
  connect(nav_.reloadStop, &QToolButton::clicked, this, [this] {
    if (inputs_.isLoading) Q_EMIT stopRequested();
    else Q_EMIT refreshRequested();
  });
  // The text goes out exactly as typed; turning it into an address is left to the receiver.
  connect(address_.field, &QLineEdit::returnPressed, this, [this] { Q_EMIT urlSubmitted(address_.field->text()); });
  // Has to follow the creation of all controls, since it ends in refresh() and arrange(), which
  // use the common ones without null checks.
  retranslate();
  refresh();
}

// Equal inputs are dropped, so repeated calls cost no new icons or layout. The address field's
// text is not touched: currentUrl only drives the shield and the bookmark action, and the owner
// writes the text through addressField().
void BrowserToolbar::setInputs(const BrowserToolbarInputs& inputs) {
  if (inputs == inputs_) return;
  inputs_ = inputs;
  refresh();
}

void BrowserToolbar::retranslate() {
  nav_.back->setToolTip(toolbarText("browser.back"));
  nav_.forward->setToolTip(toolbarText("browser.forward"));
  nav_.home->setToolTip(toolbarText("browser.home"));
  address_.field->setPlaceholderText(toolbarText("browser.urlPlaceholder"));
  address_.field->setAccessibleName(toolbarText("browser.urlPlaceholder"));
  if (more_.button) more_.button->setToolTip(toolbarText("common.more"));
  if (page_.external) page_.external->setToolTip(toolbarText("browser.openExternal"));
  if (page_.history) page_.history->setToolTip(toolbarText("browser.history"));
  if (page_.bookmarks) page_.bookmarks->setToolTip(toolbarText("browser.bookmarks"));
  // Comes last because refresh() copies the tooltips set above into the accessible names and also
  // sets the texts that depend on the inputs.
  refresh();
}

void BrowserToolbar::refresh() {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  nav_.back->setEnabled(inputs_.canGoBack);
  nav_.forward->setEnabled(inputs_.canGoForward);
  nav_.reloadStop->setGlyph(inputs_.isLoading ? BrowserGlyph::stop : BrowserGlyph::reload);
  nav_.reloadStop->setToolTip(toolbarText(inputs_.isLoading ? "browser.stop" : "browser.refresh"));
  const char* bookmarkKey = inputs_.isBookmarked ? "browser.removeBookmark" : "browser.addBookmark";
  const QColor bookmarkColour = QColor::fromRgba(inputs_.isBookmarked ? roles.accent : roles.text);
  const BrowserGlyph bookmarkGlyph = inputs_.isBookmarked ? BrowserGlyph::bookmarkFilled : BrowserGlyph::bookmark;
  if (page_.bookmark) {
    page_.bookmark->setGlyph(bookmarkGlyph);
    // No colour is passed for a page without a bookmark, which leaves the choice to the button.
    page_.bookmark->setColour(inputs_.isBookmarked ? std::optional(bookmarkColour) : std::nullopt);
    page_.bookmark->setToolTip(toolbarText(bookmarkKey));
  }
  if (address_.bookmark) {
    // Only a web page with a host can be kept as a bookmark from the field.
    const QUrl page(inputs_.currentUrl.trimmed());
    const bool web = (page.scheme() == u"http" || page.scheme() == u"https") && !page.host().isEmpty();
    address_.bookmark->setEnabled(web);
    address_.bookmark->setToolTip(toolbarText(bookmarkKey));
    address_.bookmark->setIcon(glyphIcon(bookmarkGlyph, web ? bookmarkColour : QColor::fromRgba(roles.textMuted)));
  }
  // Runs after the tooltips above are final, since it copies them. The list holds nulls for the
  // other layout's buttons; the shield and the fullscreen button get their names further down,
  // once their own tooltips are set.
  for (BrowserIconButton* button : {nav_.back, nav_.forward, nav_.reloadStop, nav_.home, more_.button, page_.external,
                                    page_.bookmark, page_.history, page_.bookmarks}) {
    if (button) button->setAccessibleName(button->toolTip());
  }
  // The status icon: a content page shows the camera, any other page the muted globe.
  if (inputs_.isContentPage) {
    address_.prefix->setIcon(glyphIcon(BrowserGlyph::videoCamera, QColor::fromRgba(roles.accent)));
    address_.prefix->setToolTip(toolbarText("browser.downloadVideo"));
  } else {
    address_.prefix->setIcon(glyphIcon(BrowserGlyph::globe, QColor::fromRgba(roles.textMuted)));
    address_.prefix->setToolTip(QString());
  }
  const QString url = inputs_.currentUrl.trimmed();
  const bool noPage = url.isEmpty() || url == u"about:blank";
  // With no page there is no connection to judge, so the shield is hidden. This has to precede
  // arrange(), which gives room only to controls that are not hidden.
  address_.shield->setVisible(!noPage);
  const bool insecure = https_.isInsecure(url);
  address_.shield->setGlyph(insecure ? BrowserGlyph::shieldInsecure : BrowserGlyph::shieldSecure);
  address_.shield->setColour(QColor::fromRgba(insecure ? roles.warning : roles.success));
  address_.shield->setToolTip(toolbarText(insecure ? "https.insecure" : "https.secure"));
  address_.shield->setAccessibleName(address_.shield->toolTip());
  const char* fullscreenKey = inputs_.isFullscreen ? "browser.fullscreenExit" : "browser.fullscreenEnter";
  if (page_.external) page_.external->setEnabled(inputs_.canOpenExternal);
  if (page_.fullscreen) {
    page_.fullscreen->setGlyph(inputs_.isFullscreen ? BrowserGlyph::fullscreenExit : BrowserGlyph::fullscreenEnter);
    page_.fullscreen->setToolTip(toolbarText(fullscreenKey));
    page_.fullscreen->setAccessibleName(page_.fullscreen->toolTip());
  }
  if (more_.menu) {
    more_.history->setText(toolbarText("browser.history"));
    more_.history->setIcon(glyphIcon(BrowserGlyph::history, QColor::fromRgba(roles.text)));
    more_.bookmarks->setText(toolbarText("browser.bookmarks"));
    more_.bookmarks->setIcon(glyphIcon(BrowserGlyph::bookmarkList, QColor::fromRgba(roles.text)));
    more_.external->setText(toolbarText("browser.openExternal"));
    more_.external->setIcon(glyphIcon(BrowserGlyph::openExternal, QColor::fromRgba(roles.text)));
    more_.external->setEnabled(inputs_.canOpenExternal);
    more_.fullscreen->setText(toolbarText(fullscreenKey));
    more_.fullscreen->setIcon(
        glyphIcon(inputs_.isFullscreen ? BrowserGlyph::fullscreenExit : BrowserGlyph::fullscreenEnter,
                  QColor::fromRgba(roles.text)));
  }
  arrange();
}

QSize BrowserToolbar::sizeHint() const { return {900, twoLine_ ? 2 * kRowHeight + kLineGap : kRowHeight}; }

// Seven button widths, 224 px: four for navigation and three more.
QSize BrowserToolbar::minimumSizeHint() const { return {4 * kButton + 3 * kButton, sizeHint().height()}; }

void BrowserToolbar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange();
}

void BrowserToolbar::setSessionIndicator(QWidget* indicator) {
  added_.sessionIndicator = indicator;
  if (indicator != nullptr) {
    // Reparenting hides a widget, so the indicator gets no place until its owner shows it; the
    // event filter then triggers a new arrangement.
    indicator->setParent(this);
    indicator->installEventFilter(this);
  }
  arrange();
}

// Null takes the pill out of the arrangement. Unlike the other actions, the pill keeps the width
// of its own size hint.
void BrowserToolbar::setMediaPill(QWidget* pill) {
  added_.mediaPill = pill;
  if (pill != nullptr) {
    pill->setParent(this);
    pill->installEventFilter(this);
  }
  arrange();
}

void BrowserToolbar::arrange() {
  const bool wasTwoLine = twoLine_;
  // A compact bar 559 px wide takes two lines, one of 560 px a single line; the full layout never
  // wraps.
  twoLine_ = compact_ && width() < kTwoLineBelow;
  const int w = width();
  const int top = (kRowHeight - kButton) / 2;
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // Lays out left to right, mirrored in a right-to-left layout.
  const auto place = [w, rtl](QWidget* widget, int x, int y, int width, int height) {
    // Mirroring happens here alone, so the rest of the method thinks left to right. In a 900 px
    // bar, a 32 px button at x = 6 goes to 900 - 6 - 32 = 862.
    widget->setGeometry(rtl ? w - x - width : x, y, width, height);
  };
  int x = kPad;
  for (BrowserIconButton* button : {nav_.back, nav_.forward, nav_.reloadStop, nav_.home}) {
    place(button, x, top, kButton, kButton);
    x += kButton;
  }
  // Collected in reading order, then placed from the trailing edge backwards, so that the field
  // gets whatever width is left.
  QList<QWidget*> actions;
  if (added_.mediaPill && !added_.mediaPill->isHidden()) actions << added_.mediaPill.data();
  if (compact_) {
    // Below the two-line width the history button moves into the menu.
    page_.history->setVisible(!twoLine_);
    more_.history->setVisible(twoLine_);
    if (!twoLine_) actions << page_.history;
  } else {
    actions << page_.bookmark << page_.history << page_.bookmarks;
  }
  if (!address_.shield->isHidden()) actions << address_.shield;
  if (added_.sessionIndicator && !added_.sessionIndicator->isHidden()) actions << added_.sessionIndicator.data();
  if (compact_) actions << more_.button;
  else actions << page_.external << page_.fullscreen;
  int right = w - kPad;
  // In a full 900 px bar with the shield and no added controls, six buttons take 192 px and right
  // ends at 894 - 192 = 702. Navigation ends at 134, so the field runs from 142 to 694.
  for (int i = int(actions.size()) - 1; i >= 0; --i) {
    const int width = actions[i] == added_.mediaPill.data() ? actions[i]->sizeHint().width() : kButton;
    right -= width;
    place(actions[i], right, top, width, kButton);
  }
  if (twoLine_) {
    place(address_.field, kPad, kRowHeight + kLineGap, w - 2 * kPad, kButton);
  } else {
    const int start = x + kGap;
    // In a narrow bar the two groups can meet; the width then stops at 0 instead of going
    // negative.
    place(address_.field, start, top, qMax(0, right - kGap - start), kButton);
  }
  // Only a change of line count sets the height. That resize calls arrange() again, but the width
  // is the same, so the second pass finds no change and the calls end. sizeHint() reads twoLine_,
  // which must be up to date by now.
  if (wasTwoLine != twoLine_) {
    setFixedHeight(sizeHint().height());
  }
}

void BrowserToolbar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Retranslating already ends in arrange(), while a new direction alters positions only.
  if (event->type() == QEvent::LanguageChange) retranslate();
  if (event->type() == QEvent::LayoutDirectionChange) arrange();
}

bool BrowserToolbar::eventFilter(QObject* watched, QEvent* event) {
  // The indicator shows and hides with its page's session: the action group makes room for it.
  const bool grouped = (added_.sessionIndicator && watched == added_.sessionIndicator.data()) ||
                       (added_.mediaPill && watched == added_.mediaPill.data());
  if (grouped && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent ||
                  event->type() == QEvent::LayoutRequest)) {
    // The filter runs before the widget has handled the event, so the arrangement is queued until
    // the new visibility or size hint has settled.
    QMetaObject::invokeMethod(this, &BrowserToolbar::arrange, Qt::QueuedConnection);
  }
  // A click into the field selects the whole address, ready to be replaced.
  if (watched == address_.field && event->type() == QEvent::FocusIn) {
    // Focus arrives before the mouse press that caused it, and that press would place the cursor
    // and clear a selection made now; queued, the selection comes after it.
    QMetaObject::invokeMethod(address_.field, &QLineEdit::selectAll, Qt::QueuedConnection);
  }
  // Nothing is swallowed here: the watched widgets still get their events.
  return QWidget::eventFilter(watched, event);
}

}  // namespace app::browser
