/*
 * Draws a status card: an optional thumbnail, an icon with title and subtitle, a thin progress bar
 * and a wrapping row of action buttons. The card keeps a copy of its content, and setContent
 * pushes a new one through the same helpers the constructor runs, replacing the buttons only when
 * their ids, labels or primary marks differ. Buttons size themselves from their label and the flow
 * layout wraps them to the card's width. Theme colours are looked up on painting or when the
 * card's palette or style changes, so they are not cached here.
 */
#include "features/download_views/item_view/status_card.h"

#include "features/download_views/list/download_action_icons.h"
#include "features/download_views/list/download_display_icons.h"
#include "widgets/controls/app_cached_image.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStyle>
#include <QtWidgets/QLayout>
#include <QtWidgets/QStyleOptionButton>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

namespace app::download_views {

namespace {

constexpr int kGap = 8;

// Looks the role up at the time of the call, so a repaint after a theme change picks up the new
// colour.
QColor scRole(QRgb theme::AppSemanticColors::*member) { return QColor::fromRgba(theme::AppColors::roles().*member); }

// The download row icons by their Material names, drawn with the row's own glyphs.
std::optional<DownloadIcon> scRowIcon(const QString& name) {
  static const QList<DownloadIcon> icons = {
      DownloadIcon::pending,      DownloadIcon::checkCircle,         DownloadIcon::pauseCircle,
      DownloadIcon::error,        DownloadIcon::cancel,              DownloadIcon::wifiOffRounded,
      DownloadIcon::brokenImageOutlined, DownloadIcon::hourglassEmptyRounded, DownloadIcon::insertDriveFile};
  for (const DownloadIcon icon : icons) {
    if (materialIconName(icon) == name) return icon;
  }
  return std::nullopt;
}

// Names outside the row's own list fall through to the general Material painter.
void scPaintIcon(QPainter& p, const QString& name, const QRectF& box, const QColor& colour) {
  if (const std::optional<DownloadIcon> icon = scRowIcon(name)) {
    paintDownloadIcon(p, *icon, box, colour);
  } else {
    paintMaterialIcon(p, name, box, colour);
  }
}

// Lays its items out in rows, wrapping when the next one does not fit; kGap apart both ways.
class StatusFlowLayout final : public QLayout {
 public:
  explicit StatusFlowLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
  // A QLayout does not delete the items of its subclass. takeAt(0) returns null once the list is
  // empty, which ends the loop.
  ~StatusFlowLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }
  void addItem(QLayoutItem* item) override { items_.append(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  // QList::value gives null for an index out of range, as Qt expects from itemAt when it walks a
  // layout to its end.
  QLayoutItem* itemAt(int index) const override { return items_.value(index); }
  QLayoutItem* takeAt(int index) override {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  // Measures with the same pass that places the items, so the height reported and the rows laid
  // out cannot disagree.
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    arrange(rect, true);
  }
  QSize sizeHint() const override { return minimumSize(); }
  // Room for the widest and the tallest single item, as if each stood alone; the height of several
  // rows comes from heightForWidth.
  QSize minimumSize() const override {
    QSize size;
    for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
    return size;
  }

 private:
  int arrange(const QRect& rect, bool apply) const {
    int x = rect.x();
    int y = rect.y();
    int line = 0;
    for (QLayoutItem* item : items_) {
      const QSize hint = item->sizeHint();
      // The first item of a row stays there even when it is too wide, and is then cut to the row's
      // width below. QRect::right() is one less than the real edge, hence the + 1. With width 200
      // and items 90, 100 and 50 wide, all 36 high, the second ends at 198 and fits; the third
      // would end at 256, so it moves to y = 44 and the total height is 80.
      if (x > rect.x() && x + hint.width() > rect.right() + 1) {
        x = rect.x();
        y += line + kGap;
        line = 0;
      }
      // Laid out from the leading edge: right to left, the first button stands at the right.
      const QRect placed(QPoint(x, y), QSize(std::min(hint.width(), rect.width()), hint.height()));
      if (apply) item->setGeometry(QStyle::visualRect(direction(), rect, placed));
      x += hint.width() + kGap;
      line = std::max(line, hint.height());
    }
    return y + line - rect.y();
  }

  Qt::LayoutDirection direction() const { return parentWidget() ? parentWidget()->layoutDirection() : Qt::LeftToRight; }

  QList<QLayoutItem*> items_;
};

class StatusIcon final : public QWidget {
 public:
  explicit StatusIcon(QWidget* parent) : QWidget(parent) { setFixedSize(20, 20); }
  void set(const QString& name, const QColor& colour) {
    name_ = name;
    colour_ = colour;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    scPaintIcon(p, name_, QRectF(rect()), colour_);
  }

 private:
  QString name_;
  QColor colour_;
};

// None stands for unknown progress. NaN is turned into none here because clamping would let it
// through, and since NaN never equals itself, setProgress would take each repeat for a change. A
// value of 1.3 becomes 1.0.
std::optional<double> scClamped(std::optional<double> fraction) {
  if (!fraction || std::isnan(*fraction)) return std::nullopt;
  return std::clamp(*fraction, 0.0, 1.0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

StatusActionButton::StatusActionButton(const StatusCardAction& action, QWidget* parent) : QPushButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAutoDefault(false);
  setProperty("focusRingRadius", 8);
  setFont(theme::AppTypography::font(theme::AppTypography::metadata()));
  // The operation is read from action_ at the click, so setAction can swap it without a new
  // connection.
  connect(this, &QPushButton::clicked, this, [this] {
    // A copy: the operation may replace this button's card.
    const std::function<void()> run = action_.run;
    if (run) run();
  });
  setAction(action);
}

void StatusActionButton::setAction(const StatusCardAction& action) {
  // Stored first, because fitToLabel measures action_.label and not the button's text.
  action_ = action;
  setObjectName(QStringLiteral("status_action_") + action.id);
  setText(action.label);
  setAccessibleName(action.label);
  fitToLabel();
  update();
}

void StatusActionButton::fitToLabel() {
  const QFontMetrics metrics(font());
  // The icon's 18, a gap of 6 and 14 at each side: a label 60 wide gives a button of 112.
  // paintEvent starts the text at 38 and leaves it 64, so 4 px are to spare.
  setFixedSize(metrics.horizontalAdvance(action_.label) + 18 + 6 + 28, 36);
}

void StatusActionButton::keyPressEvent(QKeyEvent* event) {
  // Enter activates as Space does; the panel is no dialog with a default button.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
    animateClick();
    event->accept();
    return;
  }
  QPushButton::keyPressEvent(event);
}

void StatusActionButton::changeEvent(QEvent* event) {
  // A card made outside the window takes the window's font only once it is placed there.
  if (event->type() == QEvent::FontChange) fitToLabel();
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) update();
  QPushButton::changeEvent(event);
}

void StatusActionButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor accent = scRole(&theme::AppSemanticColors::accent);
  const QColor error = scRole(&theme::AppSemanticColors::error);
  // The half-pixel inset centres the 1 px outline on whole pixels and keeps it inside the widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor fg;
  if (action_.primary) {
    QColor fill = action_.destructive ? error : accent;
    if (isDown()) fill = fill.darker(115);
    else if (underMouse()) fill = fill.lighter(108);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, 8, 8);
    // Derived from the plain error colour, not from the darkened or lightened fill, so the label
    // keeps its colour through hover and press.
    fg = action_.destructive ? QColor::fromRgba(theme::AppColors::readableForeground(error.rgba()))
                             : scRole(&theme::AppSemanticColors::onAccent);
  } else {
    fg = action_.destructive ? error : accent;
    QColor border = action_.destructive ? error : scRole(&theme::AppSemanticColors::border);
    if (action_.destructive) border.setAlphaF(0.56);
    if (underMouse() || isDown()) {
      // An outlined button shows hover and press as a faint wash of its own text colour, stronger
      // while pressed.
      QColor tint = fg;
      tint.setAlphaF(isDown() ? 0.16 : 0.08);
      p.setBrush(tint);
    } else {
      p.setBrush(Qt::NoBrush);
    }
    p.setPen(QPen(border, 1));
    p.drawRoundedRect(box, 8, 8);
  }
  const QRectF iconBox(14, (height() - 18) / 2.0, 18, 18);
  scPaintIcon(p, action_.iconName, iconBox, fg);
  p.setPen(fg);
  p.setFont(font());
  p.drawText(QRectF(iconBox.right() + 6, 0, width() - iconBox.right() - 6 - 10, height()),
             Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, action_.label);
}

// ---------------------------------------------------------------------------------------------

StatusProgressBar::StatusProgressBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(4);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

// An unchanged value returns early and causes no repaint. fraction_ is assigned before syncTimer,
// which reads it to decide whether the sweep runs.
void StatusProgressBar::setProgress(std::optional<double> fraction) {
  fraction = scClamped(fraction);
  if (fraction == fraction_) return;
  fraction_ = fraction;
  syncTimer();
  update();
}

// The timer runs only while the bar is visible and its progress unknown, and is created the first
// time both hold. A bar with known progress, or one that is hidden, therefore causes no periodic
// repaints.
void StatusProgressBar::syncTimer() {
  const bool run = isVisible() && !fraction_;
  if (run && !timer_) {
    timer_ = new QTimer(this);
    timer_->setInterval(33);
    connect(timer_, &QTimer::timeout, this, [this] {
      // Sixty steps of 33 ms make one sweep last about two seconds.
      phase_ = (phase_ + 1) % 60;
      update();
    });
  }
  if (!timer_) return;
  if (run && !timer_->isActive()) timer_->start();
  if (!run) timer_->stop();
}

// Progress may be set before the bar is on screen, when isVisible() is still false; the sweep then
// starts from here.
void StatusProgressBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  syncTimer();
}

void StatusProgressBar::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  syncTimer();
}

void StatusProgressBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF track(0, 0, width(), height());
  QColor trackColour = scRole(&theme::AppSemanticColors::text);
  trackColour.setAlphaF(0.06);
  p.setPen(Qt::NoPen);
  p.setBrush(trackColour);
  p.drawRoundedRect(track, 2, 2);
  const QColor active = QColor::fromRgba(theme::AppColors::status(theme::Appearance::current().brightness).statusActive);
  p.setBrush(active);
  if (fraction_) {
    p.drawRoundedRect(QRectF(0, 0, width() * *fraction_, height()), 2, 2);
  } else {
    // A band a third of the width sweeping across.
    const double band = width() / 3.0;
    // Runs from just outside the left edge to just outside the right one, so the jump back to
    // phase 0 is not seen. At width 300 the band is 100 wide: x is -100 at phase 0, 100 at phase
    // 30 and about 293 at phase 59. The clip cuts off what lies beyond the track.
    const double x = (width() + band) * (phase_ / 60.0) - band;
    p.setClipRect(track);
    p.drawRoundedRect(QRectF(x, 0, band, height()), 2, 2);
  }
}

// ---------------------------------------------------------------------------------------------

StatusCard::StatusCard(const StatusCardContent& content, QWidget* parent) : QWidget(parent), content_(content) {
  setObjectName(QStringLiteral("status_card"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(10);

  auto* heading = new QHBoxLayout;
  heading->setSpacing(10);
  icon_ = new StatusIcon(this);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("status_card_title"));
  // Plain text keeps Qt from reading markup into a title that happens to contain tags; the
  // subtitle is set the same way.
  title_->setTextFormat(Qt::PlainText);
  title_->setWordWrap(true);
  QFont titleFont = theme::AppTypography::font(theme::AppTypography::sectionHeader());
  titleFont.setWeight(QFont::DemiBold);
  title_->setFont(titleFont);
  heading->addWidget(icon_, 0, Qt::AlignTop);
  heading->addWidget(title_, 1);

  subtitle_ = new QLabel(this);
  subtitle_->setObjectName(QStringLiteral("status_card_subtitle"));
  subtitle_->setTextFormat(Qt::PlainText);
  subtitle_->setWordWrap(true);
  subtitle_->setFont(theme::AppTypography::font(theme::AppTypography::metadata()));

  progress_ = new StatusProgressBar(this);
  progress_->setObjectName(QStringLiteral("status_card_progress"));

  actions_ = new QWidget(this);
  actions_->setObjectName(QStringLiteral("status_card_actions"));
  // Constructing a layout with a widget as parent installs it there, so the pointer need not be
  // kept; rebuildButtons reaches it through actions_->layout().
  new StatusFlowLayout(actions_);

  column->addLayout(heading);
  column->addWidget(subtitle_);
  column->addWidget(progress_);
  column->addWidget(actions_);
  // These three run last because they use the child widgets and the column created above.
  applyThumbnail();
  applyTexts();
  rebuildButtons();
}

// Each button is compared by a key of id, a plus sign when primary, and label: a primary action
// with id "a" and label "Go" gives "a+Go". The old keys must be built before content_ is
// overwritten. Equal lists also mean equal counts and order, so the buttons can be updated by
// index, which keeps keyboard focus on the one that has it.
void StatusCard::setContent(const StatusCardContent& content) {
  QStringList oldIds;
  for (const StatusCardAction& a : content_.actions) oldIds << a.id + (a.primary ? QStringLiteral("+") : QString()) + a.label;
  QStringList newIds;
  for (const StatusCardAction& a : content.actions) newIds << a.id + (a.primary ? QStringLiteral("+") : QString()) + a.label;
  content_ = content;
  applyThumbnail();
  applyTexts();
  if (oldIds != newIds) {
    rebuildButtons();
  } else {
    // Same buttons: only their operations change (they capture the newest record).
    for (int i = 0; i < buttons_.size(); ++i) buttons_[i]->setAction(content_.actions[i]);
  }
}

void StatusCard::applyThumbnail() {
  // A source of blanks only counts as no thumbnail. An unchanged source keeps the image widget it
  // has, so frequent content updates do not recreate it.
  const QString source = content_.thumbnail.value_or(QString()).trimmed();
  if (source == thumbSource_ && (thumb_ != nullptr) == !source.isEmpty()) return;
  thumbSource_ = source;
  delete thumb_;
  thumb_ = nullptr;
  if (source.isEmpty()) return;
  controls::AppCachedImageOptions options;
  options.fit = controls::ImageFit::cover;
  options.fallbackSource = content_.fallbackThumbnail.value_or(QString());
  thumb_ = new controls::AppCachedImage(source, options, this);
  thumb_->setObjectName(QStringLiteral("status_card_thumbnail"));
  // Index 0 puts the image above the heading. The cast relies on the column layout made in the
  // constructor.
  static_cast<QVBoxLayout*>(layout())->insertWidget(0, thumb_);
  // 32 is the column's left and right margins together: a card 352 wide gives an image 320 by 180.
  // The lower bound of 1 covers a card narrower than its margins, and resizeEvent corrects the
  // height once the card gets its real width.
  thumb_->setFixedHeight(std::max(1, (width() - 32) * 9 / 16));
}

void StatusCard::applyTexts() {
  // icon_ is the StatusIcon made in the constructor, so the static cast holds.
  static_cast<StatusIcon*>(icon_)->set(content_.iconName, content_.iconColour);
  if (title_->text() != content_.title) title_->setText(content_.title);
  if (subtitle_->text() != content_.subtitle) subtitle_->setText(content_.subtitle);
  subtitle_->setVisible(!content_.subtitle.isEmpty());
  title_->setStyleSheet(QStringLiteral("color: %1;").arg(scRole(&theme::AppSemanticColors::text).name()));
  subtitle_->setStyleSheet(QStringLiteral("color: %1;").arg(scRole(&theme::AppSemanticColors::textMuted).name()));
  // With alwaysShowProgress set and no value, the bar is shown with its sweeping band; with
  // neither, it is hidden and its timer stops.
  const bool showProgress = content_.progress.has_value() || content_.alwaysShowProgress;
  progress_->setProgress(content_.progress);
  progress_->setVisible(showProgress);
}

void StatusCard::rebuildButtons() {
  // Deleting a button also takes its item out of the flow layout, so the new ones start from an
  // empty row. Pointers obtained from button() are invalid after this.
  qDeleteAll(buttons_);
  buttons_.clear();
  for (const StatusCardAction& action : content_.actions) {
    auto* button = new StatusActionButton(action, actions_);
    actions_->layout()->addWidget(button);
    buttons_ << button;
  }
  // Hiding the empty row makes the column drop it together with its spacing.
  actions_->setVisible(!buttons_.isEmpty());
  // Tab follows the buttons in their order.
  for (int i = 1; i < buttons_.size(); ++i) setTabOrder(buttons_[i - 1], buttons_[i]);
}

// Asks isHidden() and not isVisible(), so the answer is what applyTexts chose even while the card
// itself is not on screen.
bool StatusCard::progressShown() const { return !progress_->isHidden(); }

// Null when the current content has no action with that id; with duplicates, the first one wins.
StatusActionButton* StatusCard::button(const QString& id) const {
  for (StatusActionButton* b : buttons_) {
    if (b->action().id == id) return b;
  }
  return nullptr;
}

void StatusCard::changeEvent(QEvent* event) {
  // applyTexts sets style sheets on the labels, not on the card, so the style changes it causes go
  // to them and do not lead back here.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) applyTexts();
  QWidget::changeEvent(event);
}

void StatusCard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // 16:9 over the card's inner width.
  if (thumb_) thumb_->setFixedHeight(std::max(1, (width() - 32) * 9 / 16));
}

// The card paints its own rounded background and border beneath its children, with the same
// half-pixel inset as the buttons.
void StatusCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(scRole(&theme::AppSemanticColors::border), 1));
  p.setBrush(scRole(&theme::AppSemanticColors::surface2));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

}  // namespace app::download_views
