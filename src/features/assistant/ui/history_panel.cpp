/*
 * Shows the session list on the left and the chosen session on the right, both drawn from state
 * kept in deps_.providers. The search field, the chips and a click on a card only write to the
 * providers; their change signals then lead to refreshList() or refreshPane(), so a change made
 * elsewhere appears in the same way. The list goes through HistoryListModel and is painted by
 * HistoryCardDelegate, which takes its highlights from FadeLevels objects owned by the panel. A
 * language change rebuilds the error and empty pages and then runs both refreshes.
 */
#include "features/assistant/ui/history_panel.h"

#include "features/assistant/domain/assistant_providers.h"
#include "features/assistant/ui/assistant_fades.h"
#include "features/assistant/ui/assistant_glyphs.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_state_view.h"
#include "widgets/controls/progress_ring.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <QtGui/QMouseEvent>

#include <algorithm>

namespace app::assistant {
namespace {

using L = l10n::AppLocalizations;

const QColor kHistoryAmber(0xB4, 0x53, 0x09);
// Used twice: as the fixed width of the reading pane and in the pixel budget by which its message
// previews are cut.
constexpr int kHistoryPaneWidth = 340;
// The height of the painted card. sizeHint() adds 4 and paint() takes 2 off at the top and bottom,
// which leaves the gap between two cards.
constexpr int kHistoryCardHeight = 56;
constexpr int kHistoryHeaderHeight = 30;

// A font given in pixels has a point size of -1 and is returned as it is.
QFont historySmall(QFont font) {
  if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 0.85);
  return font;
}

// A band's header as a small muted line; a session as a card with its accent bar, icon, title,
// relative time and, for an escalated one, a pill.
class HistoryCardDelegate final : public QStyledItemDelegate {
 public:
  // Keeps plain pointers to the two level objects; the panel creates them before the delegate and
  // owns them.
  HistoryCardDelegate(const FadeLevels* hover, const FadeLevels* selection, QObject* parent)
      : QStyledItemDelegate(parent), hover_(hover), selection_(selection) {}

  // Every horizontal position is worked out for both reading directions. The painter belongs to
  // the view and is used for the next row too, so each way out of this method restores it.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const theme::AppSemanticColors roles = theme::AppColors::roles();
    const bool rtl = option.direction == Qt::RightToLeft;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // A card row of 60 pixels leaves a rectangle of 56, a header row of 30 one of 26.
    const QRect r = option.rect.adjusted(8, 2, -8, -2);
    if (index.data(HistoryListModel::kIsHeaderRole).toBool()) {
      QFont font = historySmall(option.font);
      font.setWeight(QFont::DemiBold);
      painter->setFont(font);
      painter->setPen(QColor::fromRgba(roles.textMuted));
      painter->drawText(r.adjusted(8, 0, -8, 0), Qt::AlignBottom | (rtl ? Qt::AlignRight : Qt::AlignLeft), index.data().toString());
      painter->restore();
      return;
    }
    const QString status = index.data(HistoryListModel::kStatusRole).toString();
    const bool escalated = isEscalatedSessionStatus(status);
    // Transparent, the lighter surface under the pointer, the raised one with a border when
    // selected: each look eases into the next.
    const QString id = index.data(HistoryListModel::kIdRole).toString();
    const qreal hovered = hover_->level(id);
    const qreal selected = selection_->level(id);
    // The hover surface gives way as the selection comes in: fully hovered and a quarter selected,
    // it is drawn with 1 × (1 - 0.25) = 0.75 of its own alpha. Once the card is fully selected it
    // would add nothing and is left out.
    if (hovered > 0 && selected < 1) {
      QColor lighter = QColor::fromRgba(roles.surface1);
      lighter.setAlphaF(lighter.alphaF() * hovered * (1 - selected));
      painter->setBrush(lighter);
      painter->setPen(Qt::NoPen);
      painter->drawRoundedRect(r, 8, 8);
    }
    if (selected > 0) {
      QColor raised = QColor::fromRgba(roles.surface2);
      raised.setAlphaF(raised.alphaF() * selected);
      QColor border = QColor::fromRgba(roles.border);
      border.setAlphaF(border.alphaF() * selected);
      painter->setBrush(raised);
      painter->setPen(QPen(border, 1));
      // The half pixel puts the middle of the one-pixel pen on pixel centres, which keeps the
      // antialiased border sharp.
      painter->drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
    const int edge = rtl ? r.right() - 3 : r.left();
    // Only escalated and active sessions get the accent bar; escalated is asked first and decides
    // the colour. The bar is 3 wide and 36 high, centred on the card.
    if (escalated || isActiveSessionStatus(status)) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(escalated ? kHistoryAmber : QColor::fromRgba(roles.brand));
      painter->drawRoundedRect(QRectF(edge, r.center().y() - 18, 3, 36), 1.5, 1.5);
    }
    // The icon covers 14 to 34 from the leading edge and the text starts at 44, which leaves 10
    // pixels between them.
    const QRectF icon(rtl ? r.right() - 34 : r.left() + 14, r.center().y() - 10, 20, 20);
    controls::paintGlyph(*painter, escalated ? controls::AppGlyph::support : controls::AppGlyph::chatBubble, icon,
                         escalated ? kHistoryAmber : QColor::fromRgba(roles.textMuted));
    const QFont small = historySmall(option.font);
    int pillWidth = 0;
    if (escalated) {
      const QFontMetrics metrics(small);
      pillWidth = metrics.horizontalAdvance(L::assistantEscalated()) + 16;
      const QRectF pill(rtl ? r.left() + 8 : r.right() - 8 - pillWidth, r.center().y() - 10, pillWidth, 20);
      QColor tint = kHistoryAmber;
      tint.setAlphaF(0.12);
      painter->setPen(Qt::NoPen);
      painter->setBrush(tint);
      painter->drawRoundedRect(pill, 10, 10);
      painter->setFont(small);
      painter->setPen(kHistoryAmber);
      painter->drawText(pill, Qt::AlignCenter, L::assistantEscalated());
      // From here on pillWidth is the room the text must give up, not the width of the pill. A
      // label of 60 pixels makes a pill of 76 and reserves 92; in a card 400 wide, read left to
      // right, the text then gets 400 - 52 - 92 = 256 pixels and ends at 300, while the pill
      // begins at 315. Without a pill it stays 0 and the text uses the full width.
      pillWidth += 16;
    }
    const QRect text = rtl ? QRect(r.left() + 8 + pillWidth, r.top() + 8, r.width() - 50 - pillWidth, r.height() - 16)
                           : QRect(r.left() + 44, r.top() + 8, r.width() - 52 - pillWidth, r.height() - 16);
    painter->setFont(option.font);
    painter->setPen(QColor::fromRgba(roles.text));
    const QFontMetrics metrics(option.font);
    const Qt::Alignment side = rtl ? Qt::AlignRight : Qt::AlignLeft;
    // The title is cut to the width left beside the pill, since drawText() would otherwise just
    // clip it at the edge.
    painter->drawText(QRect(text.left(), text.top(), text.width(), metrics.height()), side | Qt::AlignVCenter,
                      metrics.elidedText(index.data().toString(), Qt::ElideRight, text.width()));
    painter->setFont(small);
    painter->setPen(QColor::fromRgba(roles.textMuted));
    painter->drawText(QRect(text.left(), text.bottom() - QFontMetrics(small).height(), text.width(), QFontMetrics(small).height()),
                      side | Qt::AlignVCenter, index.data(HistoryListModel::kTimeRole).toString());
    painter->restore();
  }

  // Headers are 30 high and cards 60, which is why the list must not be told that its items are
  // uniform.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {option.rect.width(), index.data(HistoryListModel::kIsHeaderRole).toBool() ? kHistoryHeaderHeight : kHistoryCardHeight + 4};
  }

 private:
  const FadeLevels* hover_;
  const FadeLevels* selection_;
};

// Twelve placeholder rows while the list loads the first time.
class HistorySkeleton final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // Row i starts at 12 + 52 × i, so the twelfth begins at 584 and is simply clipped in a lower
  // panel. The wide bar leaves 48 pixels on the icon's side and 16 on the other: at a width of 400
  // it measures 336. It does not go below 40, however narrow the widget gets.
  void paintEvent(QPaintEvent*) override {
    const theme::AppSemanticColors roles = theme::AppColors::roles();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(roles.surface2));
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    for (int i = 0; i < 12; ++i) {
      const int y = 12 + i * 52;
      const int x = rtl ? width() - 36 : 16;
      painter.drawEllipse(QRect(x, y + 6, 20, 20));
      const int barLeft = rtl ? 16 : 48;
      const int barWidth = std::max(40, width() - 64);
      painter.drawRoundedRect(QRect(barLeft, y, barWidth, 12), 4, 4);
      painter.drawRoundedRect(QRect(rtl ? barLeft + barWidth - 80 : barLeft, y + 20, 80, 10), 4, 4);
    }
  }
};

}  // namespace

// Flattens the groups into one list of rows: a header for each group, followed by its sessions in
// the order given. The titles, band labels and relative times are turned into text here and stay
// as they are until the next call, so both a new language and the passing of time show only after
// another setGroups().
void HistoryListModel::setGroups(const QList<HistorySessionGroup>& groups, const QDateTime& now, const std::optional<QString>& selected) {
  beginResetModel();
  rows_.clear();
  // Set inside the reset, so the views read the rows and the selection together and need no extra
  // dataChanged.
  selected_ = selected;
  for (const HistorySessionGroup& group : groups) {
    // A header carries a default session, so its id and status are those of an empty response.
    // Callers ask kIsHeaderRole first.
    rows_.append(Row{true, historyBandLabel(group.band), {}, {}});
    for (const backend::SessionListResponse& session : group.sessions) {
      rows_.append(Row{false, shownSessionTitle(session.title), session, assistantRelativeTime(session.updatedAt, now)});
    }
  }
  endResetModel();
}

// Reports just the rows affected: going from session a to session b repaints those two, and an
// empty optional only the one that was selected. An id that is not among the rows is still
// remembered and causes no signal.
void HistoryListModel::setSelected(const std::optional<QString>& selected) {
  const std::optional<QString> before = selected_;
  selected_ = selected;
  for (int i = 0; i < rows_.size(); ++i) {
    if (rows_[i].header) continue;
    const QString& id = rows_[i].session.id;
    if ((before && *before == id) || (selected && *selected == id)) Q_EMIT dataChanged(index(i), index(i));
  }
}

// The list is flat, so a valid parent, meaning a row, has no children.
int HistoryListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

// Positions outside the rows and unknown roles give an empty QVariant, which Qt takes as no data
// for that role.
QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const Row& row = rows_[index.row()];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return row.text;
    case kIsHeaderRole:
      return row.header;
    case kIdRole:
      return row.session.id;
    case kStatusRole:
      return row.session.status;
    case kTimeRole:
      return row.time;
    case kSelectedRole:
      // The delegate does not read this role; it draws the selection from the fade levels, which
      // can lie between the two states.
      return !row.header && selected_ && *selected_ == row.session.id;
    default:
      return {};
  }
}

// Builds the widgets, connects the providers, takes over the present selection and filter, and
// ends with retranslate(), which fills in texts, list and pane. That call needs nearly everything
// made before it, so new widgets and connections belong above it.
HistoryPanel::HistoryPanel(Dependencies deps, std::function<void(const QString&)> onOpenSession, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), onOpenSession_(std::move(onOpenSession)) {
  setObjectName(QStringLiteral("assistant-history-panel"));
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("assistant-history-bar"));
  bar->setStyleSheet(QStringLiteral("QWidget#assistant-history-bar { border-bottom: 1px solid %1; }").arg(QColor::fromRgba(roles.border).name()));
  search_ = new QLineEdit(bar);
  search_->setObjectName(QStringLiteral("assistant-history-search"));
  search_->setFixedSize(220, 34);
  search_->addAction(sharedGlyphIcon(controls::AppGlyph::search, QColor::fromRgba(roles.textMuted), 16), QLineEdit::LeadingPosition);
  // The whole text, untrimmed.
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { deps_.providers->setAssistantSearchQuery(text); });
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(16, 10, 16, 10);
  barLayout->setSpacing(8);
  barLayout->addWidget(search_);
  // The order is fixed: refreshList() marks chip i when the filter's number equals i, and
  // retranslate() writes the labels by position. A filter added or moved here has to match both.
  const std::pair<const char*, AssistantHistoryFilter> filters[] = {
      {"assistant-filter-all", AssistantHistoryFilter::all},
      {"assistant-filter-active", AssistantHistoryFilter::active},
      {"assistant-filter-escalated", AssistantHistoryFilter::escalated},
  };
  for (const auto& [name, filter] : filters) {
    auto* chip = new QToolButton(bar);
    chip->setObjectName(QString::fromLatin1(name));
    chip->setCheckable(true);
    chip->setCursor(Qt::PointingHandCursor);
    // The lambda runs long after the loop has ended, so it keeps a copy of the filter.
    const AssistantHistoryFilter value = filter;
    connect(chip, &QToolButton::clicked, this, [this, value] {
      deps_.providers->setAssistantHistoryFilter(value);
    });
    chips_.append(chip);
    barLayout->addWidget(chip);
  }
  barLayout->addStretch(1);

  model_ = new HistoryListModel(this);
  list_ = new QListView(this);
  list_->setObjectName(QStringLiteral("assistant-history-list"));
  list_->setModel(model_);
  // Created before the delegate and the event filter below, which both use them.
  cardHover_ = new FadeLevels(120, this);
  cardSelection_ = new FadeLevels(120, this);
  chipFade_ = new FadeLevels(150, this);
  // The view does not take ownership of a delegate, so the list is given as its parent to have it
  // deleted along with the list.
  list_->setItemDelegate(new HistoryCardDelegate(cardHover_, cardSelection_, list_));
  list_->setMouseTracking(true);
  list_->viewport()->setAttribute(Qt::WA_Hover);
  // Mouse and hover events of an item view arrive at its viewport, not at the view, so that is
  // where the filter has to sit.
  list_->viewport()->installEventFilter(this);
  // The delegate reads the levels only when it paints, so each step of a fade has to ask for a
  // repaint.
  connect(cardHover_, &FadeLevels::changed, list_->viewport(), qOverload<>(&QWidget::update));
  connect(cardSelection_, &FadeLevels::changed, list_->viewport(), qOverload<>(&QWidget::update));
  connect(chipFade_, &FadeLevels::changed, this, &HistoryPanel::restyleChips);
  // The selection lives in the providers; one kept by the view as well could disagree with it.
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setUniformItemSizes(false);
  list_->setFrameShape(QFrame::NoFrame);
  list_->viewport()->setCursor(Qt::PointingHandCursor);
  connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
    if (index.data(HistoryListModel::kIsHeaderRole).toBool()) return;
    deps_.providers->setSelectedHistorySession(index.data(HistoryListModel::kIdRole).toString());
  });
  // The first click of a double click has already selected the card, so the pane follows the
  // session that is being opened.
  connect(list_, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.data(HistoryListModel::kIsHeaderRole).toBool()) return;
    if (onOpenSession_) onOpenSession_(index.data(HistoryListModel::kIdRole).toString());
  });
  skeleton_ = new HistorySkeleton(this);
  skeleton_->setObjectName(QStringLiteral("assistant-history-skeleton"));
  // Holds only two pages so far; the error and empty pages contain text and are added by
  // retranslate().
  listPages_ = new QStackedWidget(this);
  listPages_->addWidget(skeleton_);
  listPages_->addWidget(list_);

  auto* left = new QVBoxLayout;
  left->setContentsMargins(0, 0, 0, 0);
  left->setSpacing(0);
  left->addWidget(bar);
  left->addWidget(listPages_, 1);
  pane_ = new QWidget(this);
  pane_->setObjectName(QStringLiteral("assistant-reading-pane"));
  pane_->setFixedWidth(kHistoryPaneWidth);
  pane_->setStyleSheet(QStringLiteral("QWidget#assistant-reading-pane { border-left: 1px solid %1; }").arg(QColor::fromRgba(roles.border).name()));
  // Left empty on purpose: refreshPane() fetches this layout from the pane and casts it to
  // QVBoxLayout, so another kind must not be put here.
  new QVBoxLayout(pane_);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addLayout(left, 1);
  layout->addWidget(pane_);

  sessions_ = deps_.providers->aiSessionsProvider();
  connect(sessions_.get(), &AiSessionsNotifier::changed, this, &HistoryPanel::refreshList);
  connect(deps_.providers, &AssistantProviders::assistantSearchQueryChanged, this, &HistoryPanel::refreshList);
  connect(deps_.providers, &AssistantProviders::assistantHistoryFilterChanged, this, &HistoryPanel::refreshList);
  connect(deps_.providers, &AssistantProviders::selectedHistorySessionChanged, this, [this] {
    const QString selected = deps_.providers->selectedHistorySessionProvider().value_or(QString());
    // With no selection the id is an empty string. The old card fades out and the new one in, and
    // a signal that brings the same id leaves running fades alone.
    if (selected != selectedCard_) {
      cardSelection_->setTarget(selectedCard_, false);
      selectedCard_ = selected;
      cardSelection_->setTarget(selectedCard_, true);
    }
    model_->setSelected(deps_.providers->selectedHistorySessionProvider());
    refreshPane();
  });
  // The selection and the filter as they stand show at once.
  selectedCard_ = deps_.providers->selectedHistorySessionProvider().value_or(QString());
  cardSelection_->snap(selectedCard_, true);
  for (int i = 0; i < chips_.size(); ++i) chipFade_->snap(chips_[i]->objectName(), int(deps_.providers->assistantHistoryFilterProvider()) == i);
  retranslate();
}

// Follows the card under the pointer and passes the events on, so the list still handles them
// itself. Headers and the space below the rows count as no card.
bool HistoryPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_->viewport()) {
    QString hovered = hoveredCard_;
    switch (event->type()) {
      case QEvent::MouseMove:
      case QEvent::HoverEnter:
      case QEvent::HoverMove: {
        const QPoint at = event->type() == QEvent::MouseMove ? static_cast<QMouseEvent*>(event)->position().toPoint()
                                                             : static_cast<QHoverEvent*>(event)->position().toPoint();
        const QModelIndex index = list_->indexAt(at);
        hovered = index.isValid() && !index.data(HistoryListModel::kIsHeaderRole).toBool()
                      ? index.data(HistoryListModel::kIdRole).toString()
                      : QString();
        break;
      }
      case QEvent::Leave:
      case QEvent::HoverLeave:
      // A viewport that is hidden, for instance because another page is shown, may not get a leave
      // event, so hiding it clears the highlight too.
      case QEvent::Hide:
        hovered.clear();
        break;
      default:
        break;
    }
    // Moves within one card change nothing; only crossing to another card, or off the cards, sets
    // new targets.
    if (hovered != hoveredCard_) {
      cardHover_->setTarget(hoveredCard_, false);
      hoveredCard_ = hovered;
      cardHover_->setTarget(hoveredCard_, true);
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Writes each chip's style sheet from its fade level. It runs on every step of a fade and at the
// end of the chip loop in refreshList().
void HistoryPanel::restyleChips() {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const QColor brand = QColor::fromRgba(roles.brand);
  // The same colour with no alpha, not plain transparent, so that both ends of the blend share
  // their red, green and blue and the chip does not darken on the way. noBorder is made for the
  // same reason.
  QColor clear = brand;
  clear.setAlphaF(0);
  const QColor border = QColor::fromRgba(roles.border);
  QColor noBorder = border;
  noBorder.setAlphaF(0);
  for (QToolButton* chip : chips_) {
    const qreal t = chipFade_->level(chip->objectName());
    // Brand-coloured fill, bolder text and no border as the chip turns selected.
    chip->setStyleSheet(QStringLiteral("QToolButton { background: %1; color: %2; border: 1px solid %3; border-radius: 14px;"
                                       " padding: 5px 12px; font-weight: %4; }")
                            .arg(mixFadeColors(clear, brand, t).name(QColor::HexArgb),
                                 mixFadeColors(QColor::fromRgba(roles.textSecondary), QColor::fromRgba(roles.onBrandAccent), t).name(QColor::HexArgb),
                                 mixFadeColors(border, noBorder, t).name(QColor::HexArgb), t >= 0.5 ? QStringLiteral("600") : QStringLiteral("400")));
  }
}

// A number outside the chips gives 0, the same as an unselected chip.
qreal HistoryPanel::chipSelectionLevel(int chip) const {
  return chip >= 0 && chip < chips_.size() ? chipFade_->level(chips_[chip]->objectName()) : 0.0;
}

qreal HistoryPanel::cardHoverLevel(const QString& id) const { return cardHover_->level(id); }

qreal HistoryPanel::cardSelectionLevel(const QString& id) const { return cardSelection_->level(id); }

HistoryPanel::~HistoryPanel() = default;

QDateTime HistoryPanel::now() const { return deps_.now ? deps_.now() : QDateTime::currentDateTime(); }

void HistoryPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

// The error and empty pages take their texts when they are created, so they are replaced instead
// of updated. The refreshes come last because refreshList() switches to one of these pages, and
// because the list and the pane hold translated text of their own.
void HistoryPanel::retranslate() {
  search_->setPlaceholderText(L::assistantSearchHistory());
  search_->setAccessibleName(L::assistantSearchHistory());
  chips_[0]->setText(L::assistantFilterAll());
  chips_[1]->setText(L::assistantFilterActive());
  chips_[2]->setText(L::assistantFilterEscalated());
  // On the first call, from the constructor, both are still null. Later they leave the stack
  // before being deleted, so it does not keep old pages.
  for (QWidget* old : {failed_, empty_}) {
    if (!old) continue;
    listPages_->removeWidget(old);
    old->deleteLater();
  }
  // Made without a parent; addWidget() below hands it to the stack. The retry only invalidates the
  // sessions, and the list comes back through the notifier's changed signal.
  failed_ = new controls::AppStateView(controls::AppStateViewType::error, controls::AppGlyph::cloudOff, QString(), {},
                                       controls::AppStateAction{L::commonRetry(), [this] { deps_.providers->invalidateAiSessions(); }});
  failed_->setObjectName(QStringLiteral("assistant-history-failed"));
  empty_ = new controls::AppStateView(controls::AppStateViewType::empty, controls::AppGlyph::chatBubble, L::assistantNoSessions(),
                                      L::assistantNoSessionsSubtitle());
  empty_->setObjectName(QStringLiteral("assistant-history-empty"));
  listPages_->addWidget(failed_);
  listPages_->addWidget(empty_);
  refreshList();
  refreshPane();
}

// Brings the chips in line with the filter, then picks one of four pages: error, skeleton, empty
// or list. It is the common target of the session, search and filter signals, and it reads all
// three anew, so the order in which they arrive does not matter.
void HistoryPanel::refreshList() {
  const AssistantHistoryFilter filter = deps_.providers->assistantHistoryFilterProvider();
  for (int i = 0; i < chips_.size(); ++i) {
    const bool selected = int(filter) == i;
    chips_[i]->setChecked(selected);
    chipFade_->setTarget(chips_[i]->objectName(), selected);
  }
  // Called directly because the fades report only changes: on the first run the levels were
  // snapped beforehand, and the chips would have no style yet.
  restyleChips();
  const AsyncValue<QList<backend::SessionListResponse>>& state = sessions_->state();
  // The error comes first and hides a value that may still be there. The skeleton needs the
  // absence of both, so a reload that keeps its value leaves the list in place.
  if (state.hasError()) {
    listState_ = ListState::failed;
    listPages_->setCurrentWidget(failed_);
  } else if (!state.value) {
    listState_ = ListState::loading;
    listPages_->setCurrentWidget(skeleton_);
  } else {
    const QList<backend::SessionListResponse> kept = filterHistorySessions(*state.value, deps_.providers->assistantSearchQueryProvider(), filter);
    // The selection is handed over again because setGroups() replaces the one in the model along
    // with the rows.
    model_->setGroups(groupHistorySessions(kept, now()), now(), deps_.providers->selectedHistorySessionProvider());
    // The empty page stands for two cases: no sessions at all, and a search or filter that matches
    // none.
    listState_ = kept.isEmpty() ? ListState::empty : ListState::list;
    listPages_->setCurrentWidget(kept.isEmpty() ? empty_ : static_cast<QWidget*>(list_));
  }
  Q_EMIT listShown();
}

// Clears the reading pane and builds it anew for the selected session: a hint without a selection,
// nothing after an error, a ring while loading, otherwise title, details, messages and the button.
// Each of these ends with paneShown(), the first time while the constructor is still running.
void HistoryPanel::refreshPane() {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  QLayout* layout = pane_->layout();
  // takeAt() hands the layout item to the caller, who must delete it; stretches have no widget.
  // The widgets themselves go later, since this may be reached from a signal of one of them.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  const std::optional<QString> id = deps_.providers->selectedHistorySessionProvider();
  if (!id) {
    selected_.reset();
    auto* icon = new QLabel(pane_);
    icon->setPixmap(assistantGlyphIcon(AssistantGlyph::touch, QColor::fromRgba(roles.textMuted), 32).pixmap(32, 32));
    auto* text = new QLabel(L::assistantSelectSession(), pane_);
    text->setObjectName(QStringLiteral("assistant-reading-none"));
    text->setTextFormat(Qt::PlainText);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(roles.textMuted).name()));
    auto* box = static_cast<QVBoxLayout*>(layout);
    box->addStretch(1);
    box->addWidget(icon, 0, Qt::AlignCenter);
    box->addWidget(text, 0, Qt::AlignCenter);
    box->addStretch(1);
    Q_EMIT paneShown();
    return;
  }
  // The notifier is fetched and connected only for a new id. This method also runs on that
  // notifier's own signal, so connecting each time would add another call with every change.
  if (!selected_ || selected_->sessionId() != *id) {
    selected_ = deps_.providers->aiSessionDetailProvider(*id);
    connect(selected_.get(), &AiSessionDetailNotifier::changed, this, &HistoryPanel::refreshPane);
  }
  auto* box = static_cast<QVBoxLayout*>(layout);
  const AsyncValue<backend::SessionResponse>& state = selected_->state();
  if (state.hasError()) {
    Q_EMIT paneShown();
    return;
  }
  if (!state.value) {
    box->addStretch(1);
    auto* ring = new controls::ProgressRing(controls::ProgressRing::Look{.extent = 22}, pane_);
    box->addWidget(ring, 0, Qt::AlignCenter);
    box->addStretch(1);
    Q_EMIT paneShown();
    return;
  }
  const backend::SessionResponse& session = *state.value;
  // A session without a message list is shown with a count of 0 and an empty list.
  const QList<backend::ChatMessageResponse> messages = session.messages.value_or(QList<backend::ChatMessageResponse>{});
  auto* title = new QLabel(shownSessionTitle(session.title), pane_);
  title->setObjectName(QStringLiteral("assistant-reading-title"));
  title->setTextFormat(Qt::PlainText);
  title->setWordWrap(true);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  auto* meta = new QLabel(L::assistantMessageCount(messages.size()) + QStringLiteral("  ·  ") + assistantShortDate(session.createdAt, now()), pane_);
  meta->setObjectName(QStringLiteral("assistant-reading-meta"));
  meta->setTextFormat(Qt::PlainText);
  meta->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(roles.textMuted).name()));
  auto* divider = new QFrame(pane_);
  divider->setFrameShape(QFrame::HLine);
  auto* list = new QListWidget(pane_);
  list->setObjectName(QStringLiteral("assistant-reading-messages"));
  list->setFrameShape(QFrame::NoFrame);
  list->setWordWrap(true);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setIconSize(QSize(16, 16));
  const QIcon personIcon = assistantGlyphIcon(AssistantGlyph::person, QColor::fromRgba(roles.textMuted), 16);
  const QIcon sparkleIcon = assistantGlyphIcon(AssistantGlyph::sparkle, QColor::fromRgba(roles.brand), 16);
  const QFontMetrics metrics(list->font());
  for (const backend::ChatMessageResponse& message : messages) {
    // At most three lines of the pane's width.
    const QString line = QString(message.content).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Passing the list as parent both appends the item and makes the list its owner.
    auto* item = new QListWidgetItem(isUserMessageRole(message.role) ? personIcon : sparkleIcon,
                                     metrics.elidedText(line, Qt::ElideRight, 3 * (kHistoryPaneWidth - 64)), list);
    // The visible text may be cut, so the item also keeps the full message.
    item->setData(Qt::UserRole, message.content);
  }
  auto* resume = new QPushButton(L::assistantContinueConversation(), pane_);
  resume->setObjectName(QStringLiteral("assistant-reading-continue"));
  // Copied because id ends with this call. The button opens the session it was built for, whatever
  // is selected by the time it is clicked.
  const QString sessionId = *id;
  connect(resume, &QPushButton::clicked, this, [this, sessionId] {
    if (onOpenSession_) onOpenSession_(sessionId);
  });
  box->addWidget(title);
  box->addWidget(meta);
  box->addWidget(divider);
  box->addWidget(list, 1);
  box->addWidget(resume);
  Q_EMIT paneShown();
}

}  // namespace app::assistant
