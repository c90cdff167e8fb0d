/*
 * Shows the current search filters as three chips and a clear button, and lets the user change one
 * filter at a time. A click on a chip runs a modal radio dialog; the row picked is put into a copy
 * of the filters and handed to the change callback. The bar's own copy stays as it was until the
 * owner answers with setFilters(), which redraws the chips. A dismissed dialog or an empty
 * callback changes nothing.
 */
#include "features/explore/ui/results/search_filters_bar.h"

#include "core/l10n/localization_layer.h"
#include "widgets/controls/app_glyphs.h"

#include <QtCore/QEvent>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace app::explore {

namespace {

QString filterText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// Makes a chip whose checked state means that its filter differs from the default. Being
// checkable, it also flips on a click, which the open methods have to undo.
QToolButton* filterChip(const char* name, controls::AppGlyph glyph, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setIcon(QIcon(controls::glyphPixmap(glyph, button->palette().color(QPalette::ButtonText), 18, 2.0)));
  button->setCheckable(true);
  button->setFocusPolicy(Qt::StrongFocus);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

template <typename T>
QList<T> listOf(const auto& values) {
  return QList<T>(std::begin(values), std::end(values));
}

}  // namespace

// Blocks in a nested event loop until a row is clicked or the dialog is closed. The row index
// doubles as the button id, so with three labels the answer is 0, 1 or 2, and -1 when dismissed.
int runSearchChoiceDialog(QWidget* parent, const QString& title, const QStringList& labels, int current) {
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("search-filter-dialog"));
  dialog.setModal(true);
  dialog.setWindowTitle(title);
  dialog.setMaximumWidth(SearchFiltersBar::kDialogMaxWidth);
  auto* layout = new QVBoxLayout(&dialog);
  auto* heading = new QLabel(title, &dialog);
  heading->setTextFormat(Qt::PlainText);
  heading->setWordWrap(true);
  layout->addWidget(heading);
  auto* scroll = new QScrollArea(&dialog);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* rows = new QWidget(scroll);
  auto* rowLayout = new QVBoxLayout(rows);
  auto* group = new QButtonGroup(&dialog);
  int chosen = -1;
  for (int i = 0; i < labels.size(); ++i) {
    auto* row = new QRadioButton(labels[i], rows);
    row->setObjectName(QStringLiteral("search-filter-choice-%1").arg(i));
    // A `current` of -1, which choose() passes for a value not in its list, leaves the rows
    // unchecked.
    row->setChecked(i == current);
    group->addButton(row, i);
    rowLayout->addWidget(row);
  }
  scroll->setWidget(rows);
  layout->addWidget(scroll);
  // idClicked comes from clicks and not from setChecked(), so preselecting a row can't close the
  // dialog. A click on the row already checked counts as a choice too.
  QObject::connect(group, &QButtonGroup::idClicked, &dialog, [&dialog, &chosen](int id) {
    chosen = id;
    dialog.accept();
  });
  if (QAbstractButton* checked = group->checkedButton()) checked->setFocus();
  dialog.exec();
  return chosen;
}

SearchFiltersBar::SearchFiltersBar(Change change, QWidget* parent)
    : QWidget(parent),
      change_(std::move(change)),
      sort_(filterChip("youtube-filter-sort", controls::AppGlyph::repeat, this)),
      duration_(filterChip("youtube-filter-duration", controls::AppGlyph::timer, this)),
      uploadDate_(filterChip("youtube-filter-upload-date", controls::AppGlyph::history, this)),
      clear_(new QPushButton(this)) {
  setObjectName(QStringLiteral("search-filters-bar"));
  clear_->setObjectName(QStringLiteral("youtube-filter-clear"));
  clear_->setFlat(true);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->setSpacing(6);
  layout->addWidget(sort_);
  layout->addWidget(duration_);
  layout->addWidget(uploadDate_);
  layout->addWidget(clear_);
  layout->addStretch(1);
  connect(sort_, &QToolButton::clicked, this, [this] { openSort(); });
  connect(duration_, &QToolButton::clicked, this, [this] { openDuration(); });
  connect(uploadDate_, &QToolButton::clicked, this, [this] { openUploadDate(); });
  // Sends out default filters; the chips and this button change only when setFilters() brings them
  // back.
  connect(clear_, &QPushButton::clicked, this, [this] {
    if (change_) change_(YouTubeSearchFilters{});
  });
  retranslate();
}

void SearchFiltersBar::setFilters(const YouTubeSearchFilters& filters) {
  filters_ = filters;
  retranslate();
}

void SearchFiltersBar::retranslate() {
  const auto show = [](QToolButton* button, const QString& label, bool active) {
    button->setText(label);
    // setChecked() doesn't emit clicked, so redrawing the chips opens no dialog.
    button->setChecked(active);
    QFont font = button->font();
    font.setBold(active);
    button->setFont(font);
    button->setAccessibleName(label);
  };
  show(sort_, label(filters_.sortBy), filters_.sortBy != SearchSortBy::relevance);
  show(duration_, label(filters_.duration), filters_.duration != SearchDuration::any);
  show(uploadDate_, label(filters_.uploadDate), filters_.uploadDate != SearchUploadDate::anytime);
  clear_->setText(filterText("common.clear"));
  clear_->setVisible(!filters_.isDefault());
}

void SearchFiltersBar::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(event);
}

void SearchFiltersBar::openSort() {
  // The click has already flipped the chip; this sets it back to what the filters say before the
  // dialog shows. With sorting by relevance, the click checks the chip and this unchecks it again.
  sort_->setChecked(filters_.sortBy != SearchSortBy::relevance);
  const auto chosen = choose<SearchSortBy>(this, filterText("youtubeSearch.filterSortBy"), filters_.sortBy,
                                           listOf<SearchSortBy>(kSearchSortByValues), [](SearchSortBy v) { return label(v); });
  if (!chosen || !change_) return;
  // A copy, so duration and upload date go out unchanged and filters_ waits for setFilters().
  YouTubeSearchFilters next = filters_;
  next.sortBy = *chosen;
  change_(next);
}

void SearchFiltersBar::openDuration() {
  // Undoes the click's own toggle, so a dismissed dialog leaves the chip matching filters_.
  duration_->setChecked(filters_.duration != SearchDuration::any);
  const auto chosen = choose<SearchDuration>(this, filterText("youtubeSearch.filterDuration"), filters_.duration,
                                             listOf<SearchDuration>(kSearchDurationValues), [](SearchDuration v) { return label(v); });
  if (!chosen || !change_) return;
  YouTubeSearchFilters next = filters_;
  next.duration = *chosen;
  change_(next);
}

void SearchFiltersBar::openUploadDate() {
  uploadDate_->setChecked(filters_.uploadDate != SearchUploadDate::anytime);
  const auto chosen =
      choose<SearchUploadDate>(this, filterText("youtubeSearch.filterUploadDate"), filters_.uploadDate,
                               listOf<SearchUploadDate>(kSearchUploadDateValues), [](SearchUploadDate v) { return label(v); });
  // Picking the current value again still reaches the callback; only a dismissal or an empty
  // callback stops here.
  if (!chosen || !change_) return;
  YouTubeSearchFilters next = filters_;
  next.uploadDate = *chosen;
  change_(next);
}

}  // namespace app::explore
