/*
 * Settles the questions that stand between a caller and the library, as one coroutine that ends in
 * true or false. A post-download action that takes files away is dealt with first. Then a loop
 * checks the candidate root, asks about it, and confirms it, swaps it for a picked folder or
 * changes over from an earlier root. An accepted root is stored as the download folder last. The
 * screen and the providers can go during a wait, so they are tested again before further use.
 */
#include "features/library/ui/library_root_gate.h"

#include "core/errors/exception.h"
#include "core/logging/app_logger.h"
#include "features/library/data/library_root_service.h"
#include "features/library/ui/library_providers.h"
#include "features/settings/public/domain/settings_state.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QPointer>

namespace app::library {

namespace {

bool movesFilesAway(settings::PostDownloadAction action) {
  return action == settings::PostDownloadAction::moveToFolder || action == settings::PostDownloadAction::deleteAfterMove;
}

// Where the picker opens for `candidate`: its parent, or the folder itself at the top.
QString pickerStart(const QString& candidate) {
  // An empty identity is handed on as it is, so the picker gets no start folder. For
  // /media/Library the start is /media; the parent of / is / itself, so / is kept.
  const QString absolute = LibraryRootService::identity(candidate);
  if (absolute.isEmpty()) return absolute;
  const QString parent = QFileInfo(absolute).path();
  return parent == absolute ? absolute : parent;
}

}  // namespace

QCoro::Task<bool> ensureLibraryRootConfirmed(LibraryRootGate gate, std::optional<QString> candidateRoot) {
  // A gate without a mounted callback counts as still on screen.
  const auto mounted = [&gate] { return !gate.mounted || gate.mounted(); };
  if (!gate.library || !gate.dialogs || !gate.settings) co_return false;
  QPointer<LibraryProviders> library(gate.library);

  // ---- the post-download action ----
  if (movesFilesAway(gate.settings().postDownloadAction)) {
    const bool accepted = co_await gate.dialogs->askPostDownloadOrganization();
    if (!accepted || !mounted()) co_return false;
    if (gate.updatePostDownloadAction) {
      [[maybe_unused]] const bool stored = co_await gate.updatePostDownloadAction(settings::PostDownloadAction::none);
    }
    if (!mounted()) co_return false;
  }

  // ---- the root ----
  const QString downloadFolder = gate.settings().downloadPath;
  // A blank candidate counts as none, and the current Library Root takes its place.
  QString candidate = candidateRoot && !candidateRoot->trimmed().isEmpty() ? candidateRoot->trimmed()
                                                                           : (library ? library->libraryRoot() : QString());
  // Captures by reference, so it stores the candidate as the loop last left it, not the one the
  // run began with.
  const auto persist = [&]() -> QCoro::Task<bool> {
    // Two spellings of one folder compare equal here, and nothing is written.
    if (LibraryRootService::identity(downloadFolder) == LibraryRootService::identity(candidate)) co_return true;
    const bool stored = gate.updateDownloadPath ? co_await gate.updateDownloadPath(candidate) : false;
    if (!stored && mounted()) gate.dialogs->showMessage(l10n::AppLocalizations::homePreferenceSaveFailed());
    // Comes after the store, because the providers read the download path from the settings at the
    // moment of use.
    if (stored && library) library->libraryRootChanged();
    co_return stored;
  };

  while (mounted() && library) {
    const core::Result<bool> confirmed = co_await library->rootService().isConfirmed(candidate);
    if (!mounted() || !library) co_return false;
    // A failed check reads as not confirmed and leads to the question.
    if (confirmed.isSuccess() && confirmed.dataOrThrow()) co_return co_await persist();

    const std::optional<LibraryRootAction> action = co_await gate.dialogs->askRoot(candidate);
    if (!action || !mounted() || !library) co_return false;
    if (*action == LibraryRootAction::change) {
      const QString picked = co_await gate.dialogs->pickFolder(pickerStart(candidate));
      if (!mounted()) co_return false;
      // An empty pick keeps the old candidate. Either way the loop starts over, so a picked folder
      // that is already confirmed passes without another question.
      if (!picked.trimmed().isEmpty()) candidate = picked.trimmed();
      continue;
    }

    const core::Result<std::optional<QString>> stored = co_await library->rootService().confirmedRoot();
    if (!mounted() || !library) co_return false;
    const std::optional<QString> previous = stored.isSuccess() ? stored.dataOrThrow() : std::nullopt;
    core::Result<void> outcome = core::Result<void>::success();
    // With no earlier root, or the same folder again, there is nothing to move or leave behind, so
    // a plain confirm is enough.
    if (!previous || LibraryRootService::identity(*previous) == LibraryRootService::identity(candidate)) {
      outcome = co_await library->rootService().confirm(candidate);
    } else {
      const std::optional<LibraryRootChangeMode> mode = co_await gate.dialogs->askChangeMode();
      if (!mode || !mounted() || !library) co_return false;
      outcome = co_await library->rootService().changeRoot(*mode == LibraryRootChangeMode::copy, candidate);
    }
    if (!mounted() || !library) co_return false;
    if (outcome.isSuccess()) co_return co_await persist();
    core::appLogger.warning(QStringLiteral("[Library] The Library Root was not accepted: ") + candidate,
                            outcome.exceptionOrNull());
    // A refused folder does not end the run: the loop asks about the same candidate again.
    gate.dialogs->showMessage(core::readableMessage(outcome.exceptionOrNull()));
  }
  co_return false;
}

}  // namespace app::library
