/*
 * Builds a self-contained failure page whose outside effects go through a struct of replaceable
 * services. The constructor first fills the gaps in those services, then creates the widgets
 * without their texts, wires the signals, and hands the texts to a retranslation callback. The
 * update button follows the notifier's state, while reinstall and quit are always offered.
 * Quitting stamps the session marker and only then ends the process, because nothing after the
 * exit call can be relied on to run.
 */
#include "app/startup/native_bridge_failure_screen.h"

#include "core/l10n/language_change.h"

#include "app/startup/session_marker.h"
#include "core/config/brand_config.h"
#include "core/constants/app_assets.h"
#include "core/update/app_update_notifier.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/flow_layout.h"
#include "widgets/dialogs/update_dialog.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QUrl>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QDesktopServices>
#include <QtGui/QFontDatabase>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QShortcut>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace app::core {
namespace {

constexpr int kBridgeFailureColumnWidth = 440;
constexpr int kBridgeFailureLogoSize = 64;
constexpr int kBridgeFailureDetailsMaxHeight = 120;

// Paints in device pixels, so the logo stays sharp on scaled displays: at ratio 2 the pixmap is
// 128 by 128 and a radius of 6 becomes 12, yet it still takes 64 logical pixels in the label. An
// image that cannot be loaded gives a transparent square of the same size, so the layout does not
// move.
QPixmap roundedBridgeFailureLogo(const QString& path, int radius, qreal devicePixelRatio) {
  const QPixmap source(path);
  const int side = qRound(kBridgeFailureLogoSize * devicePixelRatio);
  QPixmap logo(side, side);
  logo.fill(Qt::transparent);
  if (!source.isNull()) {
    QPainter painter(&logo);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), radius * devicePixelRatio, radius * devicePixelRatio);
    painter.setClipPath(clip);
    painter.drawPixmap(QRect(0, 0, side, side), source);
  }
  // Set after painting. A ratio set earlier would make the painter scale coordinates that are
  // already multiplied by it.
  logo.setDevicePixelRatio(devicePixelRatio);
  return logo;
}

// The "variant" property must carry exactly the words that the style sheet's selectors match;
// another value would leave the button with the platform's look. The accessible name copies the
// text given here, so it has to be set again whenever the text changes.
QPushButton* bridgeFailureButton(const QString& objectName, const QString& text, bool filled, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(objectName);
  button->setAccessibleName(text);
  button->setProperty("variant", filled ? QStringLiteral("filled") : QStringLiteral("outlined"));
  button->setFocusPolicy(Qt::StrongFocus);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

// The radius replaces the single %1 and reaches only the details box. Focus changes just the
// colour of a border that is already there, and the pressed padding of 7 + 5 adds up to the same
// 12 pixels as 6 + 6, so neither state resizes a button.
QString bridgeFailureStyleSheet(int radius) {
  // Palette roles keep the page right in light and dark; the focus ring is the text colour so it
  // shows on both button kinds.
  return QStringLiteral(
             "QPushButton[variant=\"filled\"] { background: palette(highlight); color: palette(highlighted-text);"
             " border: 2px solid palette(highlight); border-radius: 6px; padding: 6px 18px; font-weight: 600; }"
             "QPushButton[variant=\"outlined\"] { background: transparent; color: palette(text);"
             " border: 2px solid palette(mid); border-radius: 6px; padding: 6px 18px; font-weight: 600; }"
             "QPushButton[variant]:focus { border-color: palette(text); }"
             "QPushButton[variant]:pressed { padding-top: 7px; padding-bottom: 5px; }"
             "QTextEdit#native-bridge-failure-details { background: palette(base); color: palette(text);"
             " border: 1px solid palette(mid); border-radius: %1px; padding: 4px; }"
             "QTextEdit#native-bridge-failure-details:focus { border-color: palette(highlight); }")
      .arg(radius);
}

}  // namespace

// The stamp has to come before the exit, since hardExit does not return and runs no destructors
// that could write it later. An empty `exit` would throw, so callers pass a filled one.
void quitFromBridgeFailure(SessionMarker& marker, const ProcessExit& exit) {
  marker.stampEnded(QStringLiteral("bridge"));
  exit(0);
}

void quitFromBridgeFailure() { quitFromBridgeFailure(SessionMarker::instance(), [](int code) { hardExit(code); }); }

int NativeBridgeFailureScreen::cornerRadius(const BrandConfig& brand) { return brand.traits().shape.controlRadius; }

// The brand, notifiers and marker are held as plain pointers and are not owned, so they must
// outlive the screen.
NativeBridgeFailureScreen::NativeBridgeFailureScreen(ExceptionPtr failure, NativeBridgeFailureScreenServices services,
                                                     QWidget* parent)
    : QWidget(parent), failure_(std::move(failure)), services_(std::move(services)) {
  using l10n::AppLocalizations;
  // Defaults are filled in dependency order: the default update offer below copies the brand's
  // download page and `openUrl`, so both must be settled before it is built.
  if (services_.brand == nullptr) services_.brand = &BrandConfig::current();
  if (services_.sessionMarker == nullptr) services_.sessionMarker = &SessionMarker::instance();
  if (!services_.exit) services_.exit = [](int code) { hardExit(code); };
  if (!services_.openUrl) services_.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  if (!services_.showUpdateOffer) {
    // Everything is captured by value, so the function does not depend on the address of
    // `services_`. The page address is worked out once, here.
    services_.showUpdateOffer = [updates = services_.updates, downloads = services_.downloads,
                                 page = brandDownloadPage(*services_.brand, services_.website),
                                 open = services_.openUrl](QWidget* screen) {
      // Without a notifier there is no offer to show, and the call does nothing.
      if (updates == nullptr) return;
      UpdateDialog::showFromProvider({.offers = updates, .updates = downloads, .website = page, .openUrl = open}, screen);
    };
  }
  const BrandConfig& brand = *services_.brand;
  const int radius = cornerRadius(brand);

  setObjectName(QStringLiteral("native-bridge-failure-screen"));
  // A child widget paints no background by default; filling it with the window colour keeps
  // whatever lies behind the page from showing through.
  setBackgroundRole(QPalette::Window);
  setAutoFillBackground(true);
  setStyleSheet(bridgeFailureStyleSheet(radius));

  auto* pageLayout = new QVBoxLayout(this);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("native-bridge-failure-scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width, so long texts wrap instead of being cut off while
  // the horizontal bar is off.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  pageLayout->addWidget(scroll);

  auto* content = new QWidget(scroll);
  content->setAutoFillBackground(false);
  auto* centring = new QHBoxLayout(content);
  centring->setContentsMargins(24, 32, 24, 32);
  auto* column = new QWidget(content);
  column->setObjectName(QStringLiteral("native-bridge-failure-column"));
  column->setMaximumWidth(kBridgeFailureColumnWidth);
  // The 1:100:1 stretch gives the column nearly all the width until it reaches its maximum, and
  // the rest is split between the sides. With 952 pixels inside the margins the column takes 440
  // and each side about 256; with 404 the column keeps almost everything.
  centring->addStretch(1);
  centring->addWidget(column, 100, Qt::AlignVCenter);
  centring->addStretch(1);
  scroll->setWidget(content);

  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);

  auto* logo = new QLabel(column);
  logo->setObjectName(QStringLiteral("native-bridge-failure-logo"));
  logo->setFixedSize(kBridgeFailureLogoSize, kBridgeFailureLogoSize);
  logo->setPixmap(roundedBridgeFailureLogo(AppAssets::logo(brand), radius, devicePixelRatioF()));
  logo->setAccessibleName(brand.displayName());
  layout->addWidget(logo, 0, Qt::AlignHCenter);

  auto* title = new QLabel(column);
  title->setObjectName(QStringLiteral("native-bridge-failure-title"));
  QFont titleFont = title->font();
  titleFont.setBold(true);
  titleFont = app::theme::AppTypography::scaled(titleFont, 1.4);
  title->setFont(titleFont);
  title->setAlignment(Qt::AlignCenter);
  title->setWordWrap(true);
  layout->addWidget(title);

  auto* body = new QLabel(column);
  body->setObjectName(QStringLiteral("native-bridge-failure-body"));
  body->setAlignment(Qt::AlignCenter);
  body->setWordWrap(true);
  layout->addWidget(body);

  auto* buttons = new QWidget(column);
  buttons->setObjectName(QStringLiteral("native-bridge-failure-actions"));
  auto* flow = new FlowLayout(buttons, 12, 8);
  // Labels start empty because the callback given to retranslateOn below is the one place that
  // sets them.
  updateButton_ = bridgeFailureButton(QStringLiteral("native-bridge-failure-update"), QString(), true, buttons);
  auto* reinstall = bridgeFailureButton(QStringLiteral("native-bridge-failure-reinstall"), QString(), true, buttons);
  auto* quitButton = bridgeFailureButton(QStringLiteral("native-bridge-failure-quit"), QString(), false, buttons);
  for (QPushButton* button : {updateButton_, reinstall, quitButton}) flow->addWidget(button);
  layout->addWidget(buttons);

  details_ = new QTextEdit(column);
  details_->setObjectName(QStringLiteral("native-bridge-failure-details"));
  details_->setReadOnly(true);
  details_->setAcceptRichText(false);
  // Must follow setReadOnly, which resets the interaction flags and would drop selection by
  // keyboard.
  details_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  details_->setTabChangesFocus(true);
  details_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  details_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  details_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  details_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  details_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Plain text keeps any markup in the message literal. A null failure leaves the box empty.
  details_->setPlainText(failure_ ? failure_->toString() : QString());
  // As tall as the text, up to the limit; longer texts scroll inside the box.
  const auto fitDetails = [details = details_] {
    // Frame, padding and margins: whatever the box adds around its viewport.
    const int frame = std::max(0, details->height() - details->viewport()->height());
    // Rounded up, so a fractional line height does not leave the box a pixel short and bring up a
    // scroll bar.
    const int text = qCeil(details->document()->size().height());
    // A text of 36 pixels with 10 of frame gives a box of 46; a text of 300 is held at 120 and
    // scrolls.
    details->setFixedHeight(std::min(kBridgeFailureDetailsMaxHeight, text + frame));
  };
  // Wrapping depends on the width, so a resized window can change the text's height; this signal
  // refits the box each time. With `details_` as context, the connection ends with the box.
  connect(details_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, details_,
          fitDetails);
  // The text was set before the connection was made, so the first fit is done by hand.
  fitDetails();
  layout->addWidget(details_);

  setTabOrder(updateButton_, reinstall);
  setTabOrder(reinstall, quitButton);
  setTabOrder(quitButton, details_);

  connect(updateButton_, &QPushButton::clicked, this, [this] { services_.showUpdateOffer(this); });
  connect(reinstall, &QPushButton::clicked, this, &NativeBridgeFailureScreen::openDownloadPage);
  connect(quitButton, &QPushButton::clicked, this, &NativeBridgeFailureScreen::quit);
  // Window context makes Ctrl+Q work whichever widget of the window has the focus.
  auto* quitShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
  quitShortcut->setContext(Qt::WindowShortcut);
  connect(quitShortcut, &QShortcut::activated, this, &NativeBridgeFailureScreen::quit);

  if (services_.updates != nullptr) {
    connect(services_.updates, &AppUpdateNotifier::changed, this,
            &NativeBridgeFailureScreen::showUpdateButtonWhenOffered);
  }
  // The notifier may already hold an offer from before this screen existed, and no signal would
  // announce that one again.
  showUpdateButtonWhenOffered();
  // The captured widgets are children of this screen and the brand name is a copy, so a later
  // language change needs nothing from the constructor's frame.
  l10n::retranslateOn(this, [this, title, body, reinstall, quitButton, name = brand.displayName()] {
    // Set first, because the title and the details box read their texts back from it.
    setAccessibleName(AppLocalizations::nativeBridgeFailureTitle());
    title->setText(accessibleName());
    details_->setAccessibleName(accessibleName());
    body->setText(AppLocalizations::nativeBridgeFailureBody(name));
    updateButton_->setText(AppLocalizations::updateNow());
    reinstall->setText(AppLocalizations::nativeBridgeFailureReinstall());
    quitButton->setText(AppLocalizations::nativeBridgeFailureQuit());
    for (QPushButton* button : {updateButton_, reinstall, quitButton}) button->setAccessibleName(button->text());
  });
}

NativeBridgeFailureScreen::~NativeBridgeFailureScreen() = default;

// The checks run from left to right, so the state is dereferenced only when there is a notifier
// and it holds one. The button is hidden rather than disabled when any of them fails.
void NativeBridgeFailureScreen::showUpdateButtonWhenOffered() {
  const bool offered = services_.updates != nullptr && services_.updates->state() &&
                       offersOptionalUpdate(&*services_.updates->state());
  updateButton_->setVisible(offered);
}

void NativeBridgeFailureScreen::openDownloadPage() {
  // A browser that does not start is not reported here: the failure text stays on screen.
  services_.openUrl(brandDownloadPage(*services_.brand, services_.website));
}

// Both services were filled in by the constructor, so the marker can be dereferenced and `exit` is
// callable.
void NativeBridgeFailureScreen::quit() { quitFromBridgeFailure(*services_.sessionMarker, services_.exit); }

}  // namespace app::core
