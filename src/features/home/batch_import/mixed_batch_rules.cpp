/*
 * Derives what the import window shows and allows from values passed in, keeping no state of its
 * own. The tallies and the list of skipped links both walk a draft snapshot and put each entry
 * through the same counting form and startable test, so a source reduced to one item is judged as
 * that item in both. The tallies then feed the footer line. Name checks work on text alone, while
 * the folder check reads the disk and can block.
 */
#include "features/home/batch_import/mixed_batch_rules.h"

#include "core/errors/app_exception.h"
#include "features/home/source_dialog/source_dialog_controller.h"
#include "l10n/app_localizations.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <unistd.h>

namespace app::home {

namespace {

using Texts = l10n::AppLocalizations;

// The form a start counts an entry in: a source standing for its one named item is that item.
BatchDraftEntry mbCountingForm(const BatchDraftEntry& entry) {
  if (const auto* source = std::get_if<BatchSourceEntry>(&entry)) {
    if (std::optional<BatchDirectMediaEntry> direct = source->directSelection()) return *direct;
  }
  return entry;
}

}  // namespace

bool MixedBatchRules::sessionStillCurrent(const BatchDraftSessionController* session,
                                          const BatchDraftSessionController* currentSession, bool shown) {
  // The pointers are compared before the session is dereferenced, so a replaced session is
  // rejected without being touched. Two null pointers do not count as current.
  return shown && session && session == currentSession && session->isOpen();
}

// A null snapshot gives all zeros. Only entries that cannot start are tallied, each by its state.
MixedBatchLeftBehind MixedBatchRules::leftBehindFor(const BatchDraftSessionSnapshot* snapshot) {
  MixedBatchLeftBehind left;
  if (!snapshot) return left;
  for (const BatchDraftEntry& entry : snapshot->entries) {
    const BatchDraftEntry counted = mbCountingForm(entry);
    if (BatchDraft::isStartable(counted)) continue;
    // The lookup uses the id of the original entry, not of its counting form.
    const auto state = snapshot->states.constFind(batchEntryId(entry));
    // An entry with no recorded state yet counts as still analysing.
    if (state == snapshot->states.cend()) {
      ++left.analyzing;
      continue;
    }
    switch (state->status) {
      case BatchDraftEntryStatus::pending:
      case BatchDraftEntryStatus::probing: ++left.analyzing; break;
      case BatchDraftEntryStatus::requiresSelection:
      // A selected source gets here only when its selection is not startable, so it still needs
      // the user.
      case BatchDraftEntryStatus::selected: ++left.needsSelection; break;
      case BatchDraftEntryStatus::failed: ++left.analysisFailed; break;
      // Reached only after the startable test failed, so even a directReady entry is counted as
      // one that cannot download.
      case BatchDraftEntryStatus::directReady:
      case BatchDraftEntryStatus::unsupported: ++left.cannotDownload; break;
    }
  }
  return left;
}

// The ready count is shown even at zero, the other parts only above zero. With 3 ready, 1
// analysing, 2 failed and no duplicates, the line has three parts.
QString MixedBatchRules::footerSummaryFor(int selectedItemCount, const MixedBatchLeftBehind& left, int duplicateCount) {
  QStringList parts{Texts::mixedBatchFooterReady(selectedItemCount)};
  if (left.analyzing > 0) parts.append(Texts::mixedBatchFooterAnalyzing(left.analyzing));
  if (left.needsSelection > 0) parts.append(Texts::mixedBatchFooterNeedsSelection(left.needsSelection));
  if (left.analysisFailed > 0) parts.append(Texts::mixedBatchFooterAnalysisFailed(left.analysisFailed));
  if (left.cannotDownload > 0) parts.append(Texts::mixedBatchFooterCannotDownload(left.cannotDownload));
  if (duplicateCount > 0) parts.append(Texts::mixedBatchFooterDuplicates(duplicateCount));
  return parts.join(QStringLiteral("  \u00B7  "));
}

std::optional<QString> MixedBatchRules::startBlockedReasonFor(bool starting, bool canStart, int entryCount,
                                                              bool hasSnapshot, bool busy) {
  if (starting || canStart) return std::nullopt;
  // Tested before the entry count, so while busy the probing reason wins, even over an empty
  // draft.
  if (busy) return Texts::mixedBatchStartBlockedProbing();
  if (hasSnapshot && entryCount > 0) return Texts::mixedBatchStartBlockedNothingReady();
  return Texts::mixedBatchStartBlockedEmpty();
}

QString MixedBatchRules::stateLabel(bool hasState, BatchDraftEntryStatus status, const core::ExceptionPtr& error,
                                    core::VideoPlatform platform) {
  if (!hasState) return Texts::playlistExecutionWaiting();
  switch (status) {
    case BatchDraftEntryStatus::pending:
    case BatchDraftEntryStatus::probing: return Texts::mixedBatchStateAnalyzing();
    case BatchDraftEntryStatus::directReady: return Texts::mixedBatchStateReady();
    case BatchDraftEntryStatus::requiresSelection: return Texts::mixedBatchStateNeedsSelection();
    case BatchDraftEntryStatus::selected: return Texts::mixedBatchStateSelected();
    case BatchDraftEntryStatus::unsupported: return Texts::mixedBatchStateUnsupported();
    case BatchDraftEntryStatus::failed:
      // A null error or one of another type makes the cast yield null, and the general failure
      // text is used.
      if (const auto* browse = dynamic_cast<const browse::SourceBrowseException*>(error.get())) {
        return localizedSourceBrowseFailure(*browse, platform);
      }
      return Texts::mixedBatchAnalysisFailed();
  }
  return Texts::mixedBatchAnalysisFailed();
}

QStringList MixedBatchRules::skippedLinks(const BatchDraftSessionSnapshot& snapshot) {
  QStringList links;
  for (const BatchDraftEntry& entry : snapshot.entries) {
    const BatchDraftEntry counted = mbCountingForm(entry);
    if (BatchDraft::isStartable(counted)) continue;
    links.append(batchEntryInput(counted));
  }
  return links;
}

// Returns an empty string when both the name and the fallback are blank.
QString MixedBatchRules::organizationName(const QString& name, const QString& fallback) {
  const QString trimmed = name.trimmed();
  return trimmed.isEmpty() ? fallback.trimmed() : trimmed;
}

std::optional<QString> MixedBatchRules::acceptableOrganizationName(const QString& typed) {
  const QString name = typed.trimmed();
  // Trimming comes first, so " .. " is refused as well. As path components, these two mean the
  // current and the parent folder.
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return std::nullopt;
  for (const QChar c : name) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control) return std::nullopt;
  }
  return name;
}

core::Result<QString> MixedBatchRules::checkComputerFolder(const QString& path) {
  using R = core::Result<QString>;
  const QString trimmed = path.trimmed();
  if (trimmed.isEmpty() || !QDir::isAbsolutePath(trimmed)) {
    return R::failure(core::AppException::validation(QStringLiteral("The folder is not an absolute path")));
  }
  // Resolves dots and doubled separators in the text alone: "/a/b/../c/" becomes "/a/c". Success
  // returns this form, not the typed one.
  const QString clean = QDir::cleanPath(trimmed);
  const QFileInfo info(clean);
  if (!info.exists() || !info.isDir()) {
    return R::failure(core::AppException::storage(QStringLiteral("The folder does not exist"), clean));
  }
  // The process's own rights, not the mode bits: a read-only mount or an ACL counts too.
  if (::access(QFile::encodeName(clean).constData(), W_OK | X_OK) != 0) {
    // Creating files in a folder takes both write and search permission, so lacking either one
    // ends here.
    return R::failure(core::AppException::permission(QStringLiteral("The folder is not writable"), clean));
  }
  return R::success(clean);
}

}  // namespace app::home
