/*
 * Offers the actions of one execution behind a tool button, and asks for confirmation before its
 * remaining downloads are cancelled. The button keeps the last session handed to it, turns it into
 * entries when clicked and emits the chosen action without running it. The cancel question works
 * in three steps: the counts are worked out from the session and the cancellation summary, a
 * dialog turns them into texts, and a coroutine shows the dialog and waits for the answer. Both
 * widgets set their texts again on a language change.
 */
#include "features/home/ui/playlist_execution_actions_menu.h"

#include "features/download_views/public/list/download_execution_rows.h"

#include "l10n/app_localizations.h"
#include "widgets/theme/app_typography.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

namespace app::home {

using executions::PlaylistExecutionAction;
using executions::PlaylistExecutionSession;
using l10n::AppLocalizations;

QList<PlaylistExecutionMenuEntry> playlistExecutionMenuEntries(const PlaylistExecutionSession& session, bool canRetry,
                                                               bool canPlay, bool canOpenFolder) {
  // The same entries as the download list's execution rows, without their icons.
  QList<PlaylistExecutionMenuEntry> entries;
  for (const download_views::ExecutionMenuEntry& entry :
       download_views::executionActionsMenuEntries(session, canRetry, canPlay, canOpenFolder)) {
    // The braces fill the fields in the order they are declared. The last two are both bool, so
    // swapping them in the struct would still compile and mix up the two flags.
    entries.append({entry.action, entry.label, entry.destructive, entry.dividerBefore});
  }
  return entries;
}

PlaylistExecutionActionsMenu::PlaylistExecutionActionsMenu(QWidget* parent) : QToolButton(parent) {
  setObjectName(QStringLiteral("playlist-execution-actions"));
  setIcon(style()->standardIcon(QStyle::SP_TitleBarUnshadeButton));
  setFixedSize(48, 48);
  setIconSize(QSize(20, 20));
  setAutoRaise(true);
  setFocusPolicy(Qt::StrongFocus);
  setToolTip(AppLocalizations::commonMore());
  setAccessibleName(AppLocalizations::commonMore());
  // The menu is opened by hand instead of through setMenu(), so that its entries can be built at
  // the moment of the click.
  connect(this, &QToolButton::clicked, this, [this] { openMenu(); });
}

// Only stores the values. A menu that is already open keeps the entries it was built with; the new
// session shows at the next opening.
void PlaylistExecutionActionsMenu::setSession(PlaylistExecutionSession session, bool canRetry, bool canPlay,
                                              bool canOpenFolder) {
  session_ = std::move(session);
  canRetry_ = canRetry;
  canPlay_ = canPlay;
  canOpenFolder_ = canOpenFolder;
}

// Only the button's own texts need refreshing here, because the entries are fetched again at each
// opening.
void PlaylistExecutionActionsMenu::changeEvent(QEvent* event) {
  QToolButton::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    setToolTip(AppLocalizations::commonMore());
    setAccessibleName(AppLocalizations::commonMore());
  }
}

void PlaylistExecutionActionsMenu::openMenu() {
  // Built each time it opens, from the execution as it is now.
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("playlist-execution-actions-menu"));
  for (const PlaylistExecutionMenuEntry& entry : playlistExecutionMenuEntries(session_, canRetry_, canPlay_, canOpenFolder_)) {
    if (entry.dividerBefore) menu.addSeparator();
    QAction* item = menu.addAction(entry.label);
    // The action travels through the item as an int and is cast back after the choice, so the menu
    // needs no list beside it to map items to actions.
    item->setData(int(entry.action));
    // The name ends in the part of the action's text after its last dot: "a.b" gives the ending
    // "b", and a text without a dot is used whole.
    item->setObjectName(QStringLiteral("playlist-execution-action-") + executions::toString(entry.action).section(QLatin1Char('.'), -1));
  }
  // exec() blocks in its own event loop and returns null when the menu is dismissed. The chosen
  // item belongs to the menu on the stack, so its data must be read before this function returns.
  QAction* chosen = menu.exec(mapToGlobal(QPoint(0, height())));
  if (chosen) Q_EMIT actionChosen(PlaylistExecutionAction(chosen->data().toInt()));
}

std::optional<PlaylistExecutionCancelCounts> playlistExecutionCancelCounts(
    const PlaylistExecutionSession& session, const executions::PlaylistExecutionCancellationSummary& summary) {
  // The first total that is set wins: the resolved one, then the number of ids of an explicit
  // selection, then the reported one. A resolved total of 0 still counts as set, so the later
  // sources are not asked.
  std::optional<qint64> estimate = session.resolvedTotal;
  if (!estimate && session.selectionMode == executions::PlaylistExecutionSelectionMode::explicit_) {
    estimate = session.selectedVideoIds.size();
  }
  if (!estimate) estimate = session.reportedTotal;
  PlaylistExecutionCancelCounts counts;
  // The summary's own count goes before the estimate. An estimate below 1 is dropped and leaves
  // the total unknown.
  if (summary.itemCount >= 1) {
    counts.totalCount = summary.itemCount;
  } else if (estimate && *estimate >= 1) {
    counts.totalCount = estimate;
  }
  // With a summary of 10 items, 4 of them cancellable, the total is 10 and the remainder 4. With
  // an empty summary and an estimate of 25 both are 25; without an estimate both stay unknown.
  counts.remainingCount = summary.itemCount >= 1 ? std::optional<qint64>(summary.cancellableCount) : counts.totalCount;
  counts.completedCount = summary.completedCount;
  counts.isPostSource = session.sourcePlatform == u"tiktok" || session.sourcePlatform == u"instagram";
  // Only a known remainder of 0 suppresses the question. An unknown one still asks, with the texts
  // that carry no figure.
  if (counts.remainingCount && *counts.remainingCount == 0) return std::nullopt;
  return counts;
}

PlaylistExecutionCancelDialog::PlaylistExecutionCancelDialog(PlaylistExecutionCancelCounts counts, QWidget* parent)
    : QDialog(parent), counts_(counts) {
  setObjectName(QStringLiteral("playlist-execution-cancel-dialog"));
  setModal(true);
  setMaximumWidth(520);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(14);
  auto* titleRow = new QHBoxLayout;
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("playlist-execution-cancel-title"));
  title_->setFont(theme::AppTypography::font(theme::AppTypography::textTheme(theme::TextRole::titleMedium)));
  title_->setWordWrap(true);
  titleRow->addWidget(title_, 1);
  close_ = new QToolButton(this);
  close_->setObjectName(QStringLiteral("playlist-execution-cancel-close"));
  close_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  close_->setAutoRaise(true);
  close_->setFocusPolicy(Qt::StrongFocus);
  connect(close_, &QToolButton::clicked, this, &QDialog::reject);
  titleRow->addWidget(close_);
  column->addLayout(titleRow);
  completed_ = new QLabel(this);
  completed_->setObjectName(QStringLiteral("playlist-execution-cancel-completed-copy"));
  completed_->setWordWrap(true);
  // The dialog's maximum width of 520 less the left and right margins of 24 each.
  completed_->setMaximumWidth(472);
  column->addWidget(completed_);
  auto* summary = new QFrame(this);
  summary->setObjectName(QStringLiteral("playlist-execution-cancel-summary"));
  summary->setFrameShape(QFrame::StyledPanel);
  auto* summaryColumn = new QVBoxLayout(summary);
  remaining_ = new QLabel(summary);
  remaining_->setObjectName(QStringLiteral("playlist-execution-cancel-remaining-copy"));
  remaining_->setFont(theme::AppTypography::font(theme::AppTypography::textTheme(theme::TextRole::titleSmall)));
  remaining_->setWordWrap(true);
  effect_ = new QLabel(summary);
  effect_->setObjectName(QStringLiteral("playlist-execution-cancel-effect"));
  effect_->setWordWrap(true);
  summaryColumn->addWidget(remaining_);
  summaryColumn->addWidget(effect_);
  column->addWidget(summary);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  keep_ = new QPushButton(this);
  keep_->setObjectName(QStringLiteral("playlist-execution-keep-downloading"));
  keep_->setProperty("kind", QStringLiteral("outlined"));
  connect(keep_, &QPushButton::clicked, this, &QDialog::reject);
  confirm_ = new QPushButton(this);
  confirm_->setObjectName(QStringLiteral("playlist-execution-confirm-cancel"));
  confirm_->setProperty("kind", QStringLiteral("filled"));
  connect(confirm_, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(keep_);
  buttons->addWidget(confirm_);
  column->addLayout(buttons);
  // Keeping the downloads is the answer that loses nothing.
  keep_->setDefault(true);
  keep_->setFocus();
  // Comes last because it writes to the labels and buttons created above, which have no text until
  // then.
  retranslate();
}

void PlaylistExecutionCancelDialog::retranslate() {
  const bool posts = counts_.isPostSource;
  setWindowTitle(AppLocalizations::playlistExecutionCancelQuestion());
  title_->setText(AppLocalizations::playlistExecutionCancelQuestion());
  close_->setToolTip(AppLocalizations::commonClose());
  close_->setAccessibleName(AppLocalizations::commonClose());
  completed_->setText(counts_.totalCount
                          ? AppLocalizations::playlistExecutionCancelCompleted(counts_.completedCount, *counts_.totalCount, posts)
                          : AppLocalizations::playlistExecutionCancelFilesKept());
  remaining_->setText(counts_.remainingCount ? AppLocalizations::playlistExecutionCancelRemaining(*counts_.remainingCount, posts)
                                             : AppLocalizations::playlistExecutionCancelRemainingUnknown());
  effect_->setText(AppLocalizations::playlistExecutionCancelEffect(posts));
  keep_->setText(AppLocalizations::playlistExecutionKeepDownloading());
  confirm_->setText(counts_.remainingCount ? AppLocalizations::playlistExecutionCancelCount(*counts_.remainingCount, posts)
                                           : AppLocalizations::playlistExecutionCancelDownloads());
}

void PlaylistExecutionCancelDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

QCoro::Task<bool> showPlaylistExecutionCancelConfirmation(QWidget* context, PlaylistExecutionCancelCounts counts) {
  QPointer<PlaylistExecutionCancelDialog> dialog =
      new PlaylistExecutionCancelDialog(counts, context ? context->window() : nullptr);
  // The dialog must outlive its closing, since the result is read from it after the wait.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  // The parent window may have taken the dialog with it during the wait; that counts as not
  // confirmed.
  if (!dialog) co_return false;
  const bool confirmed = dialog->result() == QDialog::Accepted;
  // The coroutine can resume from inside the dialog's own finished signal, so the deletion is left
  // to the event loop.
  dialog->deleteLater();
  co_return confirmed;
}

}  // namespace app::home
