/*
 * Draws the session summary from one AsyncValue and redraws it whole instead of patching single
 * labels. The constructor fetches the notifier for the session id, connects its changed signal to
 * rebuild() and runs the first rebuild itself; a language change takes the same path. Each rebuild
 * swaps body_ for a new widget holding nothing after an error, a progress ring while there is no
 * value, or the full page, and then emits shown(). The hand-over button only calls the callback
 * given to the constructor.
 */
#include "features/assistant/ui/chat_context_panel.h"

#include "features/assistant/domain/assistant_history.h"
#include "features/assistant/domain/assistant_providers.h"
#include "features/assistant/ui/assistant_glyphs.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/progress_ring.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtGui/QTextLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace app::assistant {
namespace {

using L = l10n::AppLocalizations;

// The same three numbers stand in escalation_dialog.cpp and history_panel.cpp, each as a constant
// of its own, so a new shade has to be set in all three to keep the escalated look uniform.
const QColor kContextAmber(0xB4, 0x53, 0x09);

// A wrapped label of at most two lines, the second cut with an ellipsis at the width it has.
class ContextTwoLineLabel final : public QLabel {
 public:
  // There is no width yet at this point, so fit(0) shows the whole text; the first resize does the
  // real cut.
  ContextTwoLineLabel(QString text, QWidget* parent) : QLabel(parent), full_(std::move(text)) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeading | Qt::AlignTop);
    fit(0);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    fit(contentsRect().width());
  }

 private:
  // Lays the full text out in two lines of the given width and looks whether characters are left
  // over. With 60 characters, a first line of 25 and a second of 24, the second ends at 49, below
  // 60, so the label shows characters 0 to 24, a line break, and the rest from 25 on elided to one
  // line. A text that fits is shown unchanged.
  void fit(int width) {
    QString shown = full_;
    if (width > 0) {
      QTextLayout layout(full_, font());
      layout.beginLayout();
      QTextLine first = layout.createLine();
      QTextLine second;
      // An empty text may yield no line at all, so both lines are tested before use; a default
      // QTextLine is invalid and counts as no second line.
      if (first.isValid()) {
        first.setLineWidth(width);
        second = layout.createLine();
        if (second.isValid()) second.setLineWidth(width);
      }
      const bool more = second.isValid() && second.textStart() + second.textLength() < full_.size();
      layout.endLayout();
      if (more) {
        const QFontMetrics metrics(font());
        // The hard line break fixes where the second line starts, and simplified() turns line
        // breaks in the remainder into spaces, so that the elided part stays a single line.
        shown = full_.left(second.textStart()).trimmed() + QLatin1Char('\n') +
                metrics.elidedText(full_.mid(second.textStart()).simplified(), Qt::ElideRight, width);
      }
    }
    // setText() asks the layout for a new geometry, which can resize the label and come back here;
    // skipping an unchanged text ends that circle.
    if (text() != shown) setText(shown);
  }

  // The uncut text. text() may hold the shortened one, so a wider label can only get its words
  // back from here.
  QString full_;
};

QLabel* contextTwoLineLabel(const QString& text, QWidget* parent, const QString& name = {}) {
  auto* label = new ContextTwoLineLabel(text, parent);
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

QLabel* contextLabel(const QString& text, QWidget* parent, const QString& name = {}) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

// A font sized in pixels reports a point size of -1 and keeps its size here; one of 10 points
// becomes 8.
QLabel* sectionLabel(const QString& text, const QColor& colour, QWidget* parent) {
  QLabel* label = contextLabel(text.toUpper(), parent);
  QFont font = label->font();
  if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 0.8);
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
  return label;
}

// The text label gets the row's name plus "-text", so both can be found separately. The icon is
// aligned to the top and stays beside the first line when the text takes two.
QWidget* metadataRow(QIcon icon, const QString& text, const QColor& colour, QWidget* parent, const QString& name) {
  auto* row = new QWidget(parent);
  row->setObjectName(name);
  auto* glyph = new QLabel(row);
  glyph->setPixmap(icon.pixmap(14, 14));
  QLabel* label = contextTwoLineLabel(text, row, name + QStringLiteral("-text"));
  label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(glyph, 0, Qt::AlignTop);
  layout->addWidget(label, 1);
  return row;
}

}  // namespace

// The layout and session_ must both exist before rebuild(), which uses them without a check. The
// first shown() is emitted from inside this constructor, before a caller can have connected to it.
ChatContextPanel::ChatContextPanel(Dependencies deps, QString sessionId, std::function<void()> onEscalate, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), sessionId_(std::move(sessionId)), onEscalate_(std::move(onEscalate)) {
  setObjectName(QStringLiteral("assistant-context-panel"));
  setFixedWidth(kWidth);
  // A QWidget subclass paints a style sheet's background and border only with this attribute set.
  setAttribute(Qt::WA_StyledBackground);
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  setStyleSheet(QStringLiteral("QWidget#assistant-context-panel { background: %1; border-left: 1px solid %2; }")
                    .arg(QColor::fromRgba(roles.surface1).name(), QColor::fromRgba(roles.border).name()));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  session_ = deps_.providers->aiSessionDetailProvider(sessionId_);
  connect(session_.get(), &AiSessionDetailNotifier::changed, this, &ChatContextPanel::rebuild);
  rebuild();
}

ChatContextPanel::~ChatContextPanel() = default;

void ChatContextPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) rebuild();
}

void ChatContextPanel::rebuild() {
  const AsyncValue<backend::SessionResponse>& state = session_->state();
  // A refetch keeps the shown summary until it answers.
  if (state.refreshing && body_ && !state.hasError()) return;
  // The old body leaves the layout at once, so it takes no room beside the new one, but is deleted
  // later: a rebuild may be reached from a signal of a widget inside it, such as the hand-over
  // button.
  if (body_) {
    layout()->removeWidget(body_);
    body_->deleteLater();
  }
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const QColor muted = QColor::fromRgba(roles.textMuted);
  body_ = new QWidget(this);
  body_->setObjectName(QStringLiteral("assistant-context-body"));
  layout()->addWidget(body_);
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  // The error is tested before the value, so a state that carries both leaves the body empty.
  if (state.hasError()) {
    Q_EMIT shown();
    return;
  }
  if (!state.value) {
    column->addStretch(1);
    column->addWidget(new controls::ProgressRing(controls::ProgressRing::Look{.extent = 22}, body_), 0, Qt::AlignCenter);
    column->addStretch(1);
    Q_EMIT shown();
    return;
  }
  const backend::SessionResponse& session = *state.value;
  auto* scroll = new QScrollArea(body_);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Made without a parent; the scroll area takes ownership in setWidget() below, once the page is
  // filled.
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("assistant-context-page"));
  auto* content = new QVBoxLayout(page);
  content->setContentsMargins(20, 20, 20, 20);
  content->setSpacing(10);
  content->addWidget(sectionLabel(L::assistantSessionInfo(), muted, page));
  auto* card = new QWidget(page);
  card->setObjectName(QStringLiteral("assistant-context-card"));
  card->setAttribute(Qt::WA_StyledBackground);
  card->setStyleSheet(QStringLiteral("QWidget#assistant-context-card { background: %1; border: 1px solid %2; border-radius: 10px; }")
                          .arg(QColor::fromRgba(roles.surface2).name(), QColor::fromRgba(roles.border).name()));
  auto* cardLayout = new QVBoxLayout(card);
  cardLayout->setContentsMargins(14, 12, 14, 12);
  cardLayout->setSpacing(8);
  QLabel* title = contextTwoLineLabel(shownSessionTitle(session.title), card, QStringLiteral("assistant-context-title"));
  QFont bold = title->font();
  bold.setBold(true);
  // Set before the layout gives the title a width, so the two-line cut is measured with the bold
  // font.
  title->setFont(bold);
  cardLayout->addWidget(title);
  // A session without a message list counts as 0 messages.
  const int count = session.messages ? int(session.messages->size()) : 0;
  cardLayout->addWidget(metadataRow(sharedGlyphIcon(controls::AppGlyph::chatBubble, muted, 14), L::assistantMessageCount(count), muted, card,
                                    QStringLiteral("assistant-context-count")));
  const QDateTime now = deps_.now ? deps_.now() : QDateTime::currentDateTime();
  cardLayout->addWidget(metadataRow(assistantGlyphIcon(AssistantGlyph::clock, muted, 14), assistantShortDate(session.createdAt, now), muted,
                                    card, QStringLiteral("assistant-context-started")));
  // Decides two things that exclude each other: the amber row in the card, or the hand-over button
  // further down.
  const bool escalated = isEscalatedSessionStatus(session.status);
  if (escalated) {
    cardLayout->addWidget(metadataRow(sharedGlyphIcon(controls::AppGlyph::support, kContextAmber, 14), L::assistantEscalated(), kContextAmber,
                                      card, QStringLiteral("assistant-context-escalated")));
  }
  content->addWidget(card);
  content->addSpacing(8);
  content->addWidget(sectionLabel(L::assistantSuggestedActions(), muted, page));
  // The list holds functions, not strings, so every rebuild reads the texts in the language set at
  // that moment.
  for (QString (*text)() : {&L::assistantQuickBestQuality, &L::assistantQuickTroubleshoot, &L::assistantQuickSpeedUp}) {
    // Suggestions only show their text.
    QLabel* chip = contextLabel(text(), page, QStringLiteral("assistant-context-suggestion"));
    chip->setStyleSheet(QStringLiteral("QLabel { border: 1px solid %1; border-radius: 8px; padding: 6px 10px; color: %2; }")
                            .arg(QColor::fromRgba(roles.border).name(), muted.name()));
    content->addWidget(chip);
  }
  if (!escalated) {
    content->addSpacing(8);
    content->addWidget(sectionLabel(L::assistantEscalate(), muted, page));
    auto* escalate = new QPushButton(page);
    escalate->setObjectName(QStringLiteral("assistant-context-escalate"));
    escalate->setCursor(Qt::PointingHandCursor);
    escalate->setAccessibleName(L::assistantEscalateTitle());
    escalate->setStyleSheet(QStringLiteral("QPushButton#assistant-context-escalate { text-align: left; background: %1; border: 1px solid %2;"
                                           " border-radius: 10px; padding: 0; }")
                                .arg(QColor::fromRgba(roles.surface2).name(), QColor::fromRgba(roles.border).name()));
    auto* icon = new QLabel(escalate);
    icon->setPixmap(sharedGlyphIcon(controls::AppGlyph::support, kContextAmber, 20).pixmap(20, 20));
    QLabel* heading = contextLabel(L::assistantEscalateTitle(), escalate);
    heading->setFont(bold);
    QLabel* description = contextTwoLineLabel(L::assistantEscalateDescription(), escalate, QStringLiteral("assistant-context-escalate-description"));
    description->setStyleSheet(QStringLiteral("color: %1;").arg(muted.name()));
    auto* chevron = new QLabel(escalate);
    chevron->setPixmap(assistantGlyphIcon(AssistantGlyph::chevron, muted, 16).pixmap(16, 16));
    // The labels lie on top of the button and would take the press themselves; letting the mouse
    // through makes the whole surface clickable.
    for (QLabel* part : {icon, heading, description, chevron}) part->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(heading);
    texts->addWidget(description);
    auto* row = new QHBoxLayout(escalate);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    row->addWidget(chevron, 0, Qt::AlignVCenter);
    // A button sizes to its own text, not to the layout inside it.
    escalate->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A layout that asks for 58 pixels still gives a button of 72, one that asks for 90 gives 90.
    escalate->setFixedHeight(std::max(72, row->sizeHint().height()));
    connect(escalate, &QPushButton::clicked, this, [this] {
      // An empty std::function throws when called, hence the test.
      if (onEscalate_) onEscalate_();
    });
    content->addWidget(escalate);
  }
  content->addStretch(1);
  scroll->setWidget(page);
  column->addWidget(scroll);
  Q_EMIT shown();
}

}  // namespace app::assistant
