/*
 * Lets the user pick a preferred language from a searchable list and reports the change through a
 * callback. A click on the field starts a coroutine that opens the dialog, waits for it to finish
 * and passes the result to applyAnswer. Inside the dialog, typed text goes through applyQuery into
 * the list model, which asks the shared catalogue for matching codes. An empty code stands for the
 * default entry along this path, whereas an absent optional means that nothing was chosen.
 */
#include "features/home/ui/language_search_dialog.h"

#include "core/utils/detached_task.h"

#include "core/l10n/localization_layer.h"
#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

namespace app::home {

LanguageListModel::LanguageListModel(const LanguageCatalogue& catalogue, QString selected, l10n::LiveText defaultText,
                                     QObject* parent)
    : QAbstractListModel(parent),
      catalogue_(catalogue),
      selected_(std::move(selected)),
      defaultText_(std::move(defaultText)) {
  setQuery(QString());
}

// Refills the rows inside a model reset, so an attached view drops its current row and selection
// at each call. Enter after typing therefore takes the first match, not a stale row. A query of
// only spaces counts as blank and shows the default entry.
void LanguageListModel::setQuery(const QString& query) {
  query_ = query;
  beginResetModel();
  showDefault_ = query.trimmed().isEmpty();
  codes_ = catalogue_.filter(query, selected_);
  endResetModel();
}

void LanguageListModel::relabel() { setQuery(query_); }

int LanguageListModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return int(codes_.size()) + (showDefault_ ? 1 : 0);
}

QVariant LanguageListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  // With the default entry shown, view row 0 becomes -1 and view row 3 becomes codes_[2]; without
  // it, rows map straight to codes_.
  const int row = index.row() - (showDefault_ ? 1 : 0);
  const QString code = row < 0 ? QString() : codes_.value(row);
  // The default row carries an empty code, so it is the ticked one when selected_ is empty.
  const bool selected = code == selected_;
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
      const QString text = row < 0 ? defaultText_() : catalogue_.label(code);
      return selected ? text + QStringLiteral("  ✓") : text;
    }
    case Qt::FontRole: {
      if (!selected) return {};
      QFont font;
      font.setBold(true);
      return font;
    }
    case kCodeRole: return code;
    default: return {};
  }
}

LanguageSearchDialog::LanguageSearchDialog(l10n::LiveText title, LanguageCatalogue& catalogue, const QString& selected,
                                           l10n::LiveText defaultText, QWidget* parent)
    : QDialog(parent), title_(std::move(title)), catalogue_(catalogue) {
  setObjectName(QStringLiteral("language-search-dialog"));
  setMaximumSize(400, 560);
  resize(400, 560);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);

  auto* header = new QHBoxLayout;
  auto* titleLabel = titleLabel_ = new QLabel(this);
  titleLabel->setObjectName(QStringLiteral("language-search-title"));
  QFont titleFont = app::theme::AppTypography::scaled(titleLabel->font(), 1.15);
  titleFont.setBold(true);
  titleLabel->setFont(titleFont);
  titleLabel->setTextFormat(Qt::PlainText);
  header->addWidget(titleLabel, 1);
  auto* close = new QToolButton(this);
  close_ = close;
  close->setText(QStringLiteral("✕"));
  close->setAutoRaise(true);
  connect(close, &QToolButton::clicked, this, &QDialog::reject);
  header->addWidget(close);
  column->addLayout(header);

  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("language-search-field"));
  search_->setClearButtonEnabled(true);
  search_->installEventFilter(this);
  column->addWidget(search_);

  empty_ = new QLabel(this);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  column->addWidget(empty_);

  model_ = new LanguageListModel(catalogue, selected, std::move(defaultText), this);
  list_ = new QListView(this);
  list_->setObjectName(QStringLiteral("language-search-list"));
  list_->setModel(model_);
  list_->setUniformItemSizes(true);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  connect(list_, &QListView::activated, this,
          [this](const QModelIndex& index) { choose(index.data(LanguageListModel::kCodeRole).toString()); });
  connect(list_, &QListView::clicked, this,
          [this](const QModelIndex& index) { choose(index.data(LanguageListModel::kCodeRole).toString()); });
  column->addWidget(list_, 1);

  connect(search_, &QLineEdit::textChanged, this, &LanguageSearchDialog::applyQuery);
  // Has to follow the creation of the widgets and the model, since it dereferences them; through
  // applyQuery it also settles whether list_ or empty_ is visible.
  retranslate();
  search_->setFocus(Qt::OtherFocusReason);
}

void LanguageSearchDialog::retranslate() {
  setWindowTitle(title_());
  titleLabel_->setText(windowTitle());
  list_->setAccessibleName(windowTitle());
  close_->setToolTip(l10n::translate(QStringLiteral("common.close")));
  close_->setAccessibleName(close_->toolTip());
  search_->setPlaceholderText(l10n::translate(QStringLiteral("navigation.search")));
  search_->setAccessibleName(search_->placeholderText());
  empty_->setText(l10n::translate(QStringLiteral("home.noResultsSubtitle")));
  // Language names are in the interface language.
  catalogue_.ensureFor(l10n::LocalizationLayer::instance().languageCode());
  // Refills the rows after ensureFor, because their labels come from the catalogue; the typed
  // query survives a language change.
  applyQuery(search_->text());
}

void LanguageSearchDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

// Swaps the list for the empty-result label when no row is left. A blank query has at least the
// default row, so the list stays visible then.
void LanguageSearchDialog::applyQuery(const QString& text) {
  model_->setQuery(text);
  const bool nothing = model_->rowCount() == 0;
  empty_->setVisible(nothing);
  list_->setVisible(!nothing);
}

// Stores the choice before accept(), which emits finished and so wakes showLanguageSearch to read
// it.
void LanguageSearchDialog::choose(const QString& code) {
  choice_ = code;
  accept();
}

bool LanguageSearchDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // Arrows moved a row into focus: that row; else the first language listed.
      const QModelIndex current = list_->currentIndex();
      if (current.isValid() && list_->selectionModel()->isSelected(current)) {
        choose(current.data(LanguageListModel::kCodeRole).toString());
      } else if (!model_->codes().isEmpty()) {
        choose(model_->codes().first());
      }
      // Consumed even when no language is listed, so Enter does not reach the dialog's own key
      // handling.
      return true;
    }
    if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) {
      const int rows = model_->rowCount();
      if (rows == 0) return true;
      const QModelIndex current = list_->currentIndex();
      // Starts from -1 without a selected row, so either arrow then lands on row 0. With 5 rows,
      // Down on row 4 gives min(5, 4) = 4 and Up on row 0 gives max(-1, 0) = 0: the ends clamp and
      // do not wrap.
      int row = current.isValid() && list_->selectionModel()->isSelected(current) ? current.row() : -1;
      row = key->key() == Qt::Key_Down ? std::min(row + 1, rows - 1) : std::max(row - 1, 0);
      const QModelIndex next = model_->index(row);
      list_->setCurrentIndex(next);
      list_->scrollTo(next);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Waits for finished, which comes on accept and on reject alike, without a nested event loop. The
// catalogue is held by reference and must outlive the dialog.
QCoro::Task<std::optional<QString>> showLanguageSearch(QWidget* context, l10n::LiveText title,
                                                       LanguageCatalogue& catalogue, QString selected,
                                                       l10n::LiveText defaultText) {
  // A parent window owns the dialog and may destroy it during the wait; the QPointer then reads
  // null and the result is nothing.
  QPointer<LanguageSearchDialog> dialog = new LanguageSearchDialog(std::move(title), catalogue, selected,
                                                                   std::move(defaultText), context ? context->window() : nullptr);
  // Closing must not delete the dialog, because its choice is read after finished.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  if (!dialog) co_return std::nullopt;
  std::optional<QString> answer = dialog->choice();
  // Deferred, since this may still be running inside the dialog's own finished signal.
  dialog->deleteLater();
  co_return answer;
}

LanguagePreferenceField::LanguagePreferenceField(l10n::LiveText label, LanguageCatalogue& catalogue,
                                                 l10n::LiveText defaultText, l10n::LiveText suffix,
                                                 ChangeHandler onChange, QWidget* parent)
    : QPushButton(parent),
      label_(std::move(label)),
      catalogue_(catalogue),
      defaultText_(std::move(defaultText)),
      suffix_(std::move(suffix)),
      onChange_(std::move(onChange)) {
  setMinimumHeight(40);
  setStyleSheet(QStringLiteral("text-align: left; padding-left: 10px; padding-right: 10px;"));
  showValue();
  connect(this, &QPushButton::clicked, this, [this] { core::runDetached(open(), QStringLiteral("[Home]")); });
}

void LanguagePreferenceField::setValue(settings::LanguagePreferencePolicy policy, const QString& code) {
  policy_ = policy;
  code_ = code;
  showValue();
}

// The search glyph goes only into the visible text; the accessible description gets the plain
// value.
void LanguagePreferenceField::showValue() {
  setAccessibleName(label_());
  const QString text = fieldText();
  setText(text + QStringLiteral("   ⌕"));
  setAccessibleDescription(text);
}

void LanguagePreferenceField::changeEvent(QEvent* event) {
  QPushButton::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) showValue();
}

QString LanguagePreferenceField::fieldText() const {
  if (policy_ == settings::LanguagePreferencePolicy::preferredIfAvailable) {
    return catalogue_.label(code_) + QStringLiteral(" · ") + suffix_();
  }
  return defaultText_();
}

// Calls onChange_ only for a change. With "de" preferred, the answer "de" does nothing, "fr"
// passes "fr" and an empty answer passes nullopt. Under sourceDefault an empty answer does
// nothing, while "de" is reported even if code_ already holds it. The field's own value stays as
// it is until setValue is called.
void LanguagePreferenceField::applyAnswer(const std::optional<QString>& answer) {
  if (!answer) return;
  const bool preferred = policy_ == settings::LanguagePreferencePolicy::preferredIfAvailable;
  if (!answer->isEmpty()) {
    if (preferred && *answer == code_) return;
    onChange_(*answer);
  } else if (policy_ != settings::LanguagePreferencePolicy::sourceDefault) {
    onChange_(std::nullopt);
  }
}

QCoro::Task<> LanguagePreferenceField::open() {
  // The coroutine suspends while the dialog is up, so opening_ keeps a second click from opening
  // another.
  if (!isEnabled() || opening_) co_return;
  opening_ = true;
  QPointer<LanguagePreferenceField> self(this);
  // Under another policy a leftover code_ is ignored, so the search marks the default entry.
  const QString selected =
      policy_ == settings::LanguagePreferencePolicy::preferredIfAvailable ? code_ : QString();
  const std::optional<QString> answer = co_await showLanguageSearch(this, label_, catalogue_, selected, defaultText_);
  // The field may be destroyed during the wait, so no member may be touched before this check.
  if (!self) co_return;
  opening_ = false;
  // Comes last, so nothing of the field is read after the change handler returns.
  applyAnswer(answer);
}

}  // namespace app::home
