/*
 * Builds a searchable list of questions and answers, filtered by category chips, with at most one
 * answer open. Rows, headings and chips are created once; later changes show, hide or restyle
 * them. Typing, a chip, a row's click or key and an outside focus request each change the shared
 * state (query, category, open id) and then call refresh(), which brings the widgets into line
 * with it. A focus request also scrolls the enclosing scroll area to the row after the next frame.
 * A language change refills the texts and rebuilds the search index before that same refresh.
 */
#include "features/support/ui/support_faq_section.h"

#include "core/config/brand_config.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/after_frame.h"
#include "widgets/controls/chip.h"
#include "widgets/controls/flow_layout.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtCore/QPropertyAnimation>
#include <QtCore/QSet>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace app::support {
namespace {

using L = l10n::AppLocalizations;

// A wrapped label keeps the height it last gave for a width: a layout pass asks each label for
// it several times, and every answer of a plain QLabel shapes its whole text again.
class FaqWrappedLabel final : public QLabel {
 public:
  using QLabel::QLabel;
  // The kept height is valid for one combination of width, text, font and margins; a change in one
  // of them measures again. Only the last width is remembered, so a layout that alternates between
  // two widths measures each time.
  int heightForWidth(int width) const override {
    if (width != width_ || text() != text_ || font() != font_ || contentsMargins() != margins_) {
      height_ = QLabel::heightForWidth(width);
      width_ = width;
      text_ = text();
      font_ = font();
      margins_ = contentsMargins();
    }
    return height_;
  }

 protected:
  void changeEvent(QEvent* event) override {
    // A new style can change the height while the four compared values stay equal, so the kept
    // width is made impossible. This comes before the base handler, so that a height asked for
    // during it is already measured afresh.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) width_ = -1;
    QLabel::changeEvent(event);
  }

 private:
  mutable int width_ = -1;
  mutable int height_ = 0;
  mutable QString text_;
  mutable QFont font_;
  mutable QMargins margins_;
};

QLabel* faqLabel(const QString& name, QWidget* parent) {
  auto* label = new FaqWrappedLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setProperty("faqLeading", true);
  return label;
}

}  // namespace

// The entry is moved into entry_, so the body must read entry_ and not the emptied parameter.
FaqRow::FaqRow(FaqEntry entry, QWidget* parent) : QFrame(parent), entry_(std::move(entry)) {
  setObjectName(QStringLiteral("faq-row-") + entry_.id);
  setProperty("faqRow", true);
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAccessibleDescription(QString());
  icon_ = faqLabel(QStringLiteral("faq-row-icon"), this);
  icon_->setText(QStringLiteral("?"));
  icon_->setFixedWidth(17);
  icon_->setAlignment(Qt::AlignCenter);
  question_ = faqLabel(QStringLiteral("faq-row-question"), this);
  QFont bold = question_->font();
  bold.setWeight(QFont::DemiBold);
  question_->setFont(bold);
  chevron_ = faqLabel(QStringLiteral("faq-row-chevron"), this);
  chevron_->setFixedWidth(14);
  answer_ = faqLabel(QStringLiteral("faq-row-answer"), this);
  answer_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  answer_->setVisible(false);
  // Clicks on these labels fall through to the row, which toggles on them. The answer is left out
  // because its text has to receive the mouse to be selectable.
  for (QLabel* label : {icon_, question_, chevron_}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* top = new QHBoxLayout;
  top->setSpacing(12);
  top->addWidget(icon_, 0, Qt::AlignTop);
  top->addWidget(question_, 1);
  top->addWidget(chevron_, 0, Qt::AlignTop);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 12, 14, 12);
  layout->setSpacing(12);
  layout->addLayout(top);
  auto* answerRow = new QHBoxLayout;
  // Lines the answer up under the question: 17 for the icon plus 12 spacing is 29 on one side, 14
  // for the chevron plus 12 spacing is 26 on the other. A change to those widths or to the spacing
  // must be made here too.
  answerRow->setContentsMargins(29, 0, 26, 0);
  answerRow->addWidget(answer_);
  layout->addLayout(answerRow);
  retranslate();
}

void FaqRow::retranslate() {
  question_->setText(entry_.question());
  answer_->setText(entry_.answer());
  setAccessibleName(question_->text());
}

// refresh() calls this for each row every time, so an unchanged state returns before the costly
// restyling.
void FaqRow::setExpanded(bool expanded) {
  if (expanded == expanded_) return;
  expanded_ = expanded;
  answer_->setVisible(expanded);
  const theme::Appearance look = theme::Appearance::current();
  const QRgb brandColour =
      theme::AppColors::colorScheme(look.brightness, look.brand.value_or(theme::AppColors::runningBrand())).primary;
  // An empty style sheet gives the icon back the colour it has from the surrounding style.
  icon_->setStyleSheet(expanded ? QStringLiteral("color: %1;").arg(QColor::fromRgba(brandColour).name()) : QString());
  chevron_->setText(expanded ? QStringLiteral("\u02C4") : QStringLiteral("\u02C5"));
  setProperty("expanded", expanded);
  // Style sheet rules that select on a property are matched when a widget is polished, so the new
  // "expanded" value takes effect only after polishing again.
  style()->unpolish(this);
  style()->polish(this);
}

void FaqRow::paintEvent(QPaintEvent* /*event*/) {
  // A rounded surface in the theme shown now; the brand's colour marks the open answer.
  const theme::Appearance look = theme::Appearance::current();
  const core::Brand brand = look.brand.value_or(theme::AppColors::runningBrand());
  const theme::ColorScheme& scheme = theme::AppColors::colorScheme(look.brightness, brand);
  const qreal radius = core::BrandConfig::resolve(brand).traits().shape.squareCorners ? 3 : 12;
  QColor edge = QColor::fromRgba(theme::AppColors::border(look.brightness, brand));
  if (expanded_) {
    edge = QColor::fromRgba(scheme.primary);
    edge.setAlphaF(0.55);
  }
  // Focus is tested last and wins over the open state: a focused row has the full colour and a 2
  // pixel edge, an open one without focus has 55 percent opacity and 1 pixel.
  if (hasFocus()) edge = QColor::fromRgba(scheme.primary);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  painter.fillPath(shape, QColor::fromRgba(theme::AppColors::surface1(look.brightness, brand)));
  painter.setPen(QPen(edge, hasFocus() ? 2 : 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(shape);
}

void FaqRow::mousePressEvent(QMouseEvent* event) {
  // Taken, so that the release comes back to the row.
  if (event->button() == Qt::LeftButton) event->accept();
  else QFrame::mousePressEvent(event);
}

void FaqRow::mouseReleaseEvent(QMouseEvent* event) {
  // A selection made in the answer must not close it.
  const bool inAnswer = answer_->isVisible() && answer_->geometry().contains(event->position().toPoint());
  // The row does not open itself; it reports the click, and the section decides which row is open.
  // A hidden answer keeps its old geometry, which is why its visibility is tested as well.
  if (event->button() == Qt::LeftButton && !inAnswer) Q_EMIT toggled();
  QFrame::mouseReleaseEvent(event);
}

void FaqRow::keyPressEvent(QKeyEvent* event) {
  // These keys do the same as a click and stop here; other keys go to the base class, so that a
  // parent can still handle them.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
    Q_EMIT toggled();
    return;
  }
  QFrame::keyPressEvent(event);
}

SupportFaqSection::SupportFaqSection(SupportFaqFocusProvider* focus, QWidget* parent) : QWidget(parent), focus_(focus) {
  setObjectName(QStringLiteral("support-faq"));
  title_ = faqLabel(QStringLiteral("support-faq-title"), this);
  QFont bold = title_->font();
  bold.setBold(true);
  // pointSizeF() is -1 for a font sized in pixels, and scaling that would give an invalid size. A
  // 10 point font becomes 11.5.
  if (bold.pointSizeF() > 0) bold.setPointSizeF(bold.pointSizeF() * 1.15);
  title_->setFont(bold);
  count_ = faqLabel(QStringLiteral("support-faq-count"), this);
  count_->setWordWrap(false);
  count_->setProperty("muted", true);
  auto* header = new QHBoxLayout;
  header->addWidget(title_, 1);
  header->addWidget(count_);

  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("support-faq-search"));
  search_->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView), QLineEdit::LeadingPosition);
  clear_ = new QToolButton(this);
  clear_->setObjectName(QStringLiteral("support-faq-clear"));
  clear_->setText(QStringLiteral("\u2715"));
  clear_->setVisible(false);
  // query_ follows the field through this signal. Code that clears the field with signals blocked
  // must therefore clear query_ itself.
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    query_ = text;
    refresh();
  });
  connect(clear_, &QToolButton::clicked, this, [this] {
    search_->clear();
    query_.clear();
    refresh();
  });
  auto* searchRow = new QHBoxLayout;
  searchRow->setSpacing(4);
  searchRow->addWidget(search_, 1);
  searchRow->addWidget(clear_);

  auto* chipBox = new QWidget(this);
  chipBox->setObjectName(QStringLiteral("support-faq-chips"));
  auto* chips = new core::FlowLayout(chipBox, 8, 8);
  chips->setContentsMargins(0, 0, 0, 0);
  allChip_ = new controls::Chip(QString(), chipBox);
  allChip_->setObjectName(QStringLiteral("faq-chip-all"));
  connect(allChip_, &QPushButton::clicked, this, [this] { selectCategory(std::nullopt); });
  chips->addWidget(allChip_);
  for (const FaqCategory category : kFaqCategories) {
    auto* chip = new controls::Chip(QString(), chipBox);
    chip->setObjectName(QStringLiteral("faq-chip-") + faqCategoryName(category));
    connect(chip, &QPushButton::clicked, this, [this, category] { selectCategory(category); });
    chips->addWidget(chip);
    // The key is the category as an int, which refresh() compares with the chosen category to find
    // the checked chip.
    chips_.insert(int(category), chip);
  }

  rowsBox_ = new QWidget(this);
  rowsBox_->setObjectName(QStringLiteral("support-faq-rows"));
  auto* list = new QVBoxLayout(rowsBox_);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(8);
  // Rows are added category by category, so each heading stands directly above its own rows. An
  // entry gets a row only if its category is in kFaqCategories, and shownIds() relies on every
  // entry having one.
  for (const FaqCategory category : kFaqCategories) {
    QLabel* heading = faqLabel(QStringLiteral("faq-heading-") + faqCategoryName(category), rowsBox_);
    QFont small = heading->font();
    small.setBold(true);
    if (small.pointSizeF() > 0) small.setPointSizeF(small.pointSizeF() * 0.85);
    heading->setFont(small);
    heading->setProperty("muted", true);
    heading->setContentsMargins(0, 8, 0, 4);
    headings_.insert(int(category), heading);
    list->addWidget(heading);
    for (const FaqEntry& entry : faqEntries()) {
      if (entry.category != category) continue;
      auto* row = new FaqRow(entry, rowsBox_);
      // The id is captured by value, since the lambda outlives the loop.
      connect(row, &FaqRow::toggled, this, [this, id = entry.id] { toggle(id); });
      rows_.insert(entry.id, row);
      list->addWidget(row);
    }
  }
  noMatch_ = new QWidget(rowsBox_);
  noMatch_->setObjectName(QStringLiteral("support-faq-no-match"));
  noMatchText_ = faqLabel(QStringLiteral("support-faq-no-match-text"), noMatch_);
  noMatchText_->setAlignment(Qt::AlignCenter);
  auto* noMatchLayout = new QVBoxLayout(noMatch_);
  noMatchLayout->setContentsMargins(0, 32, 0, 32);
  noMatchLayout->addWidget(noMatchText_);
  list->addWidget(noMatch_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addLayout(header);
  layout->addSpacing(12);
  layout->addLayout(searchRow);
  layout->addSpacing(12);
  layout->addWidget(chipBox);
  layout->addSpacing(16);
  layout->addWidget(rowsBox_);

  // This ends in refresh(), which touches the chips, headings, rows and the no-match text, so it
  // has to come after all of them are built.
  retranslate();
  if (focus_) {
    connect(focus_, &SupportFaqFocusProvider::changed, this, [this] {
      // An absent or empty value is passed over, so clearing a spent request does not start
      // another.
      if (focus_ && focus_->value() && !focus_->value()->isEmpty()) focusEntry(*focus_->value());
    });
    // A request made before this section existed sends no signal to it, so the present value is
    // read once here.
    if (focus_->value()) focusEntry(*focus_->value());
  }
}

SupportFaqSection::~SupportFaqSection() = default;

// isVisibleTo(this) asks whether a row would show if the section did, so the answer also holds
// while the page itself is hidden.
QStringList SupportFaqSection::shownIds() const {
  QStringList ids;
  for (const FaqEntry& entry : faqEntries())
    if (rows_.value(entry.id)->isVisibleTo(this)) ids.append(entry.id);
  return ids;
}

QStringList SupportFaqSection::shownHeadings() const {
  QStringList shown;
  for (const FaqCategory category : kFaqCategories)
    if (headings_.value(int(category))->isVisibleTo(this)) shown.append(headings_.value(int(category))->text());
  return shown;
}

// Choosing a category, or no category for all entries, ends a search and closes the open answer.
void SupportFaqSection::selectCategory(std::optional<FaqCategory> category) {
  // With signals on, clearing would run refresh() at once with the old category and the old open
  // row; blocked, the state is complete before the one refresh below.
  search_->blockSignals(true);
  search_->clear();
  search_->blockSignals(false);
  query_.clear();
  category_ = category;
  expandedId_.reset();
  refresh();
}

void SupportFaqSection::toggle(const QString& id) {
  // One id holds the open row, so opening a second closes the first: with A open, a click on B
  // stores B and refresh() collapses A. A second click on B leaves none open.
  if (expandedId_ == id) expandedId_.reset();
  else expandedId_ = id;
  refresh();
}

void SupportFaqSection::focusEntry(const QString& id) {
  if (id.isEmpty()) return;
  const FaqEntry* entry = faqEntryById(id);
  // After the frame that shows the entry: the request is spent, and the row scrolls into view.
  controls::scheduleAfterNextFrame(this, [guard = QPointer<SupportFaqSection>(this)] {
    // The section can be destroyed before the next frame; the guarded pointer is then null and
    // nothing is touched.
    if (!guard) return;
    if (guard->focus_) guard->focus_->set(std::nullopt);
    guard->scrollToFocused();
  });
  // An unknown id leaves the search, category and open row as they are, but the callback above is
  // already scheduled, so the request is still cleared.
  if (!entry) return;
  search_->blockSignals(true);
  search_->clear();
  search_->blockSignals(false);
  query_.clear();
  // The entry's own category and an empty query keep the filters from hiding the row to be shown.
  category_ = entry->category;
  expandedId_ = entry->id;
  focusedId_ = entry->id;
  refresh();
}

void SupportFaqSection::scrollToFocused() {
  FaqRow* target = focusedId_ ? rows_.value(*focusedId_) : nullptr;
  if (!target) return;
  QScrollArea* area = nullptr;
  // Climbs to the nearest enclosing scroll area; without one there is nothing to scroll.
  for (QWidget* up = parentWidget(); up && !area; up = up->parentWidget()) area = qobject_cast<QScrollArea*>(up);
  if (!area || !area->widget()) return;
  // Measured in the scrolled content and not in the viewport, so the value does not depend on the
  // present scroll position.
  const int y = target->mapTo(area->widget(), QPoint(0, 0)).y();
  QScrollBar* bar = area->verticalScrollBar();
  // Leaves a tenth of the viewport above the row: for y = 900 and a height of 600 the target is
  // 840. If the bar ends at 700, it is clamped to 700.
  const int wanted = std::clamp(y - area->viewport()->height() / 10, bar->minimum(), bar->maximum());
  // With no start value set, the slide begins at the bar's present value. The bar owns the
  // animation, which deletes itself when it stops.
  auto* slide = new QPropertyAnimation(bar, "value", bar);
  slide->setDuration(200);
  slide->setEasingCurve(QEasingCurve::OutCubic);
  slide->setEndValue(wanted);
  slide->start(QAbstractAnimation::DeleteWhenStopped);
}

// Derives the whole view from query_, category_ and expandedId_, so callers set these first and
// can call it as often as they like.
void SupportFaqSection::refresh() {
  const QString wanted = faqEffectiveQuery(query_);
  const bool searching = !wanted.isEmpty();
  QSet<QString> shown;
  for (const FaqEntry& entry : searchIndex_.shownEntries(query_, category_)) shown.insert(entry.id);
  // The button follows the raw text while search mode follows the effective query, so typed text
  // that reduces to nothing can still be cleared.
  clear_->setVisible(!query_.isEmpty());
  count_->setText(searching ? L::supportFaqResults(shown.size()) : L::supportFaqCount(faqEntries().size()));
  // setChecked() has no effect on a button that is not checkable, so the order matters. Setting
  // the state each time also undoes the button's own toggle when the chosen chip is clicked again.
  allChip_->setCheckable(true);
  allChip_->setChecked(!searching && !category_);
  for (auto it = chips_.cbegin(); it != chips_.cend(); ++it) {
    it.value()->setCheckable(true);
    it.value()->setChecked(!searching && category_ && int(*category_) == it.key());
  }
  for (controls::Chip* chip : {allChip_}) chip->setProperty("dimmed", searching);
  for (controls::Chip* chip : chips_) chip->setProperty("dimmed", searching);
  const bool grouped = !searching && !category_;
  // Each row shown into a visible list lays out the whole list and the page above it again; with
  // the list hidden while rows come and go, the page is laid out once when it shows again. Not
  // while the focus is in the list, which hiding it would move.
  bool comesOrGoes = noMatch_->isVisibleTo(rowsBox_) != shown.isEmpty();
  // Stops at the first row whose visibility will change. Opening an answer changes no row's
  // membership, so the list is not hidden for it.
  for (auto it = rows_.cbegin(); it != rows_.cend() && !comesOrGoes; ++it)
    comesOrGoes = it.value()->isVisibleTo(rowsBox_) != shown.contains(it.key());
  QWidget* focused = QApplication::focusWidget();
  const bool batch = comesOrGoes && rowsBox_->isVisible() && !(focused && rowsBox_->isAncestorOf(focused));
  if (batch) rowsBox_->hide();
  // Headings belong to the full list alone; a search or a chosen category shows its rows without
  // them.
  for (const FaqCategory category : kFaqCategories) headings_.value(int(category))->setVisible(grouped && faqCategoryCount(category) > 0);
  for (auto it = rows_.cbegin(); it != rows_.cend(); ++it) {
    it.value()->setVisible(shown.contains(it.key()));
    // A search leaves expandedId_ alone, so an open row that it filters out comes back open once
    // the search is cleared.
    it.value()->setExpanded(expandedId_ == it.key());
  }
  noMatch_->setVisible(shown.isEmpty());
  noMatchText_->setText(shown.isEmpty() ? L::supportFaqNoMatch(query_.trimmed()) : QString());
  // Shown last, when rows, headings and the no-match text are final, so that the single layout
  // pass sees the finished list.
  if (batch) rowsBox_->show();
}

void SupportFaqSection::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

void SupportFaqSection::retranslate() {
  title_->setText(L::supportFaqTitle());
  search_->setPlaceholderText(L::supportFaqSearchHint());
  search_->setAccessibleName(L::supportFaqSearchHint());
  clear_->setToolTip(L::commonClear());
  clear_->setAccessibleName(L::commonClear());
  allChip_->setText(faqAllLabel() + QStringLiteral("  ") + QString::number(faqEntries().size()));
  for (const FaqCategory category : kFaqCategories) {
    chips_.value(int(category))->setText(faqCategoryLabel(category) + QStringLiteral("  ") + QString::number(faqCategoryCount(category)));
    headings_.value(int(category))->setText(faqCategoryLabel(category).toUpper());
  }
  for (FaqRow* row : rows_) row->retranslate();
  // The index is rebuilt before refresh(), which searches it; in the other order a running search
  // would be answered from the old index.
  searchIndex_.rebuild();
  refresh();
}

}  // namespace app::support
