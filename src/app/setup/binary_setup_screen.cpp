/*
 * Lays out the setup screen and wires it to its controller: signals from the view become
 * controller calls, and each change the controller reports runs render(), which builds a new view
 * model from the controller's state. No setup decision is made here. The first show event starts
 * the first attempt, so constructing the screen installs nothing. One brand flag chooses between
 * the widget's own fill and the painted background; the constructor and paintEvent() both read it
 * and have to agree.
 */
#include "app/setup/binary_setup_screen.h"

#include "app/setup/binary_setup_artwork.h"
#include "app/setup/binary_setup_controller.h"
#include "app/setup/binary_setup_environment.h"
#include "app/setup/binary_setup_view.h"
#include "core/constants/app_assets.h"
#include "widgets/theme/app_typography.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

namespace app::setup {
namespace {

constexpr int kColumnMaxWidth = 600;
constexpr int kMarkExtent = 28;

// One line, cut with an ellipsis when the window is narrow.
class ElidedLabel final : public QLabel {
 public:
  // The visible text gets cut on resize, so full_ keeps the whole string for measuring and cutting
  // again, and the accessible name keeps it for assistive technology.
  ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent), full_(text) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
    setAccessibleName(text);
  }
  // Measured from full_, not from the text on display: a label that had been cut would otherwise
  // ask only for its cut width and not grow back.
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(full_) + 2, QLabel::sizeHint().height()}; }
  // Room for two ellipses is enough, so a narrow window can squeeze the label far below its full
  // text.
  QSize minimumSizeHint() const override { return {fontMetrics().horizontalAdvance(QChar(0x2026)) * 2, QLabel::sizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
  }

 private:
  QString full_;
};

QWidget* brandHeader(const core::BrandConfig& brand, QWidget* parent) {
  auto* header = new QWidget(parent);
  header->setObjectName(QStringLiteral("binary-setup-brand"));
  auto* layout = new QHBoxLayout(header);
  layout->setContentsMargins(20, 0, 20, 0);
  layout->setSpacing(10);
  auto* mark = new QLabel(header);
  mark->setFixedSize(kMarkExtent, kMarkExtent);
  const QPixmap image(core::AppAssets::logoMark(brand));
  if (!image.isNull()) {
    // Scaled to device pixels and then tagged with the ratio, which keeps the mark sharp: at ratio
    // 2 the image is fitted into 56 x 56 pixels and drawn at 28 x 28. A null image leaves the
    // label blank but still 28 wide, so the name does not shift.
    const qreal ratio = parent->devicePixelRatioF();
    QPixmap scaled = image.scaled(QSize(kMarkExtent, kMarkExtent) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    mark->setPixmap(scaled);
  }
  auto* name = new ElidedLabel(brand.displayName(), header);
  QFont font = name->font();
  font.setWeight(QFont::DemiBold);
  font = app::theme::AppTypography::scaled(font, 1.1);
  name->setFont(font);
  layout->addWidget(mark);
  layout->addWidget(name, 1);
  return header;
}

}  // namespace

BinarySetupScreen::BinarySetupScreen(BinarySetupEnvironment environment, std::function<void()> onComplete,
                                     QWidget* parent, const core::BrandConfig& brand)
    : QWidget(parent), brand_(brand), background_(std::make_unique<SetupBackgroundPainter>()) {
  setObjectName(QStringLiteral("binary-setup-screen"));
  setAutoFillBackground(!brand.usesIllustratedBinarySetup());

  controller_ = new BinarySetupController(std::move(environment), std::move(onComplete), this);
  // Both defaults go in before anything can start an attempt; they only fill what the environment
  // left out.
  controller_->setDefaultSupportDialog(contactSupportDialog(this));
  // The controller keeps this query, hence the guarded pointer. Minimized is tested separately
  // because Qt still reports a minimized window as visible.
  controller_->setDefaultWindowVisible([self = QPointer<QWidget>(this)] {
    if (!self) return false;
    const QWidget* top = self->window();
    return top->isVisible() && !top->isMinimized();
  });

  view_ = new BinarySetupView(brand, this);
  view_->setMaximumWidth(kColumnMaxWidth);

  auto* content = new QWidget(this);
  content->setObjectName(QStringLiteral("binary-setup-page"));
  content->setAutoFillBackground(false);
  auto* columns = new QHBoxLayout;
  columns->setContentsMargins(16, 0, 16, 0);
  // With stretches 1:100:1 the view takes nearly all the width until it reaches its maximum; after
  // that the outer stretches share the rest and centre it. A 1000 wide page leaves 968 inside the
  // margins: 600 for the view and about 184 on each side.
  columns->addStretch(1);
  columns->addWidget(view_, 100);
  columns->addStretch(1);
  auto* rows = new QVBoxLayout(content);
  rows->setContentsMargins(0, 12, 0, 32);
  // One part of the spare height goes above and two below, so the view sits higher than the
  // middle: 300 spare pixels become 100 and 200.
  rows->addStretch(1);
  rows->addLayout(columns);
  rows->addStretch(2);

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setWidget(content);
  // setWidget gives the page a fill of its own; the screen's background must show through.
  content->setAutoFillBackground(false);
  // The page shows the screen's own background through the scroll area.
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setAutoFillBackground(false);

  auto* header = brandHeader(brand, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 16, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(header, 0, Qt::AlignLeft);
  layout->addWidget(scroll_, 1);
  // The extra 40 makes up for the header's own side margins of 20 each, leaving its content the
  // same 600 limit as the column.
  header->setMaximumWidth(kColumnMaxWidth + 40);

  connect(controller_, &BinarySetupController::changed, this, &BinarySetupScreen::render);
  connect(view_, &BinarySetupView::retryRequested, controller_, [this] { controller_->runAttempt(); });
  connect(view_, &BinarySetupView::retrySkippedRequested, controller_, [this] { controller_->retrySkipped(); });
  connect(view_, &BinarySetupView::continueRequested, controller_, [this] { controller_->continueWithLimits(); });
  connect(view_, &BinarySetupView::contactSupportRequested, controller_, [this] { controller_->contactSupport(); });
  // Fills the view from the initial state, since no changed() signal has arrived yet.
  render();
}

BinarySetupScreen::~BinarySetupScreen() = default;

void BinarySetupScreen::render() { view_->show(BinarySetupViewModel::from(controller_->state(), brand_.displayName())); }

void BinarySetupScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The state's texts are worded when shown.
  if (event->type() == QEvent::LanguageChange) render();
}

void BinarySetupScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events come again whenever the screen is hidden and shown; the flag is set before the
  // call is queued, so only the first one starts an attempt.
  if (started_) return;
  started_ = true;
  // After the first frame, so the window appears before any work starts.
  QTimer::singleShot(0, controller_, [this] { controller_->runAttempt(); });
}

void BinarySetupScreen::paintEvent(QPaintEvent* event) {
  // Without the illustration there is nothing to draw here, because Qt has already filled the
  // background through the auto fill set in the constructor.
  if (!brand_.usesIllustratedBinarySetup()) {
    QWidget::paintEvent(event);
    return;
  }
  QPainter painter(this);
  background_->paint(painter, *this);
}

}  // namespace app::setup
