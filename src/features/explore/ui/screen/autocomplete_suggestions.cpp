/*
 * Shows typing suggestions as a card with a scrolling list, or a small loading card, and passes
 * the chosen text on. present() turns the state into content_, which decides what is visible and
 * gates the keyboard methods, then reuses the rows and calls place() to size the card. The cards
 * are painted by the outer widget beneath its child widgets, so a change of their geometry needs a
 * repaint of the parent too. A tap runs from a row's clicked through tapped to selected, while the
 * keyboard moves highlighted_ and the choice is read back through highlightedText().
 */
#include "features/explore/ui/screen/autocomplete_suggestions.h"

#include "core/l10n/localization_layer.h"
#include "features/explore/domain/result_text.h"
#include "features/explore/ui/autocomplete_notifier.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/progress_ring.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace app::explore {
namespace {

// fromRgba() keeps the alpha byte, which QColor's plain QRgb constructor would drop.
QColor suggestionRole(QRgb rgba) { return QColor::fromRgba(rgba); }
bool suggestionsDark() { return theme::Appearance::current().brightness == theme::Brightness::dark; }

constexpr int kIcon = 18;
constexpr int kArrow = 14;
constexpr int kPadX = 16;
constexpr int kPadY = 12;
constexpr int kRadius = 12;

}  // namespace

AutocompleteSuggestionRow::AutocompleteSuggestionRow(QWidget* parent)
    : QAbstractButton(parent), tint_(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("youtube-autocomplete-row"));
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  tint_->setDuration(110);
  // Both ends start at 0.0 so that currentValue() already yields a number before the first run;
  // settle() and paintEvent() rely on that.
  tint_->setStartValue(0.0);
  tint_->setEndValue(0.0);
  connect(tint_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
  // Sends the text as it was given, not the cleaned one on screen.
  connect(this, &QAbstractButton::clicked, this, [this] { Q_EMIT tapped(text_); });
}

void AutocompleteSuggestionRow::setText(const QString& text) {
  text_ = text;
  // Suggestions come from the network: one line, no direction overrides, never markup.
  shown_ = plainResultText(text);
  setAccessibleName(shown_);
  update();
}

QString AutocompleteSuggestionRow::shownText() const { return shown_; }

void AutocompleteSuggestionRow::setHighlighted(bool highlighted) {
  if (highlighted_ == highlighted) return;
  highlighted_ = highlighted;
  settle();
}

QSize AutocompleteSuggestionRow::sizeHint() const {
  // The width ignores the text: 32 + 18 + 12 + 120 + 8 + 14 = 204, which leaves the label exactly
  // 120 pixels in paintEvent(). Longer text is elided there instead of widening the row.
  return {kPadX * 2 + kIcon + 12 + 120 + 8 + kArrow, kPadY * 2 + std::max(kIcon, fontMetrics().height())};
}

void AutocompleteSuggestionRow::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  settle();
  QAbstractButton::enterEvent(event);
}

void AutocompleteSuggestionRow::leaveEvent(QEvent* event) {
  hovered_ = false;
  settle();
  QAbstractButton::leaveEvent(event);
}

// Aims the tint at 1 while the pointer or the keyboard marks the row, and at 0 otherwise. It
// starts from the present value, so a row left at 0.4 fades from 0.4 to 0 without jumping to full
// first.
void AutocompleteSuggestionRow::settle() {
  const double target = (hovered_ || highlighted_) ? 1.0 : 0.0;
  const double now = tint_->currentValue().toDouble();
  tint_->stop();
  // No fade is left to run, yet a repaint is still due, since paintEvent() takes some colours and
  // the weight straight from the flags.
  if (now == target) {
    update();
    return;
  }
  tint_->setStartValue(now);
  tint_->setEndValue(target);
  tint_->start();
}

void AutocompleteSuggestionRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const double t = tint_->currentValue().toDouble();
  // The fill and bar fade with t, but glyph colours, text colour and weight switch at once with
  // the flags. A row just left is therefore drawn unlit over a fill that is still fading.
  const bool lit = hovered_ || highlighted_;
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  if (t > 0) {
    QColor fill = suggestionRole(roles.accentContainer);
    fill.setAlphaF(fill.alphaF() * t);
    p.fillRect(rect(), fill);
    QColor bar = suggestionRole(roles.focus);
    bar.setAlphaF(t);
    p.fillRect(rtl ? QRect(width() - 2, 0, 2, height()) : QRect(0, 0, 2, height()), bar);
  }
  const qreal ratio = devicePixelRatioF();
  QColor arrowColour = suggestionRole(lit ? roles.focus : roles.textMuted);
  if (!lit) arrowColour.setAlphaF(0.6);
  const QPixmap icon =
      controls::glyphPixmap(controls::AppGlyph::search, suggestionRole(lit ? roles.focus : roles.textMuted), kIcon, ratio);
  const QPixmap arrow = controls::glyphPixmap(controls::AppGlyph::northWest, arrowColour, kArrow, ratio);
  const int cy = height() / 2;
  const QRect iconBox(rtl ? width() - kPadX - kIcon : kPadX, cy - kIcon / 2, kIcon, kIcon);
  const QRect arrowBox(rtl ? kPadX : width() - kPadX - kArrow, cy - kArrow / 2, kArrow, kArrow);
  p.drawPixmap(iconBox, icon);
  p.drawPixmap(arrowBox, arrow);
  QFont font = this->font();
  font.setWeight(lit ? QFont::DemiBold : QFont::Normal);
  p.setFont(font);
  p.setPen(suggestionRole(lit ? roles.onAccentContainer : roles.text));
  // Space taken on either side of the text: 16 + 18 + 12 = 46 on the icon's side and 16 + 14 + 8 =
  // 38 on the arrow's. Right to left, the two swap ends.
  const int textStart = kPadX + kIcon + 12;
  const int textEnd = kPadX + kArrow + 8;
  const QRect textBox = rtl ? QRect(textEnd, 0, width() - textStart - textEnd, height())
                            : QRect(textStart, 0, width() - textStart - textEnd, height());
  // Measured with the weight set above, as the lit text may be wider. A row under 84 pixels gives
  // a negative box width, hence the floor of 0.
  const QString elided = QFontMetrics(font).elidedText(shown_, Qt::ElideRight, std::max(0, textBox.width()));
  p.drawText(textBox, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::TextSingleLine, elided);
}

// Each parent is created before its children. Members are initialised in the order the class
// declares them, so moving those declarations could hand a child an unset parent.
AutocompleteSuggestions::AutocompleteSuggestions(QWidget* parent)
    : QWidget(parent),
      loading_(new QWidget(this)),
      loadingLabel_(new QLabel(loading_)),
      surface_(new QWidget(this)),
      heading_(new QLabel(surface_)),
      scroll_(new QScrollArea(surface_)),
      listBody_(new QWidget(scroll_)),
      list_(new QVBoxLayout(listBody_)) {
  setObjectName(QStringLiteral("youtube-autocomplete"));
  setFocusPolicy(Qt::NoFocus);

  loading_->setObjectName(QStringLiteral("youtube-autocomplete-loading"));
  auto* loadingRow = new QHBoxLayout(loading_);
  loadingRow->setContentsMargins(16, 16, 16, 16);
  loadingRow->setSpacing(12);
  auto* ring = new controls::ProgressRing({18, 2.0, 1000, 270, 0.0}, loading_);
  ring->setObjectName(QStringLiteral("youtube-autocomplete-progress"));
  ring->setFixedSize(18, 18);
  loadingLabel_->setTextFormat(Qt::PlainText);
  loadingRow->addWidget(ring);
  loadingRow->addWidget(loadingLabel_);

  surface_->setObjectName(QStringLiteral("youtube-autocomplete-surface"));
  auto* column = new QVBoxLayout(surface_);
  // The side margins of 1 keep the rows off the card's one-pixel border, which paintEvent() draws
  // underneath.
  column->setContentsMargins(1, 10, 1, 6);
  column->setSpacing(6);
  auto* headingRow = new QHBoxLayout();
  headingRow->setContentsMargins(kPadX, 0, kPadX, 0);
  headingRow->setSpacing(4);
  headingIcon_ = new QLabel(surface_);
  auto* headingIcon = headingIcon_;
  heading_->setObjectName(QStringLiteral("youtube-autocomplete-heading"));
  heading_->setTextFormat(Qt::PlainText);
  QFont semi = heading_->font();
  semi.setWeight(QFont::DemiBold);
  heading_->setFont(semi);
  headingRow->addWidget(headingIcon);
  headingRow->addWidget(heading_, 1);
  column->addLayout(headingRow);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The rows lie on the panel's own surface.
  scroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  // Neither the viewport nor the list body fills its background, so the card painted by the outer
  // widget shows through.
  scroll_->viewport()->setAutoFillBackground(false);
  listBody_->setAutoFillBackground(false);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(0);
  // The stretch stays last and takes up spare height, which keeps the rows packed at the top.
  list_->addStretch(1);
  scroll_->setWidget(listBody_);
  column->addWidget(scroll_);
  loading_->hide();
  surface_->hide();
  // Runs last: it fills headingIcon_ and ends in place(), which reads the layout of surface_ and
  // needs it to exist.
  retranslate();
}

void AutocompleteSuggestions::present(const AutocompleteState& state) {
  // The state's order: loading first, then an error (even with suggestions kept), then none.
  const QStringList items = state.suggestions.mid(0, kMaxRows);
  if (state.isLoading) {
    content_ = QStringLiteral("loading");
  } else if (state.error || items.isEmpty()) {
    content_.clear();
  } else {
    content_ = QStringLiteral("suggestions");
  }
  loading_->setVisible(content_ == QLatin1String("loading"));
  surface_->setVisible(content_ == QLatin1String("suggestions"));
  // Rows are hidden with the surface, not deleted, so the next list can reuse them.
  if (content_ != QLatin1String("suggestions")) {
    setHighlighted(-1);
    update();
    return;
  }
  // Rows are kept and re-labelled: a keystroke repaints the panel rather than rebuilding it.
  while (rows_.size() > items.size()) delete rows_.takeLast();
  while (rows_.size() < items.size()) {
    auto* row = new AutocompleteSuggestionRow(listBody_);
    connect(row, &AutocompleteSuggestionRow::tapped, this, &AutocompleteSuggestions::selected);
    // The index equals the number of rows so far, which puts the new row after them and before the
    // stretch.
    list_->insertWidget(static_cast<int>(rows_.size()), row);
    // A child added to a visible parent stays hidden until shown, and a layout leaves hidden
    // widgets out of its size. Without this, place() could measure the list too short.
    row->show();
    rows_ << row;
  }
  bool changed = false;
  for (qsizetype i = 0; i < items.size(); ++i) {
    // Compared before setText() replaces the old text. Presenting the same texts again keeps the
    // keyboard's place, while a changed one drops it below, as the index would then stand for
    // another suggestion.
    changed = changed || rows_[i]->text() != items[i];
    rows_[i]->setText(items[i]);
  }
  if (changed) setHighlighted(-1);
  place();
  update();
}

void AutocompleteSuggestions::setHighlighted(int row) {
  highlighted_ = row;
  for (qsizetype i = 0; i < rows_.size(); ++i) rows_[i]->setHighlighted(i == row);
  if (row >= 0 && row < rows_.size()) scroll_->ensureWidgetVisible(rows_[row], 0, 0);
}

void AutocompleteSuggestions::moveHighlight(int step) {
  if (content_ != QLatin1String("suggestions") || rows_.isEmpty()) return;
  // None, then the rows in order, then none again.
  const int slots = static_cast<int>(rows_.size()) + 1;
  // Shifts the range by one so that slot 0 means none. With 3 rows there are 4 slots: from row 2 a
  // step of 1 gives 4 % 4 = 0, so none; from none a step of -1 gives (-1 + 4) % 4 = 3, so row 2.
  // The added slots are needed because % keeps the sign of a negative value.
  const int at = ((highlighted_ + 1 + step) % slots + slots) % slots;
  setHighlighted(at - 1);
}

QString AutocompleteSuggestions::highlightedText() const {
  if (content_ != QLatin1String("suggestions") || highlighted_ < 0 || highlighted_ >= rows_.size()) return {};
  return rows_[highlighted_]->text();
}

// Centres the card with at least 24 pixels free on each side: a widget 1000 wide gives a width of
// 720 at x 140, one 400 wide gives 352 at x 24. It leaves 8 above and 24 below, so the height is
// capped at 268 in a widget 300 high.
void AutocompleteSuggestions::place() {
  const int width = std::min(kMaxWidth, std::max(0, this->width() - 48));
  const int x = (this->width() - width) / 2;
  // Brings the layout up to date now, so that the size hint below counts rows added or removed
  // just before.
  list_->activate();
  const int listHeight = listBody_->sizeHint().height();
  const int room = std::max(0, std::min(kMaxHeight, height() - 8 - 24));
  const QMargins m = surface_->layout()->contentsMargins();
  const int chrome = m.top() + m.bottom() + surface_->layout()->spacing() + heading_->sizeHint().height();
  // The list gets what the margins, spacing and heading leave over, and scrolls beyond that. With
  // 38 of those and 420 of room, rows totalling 336 fit whole and the card is 374 high.
  scroll_->setFixedHeight(std::max(0, std::min(listHeight, room - chrome)));
  surface_->setGeometry(x, 8, width, std::min(room, chrome + listHeight));
  const QSize box = loading_->sizeHint();
  loading_->setGeometry((this->width() - box.width()) / 2, 16, box.width(), box.height());
}

void AutocompleteSuggestions::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void AutocompleteSuggestions::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const auto card = [&](const QRect& box, bool shadow) {
    if (shadow) {
      // A soft shadow: a few widening rings that fade out.
      const qreal strength = suggestionsDark() ? 0.32 : 0.10;
      for (int i = 1; i <= 6; ++i) {
        QColor ring(0, 0, 0);
        // The factors (7 - i) / 3.5 add up to 6 over the six rings, so their alphas sum to
        // strength. In the dark theme they run from about 0.091 for the innermost to 0.015 for the
        // outermost.
        ring.setAlphaF(strength / 6.0 * (7 - i) / 3.5);
        p.setPen(Qt::NoPen);
        p.setBrush(ring);
        // Ring i grows by i on each side and sits 3 lower, so the widest reaches 9 below the card,
        // within the 24 that place() keeps free.
        p.drawRoundedRect(QRectF(box).adjusted(-i, -i + 3, i, i + 3), kRadius + i, kRadius + i);
      }
    }
    p.setPen(QPen(suggestionRole(roles.border), 1));
    p.setBrush(suggestionRole(roles.surface1));
    p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  };
  if (surface_->isVisible()) card(surface_->geometry(), true);
  if (loading_->isVisible()) card(loading_->geometry(), false);
}

void AutocompleteSuggestions::retranslate() {
  const QString loading = l10n::translate(QStringLiteral("common.loading"));
  loadingLabel_->setText(loading);
  loading_->setAccessibleName(loading);
  heading_->setText(l10n::translate(QStringLiteral("youtubeSearch.suggestions")));
  // The pixmap and the palettes below hold fixed colours, unlike the painted parts, which read the
  // roles at each paint. They have to be set again when the palette changes.
  headingIcon_->setPixmap(controls::glyphPixmap(controls::AppGlyph::search,
                                                suggestionRole(theme::AppColors::roles().textMuted), 14, devicePixelRatioF()));
  QPalette muted = loadingLabel_->palette();
  muted.setColor(QPalette::WindowText, suggestionRole(theme::AppColors::roles().textSecondary));
  loadingLabel_->setPalette(muted);
  heading_->setPalette(muted);
  place();
}

void AutocompleteSuggestions::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  // The flag stops a palette change raised while retranslate() sets palettes from starting another
  // round.
  if (event->type() == QEvent::PaletteChange && !retheming_) {
    retheming_ = true;
    retranslate();
    retheming_ = false;
  }
  QWidget::changeEvent(event);
}

}  // namespace app::explore
