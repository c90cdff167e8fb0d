/*
 * Builds the modal dialogs through which the library asks for a folder name, a playlist name, a
 * pick from a list or the answer to a question. Each show function is a coroutine that creates a
 * dialog on the context's window, waits in openDialogAndWait() until it ends, copies the answer
 * out and schedules the dialog for deletion. A dialog stores its answer before it calls accept(),
 * because finishing is what wakes the waiting coroutine. Texts are set in retranslate(), which
 * runs at construction and again on a language change. The folder name dialog also does work while
 * open: it awaits its submit callback, closes on success and stays open to show a failure.
 */
#include "features/library/ui/library_dialogs.h"

#include "core/errors/app_exception.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/library/public/domain/collection_policies.h"
#include "features/library/public/ui/library_destination_popover.h"
#include "features/library/ui/library_workspace_text.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QAction>
#include <QtGui/QCloseEvent>
#include <QtGui/QIcon>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace app::library {

namespace {

// Shared by both name fields and the counter. Qt measures it in UTF-16 units, so an emoji stored
// as a surrogate pair uses up two of the 120.
constexpr int kNameMaxLength = 120;

// Colours are read from the theme at the time of the call and baked into the returned string, so a
// button keeps them until a new style sheet is set.
QString buttonStyle(LibraryChoiceAction::Look look) {
  const theme::AppSemanticColors c = theme::AppColors::roles();
  // name() gives the "#rrggbb" form that style sheets accept: 0xff336699 becomes "#336699",
  // without the alpha byte.
  const auto hex = [](QRgb rgb) { return QColor::fromRgb(rgb).name(); };
  switch (look) {
    case LibraryChoiceAction::Look::filled:
      return QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px; padding: 6px 14px; }"
                            "QPushButton:disabled { background: %3; color: %4; }")
          .arg(hex(c.accent), hex(c.onAccent), hex(c.surface3), hex(c.textMuted));
    case LibraryChoiceAction::Look::danger:
      return QStringLiteral("QPushButton { background: %1; color: #ffffff; border: none; border-radius: 6px; padding: 6px 14px; }")
          .arg(hex(c.error));
    case LibraryChoiceAction::Look::outlined:
      return QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; border-radius: 6px; padding: 6px 14px; }")
          .arg(hex(c.text), hex(c.outline));
    // Leaves the switch for the plain style below, which also serves as the result for a value
    // without a case.
    case LibraryChoiceAction::Look::text: break;
  }
  return QStringLiteral("QPushButton { background: transparent; color: %1; border: none; padding: 6px 14px; }").arg(hex(c.accent));
}

// Leaves the text empty; the owning dialog fills it in from retranslate(). The parent owns the
// label.
QLabel* titleLabel(QWidget* parent) {
  auto* title = new QLabel(parent);
  QFont font = title->font();
  font.setPixelSize(18);
  font.setBold(true);
  title->setFont(font);
  title->setWordWrap(true);
  return title;
}

QIcon glyphIcon(controls::AppGlyph glyph) {
  return QIcon(controls::glyphPixmap(glyph, QColor::fromRgb(theme::AppColors::roles().textSecondary), 20, 2.0));
}

}  // namespace

// Suspends the caller until the dialog finishes or is destroyed, without a nested event loop. The
// dialog may be gone on return, so callers hold it in a QPointer and test that before they read
// the answer.
QCoro::Task<void> openDialogAndWait(QDialog* dialog) {
  if (!dialog) co_return;
  // Either end lets the caller go on.
  auto relay = std::make_unique<QAction>();
  // The action merges two signals into the one that is awaited. Both connections must exist before
  // open(), or an early end could pass unnoticed and leave the caller suspended. The coroutine
  // frame owns the action, and its destruction drops the connections.
  QObject::connect(dialog, &QDialog::finished, relay.get(), &QAction::trigger);
  QObject::connect(dialog, &QObject::destroyed, relay.get(), &QAction::trigger);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
  co_await qCoro(relay.get(), &QAction::triggered);
}

// ---- the name check ----

CollectionNameValidator makeCollectionNameValidator(QString parentFolder, QSet<QString> siblingKeys) {
  // The returned callable owns its folder and key set, so it can outlive the caller's variables.
  // An empty optional means that the name is acceptable; otherwise the optional holds the message
  // to show.
  return [parentFolder = std::move(parentFolder), siblingKeys = std::move(siblingKeys)](const QString& text)
             -> std::optional<QString> {
    try {
      // Has to come first, since both later checks work on its result: the path is built from
      // displayName, while duplicates are looked up by key.
      const NormalizedCollectionName name = CollectionNamePolicy{}.normalize(text);
      LibraryPathPolicy{}.ensureCollectionDirectory(QDir(parentFolder).filePath(name.displayName));
      // The set must hold keys in the same normalized form as name.key. A key in the set counts as
      // taken even if it belongs to the folder being renamed, so a caller that wants to allow the
      // current name has to leave its key out.
      if (siblingKeys.contains(name.key)) return _lx("collectionNameAlreadyExists");
      return std::nullopt;
    } catch (const std::exception&) {
      // The policies' refusals, whatever their kind.
      return _lx("collectionNameInvalid");
    }
  };
}

// ---- the folder name dialog ----

CollectionNameDialog::CollectionNameDialog(QString titleKey, QString confirmKey, QString initialValue,
                                           CollectionNameValidator validate, CollectionNameSubmit submit,
                                           QWidget* parent)
    : QDialog(parent),
      titleKey_(std::move(titleKey)),
      confirmKey_(std::move(confirmKey)),
      validate_(std::move(validate)),
      submit_(std::move(submit)) {
  setObjectName(QStringLiteral("library_collection_name_dialog"));
  setMinimumWidth(380);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(8);
  heading_ = titleLabel(this);
  column->addWidget(heading_);
  label_ = new QLabel(this);
  column->addWidget(label_);
  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("library_collection_name_field"));
  field_->setMaxLength(kNameMaxLength);
  // Set before textChanged is connected, so the initial value does not count as an edit and its
  // problem, if it has one, is not shown right away. The length limit is already in force and cuts
  // a longer value to 120.
  field_->setText(initialValue);
  label_->setBuddy(field_);
  column->addWidget(field_);
  auto* under = new QHBoxLayout();
  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("library_collection_name_error"));
  error_->setWordWrap(true);
  error_->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgb(theme::AppColors::roles().error).name()));
  counter_ = new QLabel(this);
  counter_->setAlignment(Qt::AlignTrailing | Qt::AlignTop);
  under->addWidget(error_, 1);
  under->addWidget(counter_, 0, Qt::AlignTop);
  column->addLayout(under);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  cancel_ = new QPushButton(this);
  cancel_->setObjectName(QStringLiteral("library_collection_name_cancel"));
  // With autoDefault off, Enter in the field reaches submitName() through returnPressed alone and
  // does not also click a button of the dialog.
  cancel_->setAutoDefault(false);
  confirm_ = new QPushButton(this);
  confirm_->setObjectName(QStringLiteral("library_collection_name_confirm"));
  confirm_->setAutoDefault(false);
  confirm_->setStyleSheet(buttonStyle(LibraryChoiceAction::Look::filled));
  buttons->addWidget(cancel_);
  buttons->addWidget(confirm_);
  column->addLayout(buttons);

  // A server-side or local refusal belongs to the text that was submitted, so a change of text
  // clears it and makes confirming possible again if the validator agrees.
  connect(field_, &QLineEdit::textChanged, this, [this] {
    edited_ = true;
    nameRejected_ = false;
    submitError_.reset();
    refresh();
  });
  // A slot cannot await, so the coroutine runs detached. Enter and the button share one path, and
  // submitName() itself guards against a second start.
  connect(field_, &QLineEdit::returnPressed, this, [this] { core::runDetached(submitName(), QStringLiteral("[Library]")); });
  connect(confirm_, &QPushButton::clicked, this, [this] { core::runDetached(submitName(), QStringLiteral("[Library]")); });
  connect(cancel_, &QPushButton::clicked, this, &CollectionNameDialog::reject);
  retranslate();
  refresh();
  field_->setFocus(Qt::OtherFocusReason);
}

CollectionNameDialog::~CollectionNameDialog() = default;

// Looks the keys up again instead of reusing old texts. The closing refresh() runs the validator
// once more, so its message also appears in the new language.
void CollectionNameDialog::retranslate() {
  setWindowTitle(l10n::translate(titleKey_));
  heading_->setText(windowTitle());
  label_->setText(_lx("name"));
  field_->setAccessibleName(label_->text());
  cancel_->setText(_tx("common.cancel"));
  confirm_->setText(l10n::translate(confirmKey_));
  refresh();
}

// Derives the widget states from the fields, so it must run after a change to submitting_,
// submitError_, nameRejected_ or edited_.
void CollectionNameDialog::refresh() {
  const std::optional<QString> problem = validate_ ? validate_(field_->text()) : std::nullopt;
  // A submit failure takes precedence over the validator's message. The latter waits for the first
  // edit: a dialog opened with an unacceptable initial name shows no error, yet its confirm button
  // is disabled.
  std::optional<QString> shown = submitError_;
  if (!shown && edited_) shown = problem;
  error_->setText(shown.value_or(QString()));
  error_->setVisible(shown.has_value());
  counter_->setText(QStringLiteral("%1/%2").arg(field_->text().size()).arg(kNameMaxLength));
  field_->setEnabled(!submitting_);
  cancel_->setEnabled(!submitting_);
  // submitError_ is deliberately absent from this condition: after a failure that is not about the
  // name, the same text can be submitted again.
  confirm_->setEnabled(!submitting_ && !problem && !nameRejected_);
}

QCoro::Task<void> CollectionNameDialog::submitName() {
  // Repeats the conditions of the confirm button, because returnPressed gets here without passing
  // through it.
  if (submitting_ || nameRejected_ || (validate_ && validate_(field_->text()))) co_return;
  // The dialog can be destroyed while the submit callback is awaited, and this pointer then reads
  // null.
  QPointer<CollectionNameDialog> self(this);
  // Set before the first suspension, so that a second Enter, Escape or a close request finds the
  // operation already marked as running.
  submitting_ = true;
  submitError_.reset();
  refresh();
  core::Result<LibraryCollection> outcome =
      core::Result<LibraryCollection>::failure(core::PlainException(QStringLiteral("no submit")));
  try {
    // The name goes out trimmed: " Jazz " is submitted as "Jazz".
    outcome = co_await submit_(field_->text().trimmed());
  } catch (const core::Exception& error) {
    // The caught reference ends with the handler, so the failure keeps a clone. A separate handler
    // preserves the exception's own kind, which the cast to ValidationException further down
    // depends on.
    outcome = core::Result<LibraryCollection>::failure(error.clone());
  } catch (const std::exception& error) {
    outcome = core::Result<LibraryCollection>::failure(core::PlainException(QString::fromUtf8(error.what())));
  }
  // The order matters: isVisible() reads this object, so self must be tested first. A dialog no
  // longer on screen gets neither a result nor an error.
  if (!self || !isVisible()) co_return;
  submitting_ = false;
  if (outcome.isSuccess()) {
    // Stored before accept(), which emits finished and lets the waiting coroutine read the answer.
    result_ = outcome.dataOrThrow();
    accept();
    co_return;
  }
  const core::ExceptionPtr error = outcome.exceptionOrNull();
  core::appLogger.warning(QStringLiteral("Library folder name was not taken"), error);
  const auto* validation = dynamic_cast<const core::ValidationException*>(error.get());
  // Counts as a refusal of the name itself when a validation failure has an entry for
  // collectionName. Confirm then stays disabled until the text changes; with other failures it
  // remains available for another try.
  nameRejected_ = validation && validation->errors() && validation->errors()->find(QStringLiteral("collectionName"));
  submitError_ = libraryFolderFailureMessage(error);
  // Set after the text so that the change handler does not clear them.
  refresh();
  // Reached after a failure only; success has already returned through accept().
  Q_EMIT submitEnded();
}

// Escape and the cancel button both arrive here, so one guard covers them.
void CollectionNameDialog::reject() {
  // Nothing closes the dialog while its operation runs.
  if (submitting_) return;
  QDialog::reject();
}

// Covers the window's own close button. Ignoring the event keeps the window open until the submit
// callback has returned.
void CollectionNameDialog::closeEvent(QCloseEvent* event) {
  if (submitting_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void CollectionNameDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QDialog::changeEvent(event);
}

// ---- the playlist name for a folder ----

PlaylistSnapshotDialog::PlaylistSnapshotDialog(QString initialName, int playableCount, int skippedCount,
                                               QWidget* parent)
    : QDialog(parent), playable_(playableCount), skippedCount_(skippedCount) {
  setObjectName(QStringLiteral("library_playlist_snapshot_dialog"));
  setMaximumWidth(420);
  setMinimumWidth(340);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(8);
  label_ = new QLabel(this);
  column->addWidget(label_);
  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("library_playlist_snapshot_name"));
  field_->setMaxLength(kNameMaxLength);
  field_->setText(initialName);
  label_->setBuddy(field_);
  column->addWidget(field_);
  included_ = new QLabel(this);
  included_->setObjectName(QStringLiteral("library_playlist_snapshot_included"));
  included_->setWordWrap(true);
  column->addWidget(included_);
  skipped_ = new QLabel(this);
  skipped_->setObjectName(QStringLiteral("library_playlist_snapshot_skipped"));
  skipped_->setWordWrap(true);
  skipped_->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgb(theme::AppColors::roles().textMuted).name()));
  // With nothing skipped the line is hidden, though retranslate() still sets its text.
  skipped_->setVisible(skippedCount_ > 0);
  column->addWidget(skipped_);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  cancel_ = new QPushButton(this);
  cancel_->setAutoDefault(false);
  create_ = new QPushButton(this);
  create_->setObjectName(QStringLiteral("library_playlist_snapshot_create"));
  create_->setAutoDefault(false);
  create_->setStyleSheet(buttonStyle(LibraryChoiceAction::Look::filled));
  buttons->addWidget(cancel_);
  buttons->addWidget(create_);
  column->addLayout(buttons);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(create_, &QPushButton::clicked, this, &PlaylistSnapshotDialog::submitName);
  connect(field_, &QLineEdit::returnPressed, this, &PlaylistSnapshotDialog::submitName);
  retranslate();
  field_->setFocus(Qt::OtherFocusReason);
}

// A blank name does nothing and leaves the dialog open. Otherwise the trimmed text becomes the
// answer, so "  Road trip " yields "Road trip".
void PlaylistSnapshotDialog::submitName() {
  const QString name = field_->text().trimmed();
  if (name.isEmpty()) return;
  result_ = name;
  accept();
}

void PlaylistSnapshotDialog::retranslate() {
  setWindowTitle(_lx("createPlaylistFromCollection"));
  label_->setText(_lx("playlistName"));
  field_->setAccessibleName(label_->text());
  included_->setText(_lxp("playableItemsIncluded", playable_));
  skipped_->setText(_lxp("unavailableItemsWillBeSkipped", skippedCount_));
  cancel_->setText(_tx("common.cancel"));
  create_->setText(_lx("createPlaylist"));
}

void PlaylistSnapshotDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QDialog::changeEvent(event);
}

// ---- a list of targets ----

LibraryListDialog::LibraryListDialog(LibraryText title, QList<LibraryListOption> options, QWidget* parent)
    : QDialog(parent), title_(std::move(title)), options_(std::move(options)) {
  setObjectName(QStringLiteral("library_list_dialog"));
  setMinimumSize(360, 320);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 12);
  heading_ = titleLabel(this);
  column->addWidget(heading_);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("library_list_dialog_options"));
  list_->setIconSize(QSize(20, 20));
  for (const LibraryListOption& option : std::as_const(options_)) {
    const controls::AppGlyph glyph = option.icon == LibraryListOption::Icon::home    ? controls::AppGlyph::home
                                     : option.icon == LibraryListOption::Icon::inbox ? controls::AppGlyph::downloadTray
                                                                                     : controls::AppGlyph::folder;
    // Passing list_ appends the item and gives the list ownership, so row i always stands for
    // options_[i]. The text stays empty until retranslate().
    auto* row = new QListWidgetItem(glyphIcon(glyph), QString(), list_);
    row->setSizeHint(QSize(0, 40));
  }
  // A current row lets Enter pick the first option at once, as the list receives the focus below.
  if (list_->count() > 0) list_->setCurrentRow(0);
  column->addWidget(list_, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  cancel_ = new QPushButton(this);
  cancel_->setAutoDefault(false);
  buttons->addWidget(cancel_);
  column->addLayout(buttons);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  // Activation covers Enter; whether a single click also activates depends on the platform style,
  // so clicks are connected separately.
  connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { choose(list_->row(item)); });
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { choose(list_->row(item)); });
  retranslate();
  list_->setFocus(Qt::OtherFocusReason);
}

void LibraryListDialog::retranslate() {
  const QString title = title_ ? title_() : QString();
  setWindowTitle(title);
  heading_->setText(title);
  list_->setAccessibleName(title);
  // Option texts are callables, asked again on each run so that they follow the language. An empty
  // one gives a blank row.
  for (int i = 0; i < options_.size() && i < list_->count(); ++i)
    list_->item(i)->setText(options_[i].text ? options_[i].text() : QString());
  cancel_->setText(_tx("common.cancel"));
}

void LibraryListDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QDialog::changeEvent(event);
}

// The answer is the zero-based position in the options: picking the third of three stores 2. The
// range check also drops the -1 that row() returns for an item outside the list.
void LibraryListDialog::choose(int index) {
  if (index < 0 || index >= list_->count()) return;
  result_ = index;
  accept();
}

// ---- a question ----

LibraryChoiceDialog::LibraryChoiceDialog(QString objectName, LibraryText title, LibraryText body,
                                         QList<LibraryChoiceAction> actions, QWidget* parent)
    : QDialog(parent), title_(std::move(title)), body_(std::move(body)), actions_(std::move(actions)) {
  setObjectName(objectName);
  setMinimumWidth(420);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(12);
  heading_ = titleLabel(this);
  column->addWidget(heading_);
  bodyLabel_ = new QLabel(this);
  bodyLabel_->setObjectName(objectName + QStringLiteral("_body"));
  bodyLabel_->setWordWrap(true);
  column->addWidget(bodyLabel_);
  // More than three answers stand one under the other, so that long words never get cut.
  const bool stacked = actions_.size() > 3;
  // Three answers share a row, pushed to its end by the stretch; a fourth switches to a column
  // without one. The cast gives both branches of the conditional a common type.
  QBoxLayout* buttons = stacked ? static_cast<QBoxLayout*>(new QVBoxLayout()) : new QHBoxLayout();
  if (!stacked) buttons->addStretch(1);
  for (const LibraryChoiceAction& action : std::as_const(actions_)) {
    auto* button = new QPushButton(this);
    button->setObjectName(action.objectName);
    button->setAutoDefault(false);
    button->setStyleSheet(buttonStyle(action.look));
    buttons->addWidget(button);
    // Appended in the order of actions_, since retranslate() pairs buttons and actions by index.
    buttons_.append(button);
    // Copied into the slot, so the click does not depend on the loop's reference.
    const std::optional<int> value = action.value;
    connect(button, &QPushButton::clicked, this, [this, value] {
      result_ = value;
      // An action without a value counts as backing out, the same outcome as Escape. A value of 0
      // is still an answer, because the optional is tested and not the number in it.
      if (value) accept();
      else reject();
    });
  }
  column->addLayout(buttons);
  retranslate();
}

void LibraryChoiceDialog::retranslate() {
  const QString title = title_ ? title_() : QString();
  setWindowTitle(title);
  heading_->setText(title);
  bodyLabel_->setText(body_ ? body_() : QString());
  for (int i = 0; i < actions_.size() && i < buttons_.size(); ++i)
    buttons_[i]->setText(actions_[i].text ? actions_[i].text() : QString());
}

void LibraryChoiceDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QDialog::changeEvent(event);
}

// Returns null when no button has that name; the names are those given in the actions.
QPushButton* LibraryChoiceDialog::button(const QString& objectName) const {
  return findChild<QPushButton*>(objectName);
}

// ---- showing ----

QCoro::Task<std::optional<LibraryCollection>> showCollectionNameDialog(QWidget* context, QString titleKey,
                                                                      QString confirmKey, QString initialValue,
                                                                      CollectionNameValidator validate,
                                                                      CollectionNameSubmit submit) {
  // The context is used before the first suspension and not after it, so it may disappear while
  // the dialog is open.
  if (!context) co_return std::nullopt;
  // The window owns the dialog and can destroy it during the wait, hence the QPointer.
  QPointer<CollectionNameDialog> dialog =
      new CollectionNameDialog(std::move(titleKey), std::move(confirmKey), std::move(initialValue),
                               std::move(validate), std::move(submit), context->window());
  co_await openDialogAndWait(dialog.data());
  // An empty result stands for a missing context, a destroyed dialog and a cancelled one alike;
  // the caller cannot tell them apart.
  if (!dialog) co_return std::nullopt;
  std::optional<LibraryCollection> answer = dialog->result();
  // Deferred because this coroutine may have been resumed from within the dialog's own finished
  // signal, where deleting it directly would pull the object from under running code.
  dialog->deleteLater();
  co_return answer;
}

QCoro::Task<std::optional<QString>> showPlaylistSnapshotDialog(QWidget* context, QString initialName,
                                                               int playableCount, int skippedCount) {
  if (!context) co_return std::nullopt;
  QPointer<PlaylistSnapshotDialog> dialog =
      new PlaylistSnapshotDialog(std::move(initialName), playableCount, skippedCount, context->window());
  co_await openDialogAndWait(dialog.data());
  if (!dialog) co_return std::nullopt;
  std::optional<QString> answer = dialog->result();
  // The answer is already a local copy here, so it does not depend on the dialog's remaining
  // lifetime.
  dialog->deleteLater();
  co_return answer;
}

// Yields the index of the chosen option. Index 0 is a valid choice, so callers must test whether
// the optional holds a value, not whether the number is nonzero.
QCoro::Task<std::optional<int>> showLibraryListDialog(QWidget* context, LibraryText title,
                                                      QList<LibraryListOption> options) {
  if (!context) co_return std::nullopt;
  QPointer<LibraryListDialog> dialog = new LibraryListDialog(std::move(title), std::move(options), context->window());
  co_await openDialogAndWait(dialog.data());
  if (!dialog) co_return std::nullopt;
  std::optional<int> answer = dialog->result();
  dialog->deleteLater();
  co_return answer;
}

// Yields the value of the clicked action, not its position among the buttons. Giving two actions
// the same value makes their answers indistinguishable.
QCoro::Task<std::optional<int>> showLibraryChoiceDialog(QWidget* context, QString objectName, LibraryText title,
                                                        LibraryText body, QList<LibraryChoiceAction> actions) {
  if (!context) co_return std::nullopt;
  QPointer<LibraryChoiceDialog> dialog = new LibraryChoiceDialog(std::move(objectName), std::move(title),
                                                                 std::move(body), std::move(actions), context->window());
  co_await openDialogAndWait(dialog.data());
  if (!dialog) co_return std::nullopt;
  std::optional<int> answer = dialog->result();
  dialog->deleteLater();
  co_return answer;
}

}  // namespace app::library
