/*
 * Builds the widgets that frame a destination: a title bar, a page that positions its child by
 * hand, and three containers that leave placement to box layouts. Fonts and colours are looked up
 * at each measurement or paint, not stored, so a theme change needs only a new layout pass or
 * repaint. When the page is resized, its column layout sizes the body first, and the child is then
 * placed inside the body's rectangle. Null children and actions are accepted and leave their place
 * empty.
 */
#include "widgets/navigation/destination_page.h"

#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QEvent>
#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

namespace app::navigation {

namespace {

theme::TextStyle destinationTitleStyle() {
  theme::TextStyle style = theme::AppTypography::textTheme(theme::TextRole::titleMedium);
  style.weight = 600;
  style.size = 16;
  return style;
}

// A brand set on the current appearance wins; without one the running brand is used.
core::Brand destinationBrand() {
  return theme::Appearance::current().brand.value_or(theme::AppColors::runningBrand());
}

bool destinationDark() { return theme::Appearance::current().brightness == theme::Brightness::dark; }

bool destinationThemeEvent(const QEvent* event) {
  switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::ApplicationPaletteChange:
    case QEvent::StyleChange:
      return true;
    default:
      return false;
  }
}

// The bar's title: one line, shortened at the end when it does not fit.
class DestinationTitle final : public QWidget {
 public:
  explicit DestinationTitle(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("destination_bar_title"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Mouse presses on the title go to the bar beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setText(const QString& text) {
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
  }
  // Measures the full text with the font paintEvent uses, so the answer matches what is drawn. A
  // text exactly as wide as the widget still counts as fitting.
  bool elided() const {
    return QFontMetrics(theme::AppTypography::font(destinationTitleStyle())).horizontalAdvance(text_) > width();
  }
  QSize sizeHint() const override {
    const QFontMetrics metrics(theme::AppTypography::font(destinationTitleStyle()));
    return {metrics.horizontalAdvance(text_), metrics.height()};
  }
  // The zero minimum width lets the row squeeze the title below its text width, so a long title is
  // elided before the actions are pushed out.
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QFont font = theme::AppTypography::font(destinationTitleStyle());
    p.setFont(font);
    p.setPen(QColor::fromRgba(theme::AppColors::roles().text));
    // The text is shortened at paint time while text_ keeps it whole, so a wider bar shows more of
    // it again.
    const QString shown = QFontMetrics(font).elidedText(text_, Qt::ElideRight, width());
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine, shown);
  }

 private:
  QString text_;
};

}  // namespace

// ---- DestinationBar ----

DestinationBar::DestinationBar(const QString& title, std::vector<QWidget*> actions, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("destination_bar"));
  setFixedHeight(kDestinationBarHeight);
  auto* row = new QHBoxLayout(this);
  // The rule takes the bar's last pixel row.
  row->setContentsMargins(8, 0, 12, 1);
  row->setSpacing(8);
  auto* label = new DestinationTitle(this);
  titleLabel_ = label;
  row->addWidget(label, 1);
  for (QWidget* action : actions) {
    // Adding an action to the row makes it a child of the bar, which then owns it.
    if (action != nullptr) row->addWidget(action, 0, Qt::AlignVCenter);
  }
  // Must come after titleLabel_ is set, since setTitle writes through that pointer.
  setTitle(title);
}

void DestinationBar::setTitle(const QString& title) {
  title_ = title;
  // The cast holds because the constructor stores nothing but a DestinationTitle here; the header
  // sees a plain QWidget since the class is local to this file.
  static_cast<DestinationTitle*>(titleLabel_)->setText(title);
}

// Depends on the label's current width, so it is meaningful only after the bar has been laid out.
bool DestinationBar::titleElided() const { return static_cast<DestinationTitle*>(titleLabel_)->elided(); }

void DestinationBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRgb rule = destinationDark() ? theme::AppColors::palette(destinationBrand()).homeDarkBorderStrong
                                      : theme::AppColors::roles().border;
  p.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(rule));
}

void DestinationBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (destinationThemeEvent(event)) {
    // The title's size hint comes from the theme font, so the row has to ask for it again.
    titleLabel_->updateGeometry();
    update();
  }
}

// ---- DestinationPage ----

DestinationPage::DestinationPage(const QString& title, QWidget* child, int maxWidth, QMargins padding,
                                 std::vector<QWidget*> actions, QWidget* parent)
    : QWidget(parent), child_(child), maxWidth_(maxWidth), padding_(padding) {
  setObjectName(QStringLiteral("destination_page"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  bar_ = new DestinationBar(title, std::move(actions), this);
  column->addWidget(bar_);
  body_ = new QWidget(this);
  body_->setObjectName(QStringLiteral("destination_page_body"));
  column->addWidget(body_, 1);
  // The child is put in the body without a layout; placeChild alone sets its geometry.
  if (child != nullptr) child->setParent(body_);
}

// With a 1000x700 body, padding 16, 16, 16, 24 and maxWidth_ 600, the inner area is 968x660 at
// (16, 16). The child becomes 600 wide at x = 16 + (968 - 600) / 2 = 200, and a wanted height of
// 300 is kept. child_ is a QPointer, so a child deleted elsewhere ends this early.
void DestinationPage::placeChild() {
  if (!child_) return;
  const QRect inner = body_->rect().marginsRemoved(padding_);
  // A body narrower than its padding gives a negative inner width, which becomes 0 here.
  const int width = qMax(0, qMin(maxWidth_, inner.width()));
  // At the top: a child that does not ask for the height keeps the height it wants.
  int height = qMax(0, inner.height());
  if (!(child_->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag)) {
    // Height-for-width is asked with the limited width, because wrapped content grows taller as it
    // gets narrower.
    const int wanted = child_->hasHeightForWidth() ? child_->heightForWidth(width) : child_->sizeHint().height();
    // An invalid size hint has height -1, so such a child keeps the full inner height. A child
    // that wants more than the inner height is cut to it.
    if (wanted > 0) height = qMin(height, wanted);
  }
  QRect box(inner.x() + (inner.width() - width) / 2, inner.y(), width, height);
  // Mirrors the box within the body for right-to-left layouts. This shows only when left and right
  // padding differ: with 40 and 0 in a 1000-wide body, a 600-wide box moves from x = 220 to 180.
  child_->setGeometry(QStyle::visualRect(layoutDirection(), body_->rect(), box));
}

void DestinationPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const theme::BrandColors& colours = theme::AppColors::palette(destinationBrand());
  p.fillRect(rect(), QColor::fromRgba(destinationDark() ? colours.darkBg : colours.lightBase));
}

void DestinationPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The body gets its size from the column only once the layout ran.
  layout()->activate();
  placeChild();
}

void DestinationPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (destinationThemeEvent(event)) update();
  // A direction change does not resize the page, so resizeEvent would not place the child again.
  if (event->type() == QEvent::LayoutDirectionChange) placeChild();
}

// ---- ShellChromeLayout ----

ShellChromeLayout::ShellChromeLayout(QWidget* topStrip, QWidget* rail, QWidget* content, QWidget* parent)
    : QWidget(parent), topStrip_(topStrip), rail_(rail), content_(content) {
  setObjectName(QStringLiteral("shell_chrome_layout"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (topStrip != nullptr) column->addWidget(topStrip);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  if (rail != nullptr) row->addWidget(rail);
  if (content != nullptr) row->addWidget(content, 1);
  // Adding the row to the column gives it an owner and makes the rail and content children of this
  // widget. The stretch hands the row the height the strip leaves.
  column->addLayout(row, 1);
}

// ---- AppDestinationFocusBoundary ----

AppDestinationFocusBoundary::AppDestinationFocusBoundary(const QString& label, QWidget* child, QWidget* parent)
    : QWidget(parent), child_(child) {
  setObjectName(QStringLiteral("app_destination_focus_boundary"));
  // Focus is put here by the shell; Tab and clicks pass it by.
  setFocusPolicy(Qt::NoFocus);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  semantics_ = new QWidget(this);
  semantics_->setObjectName(QStringLiteral("app-destination-route-semantics"));
  box->addWidget(semantics_);
  auto* inner = new QVBoxLayout(semantics_);
  inner->setContentsMargins(0, 0, 0, 0);
  if (child != nullptr) inner->addWidget(child);
  // Needs semantics_ to exist, as the label is stored only as that widget's accessible name.
  setLabel(label);
}

QString AppDestinationFocusBoundary::label() const { return semantics_->accessibleName(); }

void AppDestinationFocusBoundary::setLabel(const QString& label) { semantics_->setAccessibleName(label); }

// ---- WindowDragArea ----

WindowDragArea::WindowDragArea(QWidget* child, QWidget* parent) : QWidget(parent), child_(child) {
  setObjectName(QStringLiteral("window_drag_area"));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  if (child != nullptr) box->addWidget(child);
}

}  // namespace app::navigation
