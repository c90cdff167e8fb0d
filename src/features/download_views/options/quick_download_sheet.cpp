/*
 * Runs the modal sheet from construction to its single result. The child parts report user actions
 * through callbacks; these change state_ and end in sync(), which redraws the parts from that
 * state. Folder loading, free space reads and the confirm path run as detached coroutines that
 * hold a QPointer to the sheet and test it before they use the sheet again, because it may close
 * or be destroyed while they wait. show() opens the sheet, waits for its end and hands out
 * result_, which runConfirm() fills just before it accepts.
 */
#include "features/download_views/options/quick_download_sheet.h"

#include "core/errors/app_exception.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/download_views/options/config_preferences_panel.h"
#include "features/download_views/options/config_preferences_panel_parts.h"
#include "features/download_views/options/quick_download_confirm.h"
#include "features/download_views/options/quick_download_sheet_parts.h"
#include "features/download_views/options/quick_download_sheet_sections.h"
#include "features/download_views/options/shared_download_destination.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/folder_chooser.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtCore/QPropertyAnimation>
#include <QtCore/QTimer>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <algorithm>

namespace app::download_views {

using settings::AudioQualityChoice;
using settings::ContainerFormatPreference;
using settings::PlaybackPlatformTarget;

// The sheet's save folder and free space: the shared destination loaded first (for brands that
// start from it), the folder the user picks, and the free bytes of the shown folder's volume.
// Answers that come after the sheet closed, or for a folder no longer shown, are dropped.
class QuickSheetFolderReads final {
 public:
  explicit QuickSheetFolderReads(QuickDownloadSheet& sheet) : sheet_(sheet) {}
  Q_DISABLE_COPY_MOVE(QuickSheetFolderReads)

  std::optional<qint64> freeBytes() const { return freeBytes_; }
  // Reads still on their way.
  int pending() const { return pendingReads_; }

  QCoro::Task<void> refreshFreeSpace();
  QCoro::Task<void> loadSharedDestination();
  QCoro::Task<void> pickSaveFolder();

 private:
  // The sheet owns this object, so the reference is good for as long as the object lives. A
  // suspended coroutine can outlive both, which is why each method keeps its own QPointer and
  // tests it after a wait.
  QuickDownloadSheet& sheet_;
  // Empty until a first answer arrives, when the state names no folder to measure, and when the
  // probe itself returned nothing.
  std::optional<qint64> freeBytes_;
  int pendingReads_ = 0;
};

// Remembers the path shown at the start and compares it with the current one after the wait. If
// the user moves from folder A to folder B while A is still being measured, A's answer finds a
// different path and leaves freeBytes_ alone; the read started for B fills it.
QCoro::Task<void> QuickSheetFolderReads::refreshFreeSpace() {
  QPointer<QuickDownloadSheet> self(&sheet_);
  const std::optional<QString> path = sheet_.state_.freeSpacePath();
  // Without a folder to measure, the old number is cleared so that the space of an earlier folder
  // does not stay on screen.
  if (!path) {
    freeBytes_.reset();
    sheet_.sync();
    co_return;
  }
  ++pendingReads_;
  // Copied into the coroutine's frame: the callable then stays alive while its own coroutine is
  // suspended, even if the sheet and its services_ are destroyed meanwhile.
  const auto probe = sheet_.services_.freeSpace;
  std::optional<qint64> bytes;
  if (probe) {
    bytes = co_await probe(*path);
  } else {
    bytes = co_await core::FileUtils::getAvailableBytes(*path);
  }
  // When the sheet is gone this object is gone too, so the test has to come before any member is
  // touched, the counter included.
  if (!self) co_return;
  // Counted down before the answer is judged, since a dropped answer also ends a read; settled()
  // waits for this counter to reach zero.
  --pendingReads_;
  // An answer for a folder that is no longer the one shown is dropped.
  if (!self->finished_ && self->state_.freeSpacePath() == path) {
    freeBytes_ = bytes;
    self->sync();
  }
  // Sent for dropped answers as well, because settled() tests its condition again on this signal.
  Q_EMIT self->freeSpaceRead();
}

// Loads the shared folder, puts it into the state and only then measures its volume, since the
// folder to measure is not settled before the load has answered.
QCoro::Task<void> QuickSheetFolderReads::loadSharedDestination() {
  QPointer<QuickDownloadSheet> self(&sheet_);
  if (sheet_.finished_ || sheet_.services_.destination == nullptr) co_return;
  ++pendingReads_;
  const core::Result<QString> loaded = co_await sheet_.services_.destination->load();
  if (!self) co_return;
  --pendingReads_;
  if (self->finished_) co_return;
  if (loaded.isFailure()) {
    // A failed load is handed on as no folder. No free space read follows on this path, so the
    // signal that wakes settled() is sent from here.
    QuickDownloadSelection::applySharedDestination(self->state_, std::nullopt);
    self->sync();
    controls::AppSnackBar::error(self, quickSheetTr(kSaveLocationMissingKey));
    Q_EMIT self->freeSpaceRead();
    co_return;
  }
  QuickDownloadSelection::applySharedDestination(self->state_, loaded.dataOrThrow());
  self->sync();
  co_await refreshFreeSpace();
}

// Goes from the chooser through a write test to the state and a new free space read. The state
// changes only after the write test has passed, so a cancelled choice or a folder without write
// access leaves the earlier folder in place.
QCoro::Task<void> QuickSheetFolderReads::pickSaveFolder() {
  QPointer<QuickDownloadSheet> self(&sheet_);
  if (sheet_.finished_) co_return;
  // Static because the coroutine keeps a pointer to it across the wait; it is created once and
  // shared by the sheets that bring no chooser of their own.
  static controls::SystemFolderChooser systemChooser;
  controls::FolderChooser* chooser =
      sheet_.services_.folderChooser != nullptr ? sheet_.services_.folderChooser : &systemChooser;
  // The vault is no folder to start the chooser in.
  const QString startFolder =
      sheet_.state_.targetsVault() ? sheet_.state_.globalSettings.downloadPath : sheet_.state_.baseSavePath();
  const core::Result<QString> chosen =
      co_await chooser->chooseFolder(&sheet_, quickSheetTr("configDialog.changeFolder"), startFolder);
  if (!self || self->finished_) co_return;
  // A failed chooser and an empty path both end quietly. An error is shown only for a folder that
  // was chosen but cannot be written.
  if (chosen.isFailure() || chosen.dataOrThrow().isEmpty()) co_return;
  const QString folder = chosen.dataOrThrow();
  const bool writable = co_await core::FileUtils::canWriteToDirectory(folder);
  // The write test is a second wait, so the sheet has to be checked once more.
  if (!self || self->finished_) co_return;
  if (!writable) {
    controls::AppSnackBar::error(self, quickSheetTr("downloadPath.permissionError"));
    co_return;
  }
  QuickDownloadSelection::applyPickedFolder(self->state_, folder);
  self->sync();
  co_await refreshFreeSpace();
}

// ---- the sheet

QuickDownloadSheet::QuickDownloadSheet(QuickDownloadSheetRequest request, QuickDownloadSheetServices services,
                                       QWidget* parent)
    : QDialog(parent),
      request_(std::move(request)),
      services_(std::move(services)),
      reads_(std::make_unique<QuickSheetFolderReads>(*this)) {
  setObjectName(QStringLiteral("quick-download-sheet"));
  setModal(true);
  // Without a controller the initial state is worked out from a default preset state.
  settings::ActivePresetState presets;
  if (services_.presets != nullptr) presets = services_.presets->state();
  state_ = QuickDownloadSelection::initialState(services_.settings, presets, request_.presetOverride, request_.info,
                                                request_.remainingCount, services_.destinationFirst);
  // The order matters: the advanced page is built from state_, and retranslate() and sync() use
  // the parts that build() creates.
  build();
  retranslate();
  // At most 760 by 860, 32 away from the window's edges.
  const QSize room = parent != nullptr ? parent->window()->size() - QSize(64, 64) : QSize(760, 860);
  // The lower bounds win over the margin. An 800 by 700 window leaves room for 736 by 636, which
  // is used as it is; a 400 by 400 window leaves 336 by 336, and the sheet still asks for 420 by
  // 480.
  resize(std::clamp(room.width(), 420, 760), std::clamp(room.height(), 480, 860));
  sync();
  // Only one of the two reads is started here, because loadSharedDestination() goes on to the free
  // space itself.
  if (state_.loadsSharedDestination) {
    // After the first frame, and only while the sheet is still shown.
    QTimer::singleShot(0, this, [this] {
      core::runDetached(reads_->loadSharedDestination(), QStringLiteral("[QuickDownloadSheet]"));
    });
  } else {
    core::runDetached(reads_->refreshFreeSpace(), QStringLiteral("[QuickDownloadSheet]"));
  }
}

// After a normal close done() has already set finished_ and the signal has gone out, so nothing is
// sent a second time.
QuickDownloadSheet::~QuickDownloadSheet() {
  if (finished_) return;
  // Destroyed while open (its window went away): whoever awaits the sheet gets nothing.
  finished_ = true;
  // Set before the signal: a QPointer to the sheet is not yet null inside this destructor, so this
  // flag is what tells show() not to use it.
  destroying_ = true;
  Q_EMIT finished(QDialog::Rejected);
}

// The sheet lives on the heap and is freed here after its result has been copied. Closed without a
// confirmed download, it yields an empty optional.
QCoro::Task<std::optional<downloads::DownloadConfig>> QuickDownloadSheet::show(QWidget* context, QuickDownloadSheetRequest request,
                                                                    QuickDownloadSheetServices services) {
  auto* created = new QuickDownloadSheet(std::move(request), std::move(services), context ? context->window() : nullptr);
  QPointer<QuickDownloadSheet> sheet(created);
  // The result is read after the sheet has closed, so closing must not delete it; deleteLater()
  // below does that.
  created->setAttribute(Qt::WA_DeleteOnClose, false);
  // Lives in this coroutine's frame and so outlasts the sheet, which makes it a wait target that
  // stays valid when the sheet is destroyed.
  QuickDownloadSheetEnd end;
  // finished also comes from a sheet destroyed while open.
  QObject::connect(created, &QDialog::finished, &end, [&end] { Q_EMIT end.ended(); });
  // open() returns at once instead of running a nested event loop. The connection is made before
  // it so that no ending can be missed.
  created->open();
  co_await qCoro(&end, &QuickDownloadSheetEnd::ended);
  // Both tests are needed: the pointer is null once the sheet is gone, and destroying_ covers the
  // time while its destructor is still running.
  if (!sheet || sheet->destroying_) co_return std::nullopt;
  // This is the sheet's own result(), which hides QDialog::result() and returns the configuration
  // rather than the dialog code. It is copied before the sheet is scheduled for deletion.
  std::optional<downloads::DownloadConfig> result = sheet->result();
  sheet->deleteLater();
  co_return std::move(result);
}

// ---- building

void QuickDownloadSheet::build() {
  // Creates the parts once and wires their callbacks; texts and values follow from retranslate()
  // and sync(). The parts receive functions to call, so the rules about when a change is allowed
  // stay in the sheet's methods.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 16, 20, 16);
  outer->setSpacing(10);
  parts_.header = new QuickSheetHeader(
      request_, [this] { reject(); }, this);
  outer->addWidget(parts_.header);
  parts_.tabs = new QuickSheetTabs([this](bool advanced) { selectOptionsTab(advanced); }, this);
  outer->addWidget(parts_.tabs);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  outer->addWidget(divider);

  parts_.body = new QScrollArea(this);
  parts_.body->setObjectName(QStringLiteral("quick-download-body"));
  parts_.body->setWidgetResizable(true);
  parts_.body->setFrameShape(QFrame::NoFrame);
  parts_.body->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  parts_.body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Its rows take the focus, not the frame.
  parts_.body->setFocusPolicy(Qt::NoFocus);
  // The body is part of the sheet's surface, not a field.
  parts_.body->setBackgroundRole(QPalette::Window);
  parts_.body->viewport()->setAutoFillBackground(false);
  auto* pages = new QWidget(parts_.body);
  pages->setAutoFillBackground(false);
  auto* pagesLayout = new QVBoxLayout(pages);
  pagesLayout->setContentsMargins(0, 0, 8, 0);
  pagesLayout->setSpacing(0);
  // Each of these ends in a method that does nothing once finished_ is set, so the page needs no
  // knowledge of whether the sheet has closed.
  QuickSheetBasicPageIntents intents;
  intents.selectVideoHeight = [this](std::optional<int> height) { selectVideoHeight(height); };
  intents.selectAudioQuality = [this](const AudioQualityChoice& choice) { selectAudioQuality(choice); };
  intents.selectMode = [this](QuickDownloadMode mode) { selectMode(mode); };
  intents.chooseFormat = [this](const QString& value) { chooseFormat(value); };
  intents.changeFolder = [this] {
    core::runDetached(reads_->pickSaveFolder(), QStringLiteral("[QuickDownloadSheet]"));
  };
  intents.toggleRemember = [this] { setRememberChoice(!state_.rememberChoice); };
  parts_.basicPage = new QuickSheetBasicPage(std::move(intents), this);
  parts_.basicPage->setParent(pages);
  pagesLayout->addWidget(parts_.basicPage);
  QPointer<QuickDownloadSheet> self(this);
  parts_.advancedPage = new QuickSheetAdvancedPage(
      state_, request_, services_.ffmpegAvailable,
      [self](const PreferencesOverrides& overrides) {
        if (self) self->onPreferencesChanged(overrides);
      },
      pages);
  pagesLayout->addWidget(parts_.advancedPage);
  // Keeps a page that is shorter than the body at the top instead of spreading its rows.
  pagesLayout->addStretch(1);
  // The hidden page takes no space and no keyboard focus.
  parts_.advancedPage->hide();
  parts_.body->setWidget(pages);
  // The body alone has a stretch factor, so extra height goes to it while the header, tabs and
  // footer keep theirs.
  outer->addWidget(parts_.body, 1);
  parts_.footer = new QuickSheetFooter([this] { reject(); }, [this] { confirmDownload(); }, this);
  outer->addWidget(parts_.footer);
}

std::optional<qint64> QuickDownloadSheet::freeBytes() const { return reads_->freeBytes(); }

ConfigPreferencesPanel* QuickDownloadSheet::panel() const {
  return parts_.advancedPage != nullptr ? parts_.advancedPage->panel() : nullptr;
}

// ---- showing the state

void QuickDownloadSheet::retranslate() {
  // The subtitle notice is not set here but put together in sync(), so a change of language has to
  // run both, this one first.
  parts_.header->retranslate(request_);
  parts_.tabs->retranslate();
  parts_.basicPage->retranslate(request_);
  parts_.footer->retranslate();
  setWindowTitle(quickSheetTr("qualityDialog.title"));
}

// Redraws from state_, advancedTab_, the request and the free bytes, and may be called whenever
// one of them changed. It needs the parts from build(). stateChanged goes out last, when the parts
// already show the new state.
void QuickDownloadSheet::sync() {
  const bool subtitleMode = state_.mode == QuickDownloadMode::subtitle;
  parts_.tabs->setAdvanced(advancedTab_);
  parts_.basicPage->setVisible(!advancedTab_);
  parts_.advancedPage->setVisible(advancedTab_);
  parts_.header->sync(request_, width(), isRightToLeft());

  std::optional<QString> subtitleHint;
  if (subtitleMode) {
    // The panel is asked for its present choices because state_ does not receive them;
    // onPreferencesChanged() copies only the subtitle switch.
    const std::optional<PreferencesOverrides> overrides =
        panel() != nullptr ? std::optional<PreferencesOverrides>(panel()->currentState()) : std::nullopt;
    const std::optional<downloads::Quality> track = QuickDownloadConfirm::resolveSubtitleTrack(state_, overrides);
    QString hint = quickSheetTr("configDialog.subtitleOnlyHint");
    // With a resolved track the notice reads as the hint, a middle dot and the track's label;
    // without one the hint stands alone.
    if (track) hint += QStringLiteral(" \u00B7 ") + plainChoiceLabel(track->qualityText);
    subtitleHint = hint;
  }
  parts_.basicPage->sync(state_, request_, reads_->freeBytes(), subtitleHint, isRightToLeft());
  // During a folder commit the ways to close are switched off, in line with done(), which refuses
  // to close with anything but Accepted in that time.
  parts_.footer->setCancelEnabled(!state_.committingDestination);
  parts_.header->setClosable(!state_.committingDestination);
  // The same two conditions are tested again in confirmDownload().
  parts_.footer->setDownloadEnabled(state_.destinationReady && !state_.committingDestination);
  parts_.advancedPage->sync(state_);
  Q_EMIT stateChanged();
}

// A language or direction event that comes before the parts exist is only passed to QDialog; the
// constructor draws the sheet later anyway.
void QuickDownloadSheet::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange && parts_.header != nullptr) {
    retranslate();
    sync();
  } else if (event->type() == QEvent::LayoutDirectionChange && parts_.header != nullptr) {
    // The reading direction is handed to the header and the basic page as an argument of sync(),
    // so a redraw is enough and the texts stay.
    sync();
  }
}

// ---- the user's intents

void QuickDownloadSheet::applyChange(const std::function<void(QuickDownloadSheetState&)>& change) {
  // Tested before the change, so state_ keeps what it held when the sheet closed. The redraw comes
  // after the whole change, so one with several fields is never drawn half done.
  if (finished_) return;
  change(state_);
  sync();
}

// An empty height stands for the best available video, which is how the row list reads it.
void QuickDownloadSheet::selectVideoHeight(std::optional<int> height) {
  applyChange([height](QuickDownloadSheetState& state) { state.selectedHeight = height; });
}

void QuickDownloadSheet::selectAudioQuality(const AudioQualityChoice& choice) {
  applyChange([choice](QuickDownloadSheetState& state) { state.audioQuality = choice; });
}

void QuickDownloadSheet::selectMode(QuickDownloadMode mode) {
  applyChange([mode](QuickDownloadSheetState& state) { state.mode = mode; });
}

void QuickDownloadSheet::setRememberChoice(bool on) {
  applyChange([on](QuickDownloadSheetState& state) { state.rememberChoice = on; });
}

void QuickDownloadSheet::selectOptionsTab(bool advanced) {
  if (finished_ || advanced == advancedTab_) return;
  QWidget* leaving = advanced ? static_cast<QWidget*>(parts_.basicPage) : parts_.advancedPage;
  // Asked before sync() hides the page, because Qt moves the focus away from a widget that is
  // being hidden.
  const bool focusLeaves = leaving->isAncestorOf(QApplication::focusWidget());
  advancedTab_ = advanced;
  sync();
  // The focus stays in the sheet's order: on the tab that was chosen.
  if (focusLeaves) parts_.tabs->focusTab(advanced);
  QPointer<QuickDownloadSheet> self(this);
  // The scroll to the top waits for the next turn of the event loop, after the pages have been
  // swapped, and reads the bar's value and minimum only then.
  QTimer::singleShot(0, this, [self] {
    if (!self || self->finished_) return;
    QScrollBar* bar = self->parts_.body->verticalScrollBar();
    // The bar is the parent, so the animation cannot outlive it; normally it deletes itself when
    // it stops.
    auto* scroll = new QPropertyAnimation(bar, "value", bar);
    scroll->setDuration(240);
    scroll->setEasingCurve(QEasingCurve::OutCubic);
    scroll->setStartValue(bar->value());
    scroll->setEndValue(bar->minimum());
    scroll->start(QAbstractAnimation::DeleteWhenStopped);
  });
}

// In audio mode the value is stored as the format and the playback device is cleared. Otherwise it
// is either a container's extension or "platform:" followed by the name of a playback target.
void QuickDownloadSheet::chooseFormat(const QString& value) {
  if (finished_) return;
  if (state_.mode == QuickDownloadMode::audio) {
    applyChange([value](QuickDownloadSheetState& state) {
      state.audioFormat = value;
      state.audioPlaybackTarget.reset();
    });
    return;
  }
  std::optional<PlaybackPlatformTarget> device;
  if (value.startsWith(QStringLiteral("platform:"))) {
    // The prefix has nine characters, so mid(9) leaves just the target's name.
    device = settings::enumFromName<PlaybackPlatformTarget>(value.mid(9));
  }
  // A device goes with mp4. A plain value takes the container of its extension, and mp4 again when
  // it matches none.
  const ContainerFormatPreference container =
      device ? ContainerFormatPreference::mp4
             : settings::containerFormatFromExtension(value).value_or(ContainerFormatPreference::mp4);
  applyChange([device, container](QuickDownloadSheetState& state) {
    state.videoPlaybackTarget = device;
    // Both codecs go back to automatic so that a codec picked for the earlier container or device
    // is not carried over to the new one.
    state.targetVideoCodec = settings::VideoCodecPreference::auto_;
    state.targetAudioCodec = settings::AudioCodecPreference::auto_;
    state.videoFormat = container;
  });
  // The panel is told after the state has changed, so a report it may send back already meets the
  // new container.
  if (panel() != nullptr) panel()->setContainerFormat(container);
}

// Only the subtitle-only switch is copied into the state. The panel's other settings stay there
// and are read when the user confirms.
void QuickDownloadSheet::onPreferencesChanged(const PreferencesOverrides& overrides) {
  if (finished_) return;
  const bool subtitleMode = state_.mode == QuickDownloadMode::subtitle;
  // Equal values end the exchange here, so a report that merely echoes the sheet's own change
  // starts no further one.
  if (overrides.subtitleOnly == subtitleMode) {
    // The notice names the track the panel's languages resolve to.
    if (subtitleMode) sync();
    return;
  }
  applyChange([&overrides](QuickDownloadSheetState& state) {
    QuickDownloadSelection::setSubtitleOnly(state, overrides.subtitleOnly);
  });
}

void QuickDownloadSheet::setCommitting(bool on) {
  // Does not go through applyChange(), because the flag has to follow the commit even after the
  // sheet has finished; only the redraw is left out then.
  if (state_.committingDestination == on) return;
  state_.committingDestination = on;
  if (!finished_) sync();
}

// accept() and reject() both arrive here, so Cancel, the close button, Escape and a confirmed
// download pass the same gate.
void QuickDownloadSheet::done(int r) {
  // Closing waits for a folder commit to end; the confirm path then closes or reports.
  if (state_.committingDestination && r != QDialog::Accepted) return;
  // Set before QDialog::done(), which hides the sheet and emits finished, so whoever reacts to
  // that already finds it closed.
  finished_ = true;
  QDialog::done(r);
}

// Repeats the conditions that disable the button, since this method can also be called directly; a
// second call during a commit does nothing.
void QuickDownloadSheet::confirmDownload() {
  if (finished_ || !state_.destinationReady || state_.committingDestination) return;
  core::runDetached(runConfirm(), QStringLiteral("[QuickDownloadSheet]"));
}

// ---- asynchronous steps

QCoro::Task<> QuickDownloadSheet::runConfirm() {
  QPointer<QuickDownloadSheet> self(this);
  if (services_.presets == nullptr || services_.destination == nullptr) co_return;
  // The hooks hold the guarded pointer because the confirm path may call them after the sheet was
  // destroyed: isShown then answers false and setCommitting does nothing.
  QuickDownloadHooks hooks;
  hooks.isShown = [self] { return self && !self->finished_; };
  hooks.setCommitting = [self](bool on) {
    if (self) self->setCommitting(on);
  };
  // Taken before the wait, so the confirm path works with the panel's settings as they were when
  // the user confirmed.
  const std::optional<PreferencesOverrides> overrides = panel()->currentState();
  const QuickDownloadOutcome outcome = co_await QuickDownloadConfirm::confirm(
      state_, overrides, request_.info, *services_.presets, *services_.destination, services_.destinationFirst, hooks);
  if (!self || self->finished_) co_return;
  switch (outcome.kind) {
    case QuickDownloadOutcome::Kind::closed:
      // Stored before accept(), because accepting emits finished and show() then reads the result.
      self->result_ = outcome.config;
      self->accept();
      break;
    case QuickDownloadOutcome::Kind::refused:
      // A refusal leaves the sheet open for another try and shows a message only when the outcome
      // carries one.
      if (outcome.toastKey) {
        const QString message = l10n::translate(*outcome.toastKey);
        if (outcome.toastIsError) {
          controls::AppSnackBar::error(self, message);
        } else {
          controls::AppSnackBar::warning(self, message);
        }
      }
      break;
    // These two leave the sheet open as well, but without a message.
    case QuickDownloadOutcome::Kind::ignored:
    case QuickDownloadOutcome::Kind::stopped:
      break;
  }
}

// Tests its condition again after each signal, because several reads can be on their way: with two
// pending, the first signal leaves one and the loop waits on. A failed destination load also ends
// the wait for a ready destination.
QCoro::Task<> QuickDownloadSheet::settled() {
  QPointer<QuickDownloadSheet> self(this);
  while (self &&
         (self->reads_->pending() > 0 || (!self->state_.destinationReady && !self->state_.destinationLoadFailed))) {
    co_await qCoro(self.data(), &QuickDownloadSheet::freeSpaceRead);
  }
}

}  // namespace app::download_views
