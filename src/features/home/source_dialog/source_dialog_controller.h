#pragma once

// Everything the source download dialog decides, without a window: the navigation stack of browse
// sessions, the selection kept across pages, tabs and child sources, the download options, the
// body to show, the titles and labels, and the submission. The dialog renders its state and sends
// the user's intents here; one move runs at a time and every step after a wait checks that the
// dialog is still there.

#include "core/errors/exception.h"
#include "core/utils/task_forward.h"
#include "features/browse/public/domain/source_browse_session.h"
#include "features/home/batch/source_browse_submissions.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace app::core {
template <typename T>
class Result;
}  // namespace app::core

namespace app::home {

// What opens the dialog and where its choices go.
struct SourceDialogRequest {
  // The link or search text the source is opened from.
  QString input;
  browse::SourcePickerSurface surface = browse::SourcePickerSurface::search;
  browse::SourcePickerMode mode = browse::SourcePickerMode::download;
  std::optional<SourceBrowseDownloadSubmission> initialSubmission;
  // An already probed source (search entry point only).
  std::optional<browse::SourceBrowseResult> initialResult;
  // The caller's saved TikTok profile.
  std::optional<executions::TikTokDownloadOptions> initialTikTokOptions;
  // True: accepted, the dialog closes.
  std::function<QCoro::Task<bool>(SourceBrowseDownloadSubmission)> onSubmit;
};

// The services behind the dialog that do not draw anything.
struct SourceDialogServices {
  using Factory = std::shared_ptr<const browse::SourceProbeCoordinatorFactory>;
  std::function<QCoro::Task<core::Result<Factory>>()> probeCoordinatorFactory;
  // What the factory's coordinators make of an input, told without building the factory (its
  // readers are made on first use); none: only the factory tells it.
  std::function<browse::SourceInputHint(const QString& input)> classify;
  // The next factory call builds anew (new cookies, a new sign-in).
  std::function<void()> invalidateProbeCoordinatorFactory;
  // The active preset with the user's unsaved changes.
  std::function<settings::FormatPresetExtended()> workingPreset;
  std::function<QList<settings::FormatPresetExtended>()> availablePresets;
  // The cookie lease of a link is dropped, so the next probe writes a fresh one.
  std::function<void(const QString& url)> invalidateCookieLease;
};

// Which body the dialog shows.
enum class SourceDialogBody { loading, failure, profilePageFailure, ready };

class SourceDialogController;

// The selection kept across pages, tabs and child sources: the root's, the saved selections of
// child sources, the one-step undo of a clear, and the review of what is picked.
class SourceDialogSelection final {
 public:
  using ChildSelections = std::vector<std::pair<QString, browse::SourceExplicitSelection>>;

  explicit SourceDialogSelection(SourceDialogController& owner) : owner_(owner) {}
  Q_DISABLE_COPY_MOVE(SourceDialogSelection)

  const browse::SourceExplicitSelection& root() const { return root_; }
  const ChildSelections& savedChildren() const { return savedChildren_; }
  const std::optional<browse::SourceBrowseEntry>& openChildEntry() const { return openChildEntry_; }
  bool hasUndo() const { return undoRoot_.has_value() && undoChildren_.has_value(); }
  bool reviewing() const { return reviewing_; }
  bool edited() const { return edited_; }
  // The root's selection followed by every saved child selection, a later pick of a key replacing
  // the earlier one in its place.
  browse::SourceExplicitSelection combined() const;

  // Each returns at once while the dialog is busy.
  void setSelected(const browse::SourceBrowseEntry& entry, bool selected);
  void setCurrentPageSelected(bool selected);
  void clearAll();
  void undoClear();
  void remove(const browse::SourceSelectionKey& key);
  void setReviewing(bool reviewing);

 private:
  friend class SourceDialogController;
  void dropUndo();

  SourceDialogController& owner_;
  browse::SourceExplicitSelection root_;
  ChildSelections savedChildren_;
  std::optional<browse::SourceBrowseEntry> openChildEntry_;
  std::optional<browse::SourceExplicitSelection> undoRoot_;
  std::optional<ChildSelections> undoChildren_;
  bool reviewing_ = false;
  bool edited_ = false;
};

// The download options the dialog submits: preset, TikTok outputs, the library folder and the
// player playlist with their names.
class SourceDialogOptions final {
 public:
  explicit SourceDialogOptions(SourceDialogController& owner) : owner_(owner) {}
  Q_DISABLE_COPY_MOVE(SourceDialogOptions)

  const settings::FormatPresetExtended& preset() const { return preset_; }
  const executions::TikTokDownloadOptions& tiktok() const { return tiktok_; }
  bool createFolder() const { return createFolder_; }
  bool createPlayerPlaylist() const { return createPlayerPlaylist_; }
  const QString& folderName() const { return folderName_; }
  const QString& playerPlaylistName() const { return playerPlaylistName_; }
  bool edited() const { return edited_; }
  QList<settings::FormatPresetExtended> availablePresets() const;

  void choosePreset(const QString& presetId);
  void setPreset(const settings::FormatPresetExtended& preset);
  void setCreateFolder(bool value);
  void setCreatePlayerPlaylist(bool value);
  void setFolderName(const QString& text);
  void setPlayerPlaylistName(const QString& text);
  // Refused while busy and when every output would be off.
  void setTikTok(const executions::TikTokDownloadOptions& options);
  // The TikTok profile dialog's answer: outputs, save location and library folder.
  void applyTikTokProfile(const executions::TikTokDownloadOptions& options);

 private:
  friend class SourceDialogController;

  SourceDialogController& owner_;
  settings::FormatPresetExtended preset_;
  executions::TikTokDownloadOptions tiktok_;
  bool createFolder_ = true;
  bool createPlayerPlaylist_ = true;
  QString folderName_;
  QString playerPlaylistName_;
  bool edited_ = false;
};

// The browse stack and what it last showed.
struct SourceDialogBrowsing {
  std::unique_ptr<browse::SourceBrowseNavigationStack> navigation;
  // Counts stacks, so that an open whose stack was replaced meanwhile is dropped.
  quint64 generation = 0;
  std::optional<browse::SourceBrowseNavigationSnapshot> snapshot;
  std::optional<browse::SourceBrowseResult> rootResult;
  core::ExceptionPtr openError;
};

// The moves in flight and the dialog's end.
struct SourceDialogActivity {
  bool submitting = false;
  bool openingChild = false;
  bool switchingScope = false;
  bool loadingPage = false;
  bool retrying = false;
  bool closing = false;
  bool gone = false;
};

// The recovery steps after a failed open (another browser's cookies, a sign-in, a new attempt):
// each holds the retry flag around its work and drops what the next attempt has to make afresh.
class SourceDialogRecovery final {
 public:
  explicit SourceDialogRecovery(SourceDialogController& owner) : owner_(owner) {}
  Q_DISABLE_COPY_MOVE(SourceDialogRecovery)

  // False while another step or a retry runs.
  bool begin();
  void end();
  void invalidateAuthorCookieLease();
  void invalidateProbeCoordinatorFactory();

 private:
  SourceDialogController& owner_;
};

class SourceDialogController final : public QObject {
  Q_OBJECT

 public:
  SourceDialogController(SourceDialogRequest request, SourceDialogServices services, QObject* parent = nullptr);
  ~SourceDialogController() override;
  Q_DISABLE_COPY_MOVE(SourceDialogController)

  // initState: the options from the submission or the profile, then the open.
  QCoro::Task<void> start();

  // ---- state read by the dialog
  const SourceDialogRequest& request() const { return request_; }
  const SourceDialogBrowsing& browsing() const { return browsing_; }
  const browse::SourceBrowseSessionSnapshot* current() const {
    return browsing_.snapshot ? &browsing_.snapshot->current : nullptr;
  }
  const SourceDialogActivity& activity() const { return activity_; }
  SourceDialogSelection& selection() { return selection_; }
  const SourceDialogSelection& selection() const { return selection_; }
  SourceDialogOptions& options() { return options_; }
  const SourceDialogOptions& options() const { return options_; }

  int depth() const { return browsing_.snapshot ? browsing_.snapshot->depth : 0; }
  bool isChild() const { return depth() >= 2; }
  bool busy() const {
    return activity_.submitting || activity_.openingChild || activity_.switchingScope || activity_.loadingPage ||
           activity_.retrying;
  }
  browse::SourceInputScope scope() const;
  // The shown page; none before the first result.
  const browse::SourcePage* page() const;

  // ---- moves; each returns at once while busy (and some also without a stack)
  QCoro::Task<void> openChild(browse::SourceBrowseEntry entry);
  void backFromChild(bool save);
  QCoro::Task<void> switchScope(browse::SourceInputScope scope);
  QCoro::Task<void> loadPage(int pageNumber);
  QCoro::Task<void> retry();
  // Drops the stack and opens again; options, names and saved child selections stay.
  QCoro::Task<void> replaceNavigationAndOpen();
  SourceDialogRecovery& recovery() { return recovery_; }

  // The submission of the dialog's state for `selection`; none without a source.
  std::optional<SourceBrowseDownloadSubmission> buildSubmission(const browse::SourceExplicitSelection& selection) const;
  // True when the caller took it (the dialog is then closing).
  QCoro::Task<bool> submit(browse::SourceExplicitSelection selection);
  // The dialog decided to close; later answers are dropped.
  void markClosing();
  void markGone();

  // The list's scroll offset, read before a move; none: 0.
  std::function<double()> scrollOffset;

 Q_SIGNALS:
  void changed();
  // After a snapshot is applied: jump the list to this offset.
  void scrollRequested(double offset);
  void closeRequested();

 private:
  friend class SourceDialogSelection;
  friend class SourceDialogOptions;
  friend class SourceDialogPresentation;
  friend class SourceDialogRecovery;

  QCoro::Task<void> open();
  void applyNavigationSnapshot(const browse::SourceBrowseNavigationSnapshot& snapshot);
  // The shown session; none before the first result.
  browse::SourceBrowseSessionController* liveSession() const;

  SourceDialogRequest request_;
  SourceDialogServices services_;
  SourceDialogBrowsing browsing_;
  SourceDialogActivity activity_;
  SourceDialogSelection selection_{*this};
  SourceDialogOptions options_{*this};
  SourceDialogRecovery recovery_{*this};
  std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
};

// What the dialog shows, read from the controller's state: which root it is, the body and its
// failure texts, the titles, the selection bar's and the footer's labels and states.
class SourceDialogPresentation final {
 public:
  explicit SourceDialogPresentation(const SourceDialogController& controller) : c_(controller) {}

  bool isChannelRoot() const;
  bool isAuthorRoot() const;
  bool isProfileRoot() const { return isChannelRoot() || isAuthorRoot(); }
  bool isTikTokAuthorRoot() const;
  bool isInstagramAuthorRoot() const;
  bool isMixedMediaAuthorRoot() const { return isTikTokAuthorRoot() || isInstagramAuthorRoot(); }
  bool isChannelStreams() const;

  SourceDialogBody body() const;
  // The error the failure body shows (the open's, or the session's); null for unsupported.
  core::ExceptionPtr failureError() const;
  bool unsupported() const;
  bool hasRetainedPageFailure() const;
  bool isAuthorAuthenticationFailure(const core::ExceptionPtr& error) const;
  core::VideoPlatform authorPlatform() const;
  QString authorPlatformName() const;
  QString failureTitle(const core::ExceptionPtr& error) const;
  QString failureMessage(const core::ExceptionPtr& error) const;

  QString title() const;
  QString backTooltip() const;
  // What the selection bar counts: the child's own selection in a child, else the combined one.
  browse::SourceExplicitSelection countedSelection() const;
  bool isSelected(const browse::SourceBrowseEntry& entry) const;
  browse::SourceSelectedEntry selectedEntry(const browse::SourceBrowseEntry& entry) const;
  std::optional<browse::SourcePageSelectionState> pageSelectionState() const;
  bool pageHasSelectable() const;
  QString primaryActionLabel(const browse::SourceExplicitSelection& selection) const;
  // The footer's button: label, enabled.
  QString primaryButtonLabel() const;
  bool primaryButtonEnabled() const;
  bool canRemoveSavedChildSelection() const;
  bool canGoPrevious() const;
  bool canGoNext() const;
  // Single-entry download buttons show only while nothing is selected, in download mode.
  bool showsSingleEntryDownload() const;
  int selectedCountForScope(browse::SourceInputScope scope) const;
  int loadedEntryCountForScope(browse::SourceInputScope scope) const;
  // The discard question is asked before closing.
  bool closeNeedsConfirmation() const { return c_.selection().edited() || c_.options().edited(); }

 private:
  const SourceDialogController& c_;
};

// The message of a browse failure by its kind, for the dialog and the mixed batch import.
QString localizedSourceBrowseFailure(const browse::SourceBrowseException& exception, core::VideoPlatform platform,
                                     bool channel = false);
// "this site" for the unknown platform, else the platform's proper name.
QString sourcePlatformName(core::VideoPlatform platform);
// One line: media kind, container, resolution.
QString sourcePresetSummary(const settings::FormatPresetExtended& preset);

}  // namespace app::home
