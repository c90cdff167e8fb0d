/*
 * Shows the vault's items in a list and lets the user restore one or verify them all. Button
 * clicks start detached coroutines that call the contents service, then write their results back
 * into the widgets. Since the dialog can be destroyed while such a call is pending, each coroutine
 * holds its own copies of alive_ and the service and checks the flag before touching members
 * again. Messages are kept as functions rather than text, so a language change can produce them
 * anew. openVaultContents unlocks first, then owns the dialog until it is finished.
 */
#include "features/vault/ui/vault_contents_dialog.h"

#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/vault/data/vault_contents_service.h"
#include "features/vault/public/domain/vault_error.h"
#include "l10n/app_localizations.h"
#include "widgets/dialogs/dialog_barrier.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QtCore/QLocale>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QVBoxLayout>

namespace app::vault {

using core::Result;
using l10n::AppLocalizations;

namespace {

// kColumns is the number of columns, not a column; it sizes the model and ends the header loop, so
// new columns go before it.
enum Column { kName, kSize, kVaulted, kStatus, kColumns };

QString statusText(const VaultContentsEntry& entry) {
  // Unreadable wins over the stored status. After that the status is matched by name, and one that
  // matches neither problem state is shown as active.
  if (!entry.readable) return AppLocalizations::vaultStatusUnreadable();
  if (entry.status == vaultItemStatusName(VaultItemStatus::publicCopyDeleteFailed)) return AppLocalizations::vaultStatusPublicCopyDeleteFailed();
  if (entry.status == vaultItemStatusName(VaultItemStatus::restoreInterrupted)) return AppLocalizations::vaultStatusRestoreInterrupted();
  return AppLocalizations::vaultStatusActive();
}

QString healthText(VaultItemHealth health) {
  switch (health) {
    case VaultItemHealth::missingObject:
      return AppLocalizations::vaultHealthMissingObject();
    case VaultItemHealth::truncated:
      return AppLocalizations::vaultHealthTruncated();
    case VaultItemHealth::altered:
      return AppLocalizations::vaultHealthAltered();
    case VaultItemHealth::swapped:
      return AppLocalizations::vaultHealthSwapped();
    case VaultItemHealth::intact:
      break;
  }
  // An intact item has no text; vaultProblemLines filters those out before it asks.
  return {};
}

QPushButton* actionButton(QWidget* parent, const QString& name, const QString& kind) {
  auto* made = new QPushButton(parent);
  made->setObjectName(name);
  made->setProperty("kind", kind);
  // In a QDialog, Enter would click an auto-default button. With that off, Enter on a row is left
  // to the list's activated signal.
  made->setAutoDefault(false);
  return made;
}

}  // namespace

// An empty result means that nothing is wrong, and verifyAll relies on that. Index trouble comes
// first, then damaged items, unindexed items and finally one line with the count of unknown files.
QStringList vaultProblemLines(const VaultVerifyReport& report, const std::function<QString(const QString& itemId)>& nameOf) {
  QStringList lines;
  if (report.indexMissing || report.rolledBack) lines.append(AppLocalizations::vaultIndexProblem());
  for (const VaultItemReport& item : report.items) {
    if (item.health != VaultItemHealth::intact) lines.append(AppLocalizations::vaultVerifyProblem(nameOf(item.itemId), healthText(item.health)));
  }
  for (const QString& item : report.unindexedItems) lines.append(AppLocalizations::vaultVerifyProblem(nameOf(item), AppLocalizations::vaultHealthUnindexed()));
  if (!report.unknownObjectFiles.isEmpty()) lines.append(AppLocalizations::vaultUnknownFiles(report.unknownObjectFiles.size()));
  return lines;
}

// Widgets are created without text, then wired up. retranslate() must run after all of them exist,
// because it writes to each label and button and fills the still empty list; reload() then fetches
// the real entries.
VaultContentsDialog::VaultContentsDialog(VaultNotifier* notifier, std::shared_ptr<VaultContentsService> contents, VaultFilePanels panels,
                                         QWidget* parent)
    : QDialog(parent),
      notifier_(notifier),
      contents_(std::move(contents)),
      panels_(VaultFilePanels::system(std::move(panels))),
      entries_(std::make_shared<std::vector<VaultContentsEntry>>()) {
  setObjectName(QStringLiteral("vault-contents-dialog"));
  resize(640, 420);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 16);
  column->setSpacing(10);
  empty_ = new QLabel(this);
  empty_->setObjectName(QStringLiteral("vault-contents-empty"));
  empty_->setWordWrap(true);
  empty_->hide();
  column->addWidget(empty_);
  model_ = new QStandardItemModel(0, kColumns, this);
  list_ = new QTreeView(this);
  list_->setObjectName(QStringLiteral("vault-contents-list"));
  list_->setModel(model_);
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->header()->setStretchLastSection(false);
  list_->header()->setSectionResizeMode(kName, QHeaderView::Stretch);
  for (int c = kSize; c < kColumns; ++c) list_->header()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  column->addWidget(list_, 1);
  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("vault-contents-message"));
  message_->setWordWrap(true);
  // Messages can contain a folder name or an error code, so markup in them must be shown as plain
  // characters and not interpreted.
  message_->setTextFormat(Qt::PlainText);
  message_->hide();
  column->addWidget(message_);
  problems_ = new QLabel(this);
  problems_->setObjectName(QStringLiteral("vault-contents-problems"));
  problems_->setWordWrap(true);
  problems_->setTextFormat(Qt::PlainText);
  problems_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  problems_->hide();
  column->addWidget(problems_);
  attention_ = new QLabel(this);
  attention_->setObjectName(QStringLiteral("vault-contents-attention"));
  attention_->setWordWrap(true);
  attention_->setTextFormat(Qt::PlainText);
  attention_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  attention_->hide();
  column->addWidget(attention_);
  auto* buttons = new QHBoxLayout;
  restore_ = actionButton(this, QStringLiteral("vault-contents-restore"), QStringLiteral("filled"));
  verify_ = actionButton(this, QStringLiteral("vault-contents-verify"), QStringLiteral("tonal"));
  close_ = actionButton(this, QStringLiteral("vault-contents-close"), QStringLiteral("text"));
  buttons->addWidget(restore_);
  buttons->addWidget(verify_);
  buttons->addStretch(1);
  buttons->addWidget(close_);
  column->addLayout(buttons);

  // A slot cannot wait for a coroutine, so the task is detached; the tag goes with it.
  connect(restore_, &QPushButton::clicked, this, [this] { core::runDetached(restoreSelected(), QStringLiteral("[Vault]")); });
  connect(verify_, &QPushButton::clicked, this, [this] { core::runDetached(verifyAll(), QStringLiteral("[Vault]")); });
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &VaultContentsDialog::refresh);
  connect(list_, &QTreeView::activated, this, [this] { core::runDetached(restoreSelected(), QStringLiteral("[Vault]")); });
  // A lock meanwhile leaves nothing to act on.
  if (notifier_) {
    connect(notifier_, &VaultNotifier::changed, this, [this] {
      if (notifier_ && !notifier_->isUnlocked()) reject();
    });
  }
  retranslate();
  core::runDetached(reload(), QStringLiteral("[Vault]"));
}

// The flag is shared with the coroutines, so they can still read it after the dialog's own members
// are gone.
VaultContentsDialog::~VaultContentsDialog() { *alive_ = false; }

// Null without a notifier or while the vault is locked. Callers ask again for each service call
// instead of keeping the key, so they follow the current state.
MasterKey VaultContentsDialog::key() const {
  if (!notifier_) return nullptr;
  const auto* open = std::get_if<VaultUnlocked>(&notifier_->state());
  return open ? open->masterKey : nullptr;
}

QCoro::Task<void> VaultContentsDialog::reload() {
  const std::shared_ptr<bool> alive = alive_;
  const std::shared_ptr<VaultContentsService> contents = contents_;
  if (!contents) co_return;
  auto listed = co_await contents->list(key());
  // Must come directly after the wait: past this point the code uses members, which no longer
  // exist if the dialog was destroyed.
  if (!*alive) co_return;
  if (listed.isFailure()) {
    const QString code = scrubVaultError(listed.exceptionOrNull()).code();
    core::appLogger.warning(QStringLiteral("Vault contents not listed: ") + code);
    // The code is captured by value because the function is stored and called again later, on a
    // language or palette change. A failed listing leaves the previous entries in place, and they
    // are shown again below.
    say([code] { return AppLocalizations::vaultActionFailed(code); }, true);
  } else {
    *entries_ = listed.dataOrThrow();
  }
  fill();
  Q_EMIT settled();
}

void VaultContentsDialog::fill() {
  // Read before the rows are removed, which would lose it. The position is kept, not the item:
  // with row 4 of five selected and four rows left afterwards, the selection is clamped to row 3.
  const int selected = list_->currentIndex().isValid() ? list_->currentIndex().row() : 0;
  model_->removeRows(0, model_->rowCount());
  const QLocale locale;
  // Row n of the model is element n of entries_, and refresh() and restoreSelected() index by row.
  // Sorting or filtering the model would break that match.
  for (const VaultContentsEntry& entry : *entries_) {
    QList<QStandardItem*> row;
    auto* name = new QStandardItem(entry.readable ? entry.name : QStringLiteral("—"));
    name->setData(entry.itemId, Qt::UserRole);
    row << name << new QStandardItem(locale.formattedDataSize(entry.sizeBytes))
        << new QStandardItem(locale.toString(entry.vaultedAt.toLocalTime(), QLocale::ShortFormat)) << new QStandardItem(statusText(entry));
    row[kSize]->setTextAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    model_->appendRow(row);
  }
  if (model_->rowCount() > 0) list_->setCurrentIndex(model_->index(std::min(selected, model_->rowCount() - 1), 0));
  refresh();
}

void VaultContentsDialog::refresh() {
  const bool any = !entries_->empty();
  empty_->setVisible(!any);
  list_->setVisible(any);
  const int row = list_->currentIndex().isValid() ? list_->currentIndex().row() : -1;
  // Selection changes can arrive while fill() is replacing rows and entries_ already holds the new
  // list, so the row is checked against its size before use.
  const bool readable = row >= 0 && row < int(entries_->size()) && (*entries_)[std::size_t(row)].readable;
  restore_->setEnabled(!busy_ && readable);
  verify_->setEnabled(!busy_ && any);
}

// Stores the function and shows its text; an empty function hides the label. A new message
// replaces the previous one, including its error state.
void VaultContentsDialog::say(std::function<QString()> message, bool error) {
  messageText_ = std::move(message);
  messageIsError_ = error;
  message_->setText(messageText_ ? messageText_() : QString());
  message_->setVisible(bool(messageText_));
  QPalette palette = message_->palette();
  palette.setColor(QPalette::WindowText, error ? QColor::fromRgba(theme::AppColors::roles().error) : palette.color(QPalette::Text));
  message_->setPalette(palette);
}

QCoro::Task<void> VaultContentsDialog::restoreSelected() {
  const std::shared_ptr<bool> alive = alive_;
  const std::shared_ptr<VaultContentsService> contents = contents_;
  const int row = list_->currentIndex().isValid() ? list_->currentIndex().row() : -1;
  if (busy_ || !contents || row < 0 || row >= int(entries_->size()) || !(*entries_)[std::size_t(row)].readable) co_return;
  // The id is copied out because entries_ can be replaced during the waits below, after which the
  // row number might mean another item.
  const QString itemId = (*entries_)[std::size_t(row)].itemId;
  const QString folder = panels_.chooseFolder(this, AppLocalizations::vaultRestoreTo());
  // Checked here as well, since the dialog may have been destroyed by the time the chooser
  // returns. An empty folder means nothing was chosen.
  if (!*alive || folder.isEmpty()) co_return;
  if (notifier_) notifier_->touch();
  busy_ = true;
  refresh();
  // The key is read after the chooser, not before it, so a lock in the meantime passes a null key
  // rather than one fetched earlier.
  auto restored = co_await contents->restore(itemId, folder, key());
  if (!*alive) co_return;
  // Cleared before reload(), whose refresh() enables the buttons again. The message set below
  // survives the reload unless the listing itself fails and replaces it.
  busy_ = false;
  if (restored.isSuccess()) {
    say([folder] { return AppLocalizations::vaultRestoredTo(folder); }, false);
  } else {
    const QString code = scrubVaultError(restored.exceptionOrNull()).code();
    core::appLogger.warning(QStringLiteral("Vault restore failed: ") + code);
    if (code == QStringLiteral("restore_folder_unavailable")) {
      say([] { return AppLocalizations::vaultRestoreFolderUnavailable(); }, true);
    } else {
      say([code] { return AppLocalizations::vaultRestoreFailed(code); }, true);
    }
  }
  if (notifier_) notifier_->touch();
  co_await reload();
}

QCoro::Task<void> VaultContentsDialog::verifyAll() {
  const std::shared_ptr<bool> alive = alive_;
  const std::shared_ptr<VaultContentsService> contents = contents_;
  if (busy_ || !contents) co_return;
  if (notifier_) notifier_->touch();
  busy_ = true;
  // Results of an earlier run are dropped before the new one starts, so a failed verification does
  // not leave old problems on screen.
  problemsText_ = {};
  problems_->hide();
  say([] { return AppLocalizations::vaultVerifyRunning(); }, false);
  refresh();
  auto report = co_await contents->verify(key());
  if (!*alive) co_return;
  busy_ = false;
  if (report.isFailure()) {
    const QString code = scrubVaultError(report.exceptionOrNull()).code();
    core::appLogger.warning(QStringLiteral("Vault verify failed: ") + code);
    say([code] { return AppLocalizations::vaultActionFailed(code); }, true);
  } else {
    const VaultVerifyReport found = report.dataOrThrow();
    // The stored function holds the shared list instead of the dialog. Because reload() assigns
    // through the same pointer, names looked up later come from the newest listing.
    const std::shared_ptr<std::vector<VaultContentsEntry>> entries = entries_;
    const auto nameOf = [entries](const QString& itemId) {
      for (const VaultContentsEntry& entry : *entries) {
        if (entry.itemId == itemId && entry.readable) return entry.name;
      }
      // Items that are unreadable or not in the list have no usable name, so their id is shown.
      return itemId;
    };
    // The verdict uses the same function that writes the text, so "intact" and a list of problems
    // cannot contradict each other.
    if (vaultProblemLines(found, nameOf).isEmpty()) {
      say([] { return AppLocalizations::vaultVerifyIntact(); }, false);
    } else {
      // Removes the notice that verification is running; the problems appear in their own label.
      say({}, false);
      // The report is copied into the function so that retranslate() can build the lines again in
      // another language without verifying again.
      problemsText_ = [found, nameOf] { return vaultProblemLines(found, nameOf).join(QLatin1Char('\n')); };
      problems_->setText(problemsText_());
      problems_->show();
    }
  }
  if (notifier_) notifier_->touch();
  refresh();
  Q_EMIT settled();
}

void VaultContentsDialog::showQuickCheckNotice() { say([] { return AppLocalizations::vaultQuickCheckProblem(); }, true); }

void VaultContentsDialog::retranslate() {
  setWindowTitle(AppLocalizations::vaultContentsTitle());
  setAccessibleName(AppLocalizations::vaultContentsTitle());
  empty_->setText(AppLocalizations::vaultContentsEmpty());
  model_->setHorizontalHeaderLabels({AppLocalizations::vaultColumnName(), AppLocalizations::vaultColumnSize(),
                                     AppLocalizations::vaultColumnVaulted(), AppLocalizations::vaultColumnStatus()});
  list_->setAccessibleName(AppLocalizations::vaultContentsTitle());
  restore_->setText(AppLocalizations::vaultRestoreTo());
  verify_->setText(AppLocalizations::vaultVerify());
  close_->setText(AppLocalizations::commonClose());
  // The stored functions are called again, so a visible message changes language in place; which
  // labels are shown stays as it was.
  message_->setText(messageText_ ? messageText_() : QString());
  problems_->setText(problemsText_ ? problemsText_() : QString());
  // The rows themselves are the log's lines: ids and codes, in no language.
  const QStringList unsettled = notifier_ ? notifier_->leftForAttention() : QStringList();
  attention_->setText(unsettled.isEmpty() ? QString()
                                          : AppLocalizations::vaultReconciliationLeftRows(int(unsettled.size())) + QLatin1Char('\n') +
                                                unsettled.join(QLatin1Char('\n')));
  attention_->setVisible(!unsettled.isEmpty());
  // Sizes, dates and states follow the language too.
  fill();
}

void VaultContentsDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
  // The error colour is read from the theme when the message is set, so the same message is set
  // again to pick up the new one. The palette is changed on the label and not on the dialog, so
  // this does not trigger itself.
  if (event->type() == QEvent::PaletteChange) say(messageText_, messageIsError_);
}

QCoro::Task<void> openVaultContents(QWidget* context, VaultNotifier* notifier, std::shared_ptr<VaultContentsService> contents,
                                    VaultFilePanels panels) {
  // Both objects can be destroyed while the unlock is pending; guarded pointers turn null then,
  // where the raw parameters would dangle.
  const QPointer<VaultNotifier> vault(notifier);
  const QPointer<QWidget> screen(context);
  auto opened = co_await ensureVaultUnlocked(context, notifier, panels);
  if (!opened || !vault) co_return;
  QPointer<VaultContentsDialog> dialog = new VaultContentsDialog(vault, contents, panels, screen ? screen->window() : nullptr);
  // The coroutine still uses the dialog after it closes, so closing must not delete it; the end of
  // this function does that.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  // open() returns at once, so the list is usable while the quick check runs.
  dialog->open();
  if (contents) {
    auto checked = co_await contents->quickCheck(opened->masterKey);
    if (dialog && checked.isSuccess() && vaultReportHasProblems(checked.dataOrThrow())) dialog->showQuickCheckNotice();
    if (checked.isFailure()) core::appLogger.warning(QStringLiteral("Vault quick check failed: ") + scrubVaultError(checked.exceptionOrNull()).code());
  }
  // If the dialog was closed during the quick check, finished has already been emitted, and
  // waiting for it now would not end. The visibility test skips the wait in that case.
  if (dialog && dialog->isVisible()) co_await qCoro(dialog.data(), &QDialog::finished);
  // Deletion is deferred to the event loop because the code may be resuming from inside the
  // dialog's own finished signal.
  if (dialog) dialog->deleteLater();
}

void startOpenVaultContents(QWidget* context, VaultNotifier* notifier, std::shared_ptr<VaultContentsService> contents) {
  // The lambda takes parameters and captures nothing on purpose: parameters are copied into the
  // coroutine's frame, while captures live in the lambda object, which is gone once this function
  // returns.
  auto open = [](QPointer<QWidget> window, QPointer<VaultNotifier> vault,
                 std::shared_ptr<VaultContentsService> items) -> QCoro::Task<void> {
    if (vault) co_await openVaultContents(window, vault, std::move(items));
  };
  core::runDetached(open(context, notifier, std::move(contents)), QStringLiteral("[Vault]"));
}

}  // namespace app::vault
