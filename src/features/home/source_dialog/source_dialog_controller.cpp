/*
 * Drives a dialog in which the user browses a source, picks entries from it and submits them for
 * download. The controller gets a factory, builds a navigation stack of browse sessions from it
 * and sends moves such as paging, changing tabs or entering a child source to the session on top;
 * applyNavigationSnapshot then copies the outcome back. Selection, options and recovery work on
 * the controller's own state, the presentation derives labels and button states from it, and
 * changed() tells the view to read again. Coroutines check a shared life flag and activity_.gone
 * after a wait, before they touch members again.
 */
#include "features/home/source_dialog/source_dialog_controller.h"

#include "core/errors/result.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "core/platform/video_platform.h"
#include "features/browse/public/domain/source_probe_coordinator.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>

#include <algorithm>

namespace app::home {

using browse::SourceBrowseEntry;
using browse::SourceBrowseException;
using browse::SourceBrowseFailureKind;
using browse::SourceBrowseSessionStatus;
using browse::SourceExplicitSelection;
using browse::SourceInputScope;
using browse::SourcePickerMode;
using browse::SourcePickerSurface;
using browse::SourceSelectedEntry;
using browse::SourceSelectionKey;
using l10n::AppLocalizations;

namespace {

// A missing status counts as not upcoming; case and surrounding blanks do not matter.
bool pickerIsUpcomingStatus(const std::optional<QString>& liveStatus) {
  return liveStatus && liveStatus->trimmed().toLower() == QLatin1String("is_upcoming");
}

// Gives null for an empty error as well as for an error of another type, so callers test only the
// result.
const SourceBrowseException* pickerAsBrowseFailure(const core::ExceptionPtr& error) {
  return dynamic_cast<const SourceBrowseException*>(error.get());
}

// Rebuilds the selection and keeps the order of the remaining entries; a key that is not in it
// changes nothing.
SourceExplicitSelection pickerWithout(const SourceExplicitSelection& selection, const SourceSelectionKey& key) {
  QList<SourceSelectedEntry> kept;
  for (const SourceSelectedEntry& entry : selection.entries()) {
    if (!(entry.key == key)) kept.append(entry);
  }
  return SourceExplicitSelection(kept);
}

// A move that the session refused (a row that is not there any more, a page below 1) leaves the
// dialog as it was: logged, never let into the event loop.
void pickerLogMoveFailure(const QString& move) {
  core::appLogger.warning(QStringLiteral("[Source picker] ") + move + QStringLiteral(" failed"), core::exceptionFromCurrent());
}

// Joins platform, kind and id, so the same id on two platforms or of two kinds keeps separate
// saved picks. openChild, backFromChild and canRemoveSavedChildSelection must build the key the
// same way to find each other's entries.
QString childKey(const SourceBrowseEntry& entry) {
  return core::name(entry.platform) + QLatin1Char(':') + browse::name(entry.kind) + QLatin1Char(':') + entry.id;
}

// Keeps the list's position of the shown tab before a move replaces it.
void recordViewport(browse::SourceBrowseSessionController* current, const std::function<double()>& scrollOffset) {
  if (!current) return;
  const double offset = scrollOffset ? scrollOffset() : 0.0;
  try {
    // A negative offset is stored as the top of the list: -12.5 becomes 0.0.
    current->updateViewport(std::max(0.0, offset));
  } catch (...) {
    pickerLogMoveFailure(QStringLiteral("Viewport"));
  }
}

}  // namespace

QString sourcePlatformName(core::VideoPlatform platform) {
  if (platform == core::VideoPlatform::unknown) return AppLocalizations::sourcePickerThisPlatform();
  return core::VideoPlatforms::properName(core::name(platform));
}

// The sign-in case is tested before the channel case, so a channel that needs an account still
// asks the user to sign in. Only the remaining kinds fall back to the wording for an unavailable
// channel or source.
QString localizedSourceBrowseFailure(const SourceBrowseException& exception, core::VideoPlatform platform,
                                     bool channel) {
  if (exception.kind() == SourceBrowseFailureKind::authenticationRequired) {
    return AppLocalizations::sourcePickerSignInToLoad(sourcePlatformName(platform));
  }
  if (channel) return AppLocalizations::sourcePickerChannelUnavailable();
  return AppLocalizations::sourcePickerSourceUnavailable(sourcePlatformName(platform));
}

// A video preset with container mp4 and maxResolution 1080 gives the video label, MP4 and 1080p.
// The container "auto" in any case gets its own label, and a maxResolution of 0 or less reads as
// best quality.
QString sourcePresetSummary(const settings::FormatPresetExtended& preset) {
  const QString separator = QStringLiteral("  ·  ");
  const QString kind = preset.audioOnly ? AppLocalizations::navAudio() : AppLocalizations::navVideo();
  const QString container = preset.containerFormat.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0
                                ? AppLocalizations::homePresetFormatAuto()
                                : preset.containerFormat.toUpper();
  const QString quality = preset.maxResolution > 0 ? QString::number(preset.maxResolution) + QStringLiteral("p")
                                                   : AppLocalizations::sourcePickerPresetBestQuality();
  return kind + separator + container + separator + quality;
}

SourceDialogController::SourceDialogController(SourceDialogRequest request, SourceDialogServices services,
                                               QObject* parent)
    : QObject(parent), request_(std::move(request)), services_(std::move(services)) {}

// Clears the flag first: a coroutine that resumes later holds its own copy of the shared pointer,
// finds false there and returns without reading destroyed members.
SourceDialogController::~SourceDialogController() {
  *life_ = false;
  // Pending probes of the sessions become stale with the stack.
  browsing_.navigation.reset();
}

QCoro::Task<void> SourceDialogController::start() {
  // An earlier submission restores every choice the user made then. Without one, the working
  // preset and the request's TikTok options are the starting point.
  const std::optional<SourceBrowseDownloadSubmission>& submission = request_.initialSubmission;
  SourceDialogOptions& o = options_;
  if (submission) {
    o.preset_ = submission->preset;
    o.tiktok_ = submission->tiktokOptions;
    o.createFolder_ = submission->createFolder;
    o.createPlayerPlaylist_ = submission->createPlayerPlaylist;
    o.folderName_ = submission->folderName;
    o.playerPlaylistName_ = submission->playerPlaylistName;
  } else {
    if (services_.workingPreset) o.preset_ = services_.workingPreset();
    o.tiktok_ = request_.initialTikTokOptions.value_or(executions::TikTokDownloadOptions{});
    // For a TikTok author page, the save location and folder choice of the TikTok options replace
    // what the working preset brought. The platform comes from the input text because rootResult
    // is still unset at this point.
    if (request_.surface == SourcePickerSurface::author &&
        core::PlatformDetector::detectPlatform(request_.input) == core::VideoPlatform::tiktok) {
      o.preset_.saveLocation = o.tiktok_.saveLocation;
      o.createFolder_ = o.tiktok_.createLibraryFolder;
    }
  }
  // Sent before open() can suspend, so the view can show the filled options while the source is
  // loading.
  Q_EMIT changed();
  co_await open();
}

QCoro::Task<void> SourceDialogController::open() {
  // This copy lives in the coroutine frame. After a wait the controller may be destroyed, and
  // reading life_ itself would then read a dead member.
  const std::shared_ptr<bool> life = life_;
  try {
    // Thrown rather than returned, so that a missing factory takes the same path as a failed load
    // and ends up in openError.
    if (!services_.probeCoordinatorFactory) throw core::ThrownException(std::make_shared<const core::PlainException>(QStringLiteral("No source browsing here")));
    core::Result<SourceDialogServices::Factory> factory = co_await services_.probeCoordinatorFactory();
    if (!*life || activity_.gone) co_return;
    if (factory.isFailure()) throw core::ThrownException(factory.exceptionOrNull());
    browsing_.navigation = std::make_unique<browse::SourceBrowseNavigationStack>(factory.dataOrThrow());
    // Numbers this opening. replaceNavigationAndOpen and markGone raise the counter as well, so an
    // opening that took 3 and finds 4 after its wait has been overtaken and drops its snapshot.
    const quint64 generation = ++browsing_.generation;
    browse::SourceBrowseNavigationStack* stack = browsing_.navigation.get();
    Q_EMIT changed();
    browse::SourceBrowseNavigationSnapshot snapshot;
    // A submission brings back its result, picks and tab, and a ready result is shown as it is;
    // neither waits. Only the last branch loads from the input text.
    if (request_.initialSubmission) {
      const SourceBrowseDownloadSubmission& submission = *request_.initialSubmission;
      snapshot = stack->openResolved(submission.result, submission.selection.entries(), submission.scope);
    } else if (request_.initialResult) {
      snapshot = stack->openResolved(*request_.initialResult);
    } else {
      snapshot = co_await stack->open(request_.input);
    }
    if (!*life || activity_.gone || generation != browsing_.generation) co_return;
    applyNavigationSnapshot(snapshot);
  } catch (...) {
    if (*life && !activity_.gone) {
      core::appLogger.warning(QStringLiteral("[Source picker] Open failed"), core::exceptionFromCurrent());
      browsing_.openError = core::exceptionFromCurrent();
      Q_EMIT changed();
    }
  }
}

// Takes over the state of the stack after a move. The snapshot is stored before changed() goes
// out, and the scroll request comes last, so the view hears of the new rows before it is told
// where to stand in them.
void SourceDialogController::applyNavigationSnapshot(const browse::SourceBrowseNavigationSnapshot& snapshot) {
  // Only the root level may set the root selection and the default names. At depth 2 the current
  // session belongs to a child, whose picks and title would otherwise replace those of the root.
  if (snapshot.depth == 1 && snapshot.current.result && browsing_.navigation) {
    selection_.root_ = browsing_.navigation->current().selection();
    const QString title = snapshot.current.result->title.trimmed();
    if (!title.isEmpty()) {
      // The title fills only a blank name, so a restored or typed one survives later moves. The
      // two names are tested separately: clearing one does not touch the other.
      if (options_.folderName_.trimmed().isEmpty()) options_.folderName_ = title;
      if (options_.playerPlaylistName_.trimmed().isEmpty()) options_.playerPlaylistName_ = title;
    }
  }
  browsing_.snapshot = snapshot;
  browsing_.openError.reset();
  // The last root result stays in place while a child is open or when a snapshot has no result.
  // The platform lookup and buildSubmission rely on it in those cases.
  if (snapshot.depth <= 1 && snapshot.current.result) browsing_.rootResult = *snapshot.current.result;
  Q_EMIT changed();
  if (browsing_.navigation && browsing_.navigation->depth() > 0) {
    // The offset is kept per tab, so it is looked up with the scope of the snapshot just applied.
    Q_EMIT scrollRequested(browsing_.navigation->current().viewportForScope(snapshot.current.scope).scrollOffset);
  }
}

// Null before the stack exists, after it was dropped and while it is still empty; callers must
// test for that.
browse::SourceBrowseSessionController* SourceDialogController::liveSession() const {
  browse::SourceBrowseNavigationStack* stack = browsing_.navigation.get();
  return stack && stack->depth() > 0 ? &stack->current() : nullptr;
}

browse::SourceInputScope SourceDialogController::scope() const {
  return browsing_.snapshot ? browsing_.snapshot->current.scope : browse::SourceInputScope::defaultScope;
}

// Points into the current snapshot instead of copying the page, so the pointer must not be kept
// across a move that replaces the snapshot.
const browse::SourcePage* SourceDialogController::page() const {
  const browse::SourceBrowseSessionSnapshot* now = current();
  return now && now->result ? &now->result->page : nullptr;
}

// ---- what the dialog shows

bool SourceDialogPresentation::isChannelRoot() const {
  // Any depth below 2 counts as the root, so the channel wording already applies at depth 0,
  // before anything is open.
  return c_.request().surface == SourcePickerSurface::channel && c_.depth() < 2;
}

bool SourceDialogPresentation::isAuthorRoot() const {
  return c_.request().surface == SourcePickerSurface::author && c_.depth() < 2;
}

bool SourceDialogPresentation::isTikTokAuthorRoot() const {
  // Relies on the loaded result alone, so this stays false until the root has loaded, even for a
  // TikTok link. authorPlatform() is the one that falls back to detection.
  const std::optional<browse::SourceBrowseResult>& root = c_.browsing().rootResult;
  return isAuthorRoot() && root && root->platform == core::VideoPlatform::tiktok;
}

bool SourceDialogPresentation::isInstagramAuthorRoot() const {
  const std::optional<browse::SourceBrowseResult>& root = c_.browsing().rootResult;
  return isAuthorRoot() && root && root->platform == core::VideoPlatform::instagram;
}

bool SourceDialogPresentation::isChannelStreams() const {
  return isChannelRoot() && c_.scope() == browse::SourceInputScope::streams;
}

bool SourceDialogPresentation::hasRetainedPageFailure() const {
  // Describes a page that failed to load while a result is still at hand. body() then stays ready,
  // and both paging buttons are off.
  const browse::SourceBrowseSessionSnapshot* now = c_.current();
  return now && now->status == SourceBrowseSessionStatus::failed &&
         now->failureScope == browse::SourceBrowseFailureScope::page && now->result.has_value();
}

bool SourceDialogPresentation::unsupported() const {
  return !c_.browsing().openError && c_.current() && c_.current()->status == SourceBrowseSessionStatus::unsupported;
}

SourceDialogBody SourceDialogPresentation::body() const {
  // Tested first because a failed opening may leave no snapshot at all, which the next test would
  // show as loading without end.
  if (c_.browsing().openError) return SourceDialogBody::failure;
  const browse::SourceBrowseSessionSnapshot* now = c_.current();
  if (!now || now->status == SourceBrowseSessionStatus::loadingInitial || now->status == SourceBrowseSessionStatus::idle) {
    return SourceDialogBody::loading;
  }
  switch (now->status) {
    case SourceBrowseSessionStatus::failed:
      // Two milder outcomes come before the full failure: a kept result stays on screen, and a
      // profile root that has loaded before gets the profile page failure.
      if (hasRetainedPageFailure()) return SourceDialogBody::ready;
      if (isProfileRoot() && c_.browsing().rootResult) return SourceDialogBody::profilePageFailure;
      return SourceDialogBody::failure;
    case SourceBrowseSessionStatus::unsupported:
    case SourceBrowseSessionStatus::anchorFallbackRequired:
      return SourceDialogBody::failure;
    default:
      // Covers loadingPage too: while a page loads, a snapshot that has a result keeps its rows on
      // screen.
      return now->result ? SourceDialogBody::ready : SourceDialogBody::loading;
  }
}

core::ExceptionPtr SourceDialogPresentation::failureError() const {
  // Same precedence as in body(). The outcome can be null, and failureMessage has a text of its
  // own for an unsupported source without an error.
  if (c_.browsing().openError) return c_.browsing().openError;
  const browse::SourceBrowseSessionSnapshot* now = c_.current();
  return now ? now->error : core::ExceptionPtr();
}

bool SourceDialogPresentation::isAuthorAuthenticationFailure(const core::ExceptionPtr& error) const {
  const SourceBrowseException* failure = pickerAsBrowseFailure(error);
  return isAuthorRoot() && failure && failure->kind() == SourceBrowseFailureKind::authenticationRequired;
}

core::VideoPlatform SourceDialogPresentation::authorPlatform() const {
  const std::optional<browse::SourceBrowseResult>& root = c_.browsing().rootResult;
  return root ? root->platform : core::PlatformDetector::detectPlatform(c_.request().input);
}

QString SourceDialogPresentation::authorPlatformName() const { return sourcePlatformName(authorPlatform()); }

// The need to sign in decides the title on every surface. After that only the root levels have
// their own wording, so a failure inside a child of a channel or author gets the search text.
QString SourceDialogPresentation::failureTitle(const core::ExceptionPtr& error) const {
  const SourceBrowseException* failure = pickerAsBrowseFailure(error);
  if (failure && failure->kind() == SourceBrowseFailureKind::authenticationRequired) {
    return AppLocalizations::sourcePickerSignInRequired();
  }
  if (isAuthorRoot()) return AppLocalizations::sourcePickerAuthorLoadFailed();
  if (isChannelRoot()) return AppLocalizations::sourcePickerChannelLoadFailed();
  return AppLocalizations::sourcePickerSearchLoadFailed();
}

QString SourceDialogPresentation::failureMessage(const core::ExceptionPtr& error) const {
  if (!error && unsupported()) return AppLocalizations::sourcePickerUnsupportedSource();
  const SourceBrowseException* failure = pickerAsBrowseFailure(error);
  // An error that is not a browse failure, or no error at all, is put down to the connection.
  if (!failure) return AppLocalizations::sourcePickerCheckConnection();
  core::VideoPlatform platform = authorPlatform();
  // Search words have no platform to detect. Outside an author page the message therefore names
  // YouTube instead of the vague wording sourcePlatformName has for unknown.
  if (platform == core::VideoPlatform::unknown && !isAuthorRoot()) platform = core::VideoPlatform::youtube;
  return localizedSourceBrowseFailure(*failure, platform, isChannelRoot());
}

// Goes from the most specific place outwards: child, channel root, author root, then the kind of
// the loaded result. In download mode only a fixed collection differs from search results, while a
// draft also tells search, author and other sources apart.
QString SourceDialogPresentation::title() const {
  const bool draft = c_.request().mode == SourcePickerMode::batchDraft;
  if (c_.isChild()) return AppLocalizations::sourcePickerTitleSelectMedia();
  if (isChannelRoot()) {
    return draft ? AppLocalizations::sourcePickerTitleSelectFromChannel() : AppLocalizations::sourcePickerTitleDownloadFromChannel();
  }
  if (isAuthorRoot()) {
    return draft ? AppLocalizations::sourcePickerTitleSelectFromAuthor() : AppLocalizations::sourcePickerTitleDownloadFromAuthor();
  }
  const browse::SourceBrowseSessionSnapshot* now = c_.current();
  const std::optional<browse::SourceKind> kind = now && now->result ? std::optional(now->result->kind) : std::nullopt;
  if (kind == browse::SourceKind::fixedCollection) {
    return draft ? AppLocalizations::sourcePickerTitleSelectPlaylistVideos()
                 : AppLocalizations::sourcePickerTitleDownloadPlaylistVideos();
  }
  if (!draft) return AppLocalizations::sourcePickerTitleDownloadSearchResults();
  if (kind == browse::SourceKind::search) return AppLocalizations::sourcePickerTitleSelectSearchResults();
  if (kind == browse::SourceKind::author) return AppLocalizations::sourcePickerTitleSelectAuthorMedia();
  return AppLocalizations::sourcePickerTitleSelectSourceMedia();
}

QString SourceDialogPresentation::backTooltip() const {
  switch (c_.request().surface) {
    case SourcePickerSurface::channel: return AppLocalizations::sourcePickerBackToChannel();
    case SourcePickerSurface::author: return AppLocalizations::sourcePickerBackToAuthor();
    case SourcePickerSurface::search: break;
  }
  return AppLocalizations::sourcePickerBackToSearch();
}

// Merges the root's picks with those of the saved children, one entry per key. A repeated key
// replaces the earlier entry at its old place: root [A, B] and child [B2, C], where B2 has the key
// of B, give [A, B2, C].
SourceExplicitSelection SourceDialogSelection::combined() const {
  QList<SourceSelectedEntry> ordered;
  // Holds the index of each key in the list. The indexes stay valid because entries are only
  // appended or replaced there.
  QHash<SourceSelectionKey, qsizetype> placeOf;
  const auto add = [&](const SourceExplicitSelection& selection) {
    for (const SourceSelectedEntry& entry : selection.entries()) {
      const auto found = placeOf.constFind(entry.key);
      if (found != placeOf.cend()) {
        ordered[*found] = entry;
      } else {
        placeOf.insert(entry.key, ordered.size());
        ordered.append(entry);
      }
    }
  };
  add(root_);
  for (const auto& [key, selection] : savedChildren_) add(selection);
  return SourceExplicitSelection(ordered);
}

SourceExplicitSelection SourceDialogPresentation::countedSelection() const {
  // Inside a child only its own picks count, since they join the merged selection when the child
  // is left with saving.
  if (c_.isChild()) {
    const browse::SourceBrowseSessionController* child = c_.liveSession();
    return child ? child->selection() : SourceExplicitSelection();
  }
  return c_.selection().combined();
}

bool SourceDialogPresentation::isSelected(const SourceBrowseEntry& entry) const {
  const browse::SourceBrowseSessionController* now = c_.liveSession();
  if (!now) return false;
  const SourceSelectionKey key = SourceSelectionKey::of(entry);
  const SourceExplicitSelection selection = now->selection();
  const QList<SourceSelectedEntry>& entries = selection.entries();
  // Compared by key, so a row that was loaded again with other details still shows as picked.
  return std::any_of(entries.cbegin(), entries.cend(), [&](const SourceSelectedEntry& picked) { return picked.key == key; });
}

SourceSelectedEntry SourceDialogPresentation::selectedEntry(const SourceBrowseEntry& entry) const {
  return SourceSelectedEntry::fromEntry(entry, c_.scope());
}

std::optional<browse::SourcePageSelectionState> SourceDialogPresentation::pageSelectionState() const {
  const browse::SourceBrowseSessionController* now = c_.liveSession();
  return now ? now->currentPageSelectionState() : std::nullopt;
}

bool SourceDialogPresentation::pageHasSelectable() const {
  const browse::SourcePage* shown = c_.page();
  return shown && std::any_of(shown->entries.cbegin(), shown->entries.cend(), browse::isSelectableSourceEntry);
}

QString SourceDialogPresentation::primaryActionLabel(const SourceExplicitSelection& selection) const {
  const qint64 count = selection.entries().size();
  if (c_.request().mode == SourcePickerMode::batchDraft) return AppLocalizations::sourcePickerAddToBatch(count);
  const QList<SourceSelectedEntry>& entries = selection.entries();
  // One entry that is not upcoming switches back to the ordinary label. The test for an empty list
  // is needed because all_of is true when there is nothing to check.
  if (!entries.isEmpty() && std::all_of(entries.cbegin(), entries.cend(), [](const SourceSelectedEntry& entry) {
        return pickerIsUpcomingStatus(entry.liveStatus);
      })) {
    return AppLocalizations::sourcePickerDownloadWhenLiveCount(count);
  }
  return AppLocalizations::sourcePickerDownloadSelectedCount(count);
}

// True when nothing is picked in the open child although an earlier visit left picks under its
// key. Leaving with save erases those, so the button offers removal instead of adding zero items.
bool SourceDialogPresentation::canRemoveSavedChildSelection() const {
  const SourceDialogSelection& picked = c_.selection();
  const browse::SourceBrowseSessionController* now = c_.liveSession();
  if (!c_.isChild() || !picked.openChildEntry() || !c_.browsing().navigation || !now) return false;
  if (!now->selection().isEmpty()) return false;
  const QString key = childKey(*picked.openChildEntry());
  return std::any_of(picked.savedChildren().cbegin(), picked.savedChildren().cend(),
                     [&](const auto& saved) { return saved.first == key && !saved.second.isEmpty(); });
}

QString SourceDialogPresentation::primaryButtonLabel() const {
  if (!c_.isChild()) return primaryActionLabel(c_.selection().combined());
  if (canRemoveSavedChildSelection()) return AppLocalizations::sourcePickerRemovePlaylistSelection();
  return AppLocalizations::sourcePickerAddItems(countedSelection().entries().size());
}

bool SourceDialogPresentation::primaryButtonEnabled() const {
  if (c_.busy()) return false;
  if (!c_.isChild()) return !c_.selection().combined().isEmpty();
  // An emptied child would disable the button; the second condition keeps it usable when there are
  // saved picks to remove.
  return !countedSelection().isEmpty() || canRemoveSavedChildSelection();
}

bool SourceDialogPresentation::canGoPrevious() const {
  const browse::SourcePage* shown = c_.page();
  // Page numbers start at 1, so page 2 is the first with a way back. A non-null page also means
  // that current() is not null, which the status test depends on.
  return shown && !c_.busy() && shown->pageNumber >= 2 && !hasRetainedPageFailure() &&
         c_.current()->status != SourceBrowseSessionStatus::loadingPage;
}

bool SourceDialogPresentation::canGoNext() const {
  const browse::SourcePage* shown = c_.page();
  return shown && !c_.busy() && !hasRetainedPageFailure() &&
         c_.current()->status != SourceBrowseSessionStatus::loadingPage && shown->hasMore != false;
}

bool SourceDialogPresentation::showsSingleEntryDownload() const {
  // Looks at the merged selection, so a single pick saved from a child also turns this off.
  return c_.request().mode == SourcePickerMode::download && c_.selection().combined().isEmpty();
}

int SourceDialogPresentation::selectedCountForScope(browse::SourceInputScope tab) const {
  const browse::SourceBrowseSessionController* now = c_.liveSession();
  return now ? now->selectedCountForScope(tab) : 0;
}

int SourceDialogPresentation::loadedEntryCountForScope(browse::SourceInputScope tab) const {
  const browse::SourceBrowseSessionController* now = c_.liveSession();
  return now ? now->loadedEntryCountForScope(tab) : 0;
}

// ---- selection

void SourceDialogSelection::dropUndo() {
  // Both copies go together, because undoClear reads the two after one hasUndo() test. A change
  // made after clearing must drop them, or undoing would overwrite the newer picks.
  undoRoot_.reset();
  undoChildren_.reset();
}

void SourceDialogSelection::setSelected(const SourceBrowseEntry& entry, bool selected) {
  browse::SourceBrowseSessionController* now = owner_.liveSession();
  if (owner_.busy() || !now) return;
  try {
    // The session comes first because it may refuse by throwing; root_, the edited mark and the
    // undo copies are then left as they were.
    now->setSelected(entry, selected);
  } catch (...) {
    pickerLogMoveFailure(QStringLiteral("Selection"));
    return;
  }
  // The picks of a child stay in its session until backFromChild saves them. Copying them here
  // would replace the root's picks with the child's.
  if (!owner_.isChild()) root_ = now->selection();
  edited_ = true;
  dropUndo();
  Q_EMIT owner_.changed();
}

void SourceDialogSelection::setCurrentPageSelected(bool selected) {
  browse::SourceBrowseSessionController* now = owner_.liveSession();
  if (owner_.busy() || !now) return;
  try {
    now->setCurrentPageSelected(selected);
  } catch (...) {
    pickerLogMoveFailure(QStringLiteral("Page selection"));
    return;
  }
  // As in setSelected, only a change made on the root level goes into root_.
  if (!owner_.isChild()) root_ = now->selection();
  edited_ = true;
  dropUndo();
  Q_EMIT owner_.changed();
}

void SourceDialogSelection::clearAll() {
  // With nothing to clear it returns early, so an existing undo copy is not replaced by an empty
  // one.
  if (owner_.busy() || combined().isEmpty()) return;
  // Copied before the session and the lists are cleared; afterwards there would be nothing left to
  // restore.
  undoRoot_ = root_;
  undoChildren_ = savedChildren_;
  if (browse::SourceBrowseSessionController* now = owner_.liveSession()) now->clearSelection();
  root_ = SourceExplicitSelection();
  savedChildren_.clear();
  edited_ = true;
  Q_EMIT owner_.changed();
}

void SourceDialogSelection::undoClear() {
  if (owner_.busy() || !hasUndo()) return;
  // The session restores its own picks alongside the two copies. Otherwise the rows would still
  // look unpicked while the merged selection counted them.
  if (browse::SourceBrowseSessionController* now = owner_.liveSession()) now->undoClearSelection();
  root_ = *undoRoot_;
  savedChildren_ = *undoChildren_;
  edited_ = true;
  dropUndo();
  Q_EMIT owner_.changed();
}

void SourceDialogSelection::remove(const SourceSelectionKey& key) {
  if (owner_.busy()) return;
  // The same key can sit in the live session, the root and several saved children. It has to leave
  // all of them, or combined() would bring the entry back.
  if (browse::SourceBrowseSessionController* now = owner_.liveSession()) now->removeSelected(key);
  root_ = pickerWithout(root_, key);
  for (auto it = savedChildren_.begin(); it != savedChildren_.end();) {
    it->second = pickerWithout(it->second, key);
    // A child without picks is dropped altogether. Since erase already returns the next position,
    // the iterator moves on only when the child is kept.
    it = it->second.isEmpty() ? savedChildren_.erase(it) : it + 1;
  }
  edited_ = true;
  Q_EMIT owner_.changed();
}

void SourceDialogSelection::setReviewing(bool reviewing) {
  // Showing the review is not an edit, so edited_ is left alone, and an unchanged value sends no
  // signal.
  if (owner_.busy() || reviewing_ == reviewing) return;
  reviewing_ = reviewing;
  Q_EMIT owner_.changed();
}

// ---- moves

QCoro::Task<void> SourceDialogController::openChild(SourceBrowseEntry entry) {
  if (busy() || !liveSession()) co_return;
  const std::shared_ptr<bool> life = life_;
  // The position and the root's picks are taken before the child is pushed, because liveSession()
  // means the child from then on.
  recordViewport(liveSession(), scrollOffset);
  if (!isChild()) selection_.root_ = liveSession()->selection();
  selection_.openChildEntry_ = entry;
  activity_.openingChild = true;
  Q_EMIT changed();
  // Picks saved on an earlier visit under the same key start the new child session, so entering
  // again shows them ticked. A first visit starts with an empty list.
  QList<SourceSelectedEntry> initial;
  const QString key = childKey(entry);
  for (const auto& [savedKey, selection] : selection_.savedChildren_) {
    if (savedKey == key) initial = selection.entries();
  }
  try {
    const browse::SourceBrowseNavigationSnapshot snapshot =
        co_await browsing_.navigation->pushChild(std::move(entry), std::move(initial));
    if (*life && !activity_.gone) applyNavigationSnapshot(snapshot);
  } catch (...) {
    if (*life) pickerLogMoveFailure(QStringLiteral("Opening a child source"));
  }
  if (!*life || activity_.gone) co_return;
  // Reached after success and after a logged failure alike; otherwise a refused move would leave
  // the flag set for good.
  activity_.openingChild = false;
  Q_EMIT changed();
}

// Leaves the child without waiting for anything. With save, its picks replace those kept under its
// key, or erase them if it has none; without save, what an earlier visit kept stays untouched.
void SourceDialogController::backFromChild(bool save) {
  browse::SourceBrowseNavigationStack* stack = browsing_.navigation.get();
  if (busy() || !stack || !isChild()) return;
  SourceDialogSelection::ChildSelections& saved = selection_.savedChildren_;
  if (save && selection_.openChildEntry_) {
    const QString key = childKey(*selection_.openChildEntry_);
    // Taken before pop(), after which the current session is no longer the child's.
    const SourceExplicitSelection selection = stack->current().selection();
    const auto found = std::find_if(saved.begin(), saved.end(), [&](const auto& kept) { return kept.first == key; });
    if (!selection.isEmpty()) {
      if (found != saved.end()) {
        found->second = selection;
      } else {
        saved.emplace_back(key, selection);
      }
    } else if (found != saved.end()) {
      saved.erase(found);
    }
    selection_.edited_ = true;
  }
  stack->pop();
  selection_.openChildEntry_.reset();
  applyNavigationSnapshot(stack->snapshot());
}

QCoro::Task<void> SourceDialogController::switchScope(browse::SourceInputScope tab) {
  browse::SourceBrowseSessionController* now = liveSession();
  if (!now || busy() || tab == now->scope()) co_return;
  const std::shared_ptr<bool> life = life_;
  // Has to happen before the switch, so that the offset is filed under the tab being left.
  recordViewport(now, scrollOffset);
  activity_.switchingScope = true;
  Q_EMIT changed();
  try {
    co_await now->switchScope(tab);
    if (*life && !activity_.gone && browsing_.navigation) {
      // Set here as well because applyNavigationSnapshot does it only for a snapshot with a
      // result, which the new tab may not have.
      selection_.root_ = browsing_.navigation->current().selection();
      selection_.reviewing_ = false;
      applyNavigationSnapshot(browsing_.navigation->snapshot());
    }
  } catch (...) {
    if (*life) pickerLogMoveFailure(QStringLiteral("Switching the tab"));
  }
  if (!*life || activity_.gone) co_return;
  activity_.switchingScope = false;
  Q_EMIT changed();
}

QCoro::Task<void> SourceDialogController::loadPage(int pageNumber) {
  browse::SourceBrowseSessionController* now = liveSession();
  if (!now || busy()) co_return;
  const std::shared_ptr<bool> life = life_;
  recordViewport(now, scrollOffset);
  activity_.loadingPage = true;
  Q_EMIT changed();
  try {
    co_await now->loadPage(pageNumber);
    if (*life && !activity_.gone && browsing_.navigation) applyNavigationSnapshot(browsing_.navigation->snapshot());
  } catch (...) {
    if (*life) pickerLogMoveFailure(QStringLiteral("Loading a page"));
  }
  // Without a living dialog the flag is left as it is, since clearing it could write to a
  // destroyed controller.
  if (!*life || activity_.gone) co_return;
  activity_.loadingPage = false;
  Q_EMIT changed();
}

QCoro::Task<void> SourceDialogController::retry() {
  if (activity_.retrying) co_return;
  const std::shared_ptr<bool> life = life_;
  activity_.retrying = true;
  Q_EMIT changed();
  try {
    // No session means that the opening itself did not get far enough, so all of it runs again.
    // Otherwise the session repeats its own load and the stack stays.
    if (!liveSession()) {
      // body() tests openError before anything else, so the old error would hide the progress of
      // the new attempt.
      browsing_.openError.reset();
      co_await open();
    } else {
      co_await liveSession()->retry();
      if (*life && !activity_.gone && browsing_.navigation) applyNavigationSnapshot(browsing_.navigation->snapshot());
    }
  } catch (...) {
    if (*life) pickerLogMoveFailure(QStringLiteral("Retry"));
  }
  if (!*life || activity_.gone) co_return;
  activity_.retrying = false;
  Q_EMIT changed();
}

QCoro::Task<void> SourceDialogController::replaceNavigationAndOpen() {
  // Drops the stack and raises the counter, so that an opening still waiting throws its result
  // away. The snapshot and error are cleared for the loading state, while rootResult and the
  // options stay.
  browsing_.navigation.reset();
  ++browsing_.generation;
  if (activity_.gone) co_return;
  browsing_.snapshot.reset();
  browsing_.openError.reset();
  Q_EMIT changed();
  co_await open();
}

void SourceDialogRecovery::invalidateProbeCoordinatorFactory() {
  if (owner_.services_.invalidateProbeCoordinatorFactory) owner_.services_.invalidateProbeCoordinatorFactory();
}

void SourceDialogRecovery::invalidateAuthorCookieLease() {
  const SourceDialogServices& services = owner_.services_;
  if (!services.invalidateCookieLease) return;
  // A lease may be held for the typed link and for the canonical one. Both are given up, the
  // second only when it differs, so the same link is not invalidated twice.
  services.invalidateCookieLease(owner_.request_.input);
  const std::optional<browse::SourceBrowseResult>& root = owner_.browsing_.rootResult;
  if (root && root->canonicalSourceUrl && *root->canonicalSourceUrl != owner_.request_.input) {
    services.invalidateCookieLease(*root->canonicalSourceUrl);
  }
}

// Claims the flag that retry() uses too, so a recovery and a retry exclude each other. Call end()
// only after this returned true, or it would release a claim held by another.
bool SourceDialogRecovery::begin() {
  SourceDialogActivity& activity = owner_.activity_;
  if (activity.retrying) return false;
  activity.retrying = true;
  Q_EMIT owner_.changed();
  return true;
}

void SourceDialogRecovery::end() {
  SourceDialogActivity& activity = owner_.activity_;
  if (activity.gone) return;
  activity.retrying = false;
  Q_EMIT owner_.changed();
}

// ---- options

QList<settings::FormatPresetExtended> SourceDialogOptions::availablePresets() const {
  const SourceDialogServices& services = owner_.services_;
  return services.availablePresets ? services.availablePresets() : QList<settings::FormatPresetExtended>{};
}

void SourceDialogOptions::choosePreset(const QString& presetId) {
  if (owner_.busy() || !owner_.services_.availablePresets) return;
  const QList<settings::FormatPresetExtended> presets = owner_.services_.availablePresets();
  const auto found = std::find_if(presets.cbegin(), presets.cend(),
                                  [&](const settings::FormatPresetExtended& preset) { return preset.id == presetId; });
  // The id is looked up in the list as it is now; a preset that is no longer there leaves the
  // choice unchanged.
  if (found == presets.cend()) return;
  preset_ = *found;
  edited_ = true;
  Q_EMIT owner_.changed();
}

// Unlike choosePreset this works while the dialog is busy and does not mark the options as edited.
void SourceDialogOptions::setPreset(const settings::FormatPresetExtended& preset) {
  preset_ = preset;
  Q_EMIT owner_.changed();
}

void SourceDialogOptions::setCreateFolder(bool value) {
  if (owner_.busy()) return;
  createFolder_ = value;
  edited_ = true;
  Q_EMIT owner_.changed();
}

void SourceDialogOptions::setCreatePlayerPlaylist(bool value) {
  if (owner_.busy()) return;
  createPlayerPlaylist_ = value;
  edited_ = true;
  Q_EMIT owner_.changed();
}

void SourceDialogOptions::setFolderName(const QString& text) {
  // Kept exactly as typed, blanks included; buildSubmission trims it. There is no busy test, so
  // typing during a load is not lost.
  folderName_ = text;
  edited_ = true;
  Q_EMIT owner_.changed();
}

void SourceDialogOptions::setPlayerPlaylistName(const QString& text) {
  playerPlaylistName_ = text;
  edited_ = true;
  Q_EMIT owner_.changed();
}

void SourceDialogOptions::setTikTok(const executions::TikTokDownloadOptions& options) {
  if (owner_.busy()) return;
  // At least one kind of output has to stay on. A set with all of them off is ignored and the
  // previous options remain.
  if (!options.hdVideo && !options.sdVideo && !options.watermarkedVideo && !options.mp3Audio && !options.photos) return;
  tiktok_ = options;
  edited_ = true;
  Q_EMIT owner_.changed();
}

// Also copies the save location and the folder choice into the general options, the same two that
// start() takes over for a TikTok author, and leaves edited_ as it was.
void SourceDialogOptions::applyTikTokProfile(const executions::TikTokDownloadOptions& options) {
  tiktok_ = options;
  preset_.saveLocation = options.saveLocation;
  createFolder_ = options.createLibraryFolder;
  Q_EMIT owner_.changed();
}

std::optional<SourceBrowseDownloadSubmission> SourceDialogController::buildSubmission(
    const SourceExplicitSelection& selection) const {
  std::optional<browse::SourceBrowseResult> source;
  // On the root level the result of the shown tab is preferred. Inside a child the root's result
  // is used instead, and with neither at hand there is no submission.
  if (!isChild() && current() && current()->result) source = current()->result;
  if (!source) source = browsing_.rootResult;
  if (!source) return std::nullopt;
  SourceBrowseDownloadSubmission submission;
  submission.result = *source;
  submission.selection = selection;
  submission.preset = options_.preset_;
  submission.createFolder = options_.createFolder_;
  // A root with mixed media submits no player playlist whatever the option says; the stored option
  // itself is not changed.
  submission.createPlayerPlaylist =
      SourceDialogPresentation(*this).isMixedMediaAuthorRoot() ? false : options_.createPlayerPlaylist_;
  submission.folderName = options_.folderName_.trimmed();
  submission.playerPlaylistName = options_.playerPlaylistName_.trimmed();
  submission.scope = scope();
  submission.tiktokOptions = options_.tiktok_;
  return submission;
}

QCoro::Task<bool> SourceDialogController::submit(SourceExplicitSelection selection) {
  if (busy() || selection.isEmpty()) co_return false;
  // A copy of the options as they are now, so edits made while onSubmit runs do not reach it.
  std::optional<SourceBrowseDownloadSubmission> submission = buildSubmission(selection);
  if (!submission || !request_.onSubmit) co_return false;
  const std::shared_ptr<bool> life = life_;
  activity_.submitting = true;
  Q_EMIT changed();
  bool accepted = false;
  try {
    accepted = co_await request_.onSubmit(std::move(*submission));
  } catch (...) {
    // The caller's failure leaves the dialog open and enabled.
    core::appLogger.error(QStringLiteral("[Source picker] Submit failed"), core::exceptionFromCurrent());
  }
  // The caller still gets the real answer, but members are left alone because the dialog went away
  // during the wait.
  if (!*life || activity_.gone) co_return accepted;
  if (accepted) {
    // Marked before the signal, so a slot that runs at once already finds the dialog closing. The
    // submitting flag stays set on this path.
    markClosing();
    Q_EMIT closeRequested();
    co_return true;
  }
  activity_.submitting = false;
  Q_EMIT changed();
  co_return false;
}

void SourceDialogController::markClosing() { activity_.closing = true; }

// Ends the work while the object itself may live on: waiting coroutines return on gone, and the
// raised counter overtakes an opening in progress. markClosing() alone does not stop them, since
// they do not test closing after a wait.
void SourceDialogController::markGone() {
  activity_.gone = true;
  activity_.closing = true;
  browsing_.navigation.reset();
  ++browsing_.generation;
}

}  // namespace app::home
