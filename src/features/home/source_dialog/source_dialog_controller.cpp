#include "features/home/source_dialog/source_dialog_controller.h"

#include "core/errors/result.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "core/platform/video_platform.h"
#include "features/browse/domain/source_probe_coordinator.h"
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

bool pickerIsUpcomingStatus(const std::optional<QString>& liveStatus) {
  return liveStatus && liveStatus->trimmed().toLower() == QLatin1String("is_upcoming");
}

const SourceBrowseException* pickerAsBrowseFailure(const core::ExceptionPtr& error) {
  return dynamic_cast<const SourceBrowseException*>(error.get());
}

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

}  // namespace

QString sourcePlatformName(core::VideoPlatform platform) {
  if (platform == core::VideoPlatform::unknown) return AppLocalizations::sourcePickerThisPlatform();
  return core::VideoPlatforms::properName(core::name(platform));
}

QString localizedSourceBrowseFailure(const SourceBrowseException& exception, core::VideoPlatform platform,
                                     bool channel) {
  if (exception.kind() == SourceBrowseFailureKind::authenticationRequired) {
    return AppLocalizations::sourcePickerSignInToLoad(sourcePlatformName(platform));
  }
  if (channel) return AppLocalizations::sourcePickerChannelUnavailable();
  return AppLocalizations::sourcePickerSourceUnavailable(sourcePlatformName(platform));
}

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

SourceDialogController::~SourceDialogController() {
  *life_ = false;
  // Pending probes of the sessions become stale with the stack.
  navigation_.reset();
}

QCoro::Task<void> SourceDialogController::start() {
  const std::optional<SourceBrowseDownloadSubmission>& submission = request_.initialSubmission;
  if (submission) {
    preset_ = submission->preset;
    tiktokOptions_ = submission->tiktokOptions;
    createFolder_ = submission->createFolder;
    createPlayerPlaylist_ = submission->createPlayerPlaylist;
    folderName_ = submission->folderName;
    playerPlaylistName_ = submission->playerPlaylistName;
  } else {
    if (services_.workingPreset) preset_ = services_.workingPreset();
    tiktokOptions_ = request_.initialTikTokOptions.value_or(executions::TikTokDownloadOptions{});
    if (request_.surface == SourcePickerSurface::author &&
        core::PlatformDetector::detectPlatform(request_.input) == core::VideoPlatform::tiktok) {
      preset_.saveLocation = tiktokOptions_.saveLocation;
      createFolder_ = tiktokOptions_.createLibraryFolder;
    }
  }
  Q_EMIT changed();
  co_await open();
}

QCoro::Task<void> SourceDialogController::open() {
  const std::shared_ptr<bool> life = life_;
  try {
    if (!services_.probeCoordinatorFactory) throw core::ThrownException(std::make_shared<const core::PlainException>(QStringLiteral("No source browsing here")));
    core::Result<SourceDialogServices::Factory> factory = co_await services_.probeCoordinatorFactory();
    if (!*life || gone_) co_return;
    if (factory.isFailure()) throw core::ThrownException(factory.exceptionOrNull());
    navigation_ = std::make_unique<browse::SourceBrowseNavigationStack>(factory.dataOrThrow());
    const quint64 generation = ++navigationGeneration_;
    browse::SourceBrowseNavigationStack* stack = navigation_.get();
    Q_EMIT changed();
    browse::SourceBrowseNavigationSnapshot snapshot;
    if (request_.initialSubmission) {
      const SourceBrowseDownloadSubmission& submission = *request_.initialSubmission;
      snapshot = stack->openResolved(submission.result, submission.selection.entries(), submission.scope);
    } else if (request_.initialResult) {
      snapshot = stack->openResolved(*request_.initialResult);
    } else {
      snapshot = co_await stack->open(request_.input);
    }
    if (!*life || gone_ || generation != navigationGeneration_) co_return;
    applyNavigationSnapshot(snapshot);
  } catch (...) {
    if (*life && !gone_) {
      core::appLogger.warning(QStringLiteral("[Source picker] Open failed"), core::exceptionFromCurrent());
      openError_ = core::exceptionFromCurrent();
      Q_EMIT changed();
    }
  }
}

void SourceDialogController::applyNavigationSnapshot(const browse::SourceBrowseNavigationSnapshot& snapshot) {
  if (snapshot.depth == 1 && snapshot.current.result && navigation_) {
    rootSelection_ = navigation_->current().selection();
    const QString title = snapshot.current.result->title.trimmed();
    if (!title.isEmpty()) {
      if (folderName_.trimmed().isEmpty()) folderName_ = title;
      if (playerPlaylistName_.trimmed().isEmpty()) playerPlaylistName_ = title;
    }
  }
  snapshot_ = snapshot;
  openError_.reset();
  if (snapshot.depth <= 1 && snapshot.current.result) rootResult_ = *snapshot.current.result;
  Q_EMIT changed();
  if (navigation_ && navigation_->depth() > 0) {
    Q_EMIT scrollRequested(navigation_->current().viewportForScope(snapshot.current.scope).scrollOffset);
  }
}

browse::SourceBrowseSessionController* SourceDialogController::session() const {
  return navigation_ && navigation_->depth() > 0 ? &navigation_->current() : nullptr;
}

void SourceDialogController::recordViewport() {
  browse::SourceBrowseSessionController* current = session();
  if (!current) return;
  const double offset = scrollOffset ? scrollOffset() : 0.0;
  try {
    current->updateViewport(std::max(0.0, offset));
  } catch (...) {
    pickerLogMoveFailure(QStringLiteral("Viewport"));
  }
}

void SourceDialogController::dropUndo() {
  undoRootSelection_.reset();
  undoChildSelections_.reset();
}

// ---- derived values

bool SourceDialogController::isChannelRoot() const {
  return request_.surface == SourcePickerSurface::channel && depth() < 2;
}

bool SourceDialogController::isAuthorRoot() const {
  return request_.surface == SourcePickerSurface::author && depth() < 2;
}

bool SourceDialogController::isTikTokAuthorRoot() const {
  return isAuthorRoot() && rootResult_ && rootResult_->platform == core::VideoPlatform::tiktok;
}

bool SourceDialogController::isInstagramAuthorRoot() const {
  return isAuthorRoot() && rootResult_ && rootResult_->platform == core::VideoPlatform::instagram;
}

bool SourceDialogController::isChannelStreams() const {
  return isChannelRoot() && scope() == SourceInputScope::streams;
}

SourceInputScope SourceDialogController::scope() const {
  return snapshot_ ? snapshot_->current.scope : SourceInputScope::defaultScope;
}

const browse::SourcePage* SourceDialogController::page() const {
  const browse::SourceBrowseSessionSnapshot* now = current();
  return now && now->result ? &now->result->page : nullptr;
}

QString SourceDialogController::childKey(const SourceBrowseEntry& entry) {
  return core::name(entry.platform) + QLatin1Char(':') + browse::name(entry.kind) + QLatin1Char(':') + entry.id;
}

bool SourceDialogController::hasRetainedPageFailure() const {
  const browse::SourceBrowseSessionSnapshot* now = current();
  return now && now->status == SourceBrowseSessionStatus::failed &&
         now->failureScope == browse::SourceBrowseFailureScope::page && now->result.has_value();
}

bool SourceDialogController::unsupported() const {
  return !openError_ && current() && current()->status == SourceBrowseSessionStatus::unsupported;
}

SourceDialogBody SourceDialogController::body() const {
  if (openError_) return SourceDialogBody::failure;
  const browse::SourceBrowseSessionSnapshot* now = current();
  if (!now || now->status == SourceBrowseSessionStatus::loadingInitial || now->status == SourceBrowseSessionStatus::idle) {
    return SourceDialogBody::loading;
  }
  switch (now->status) {
    case SourceBrowseSessionStatus::failed:
      if (hasRetainedPageFailure()) return SourceDialogBody::ready;
      if (isProfileRoot() && rootResult_) return SourceDialogBody::profilePageFailure;
      return SourceDialogBody::failure;
    case SourceBrowseSessionStatus::unsupported:
    case SourceBrowseSessionStatus::anchorFallbackRequired:
      return SourceDialogBody::failure;
    default:
      return now->result ? SourceDialogBody::ready : SourceDialogBody::loading;
  }
}

core::ExceptionPtr SourceDialogController::failureError() const {
  if (openError_) return openError_;
  const browse::SourceBrowseSessionSnapshot* now = current();
  return now ? now->error : core::ExceptionPtr();
}

bool SourceDialogController::isAuthorAuthenticationFailure(const core::ExceptionPtr& error) const {
  const SourceBrowseException* failure = pickerAsBrowseFailure(error);
  return isAuthorRoot() && failure && failure->kind() == SourceBrowseFailureKind::authenticationRequired;
}

core::VideoPlatform SourceDialogController::authorPlatform() const {
  return rootResult_ ? rootResult_->platform : core::PlatformDetector::detectPlatform(request_.input);
}

QString SourceDialogController::authorPlatformName() const { return sourcePlatformName(authorPlatform()); }

QString SourceDialogController::failureTitle(const core::ExceptionPtr& error) const {
  const SourceBrowseException* failure = pickerAsBrowseFailure(error);
  if (failure && failure->kind() == SourceBrowseFailureKind::authenticationRequired) {
    return AppLocalizations::sourcePickerSignInRequired();
  }
  if (isAuthorRoot()) return AppLocalizations::sourcePickerAuthorLoadFailed();
  if (isChannelRoot()) return AppLocalizations::sourcePickerChannelLoadFailed();
  return AppLocalizations::sourcePickerSearchLoadFailed();
}

QString SourceDialogController::failureMessage(const core::ExceptionPtr& error) const {
  if (!error && unsupported()) return AppLocalizations::sourcePickerUnsupportedSource();
  const SourceBrowseException* failure = pickerAsBrowseFailure(error);
  if (!failure) return AppLocalizations::sourcePickerCheckConnection();
  core::VideoPlatform platform = authorPlatform();
  if (platform == core::VideoPlatform::unknown && !isAuthorRoot()) platform = core::VideoPlatform::youtube;
  return localizedSourceBrowseFailure(*failure, platform, isChannelRoot());
}

QString SourceDialogController::title() const {
  const bool draft = request_.mode == SourcePickerMode::batchDraft;
  if (isChild()) return AppLocalizations::sourcePickerTitleSelectMedia();
  if (isChannelRoot()) {
    return draft ? AppLocalizations::sourcePickerTitleSelectFromChannel() : AppLocalizations::sourcePickerTitleDownloadFromChannel();
  }
  if (isAuthorRoot()) {
    return draft ? AppLocalizations::sourcePickerTitleSelectFromAuthor() : AppLocalizations::sourcePickerTitleDownloadFromAuthor();
  }
  const browse::SourceBrowseSessionSnapshot* now = current();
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

QString SourceDialogController::backTooltip() const {
  switch (request_.surface) {
    case SourcePickerSurface::channel: return AppLocalizations::sourcePickerBackToChannel();
    case SourcePickerSurface::author: return AppLocalizations::sourcePickerBackToAuthor();
    case SourcePickerSurface::search: break;
  }
  return AppLocalizations::sourcePickerBackToSearch();
}

SourceExplicitSelection SourceDialogController::combinedSelection() const {
  QList<SourceSelectedEntry> ordered;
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
  add(rootSelection_);
  for (const auto& [key, selection] : savedChildSelections_) add(selection);
  return SourceExplicitSelection(ordered);
}

SourceExplicitSelection SourceDialogController::countedSelection() const {
  if (isChild()) {
    const browse::SourceBrowseSessionController* child = session();
    return child ? child->selection() : SourceExplicitSelection();
  }
  return combinedSelection();
}

bool SourceDialogController::isSelected(const SourceBrowseEntry& entry) const {
  const browse::SourceBrowseSessionController* now = session();
  if (!now) return false;
  const SourceSelectionKey key = SourceSelectionKey::of(entry);
  const SourceExplicitSelection selection = now->selection();
  const QList<SourceSelectedEntry>& entries = selection.entries();
  return std::any_of(entries.cbegin(), entries.cend(), [&](const SourceSelectedEntry& picked) { return picked.key == key; });
}

SourceSelectedEntry SourceDialogController::selectedEntry(const SourceBrowseEntry& entry) const {
  return SourceSelectedEntry::fromEntry(entry, scope());
}

std::optional<browse::SourcePageSelectionState> SourceDialogController::pageSelectionState() const {
  const browse::SourceBrowseSessionController* now = session();
  return now ? now->currentPageSelectionState() : std::nullopt;
}

bool SourceDialogController::pageHasSelectable() const {
  const browse::SourcePage* shown = page();
  return shown && std::any_of(shown->entries.cbegin(), shown->entries.cend(), browse::isSelectableSourceEntry);
}

QString SourceDialogController::primaryActionLabel(const SourceExplicitSelection& selection) const {
  const qint64 count = selection.entries().size();
  if (request_.mode == SourcePickerMode::batchDraft) return AppLocalizations::sourcePickerAddToBatch(count);
  const QList<SourceSelectedEntry>& entries = selection.entries();
  if (!entries.isEmpty() && std::all_of(entries.cbegin(), entries.cend(), [](const SourceSelectedEntry& entry) {
        return pickerIsUpcomingStatus(entry.liveStatus);
      })) {
    return AppLocalizations::sourcePickerDownloadWhenLiveCount(count);
  }
  return AppLocalizations::sourcePickerDownloadSelectedCount(count);
}

bool SourceDialogController::canRemoveSavedChildSelection() const {
  if (!isChild() || !openChildEntry_ || !navigation_) return false;
  if (!navigation_->current().selection().isEmpty()) return false;
  const QString key = childKey(*openChildEntry_);
  return std::any_of(savedChildSelections_.cbegin(), savedChildSelections_.cend(),
                     [&](const auto& saved) { return saved.first == key && !saved.second.isEmpty(); });
}

QString SourceDialogController::primaryButtonLabel() const {
  if (!isChild()) return primaryActionLabel(combinedSelection());
  if (canRemoveSavedChildSelection()) return AppLocalizations::sourcePickerRemovePlaylistSelection();
  return AppLocalizations::sourcePickerAddItems(countedSelection().entries().size());
}

bool SourceDialogController::primaryButtonEnabled() const {
  if (busy()) return false;
  if (!isChild()) return !combinedSelection().isEmpty();
  return !countedSelection().isEmpty() || canRemoveSavedChildSelection();
}

bool SourceDialogController::canGoPrevious() const {
  const browse::SourcePage* shown = page();
  return shown && !busy() && shown->pageNumber >= 2 && !hasRetainedPageFailure() &&
         current()->status != SourceBrowseSessionStatus::loadingPage;
}

bool SourceDialogController::canGoNext() const {
  const browse::SourcePage* shown = page();
  return shown && !busy() && !hasRetainedPageFailure() && current()->status != SourceBrowseSessionStatus::loadingPage &&
         shown->hasMore != false;
}

bool SourceDialogController::showsSingleEntryDownload() const {
  return request_.mode == SourcePickerMode::download && combinedSelection().isEmpty();
}

int SourceDialogController::selectedCountForScope(SourceInputScope tab) const {
  const browse::SourceBrowseSessionController* now = session();
  return now ? now->selectedCountForScope(tab) : 0;
}

int SourceDialogController::loadedEntryCountForScope(SourceInputScope tab) const {
  const browse::SourceBrowseSessionController* now = session();
  return now ? now->loadedEntryCountForScope(tab) : 0;
}

// ---- selection

void SourceDialogController::setSelected(const SourceBrowseEntry& entry, bool selected) {
  browse::SourceBrowseSessionController* now = session();
  if (busy() || !now) return;
  try {
    now->setSelected(entry, selected);
  } catch (...) {
    pickerLogMoveFailure(QStringLiteral("Selection"));
    return;
  }
  if (!isChild()) rootSelection_ = now->selection();
  selectionEdited_ = true;
  dropUndo();
  Q_EMIT changed();
}

void SourceDialogController::setCurrentPageSelected(bool selected) {
  browse::SourceBrowseSessionController* now = session();
  if (busy() || !now) return;
  try {
    now->setCurrentPageSelected(selected);
  } catch (...) {
    pickerLogMoveFailure(QStringLiteral("Page selection"));
    return;
  }
  if (!isChild()) rootSelection_ = now->selection();
  selectionEdited_ = true;
  dropUndo();
  Q_EMIT changed();
}

void SourceDialogController::clearAll() {
  if (busy() || combinedSelection().isEmpty()) return;
  undoRootSelection_ = rootSelection_;
  undoChildSelections_ = savedChildSelections_;
  if (browse::SourceBrowseSessionController* now = session()) now->clearSelection();
  rootSelection_ = SourceExplicitSelection();
  savedChildSelections_.clear();
  selectionEdited_ = true;
  Q_EMIT changed();
}

void SourceDialogController::undoClear() {
  if (busy() || !hasUndo()) return;
  if (browse::SourceBrowseSessionController* now = session()) now->undoClearSelection();
  rootSelection_ = *undoRootSelection_;
  savedChildSelections_ = *undoChildSelections_;
  selectionEdited_ = true;
  dropUndo();
  Q_EMIT changed();
}

void SourceDialogController::removeSelected(const SourceSelectionKey& key) {
  if (busy()) return;
  if (browse::SourceBrowseSessionController* now = session()) now->removeSelected(key);
  rootSelection_ = pickerWithout(rootSelection_, key);
  for (auto it = savedChildSelections_.begin(); it != savedChildSelections_.end();) {
    it->second = pickerWithout(it->second, key);
    it = it->second.isEmpty() ? savedChildSelections_.erase(it) : it + 1;
  }
  selectionEdited_ = true;
  Q_EMIT changed();
}

void SourceDialogController::setReviewing(bool reviewing) {
  if (busy() || reviewingSelection_ == reviewing) return;
  reviewingSelection_ = reviewing;
  Q_EMIT changed();
}

// ---- moves

QCoro::Task<void> SourceDialogController::openChild(SourceBrowseEntry entry) {
  if (busy() || !session()) co_return;
  const std::shared_ptr<bool> life = life_;
  recordViewport();
  if (!isChild()) rootSelection_ = session()->selection();
  openChildEntry_ = entry;
  openingChild_ = true;
  Q_EMIT changed();
  QList<SourceSelectedEntry> initial;
  const QString key = childKey(entry);
  for (const auto& [savedKey, selection] : savedChildSelections_) {
    if (savedKey == key) initial = selection.entries();
  }
  try {
    const browse::SourceBrowseNavigationSnapshot snapshot = co_await navigation_->pushChild(std::move(entry), std::move(initial));
    if (*life && !gone_) applyNavigationSnapshot(snapshot);
  } catch (...) {
    if (*life) pickerLogMoveFailure(QStringLiteral("Opening a child source"));
  }
  if (!*life || gone_) co_return;
  openingChild_ = false;
  Q_EMIT changed();
}

void SourceDialogController::backFromChild(bool save) {
  if (busy() || !navigation_ || !isChild()) return;
  if (save && openChildEntry_) {
    const QString key = childKey(*openChildEntry_);
    const SourceExplicitSelection selection = navigation_->current().selection();
    const auto found = std::find_if(savedChildSelections_.begin(), savedChildSelections_.end(),
                                    [&](const auto& saved) { return saved.first == key; });
    if (!selection.isEmpty()) {
      if (found != savedChildSelections_.end()) {
        found->second = selection;
      } else {
        savedChildSelections_.emplace_back(key, selection);
      }
    } else if (found != savedChildSelections_.end()) {
      savedChildSelections_.erase(found);
    }
    selectionEdited_ = true;
  }
  navigation_->pop();
  openChildEntry_.reset();
  applyNavigationSnapshot(navigation_->snapshot());
}

QCoro::Task<void> SourceDialogController::switchScope(SourceInputScope tab) {
  browse::SourceBrowseSessionController* now = session();
  if (!now || busy() || tab == now->scope()) co_return;
  const std::shared_ptr<bool> life = life_;
  recordViewport();
  switchingScope_ = true;
  Q_EMIT changed();
  try {
    co_await now->switchScope(tab);
    if (*life && !gone_ && navigation_) {
      rootSelection_ = navigation_->current().selection();
      reviewingSelection_ = false;
      applyNavigationSnapshot(navigation_->snapshot());
    }
  } catch (...) {
    if (*life) pickerLogMoveFailure(QStringLiteral("Switching the tab"));
  }
  if (!*life || gone_) co_return;
  switchingScope_ = false;
  Q_EMIT changed();
}

QCoro::Task<void> SourceDialogController::loadPage(int pageNumber) {
  browse::SourceBrowseSessionController* now = session();
  if (!now || busy()) co_return;
  const std::shared_ptr<bool> life = life_;
  recordViewport();
  loadingPage_ = true;
  Q_EMIT changed();
  try {
    co_await now->loadPage(pageNumber);
    if (*life && !gone_ && navigation_) applyNavigationSnapshot(navigation_->snapshot());
  } catch (...) {
    if (*life) pickerLogMoveFailure(QStringLiteral("Loading a page"));
  }
  if (!*life || gone_) co_return;
  loadingPage_ = false;
  Q_EMIT changed();
}

QCoro::Task<void> SourceDialogController::retry() {
  if (retrying_) co_return;
  const std::shared_ptr<bool> life = life_;
  retrying_ = true;
  Q_EMIT changed();
  try {
    if (!session()) {
      openError_.reset();
      co_await open();
    } else {
      co_await session()->retry();
      if (*life && !gone_ && navigation_) applyNavigationSnapshot(navigation_->snapshot());
    }
  } catch (...) {
    if (*life) pickerLogMoveFailure(QStringLiteral("Retry"));
  }
  if (!*life || gone_) co_return;
  retrying_ = false;
  Q_EMIT changed();
}

QCoro::Task<void> SourceDialogController::replaceNavigationAndOpen() {
  navigation_.reset();
  ++navigationGeneration_;
  if (gone_) co_return;
  snapshot_.reset();
  openError_.reset();
  Q_EMIT changed();
  co_await open();
}

void SourceDialogController::invalidateProbeCoordinatorFactory() {
  if (services_.invalidateProbeCoordinatorFactory) services_.invalidateProbeCoordinatorFactory();
}

void SourceDialogController::invalidateAuthorCookieLease() {
  if (!services_.invalidateCookieLease) return;
  services_.invalidateCookieLease(request_.input);
  if (rootResult_ && rootResult_->canonicalSourceUrl && *rootResult_->canonicalSourceUrl != request_.input) {
    services_.invalidateCookieLease(*rootResult_->canonicalSourceUrl);
  }
}

bool SourceDialogController::beginRecovery() {
  if (retrying_) return false;
  retrying_ = true;
  Q_EMIT changed();
  return true;
}

void SourceDialogController::endRecovery() {
  if (gone_) return;
  retrying_ = false;
  Q_EMIT changed();
}

// ---- options

void SourceDialogController::choosePreset(const QString& presetId) {
  if (busy() || !services_.availablePresets) return;
  const QList<settings::FormatPresetExtended> presets = services_.availablePresets();
  const auto found = std::find_if(presets.cbegin(), presets.cend(),
                                  [&](const settings::FormatPresetExtended& preset) { return preset.id == presetId; });
  if (found == presets.cend()) return;
  preset_ = *found;
  optionsEdited_ = true;
  Q_EMIT changed();
}

void SourceDialogController::setCreateFolder(bool value) {
  if (busy()) return;
  createFolder_ = value;
  optionsEdited_ = true;
  Q_EMIT changed();
}

void SourceDialogController::setCreatePlayerPlaylist(bool value) {
  if (busy()) return;
  createPlayerPlaylist_ = value;
  optionsEdited_ = true;
  Q_EMIT changed();
}

void SourceDialogController::setFolderName(const QString& text) {
  folderName_ = text;
  optionsEdited_ = true;
  Q_EMIT changed();
}

void SourceDialogController::setPlayerPlaylistName(const QString& text) {
  playerPlaylistName_ = text;
  optionsEdited_ = true;
  Q_EMIT changed();
}

void SourceDialogController::setTikTokOptions(const executions::TikTokDownloadOptions& options) {
  if (busy()) return;
  if (!options.hdVideo && !options.sdVideo && !options.watermarkedVideo && !options.mp3Audio && !options.photos) return;
  tiktokOptions_ = options;
  optionsEdited_ = true;
  Q_EMIT changed();
}

void SourceDialogController::applyTikTokProfile(const executions::TikTokDownloadOptions& options) {
  tiktokOptions_ = options;
  preset_.saveLocation = options.saveLocation;
  createFolder_ = options.createLibraryFolder;
  Q_EMIT changed();
}

std::optional<SourceBrowseDownloadSubmission> SourceDialogController::buildSubmission(
    const SourceExplicitSelection& selection) const {
  std::optional<browse::SourceBrowseResult> source;
  if (!isChild() && current() && current()->result) source = current()->result;
  if (!source) source = rootResult_;
  if (!source) return std::nullopt;
  SourceBrowseDownloadSubmission submission;
  submission.result = *source;
  submission.selection = selection;
  submission.preset = preset_;
  submission.createFolder = createFolder_;
  submission.createPlayerPlaylist = isMixedMediaAuthorRoot() ? false : createPlayerPlaylist_;
  submission.folderName = folderName_.trimmed();
  submission.playerPlaylistName = playerPlaylistName_.trimmed();
  submission.scope = scope();
  submission.tiktokOptions = tiktokOptions_;
  return submission;
}

QCoro::Task<bool> SourceDialogController::submit(SourceExplicitSelection selection) {
  if (busy() || selection.isEmpty()) co_return false;
  std::optional<SourceBrowseDownloadSubmission> submission = buildSubmission(selection);
  if (!submission || !request_.onSubmit) co_return false;
  const std::shared_ptr<bool> life = life_;
  submitting_ = true;
  Q_EMIT changed();
  bool accepted = false;
  try {
    accepted = co_await request_.onSubmit(std::move(*submission));
  } catch (...) {
    // The caller's failure leaves the dialog open and enabled.
    core::appLogger.error(QStringLiteral("[Source picker] Submit failed"), core::exceptionFromCurrent());
  }
  if (!*life || gone_) co_return accepted;
  if (accepted) {
    markClosing();
    Q_EMIT closeRequested();
    co_return true;
  }
  submitting_ = false;
  Q_EMIT changed();
  co_return false;
}

void SourceDialogController::markClosing() { closing_ = true; }

void SourceDialogController::markGone() {
  gone_ = true;
  closing_ = true;
  navigation_.reset();
  ++navigationGeneration_;
}

}  // namespace app::home
