/*
 * Draws the start page of the assistant: a greeting, a message field and a wrapping row of
 * quick-action cards. A click on send, the composer's send key and a click on a card all end in
 * `start`, which passes the text to the `onStartChat` callback and waits for it. `isSubmitting_`
 * is the shared gate: it is set before the wait, and both submit paths return early while it
 * holds. The cards lay themselves out by hand, so `heightForWidth` and `placeCards` have to break
 * rows by the same rule, using the widths that `retranslate` measures. Texts, colours and icons
 * are set in the two `retranslate` methods, not at construction of each widget.
 */
#include "features/assistant/ui/assistant_welcome_view.h"

#include "core/utils/detached_task.h"
#include "features/assistant/domain/assistant_history.h"
#include "features/assistant/ui/assistant_fades.h"
#include "features/assistant/ui/assistant_glyphs.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/composer_keys.h"
#include "widgets/controls/progress_ring.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDateTime>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace app::assistant {
namespace {

using L = l10n::AppLocalizations;

constexpr int kWelcomeMaxWidth = 720;
constexpr int kChipGap = 12;

// Paints in logical units of 56 by 56 on a pixmap of 112 by 112 device pixels, so the mark stays
// sharp on dense screens. The device pixel ratio has to be set before the painter opens, as the
// painter takes its scale from it. The glyph's 28 pixel box starts at 14, which centres it.
QPixmap welcomeMarkPixmap() {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const qreal ratio = 2.0;
  QPixmap pixmap(QSize(56, 56) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient gradient(0, 0, 56, 56);
  gradient.setColorAt(0, QColor::fromRgba(roles.brandAccent));
  gradient.setColorAt(1, QColor::fromRgba(roles.brand));
  painter.setPen(Qt::NoPen);
  painter.setBrush(gradient);
  painter.drawRoundedRect(QRectF(0, 0, 56, 56), 16, 16);
  paintAssistantGlyph(painter, AssistantGlyph::sparkle, QRectF(14, 14, 28, 28), Qt::white);
  return pixmap;
}

// Icons are chosen by the object names given in `actions()`, so renaming an entry there has to be
// matched here. A name that is not listed gets the speed glyph, and that is also how
// `quick-speed-up` gets its icon.
QIcon quickActionIcon(const QString& name, const QColor& colour) {
  if (name == QLatin1String("quick-troubleshoot")) return sharedGlyphIcon(controls::AppGlyph::build, colour, 16);
  if (name == QLatin1String("quick-best-quality")) return assistantGlyphIcon(AssistantGlyph::highQuality, colour, 16);
  if (name == QLatin1String("quick-batch-download")) return sharedGlyphIcon(controls::AppGlyph::playlist, colour, 16);
  if (name == QLatin1String("quick-failed-download")) return sharedGlyphIcon(controls::AppGlyph::errorOutline, colour, 16);
  if (name == QLatin1String("quick-extract-audio")) return sharedGlyphIcon(controls::AppGlyph::musicNote, colour, 16);
  return sharedGlyphIcon(controls::AppGlyph::speed, colour, 16);
}

}  // namespace

// Label and message are kept as functions, not as strings: the list is built once, yet each call
// yields the text for the language in use then. The order matters, as `retranslate` pairs entry i
// with card i.
const QList<QuickActionChips::QuickAction>& QuickActionChips::actions() {
  static const QList<QuickAction> all{
      {QStringLiteral("quick-troubleshoot"), &L::assistantQuickTroubleshoot, &L::assistantQuickTroubleshootMsg},
      {QStringLiteral("quick-best-quality"), &L::assistantQuickBestQuality, &L::assistantQuickBestQualityMsg},
      {QStringLiteral("quick-batch-download"), &L::assistantQuickBatchDownload, &L::assistantQuickBatchDownloadMsg},
      {QStringLiteral("quick-failed-download"), &L::assistantQuickFailedDownload, &L::assistantQuickFailedDownloadMsg},
      {QStringLiteral("quick-extract-audio"), &L::assistantQuickExtractAudio, &L::assistantQuickExtractAudioMsg},
      {QStringLiteral("quick-speed-up"), &L::assistantQuickSpeedUp, &L::assistantQuickSpeedUpMsg},
  };
  return all;
}

QuickActionChips::QuickActionChips(std::function<void(const QString&)> onSelected, QWidget* parent)
    : QWidget(parent), onSelected_(std::move(onSelected)) {
  setObjectName(QStringLiteral("assistant-quick-actions"));
  // Has to exist before `retranslate()` runs at the end of the constructor, because `restyleCard`
  // reads the hover level from it.
  hover_ = new FadeLevels(150, this);
  // The signal names the card whose level moved, so a fade step restyles that card and leaves the
  // others alone.
  connect(hover_, &FadeLevels::changed, this, [this](const QString& name) {
    for (QToolButton* card : cards_) {
      if (card->objectName() == name) restyleCard(card);
    }
  });
  for (const QuickAction& action : actions()) {
    auto* card = new QToolButton(this);
    card->setObjectName(action.objectName);
    card->installEventFilter(this);
    card->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    card->setCursor(Qt::PointingHandCursor);
    card->setIconSize(QSize(16, 16));
    // Only the function is captured and it is called on click, so the message sent follows a
    // language change made after construction.
    auto message = action.message;
    connect(card, &QToolButton::clicked, this, [this, message] {
      if (onSelected_) onSelected_(message());
    });
    cards_.append(card);
  }
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  retranslate();
}

void QuickActionChips::retranslate() {
  // Old widths belong to the old labels. Each card is measured in its highlighted look and again
  // in its current one, and the larger width is kept, so a card does not resize or push its
  // neighbours when the label turns semi-bold under the pointer.
  widths_.clear();
  for (int i = 0; i < cards_.size(); ++i) {
    QToolButton* card = cards_[i];
    card->setText(actions()[i].label());
    // Wide enough for the semi-bold label of its highlighted look.
    card->setStyleSheet(cardSheet(1.0));
    // Applies the new style sheet at once; otherwise the size hint could still be that of the
    // previous font weight and padding.
    card->ensurePolished();
    const int highlighted = card->sizeHint().width();
    restyleCard(card);
    widths_.insert(card, std::max(highlighted, card->sizeHint().width()));
  }
  // The new widths may need another number of rows, so the parent layout is told. The cards are
  // also placed directly, since no resize event comes when this widget keeps its size.
  updateGeometry();
  placeCards(width());
}

// `hovered` runs from 0 (at rest) to 1 (highlighted). The colours blend along with it, but the
// font weight can't and jumps from 400 to 600 at 0.5. Colours are written as HexArgb because the
// plain name would drop the alpha of the borders.
QString QuickActionChips::cardSheet(qreal hovered) const {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const bool dark = theme::Appearance::current().brightness == theme::Brightness::dark;
  QColor hoverBorder = QColor::fromRgba(roles.brandAccent);
  hoverBorder.setAlphaF(dark ? 0.44 : 0.34);
  QColor border = QColor::fromRgba(roles.border);
  border.setAlphaF(0.72);
  return QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 10px; padding: 8px 12px; color: %2;"
                        " background: %3; font-weight: %4; }")
      .arg(mixFadeColors(border, hoverBorder, hovered).name(QColor::HexArgb),
           mixFadeColors(QColor::fromRgba(roles.textMuted), QColor::fromRgba(roles.text), hovered).name(QColor::HexArgb),
           mixFadeColors(QColor::fromRgba(roles.surface1), QColor::fromRgba(roles.surface2), hovered).name(QColor::HexArgb),
           hovered >= 0.5 ? QStringLiteral("600") : QStringLiteral("400"));
}

// Brings style sheet, icon and shadow of one card in line with its current hover level. It can be
// called at any time, as it keeps no state of its own and looks up an existing shadow on the card.
void QuickActionChips::restyleCard(QToolButton* card) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const bool dark = theme::Appearance::current().brightness == theme::Brightness::dark;
  const qreal hovered = hover_->level(card->objectName());
  card->setStyleSheet(cardSheet(hovered));
  card->setIcon(quickActionIcon(card->objectName(),
                                mixFadeColors(QColor::fromRgba(roles.textMuted), QColor::fromRgba(roles.brandAccent), hovered)));
  // A faint shadow under a highlighted card in the light theme.
  auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(card->graphicsEffect());
  if (dark || hovered <= 0) {
    // The card owns its effect, so setting null deletes the shadow; the pointer must not be used
    // afterwards.
    if (shadow) card->setGraphicsEffect(nullptr);
    return;
  }
  if (!shadow) {
    shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 2);
    card->setGraphicsEffect(shadow);
  }
  QColor colour = QColor::fromRgba(roles.brand);
  // The shadow fades in with the level: at 0.5 its alpha is 0.05, at 1 it is 0.10.
  colour.setAlphaF(0.10 * hovered);
  shadow->setColor(colour);
}

qreal QuickActionChips::hoverLevel(const QString& objectName) const { return hover_->level(objectName); }

// Only watches: the event goes on to the button, which still handles its own hover and click. Hide
// counts as leaving, so a card hidden under the pointer is not still highlighted when it is shown
// again.
bool QuickActionChips::eventFilter(QObject* watched, QEvent* event) {
  auto* card = qobject_cast<QToolButton*>(watched);
  if (card && cards_.contains(card)) {
    if (event->type() == QEvent::Enter && card->isVisible()) hover_->setTarget(card->objectName(), true);
    if (event->type() == QEvent::Leave || event->type() == QEvent::Hide) hover_->setTarget(card->objectName(), false);
  }
  return QWidget::eventFilter(watched, event);
}

// Falls back to the live size hint for a card that has not been measured yet.
int QuickActionChips::cardWidth(QToolButton* card) const { return widths_.value(card, card->sizeHint().width()); }

// Counts rows as `placeCards` would fill them. With a width of 400 and six cards of 180 by 36, two
// fit in a row (180 + 12 + 180 = 372) and a third would need 564, so there are 3 rows and the
// height is 3 * 36 + 2 * 12 = 132. The tallest card of all stands for every row, so the result is
// never less than the placement needs.
int QuickActionChips::heightForWidth(int width) const {
  // Centred rows of cards, 12 pixels apart.
  int rows = 1;
  int line = 0;
  int rowHeight = 0;
  for (QToolButton* card : cards_) {
    const QSize size(cardWidth(card), card->sizeHint().height());
    rowHeight = std::max(rowHeight, size.height());
    // The first card of a row is taken whatever its width, so a card wider than the widget gets a
    // row to itself and no empty row arises.
    if (line > 0 && line + kChipGap + size.width() > width) {
      ++rows;
      line = size.width();
    } else {
      line += (line > 0 ? kChipGap : 0) + size.width();
    }
  }
  return rows * rowHeight + (rows - 1) * kChipGap;
}

void QuickActionChips::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeCards(width());
}

// Works in two passes, because a row can be centred only once all its cards are known: the first
// splits the cards into rows, the second sets the geometry.
void QuickActionChips::placeCards(int width) const {
  if (width <= 0) return;
  QList<QList<QToolButton*>> rows(1);
  int line = 0;
  for (QToolButton* card : cards_) {
    const int w = cardWidth(card);
    if (!rows.back().isEmpty() && line + kChipGap + w > width) {
      rows.append(QList<QToolButton*>{});
      line = 0;
    }
    line += (rows.back().isEmpty() ? 0 : kChipGap) + w;
    rows.back().append(card);
  }
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  int y = 0;
  for (const QList<QToolButton*>& row : rows) {
    int total = 0;
    int height = 0;
    for (QToolButton* card : row) {
      total += cardWidth(card);
      height = std::max(height, card->sizeHint().height());
    }
    total += kChipGap * (int(row.size()) - 1);
    // A row wider than the widget starts at 0, not at a negative position. For a width of 400 and
    // two cards of 180 the row takes 372, so the cards start at 14 and 206.
    int x = std::max(0, (width - total) / 2);
    for (QToolButton* card : row) {
      const QSize size(cardWidth(card), card->sizeHint().height());
      // Mirrors the position for right-to-left languages: in the same row the first card then
      // lands at 400 - 14 - 180 = 206 and the second at 14.
      const int left = rtl ? width - x - size.width() : x;
      card->setGeometry(left, y, size.width(), height);
      x += size.width() + kChipGap;
    }
    y += height + kChipGap;
  }
}

AssistantWelcomeView::AssistantWelcomeView(StartChat onStartChat, LocalHour hour, QWidget* parent)
    : QWidget(parent), onStartChat_(std::move(onStartChat)), hour_(std::move(hour)) {
  setObjectName(QStringLiteral("assistant-welcome-view"));
  // Created without a parent; the layouts and the scroll area below take ownership of it, and of
  // `holder` and `page`, as they are added.
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("assistant-welcome-content"));
  content->setMaximumWidth(kWelcomeMaxWidth);
  mark_ = new QLabel(content);
  mark_->setObjectName(QStringLiteral("assistant-mark"));
  mark_->setFixedSize(56, 56);
  greeting_ = new QLabel(content);
  greeting_->setObjectName(QStringLiteral("assistant-greeting"));
  greeting_->setTextFormat(Qt::PlainText);
  greeting_->setAlignment(Qt::AlignCenter);
  QFont headline = greeting_->font();
  // A font set in pixels reports a point size of -1, so at least 9 points are assumed before
  // scaling, which gives 16.2 or more.
  headline.setPointSizeF(std::max<qreal>(headline.pointSizeF(), 9) * 1.8);
  headline.setBold(true);
  greeting_->setFont(headline);
  question_ = new QLabel(content);
  question_->setObjectName(QStringLiteral("assistant-greeting-question"));
  question_->setTextFormat(Qt::PlainText);
  question_->setAlignment(Qt::AlignCenter);

  auto* fieldBox = new QWidget(content);
  fieldBox->setObjectName(QStringLiteral("assistant-welcome-field-box"));
  field_ = new QPlainTextEdit(fieldBox);
  field_->setObjectName(QStringLiteral("assistant-welcome-field"));
  // Tab moves on to the next control and is not typed into the message.
  field_->setTabChangesFocus(true);
  field_->installEventFilter(this);
  const QFontMetrics metrics(field_->font());
  // Room for two lines plus 16 pixels, but at least 44: a line spacing of 16 gives 48, one of 14
  // gives 44.
  field_->setFixedHeight(std::max(44, 2 * metrics.lineSpacing() + 16));
  send_ = new QToolButton(fieldBox);
  send_->setObjectName(QStringLiteral("assistant-welcome-send"));
  send_->setFixedSize(40, 40);
  connect(send_, &QToolButton::clicked, this, [this] { core::runDetached(submit(), QStringLiteral("[Assistant]")); });
  busy_ = new controls::ProgressRing(controls::ProgressRing::Look{.extent = 20}, fieldBox);
  busy_->setObjectName(QStringLiteral("assistant-welcome-busy"));
  // The same size as the send button, which it replaces during a submit, so the field beside it
  // keeps its width.
  busy_->setFixedSize(40, 40);
  busy_->hide();
  auto* fieldLayout = new QHBoxLayout(fieldBox);
  fieldLayout->setContentsMargins(0, 0, 0, 0);
  fieldLayout->setSpacing(8);
  fieldLayout->addWidget(field_, 1);
  fieldLayout->addWidget(send_, 0, Qt::AlignBottom);
  fieldLayout->addWidget(busy_, 0, Qt::AlignBottom);

  chips_ = new QuickActionChips([this](const QString& message) { core::runDetached(submitFromChip(message), QStringLiteral("[Assistant]")); },
                                content);

  auto* tipBox = new QWidget(content);
  tipBox->setObjectName(QStringLiteral("assistant-tip"));
  tipIcon_ = new QLabel(tipBox);
  tipIcon_->setFixedSize(18, 18);
  tip_ = new QLabel(tipBox);
  tip_->setObjectName(QStringLiteral("assistant-tip-text"));
  tip_->setTextFormat(Qt::PlainText);
  tip_->setWordWrap(true);
  auto* tipLayout = new QHBoxLayout(tipBox);
  tipLayout->setContentsMargins(12, 10, 12, 10);
  tipLayout->setSpacing(8);
  tipLayout->addWidget(tipIcon_, 0, Qt::AlignTop);
  tipLayout->addWidget(tip_, 1);

  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 32, 24, 32);
  column->setSpacing(12);
  column->addWidget(mark_, 0, Qt::AlignHCenter);
  column->addWidget(greeting_);
  column->addWidget(question_);
  column->addSpacing(12);
  column->addWidget(fieldBox);
  column->addSpacing(8);
  column->addWidget(chips_);
  column->addSpacing(8);
  column->addWidget(tipBox);

  auto* holder = new QWidget;
  auto* holderLayout = new QHBoxLayout(holder);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  holderLayout->addStretch(1);
  // The large stretch gives the column nearly all the width until it reaches its maximum of 720;
  // what is left then goes evenly to both sides. A holder of 1000 leaves 140 on each.
  holderLayout->addWidget(content, 100);
  holderLayout->addStretch(1);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("assistant-welcome-scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* page = new QWidget;
  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->addStretch(1);
  pageLayout->addWidget(holder);
  pageLayout->addStretch(1);
  scroll->setWidget(page);
  scroll->viewport()->setAutoFillBackground(false);
  // Has to follow `setWidget`, which turns the background fill of the page on.
  page->setAutoFillBackground(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll);

  // Comes last because it touches every widget created above.
  retranslate();
}

AssistantWelcomeView::~AssistantWelcomeView() = default;

QString AssistantWelcomeView::greeting() const { return assistantGreeting(hour_ ? hour_() : QTime::currentTime().hour()); }

// The greeting depends on the hour, so it is worked out again each time the view is shown. A field
// disabled by a running submit does not take the focus.
void AssistantWelcomeView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  greeting_->setText(greeting());
  if (field_->isEnabled()) field_->setFocus();
}

void AssistantWelcomeView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

// Also reads the theme colours again and redraws the icons. The text typed into the field is left
// as it is, so a draft survives a change of language.
void AssistantWelcomeView::retranslate() {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  mark_->setPixmap(welcomeMarkPixmap());
  greeting_->setText(greeting());
  question_->setText(L::assistantGreetingQuestion());
  field_->setPlaceholderText(L::assistantInputHint());
  field_->setAccessibleName(L::assistantInputHint());
  send_->setIcon(assistantGlyphIcon(AssistantGlyph::arrowUp, QColor::fromRgba(roles.onAction)));
  send_->setIconSize(QSize(20, 20));
  send_->setToolTip(L::commonSend());
  send_->setAccessibleName(L::commonSend());
  send_->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 20px; }").arg(QColor::fromRgba(roles.action).name()));
  tipIcon_->setPixmap(assistantGlyphIcon(AssistantGlyph::lightBulb, QColor::fromRgba(roles.textMuted), 18).pixmap(18, 18));
  tip_->setText(L::assistantContextTip());
  chips_->retranslate();
}

// The flag is set before the signal goes out, so a listener that asks for the state sees the new
// one.
void AssistantWelcomeView::setSubmitting(bool submitting) {
  isSubmitting_ = submitting;
  field_->setEnabled(!submitting);
  send_->setVisible(!submitting);
  busy_->setVisible(submitting);
  Q_EMIT submittingChanged();
}

// Takes the message by value, so the coroutine holds its own copy while suspended. The gate closes
// before the first suspension, which makes a second click or key press during the wait do nothing.
// The field is emptied for a card's message too, so a draft in it is dropped.
QCoro::Task<void> AssistantWelcomeView::start(QString message) {
  setSubmitting(true);
  field_->clear();
  QPointer<AssistantWelcomeView> self(this);
  if (onStartChat_) co_await onStartChat_(std::move(message));
  // The view may be deleted while the chat is being started, so no member may be touched after the
  // wait until this check has passed.
  if (!self) co_return;
  setSubmitting(false);
}

// Text of blanks only counts as empty and starts nothing. After the wait neither submit method may
// use a member, as the view can be gone by then.
QCoro::Task<void> AssistantWelcomeView::submit() {
  const QString text = field_->toPlainText().trimmed();
  if (text.isEmpty() || isSubmitting_) co_return;
  co_await start(text);
}

// The cards stay clickable during a submit, so this check is what stops a second chat from being
// started.
QCoro::Task<void> AssistantWelcomeView::submitFromChip(QString message) {
  if (isSubmitting_) co_return;
  co_await start(std::move(message));
}

bool AssistantWelcomeView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && controls::isComposerSendKey(event)) {
    core::runDetached(submit(), QStringLiteral("[Assistant]"));
    // The send key is swallowed even when `submit` declines, so it never reaches the editor as
    // input.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace app::assistant
