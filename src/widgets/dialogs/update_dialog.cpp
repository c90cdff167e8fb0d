/*
 * Shows one update offer and drives its download, restart, website and quit actions. Inputs, the
 * notifier's state and the local flags go through updateDialogView(), and redraw() copies the
 * resulting view_ into widgets that build() created once; only the buttons are made anew. A click
 * goes to run(), the work it starts runs detached, and progress comes back through the notifier's
 * changed signal and onStateChanged(). A mandatory offer also starts its download by itself,
 * guarded by flags_.autoStarted. The dialog sizes itself when it is a window of its own, and
 * otherwise emits contentChanged so that its host can place it.
 */
#include "widgets/dialogs/update_dialog.h"

#include "core/config/brand_config.h"
#include "core/config/brand_website.h"
#include "core/desktop/external_link_opener.h"
#include "core/l10n/language_change.h"
#include "core/update/app_update_notifier.h"
#include "core/utils/detached_task.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/desktop/tray_service.h"
#include "widgets/desktop/window_service.h"
#include "widgets/dialogs/dialog_barrier.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QLocale>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtGui/QCloseEvent>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <exception>

namespace app::core {

namespace {

using l10n::AppLocalizations;
using Action = UpdateDialogAction;

constexpr int kMinimumWidth = 360;
constexpr int kMaximumWidth = 540;
constexpr int kNotesHeight = 160;
// The text size the notes box's height is given for.
constexpr double kNotesReferencePixelSize = 14;
constexpr int kIconSize = 28;

// One factory shared by all dialogs. It is read while a dialog is being built, so setting it later
// does not alter a dialog that already exists.
UpdateDialog::VersionBlock& fixBlock() {
  static UpdateDialog::VersionBlock block;
  return block;
}

// Reads the theme's colours on each call, so a redraw after a palette change is enough to recolour
// the dialog. The neutral role leaves the switch and shares the last return.
QRgb roleColour(UpdateDialogRole role) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  switch (role) {
    case UpdateDialogRole::info: return roles.info;
    case UpdateDialogRole::success: return roles.success;
    case UpdateDialogRole::error: return roles.error;
    case UpdateDialogRole::onSurfaceVariant: break;
  }
  return roles.textSecondary;
}

// The default covers the statuses in which work is under way: downloading, waiting to retry,
// verifying and installing.
UpdateDialogRole roleOfStatus(UpdateStatus status) {
  switch (status) {
    case UpdateStatus::readyToInstall: return UpdateDialogRole::success;
    case UpdateStatus::failed: return UpdateDialogRole::error;
    case UpdateStatus::idle: return UpdateDialogRole::onSurfaceVariant;
    default: return UpdateDialogRole::info;
  }
}

controls::AppGlyph glyphOf(UpdateStatus status) {
  switch (status) {
    case UpdateStatus::idle:
    case UpdateStatus::downloading: return controls::AppGlyph::downloadTray;
    case UpdateStatus::waitingToRetry: return controls::AppGlyph::timer;
    case UpdateStatus::verifying: return controls::AppGlyph::lock;
    case UpdateStatus::readyToInstall: return controls::AppGlyph::check;
    case UpdateStatus::installing: return controls::AppGlyph::build;
    case UpdateStatus::failed: return controls::AppGlyph::errorOutline;
  }
  return controls::AppGlyph::downloadTray;
}

// Used for the buttons' object names, so resetAndClose becomes "update-dialog-later". The names
// handed to report() are written separately and differ in places: the download is reported as
// "update_now", not "download".
QString actionName(Action action) {
  switch (action) {
    case Action::close: return QStringLiteral("close");
    case Action::startDownload: return QStringLiteral("download");
    case Action::retryDownload: return QStringLiteral("retry");
    case Action::openWebsite: return QStringLiteral("website");
    case Action::restart: return QStringLiteral("restart");
    case Action::resetAndClose: return QStringLiteral("later");
    case Action::quit: return QStringLiteral("quit");
  }
  return {};
}

// Raises an alert for assistive technology. A hidden region is skipped, so callers must update
// visibility first.
void announce(QWidget* region) {
  if (!region->isVisible()) return;
  QAccessibleEvent event(region, QAccessible::Alert);
  QAccessible::updateAccessibility(&event);
}

// Plain text, so that characters which look like markup in a message are shown as they are.
QLabel* wrappedLabel(const QString& name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// The ignored width policy keeps a long version string from widening the dialog. What does not fit
// is cut off, and for the version numbers redraw() sets a tooltip with the full text.
QLabel* versionLabel(const QString& name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setMinimumWidth(0);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return label;
}

}  // namespace

void UpdateDialog::setFixBlock(VersionBlock block) { fixBlock() = std::move(block); }

// The order matters: the defaults are filled in first so that later code can call openUrl
// unchecked, build() makes the widgets that redraw() writes to, and the connection follows build()
// so that no change can reach widgets that do not exist yet.
UpdateDialog::UpdateDialog(UpdateDialogInputs inputs, UpdateDialogServices services, QWidget* parent)
    : QDialog(parent), inputs_(std::move(inputs)), services_(std::move(services)) {
  if (services_.website.isEmpty()) services_.website = brandDownloadPage(BrandConfig::current());
  if (!services_.openUrl) {
    // The link check runs first, so an address it refuses is never handed to the system and counts
    // as a failed opening.
    services_.openUrl = [](const QUrl& url) { return desktop::isOpenableWebLink(url) && QDesktopServices::openUrl(url); };
  }
  setObjectName(QStringLiteral("update-dialog"));
  // The dialog deletes itself when it closes, so it must be created with new and others should
  // hold it through a QPointer.
  setAttribute(Qt::WA_DeleteOnClose);
  setMinimumWidth(kMinimumWidth);
  setMaximumWidth(kMaximumWidth);
  build();
  if (services_.updates) {
    // Recorded before connecting, so the first change is compared with the status the dialog
    // opened on and not with a default.
    lastStatus_ = services_.updates->state().status;
    connect(services_.updates, &AutoUpdateNotifier::changed, this, &UpdateDialog::onStateChanged);
  }
  redraw();
  l10n::retranslateOn(this, [this] {
    // An empty list differs from the view's buttons, which forces redraw() to build them again
    // with the new texts.
    shownButtons_.clear();
    redraw();
  });
}

UpdateDialog::~UpdateDialog() = default;

// Creates the widgets and their order once; most texts, colours and visibility are left to
// redraw(). The button row sits outside the scroll area, so the buttons stay in sight however long
// the content is.
void UpdateDialog::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("update-dialog-scroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll_, 1);

  // One surface: the dialog's own background runs under the content.
  scroll_->viewport()->setAutoFillBackground(false);
  auto* content = new QWidget(scroll_);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(24, 20, 24, 12);
  layout->setSpacing(12);

  auto* titleRow = new QHBoxLayout();
  icon_ = new QLabel(content);
  icon_->setObjectName(QStringLiteral("update-dialog-icon"));
  icon_->setFixedSize(kIconSize, kIconSize);
  title_ = wrappedLabel(QStringLiteral("update-dialog-title"), content);
  QFont titleFont = theme::AppTypography::scaled(title_->font(), 1.25);
  titleFont.setWeight(QFont::DemiBold);
  title_->setFont(titleFont);
  titleRow->addWidget(icon_, 0, Qt::AlignTop);
  titleRow->addWidget(title_, 1);
  layout->addLayout(titleRow);

  auto* versions = new QHBoxLayout();
  auto* current = new QVBoxLayout();
  currentCaption_ = versionLabel(QStringLiteral("update-dialog-current-caption"), content);
  currentVersion_ = versionLabel(QStringLiteral("update-dialog-current"), content);
  current->addWidget(currentCaption_);
  current->addWidget(currentVersion_);
  auto* arrow = new QLabel(content);
  arrow->setObjectName(QStringLiteral("update-dialog-arrow"));
  arrow->setAlignment(Qt::AlignCenter);
  auto* latest = new QVBoxLayout();
  latestCaption_ = versionLabel(QStringLiteral("update-dialog-latest-caption"), content);
  latestVersion_ = versionLabel(QStringLiteral("update-dialog-latest"), content);
  QFont latestFont = latestVersion_->font();
  latestFont.setWeight(QFont::DemiBold);
  latestVersion_->setFont(latestFont);
  latest->addWidget(latestCaption_);
  latest->addWidget(latestVersion_);
  versions->addLayout(current, 1);
  versions->addWidget(arrow);
  versions->addLayout(latest, 1);
  layout->addLayout(versions);
  // The arrow points along the reading direction.
  l10n::retranslateOn(arrow, [arrow] {
    arrow->setText(QApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("\u2190") : QStringLiteral("\u2192"));
  });

  fixSlot_ = new QVBoxLayout();
  fixSlot_->setContentsMargins(0, 0, 0, 0);
  if (const VersionBlock& makeBlock = fixBlock()) {
    // The factory may return null for a version it has nothing to show for; the slot then stays
    // empty.
    if (QWidget* block = makeBlock(inputs_.newVersion, content)) fixSlot_->addWidget(block);
  }
  layout->addLayout(fixSlot_);

  divider_ = new QFrame(content);
  divider_->setObjectName(QStringLiteral("update-dialog-divider"));
  divider_->setFrameShape(QFrame::HLine);
  whatsNew_ = wrappedLabel(QStringLiteral("update-dialog-whats-new"), content);
  notes_ = new QPlainTextEdit(content);
  notes_->setObjectName(QStringLiteral("update-dialog-notes"));
  notes_->setReadOnly(true);
  notes_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Tab leaves the notes instead of being kept by the text box, so the keyboard can get on to the
  // buttons.
  notes_->setTabChangesFocus(true);
  // At most 160 px at the reference text size, more for larger text.
  const int pixelSize = QFontInfo(notes_->font()).pixelSize();
  // At 14 px the limit is 160, at 21 px it is 240, and at 10 px it stays 160 because the factor
  // never drops below 1.
  notes_->setMaximumHeight(static_cast<int>(kNotesHeight * qMax(1.0, pixelSize / kNotesReferencePixelSize)));
  layout->addWidget(divider_);
  layout->addWidget(whatsNew_);
  layout->addWidget(notes_);

  notApplied_ = wrappedLabel(QStringLiteral("update-dialog-not-applied"), content);
  move_ = wrappedLabel(QStringLiteral("update-dialog-move"), content);
  layout->addWidget(notApplied_);
  layout->addWidget(move_);

  progress_ = new QWidget(content);
  progress_->setObjectName(QStringLiteral("update-dialog-progress"));
  auto* progressLayout = new QVBoxLayout(progress_);
  progressLayout->setContentsMargins(0, 0, 0, 0);
  progressLayout->setSpacing(6);
  auto* progressRow = new QHBoxLayout();
  progressLabel_ = wrappedLabel(QStringLiteral("update-dialog-progress-label"), progress_);
  percent_ = new QLabel(progress_);
  percent_->setObjectName(QStringLiteral("update-dialog-percent"));
  // Room for the widest value, so the label beside it does not shift or wrap anew as the number
  // grows from 9% to 10% to 100%.
  percent_->setMinimumWidth(percent_->fontMetrics().horizontalAdvance(QStringLiteral("100%")));
  percent_->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
  progressRow->addWidget(progressLabel_, 1);
  progressRow->addWidget(percent_);
  bar_ = new QProgressBar(progress_);
  bar_->setObjectName(QStringLiteral("update-dialog-bar"));
  bar_->setTextVisible(false);
  bar_->setFixedHeight(6);
  progressLayout->addLayout(progressRow);
  progressLayout->addWidget(bar_);
  layout->addWidget(progress_);

  status_ = wrappedLabel(QStringLiteral("update-dialog-status"), content);
  websiteFailed_ = wrappedLabel(QStringLiteral("update-dialog-website-failed"), content);
  layout->addWidget(status_);
  layout->addWidget(websiteFailed_);
  layout->addStretch();
  scroll_->setWidget(content);
  // setWidget() makes the content paint its own background.
  content->setAutoFillBackground(false);

  auto* buttonRow = new QWidget(this);
  buttons_ = new QHBoxLayout(buttonRow);
  buttons_->setContentsMargins(24, 8, 24, 20);
  // This stretch must stay item 0: it pushes the buttons to the trailing edge, and
  // rebuildButtons() removes everything after it.
  buttons_->addStretch();
  outer->addWidget(buttonRow);
}

// An empty text hides the label, so callers pass an empty string for a notice that does not apply.
// The colour is set on each call and so follows the theme.
void UpdateDialog::notice(QLabel* label, UpdateDialogRole role, const QString& text) const {
  label->setText(text);
  label->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgb(roleColour(role)).name()));
  label->setVisible(!text.isEmpty());
}

// The one place where view_ is computed. Call it after any change to inputs_, flags_ or the
// notifier's state; it may run often, as each step either sets the same value again or checks for
// a difference first.
void UpdateDialog::redraw() {
  const UpdateState state = services_.updates ? services_.updates->state() : UpdateState{};
  // Asked only of a ready update, the one case it changes.
  bool cannotReplace = false;
  if (state.status == UpdateStatus::readyToInstall) {
    // The injected answer takes precedence; without one the notifier is asked, and without a
    // notifier the answer is no.
    cannotReplace = services_.cannotReplaceItself ? services_.cannotReplaceItself()
                                                  : services_.updates && services_.updates->cannotReplaceItself();
  }
  // Kept to decide at the end what has changed enough to be announced.
  const UpdateDialogView before = view_;
  view_ = updateDialogView(inputs_, state, flags_, cannotReplace);

  setWindowTitle(view_.title);
  title_->setText(view_.title);
  title_->setAccessibleName(view_.title);
  icon_->setPixmap(controls::glyphPixmap(glyphOf(view_.displayedStatus), QColor::fromRgb(roleColour(view_.iconRole)),
                                         kIconSize, devicePixelRatioF()));

  currentCaption_->setText(AppLocalizations::updateCurrent());
  latestCaption_->setText(AppLocalizations::updateLatest());
  const QString current = QStringLiteral("v") + inputs_.currentVersion;
  const QString latest = QStringLiteral("v") + inputs_.newVersion;
  currentVersion_->setText(current);
  currentVersion_->setToolTip(current);
  latestVersion_->setText(latest);
  latestVersion_->setToolTip(latest);

  const bool notes = view_.releaseNotes.has_value();
  divider_->setVisible(notes);
  whatsNew_->setVisible(notes);
  notes_->setVisible(notes);
  whatsNew_->setText(AppLocalizations::updateWhatsNew());
  // Setting the text would put the reader back at the top of the notes, so it happens only when
  // the text differs.
  if (notes && notes_->toPlainText() != *view_.releaseNotes) notes_->setPlainText(*view_.releaseNotes);

  notice(notApplied_, UpdateDialogRole::error, view_.notAppliedNotice.value_or(QString()));
  notice(move_, UpdateDialogRole::info,
         view_.moveNotice ? AppLocalizations::updateNotAppliedMoveToApplications() : QString());

  progress_->setVisible(view_.progress != UpdateDialogView::Progress::none);
  progressLabel_->setText(view_.progressLabel);
  const bool determinate = view_.progress == UpdateDialogView::Progress::determinate;
  percent_->setVisible(determinate);
  percent_->setText(QLocale().toString(view_.percent) + QLatin1Char('%'));
  // A range of 0 to 0 turns QProgressBar into a busy indicator, used while there is progress
  // without a known percentage.
  bar_->setRange(0, determinate ? 100 : 0);
  if (determinate) bar_->setValue(view_.percent);
  bar_->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: %1; }")
                          .arg(QColor::fromRgb(roleColour(UpdateDialogRole::info)).name()));

  notice(status_, roleOfStatus(view_.displayedStatus), view_.statusMessage.value_or(QString()));
  notice(websiteFailed_, UpdateDialogRole::error,
         view_.websiteOpenFailedNotice ? AppLocalizations::updateWebsiteOpenFailed() : QString());

  // Rebuilding destroys the button widgets, so it is done only when the list of buttons has
  // changed, not on each progress update.
  if (view_.buttons != shownButtons_) rebuildButtons();
  // Comes before fitToContent(), whose size hint includes the scroll area's height fixed here.
  fitScrollToContent();
  // Sized now, so that no frame shows the old size around the new content.
  if (isWindow() && isVisible()) fitToContent();
  // Lets a host such as the mandatory gate place the dialog again. The first emission comes from
  // the constructor, before anyone can be connected, so a host must place the dialog once itself.
  Q_EMIT contentChanged();
  // Announced last, when the regions have their new text and visibility. The percentage is not
  // compared, so going from 41 to 42 alone is not read out.
  if (before.title != view_.title) announce(title_);
  if (before.progress != view_.progress || before.statusMessage != view_.statusMessage) {
    announce(progress_->isVisible() ? progress_ : status_);
  }
}

// Replaces the whole row with the buttons of view_. The action stored as a property on each button
// is what links an old button to its successor and what button() searches for.
void UpdateDialog::rebuildButtons() {
  // Keep the keyboard on the button that does the same thing after the rebuild.
  std::optional<Action> focusedAction;
  for (int i = 0; i < buttons_->count(); ++i) {
    auto* old = qobject_cast<QPushButton*>(buttons_->itemAt(i)->widget());
    if (old != nullptr && old->hasFocus()) focusedAction = static_cast<Action>(old->property("action").toInt());
  }
  // Takes item 1 until only the leading stretch is left. The layout does not own its widgets, so
  // widget and item are deleted separately.
  while (buttons_->count() > 1) {
    QLayoutItem* item = buttons_->takeAt(1);
    delete item->widget();
    delete item;
  }
  // Remembered for the comparison in redraw(), which then leaves the row alone until the view asks
  // for other buttons.
  shownButtons_ = view_.buttons;
  QPushButton* focus = nullptr;
  for (const UpdateDialogButton& shown : view_.buttons) {
    auto* button = new QPushButton(shown.text, buttons_->parentWidget());
    button->setObjectName(QStringLiteral("update-dialog-") + actionName(shown.action));
    button->setProperty("action", static_cast<int>(shown.action));
    button->setProperty("kind", shown.primary ? QStringLiteral("filled") : QStringLiteral("text"));
    button->setEnabled(shown.enabled);
    // In a QDialog an auto-default button becomes the default when it gets the focus. With that
    // off, Enter goes to the primary button.
    button->setAutoDefault(false);
    button->setDefault(shown.primary);
    // Captures a copy of the description, as view_.buttons is replaced by the next redraw.
    connect(button, &QPushButton::clicked, this, [this, shown] { run(shown); });
    buttons_->addWidget(button);
    // Shown now, not when the layout gets to it, so that it can take the keyboard at once.
    if (!isHidden()) button->show();
    // Either the state asks for this button or its predecessor had the keyboard. If two buttons
    // qualify, the later one wins.
    if (shown.focused || (focusedAction && *focusedAction == shown.action)) focus = button;
  }
  if (focus != nullptr && focus->isEnabled()) focus->setFocus(Qt::OtherFocusReason);
}

// Finds a button by its stored action; the stretch has no widget and is skipped. Gives null when
// the present state does not offer the action, and the pointer is good only until the next
// rebuild.
QPushButton* UpdateDialog::button(UpdateDialogAction action) const {
  for (int i = 0; i < buttons_->count(); ++i) {
    auto* shown = qobject_cast<QPushButton*>(buttons_->itemAt(i)->widget());
    if (shown != nullptr && shown->property("action").toInt() == static_cast<int>(action)) return shown;
  }
  return nullptr;
}

// Reuses the open dialog for another offer. The flags belong to the old one: a leftover
// autoStarted would block the new download, and a leftover failure would show a notice about the
// old offer.
void UpdateDialog::replaceInputs(UpdateDialogInputs inputs) {
  inputs_ = std::move(inputs);
  flags_ = {};
  autoStartScheduled_ = false;
  shownButtons_.clear();
  redraw();
  // A dialog that has not been shown yet is left to showEvent(), which starts the download on the
  // first show.
  if (inputs_.isMandatory && isVisible()) {
    QTimer::singleShot(0, this, [this] { startDownload(QStringLiteral("update_now"), true, false); });
  }
}

void UpdateDialog::setNotApplied(bool previousInstallNotApplied, bool needsApplicationsFolder) {
  inputs_.previousInstallNotApplied = previousInstallNotApplied;
  // The folder hint makes sense only along with a failed install, so false and true are stored as
  // false and false.
  inputs_.needsApplicationsFolder = previousInstallNotApplied && needsApplicationsFolder;
  redraw();
}

// Keeps the previous status, since the decision to start again depends on the step from one status
// to the next and not on the new status alone.
void UpdateDialog::onStateChanged() {
  const UpdateStatus before = lastStatus_;
  lastStatus_ = services_.updates ? services_.updates->state().status : UpdateStatus::idle;
  redraw();
  if (inputs_.isMandatory && isVisible() && restartsAutomaticUpdateDownload(before, lastStatus_)) {
    // The artifact was dropped or the state reset: the mandatory download starts again.
    flags_.autoStarted = false;
    // Deferred, so that the notifier has finished emitting its change before it is asked for a new
    // download.
    QTimer::singleShot(0, this, [this] { startDownload(QStringLiteral("update_now"), true, false); });
  }
}

// Carries out a clicked button. The closing actions call done() directly, because reject() is
// overridden here and refuses while the view may not be dismissed.
void UpdateDialog::run(const UpdateDialogButton& shown) {
  switch (shown.action) {
    case Action::close: done(QDialog::Rejected); return;
    case Action::startDownload: startDownload(QStringLiteral("update_now"), false, true); return;
    case Action::retryDownload:
      // The failed state is dropped first, so the new attempt does not begin on top of it.
      if (services_.updates) services_.updates->reset();
      flags_.autoStarted = false;
      startDownload(QStringLiteral("retry"), false, true);
      return;
    case Action::openWebsite: openWebsite(true); return;
    case Action::restart:
      // Recorded before the restart is requested, while the app is certainly still running.
      report(QStringLiteral("restart"));
      if (services_.updates) runDetached(services_.updates->installAndRestart(), QStringLiteral("[Updates]"));
      return;
    case Action::resetAndClose:
      if (services_.updates) services_.updates->reset();
      done(QDialog::Rejected);
      return;
    case Action::quit: quitApp(); return;
  }
}

// Starts the download if the inputs yield a request and there is a notifier. Otherwise a click
// falls back to the website, while an automatic start does nothing. Automatic starts are not
// reported as user actions.
void UpdateDialog::startDownload(const QString& action, bool automatic, bool websiteFallback) {
  if (!automatic) report(action);
  const std::optional<UpdateDownloadRequest> request = updateDialogDownloadRequest(inputs_, automatic);
  if (request && services_.updates) {
    if (automatic) {
      // Checked only once a request exists, so an automatic attempt that could not start leaves
      // the guard unset and a later one may still succeed. Clicks pass without looking at it.
      if (flags_.autoStarted) return;
      flags_.autoStarted = true;
    }
    // Not awaited: progress and failure reach the dialog through the notifier's changed signal.
    runDetached(services_.updates->downloadUpdate(*request), QStringLiteral("[Updates]"));
    return;
  }
  // Passes false because the click was already reported above under its own name.
  if (websiteFallback) openWebsite(false);
}

// One launch at a time: a second call while the first is pending returns before it is reported.
// Each new attempt also removes the notice left by an earlier failure.
void UpdateDialog::openWebsite(bool reportIt) {
  if (flags_.openingWebsite) return;
  if (reportIt) report(QStringLiteral("website"));
  flags_.openingWebsite = true;
  flags_.websiteOpenFailed = false;
  redraw();
  // The launch runs after this event, so the buttons show as disabled while it is under way; a
  // dialog closed meanwhile takes the launch's result with it.
  QTimer::singleShot(0, this, [this] {
    bool opened = false;
    try {
      opened = services_.openUrl(services_.website);
    } catch (...) {
      // An exception counts as a failed opening, so the flag below is still cleared and the
      // buttons do not stay disabled.
      opened = false;
    }
    flags_.openingWebsite = false;
    flags_.websiteOpenFailed = !opened;
    redraw();
  });
}

// Hands the action's name to whoever owns the dialog. Inside the mandatory gate, a click on retry
// becomes an "update_gate_action" event with the action "retry".
void UpdateDialog::report(const QString& action) const {
  if (!services_.onAction) return;
  try {
    services_.onAction(action);
  } catch (...) {
    // Usage records never get in the user's way.
  }
}

// Uses the first way to quit that exists: the injected one, then the tray's handler, then closing
// the main window. Inside the gate this is reached while the app itself is disabled, so it must
// not depend on the app's own widgets.
void UpdateDialog::quitApp() {
  report(QStringLiteral("quit"));
  if (services_.quit) {
    services_.quit();
  } else if (desktop::TrayService::instance().onQuit) {
    runDetached(desktop::TrayService::instance().onQuit(), QStringLiteral("[Updates]"));
  } else {
    runDetached(desktop::WindowService::close(), QStringLiteral("[Updates]"));
  }
}

// Both QDialog's Escape handling and the dismissal barrier end up here, which makes this the
// single check for them.
void UpdateDialog::reject() {
  // Escape and a press outside close only a dialog that may be dismissed.
  if (view_.canDismiss) QDialog::reject();
}

// Covers the window's close button and close(). QDialog::closeEvent() itself calls reject(), so
// both checks read the same flag and agree.
void UpdateDialog::closeEvent(QCloseEvent* event) {
  if (!view_.canDismiss) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

// Focus and height are set on every show, while the automatic download is scheduled only on the
// first one.
void UpdateDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The button the state puts first takes the keyboard once the dialog is on screen.
  for (const UpdateDialogButton& shown : view_.buttons) {
    // A button that is disabled cannot take the focus, so the search goes on to the next one
    // marked for it.
    if (QPushButton* focused = shown.focused ? button(shown.action) : nullptr; focused && focused->isEnabled()) {
      focused->setFocus(Qt::OtherFocusReason);
      break;
    }
  }
  // Measured again because the scroll area's width before the first show need not be its final
  // one, and wrapped text depends on it.
  fitScrollToContent();
  if (shownOnce_) return;
  shownOnce_ = true;
  // After the first frame a mandatory update starts downloading by itself, never the website.
  if (inputs_.isMandatory) {
    QTimer::singleShot(0, this, [this] { startDownload(QStringLiteral("update_now"), true, false); });
  }
}

// The base class handles the event first, so the measuring below sees the layout's new state. The
// fit to a layout request is deferred and limited to windows, as resizing here would work against
// a host that places the dialog.
bool UpdateDialog::event(QEvent* event) {
  const bool handled = QDialog::event(event);
  // As a window of its own the dialog follows its content's size; inside the mandatory gate the
  // gate places it.
  if (event->type() == QEvent::LayoutRequest && isWindow()) QTimer::singleShot(0, this, &UpdateDialog::fitToContent);
  // Text wraps anew at another width, and its height with it.
  if (event->type() == QEvent::Resize && static_cast<QResizeEvent*>(event)->oldSize().width() != width()) fitScrollToContent();
  return handled;
}

// Fixes the scroll area's height to that of its content, so the dialog around it shrinks and grows
// with the visible sections.
void UpdateDialog::fitScrollToContent() {
  // Sections come and go with the state: the content's height, up to what the window leaves
  // (the rest scrolls).
  QWidget* content = scroll_->widget();
  // Sections may just have been shown or hidden; without this the heights below could still be
  // those of the previous state.
  content->layout()->activate();
  int limit = QWIDGETSIZE_MAX;
  // A parent window 800 high gives 720 - 96 = 624, and one 250 high gives 129, raised to 160.
  // Without a parent there is no limit.
  if (QWidget* window = parentWidget() ? parentWidget()->window() : nullptr) limit = qMax(160, window->height() * 9 / 10 - 96);
  // Wrapped text is as tall as the width it wraps at: the content's height for the scroll's whole
  // width, which the content takes once it fits and needs no scroll bar.
  const int width = scroll_->width();
  // Before a width is known, or when nothing wraps, the size hint stands in for the measured
  // height.
  const int wanted = content->hasHeightForWidth() && width > 0 ? content->heightForWidth(width) : content->sizeHint().height();
  // With the bar off, the content keeps the full width it was measured for. A bar that appeared
  // for a moment would narrow the text and make it wrap to more lines.
  scroll_->setVerticalScrollBarPolicy(wanted <= limit ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  scroll_->setFixedHeight(qMin(wanted, limit));
}

// Keeps the width within 360 to 540: a hint of 700 becomes 540. The height is then asked for at
// that width, because text wrapped more narrowly is taller; -1 means it does not depend on the
// width.
void UpdateDialog::fitToContent() {
  const QSize hint = sizeHint();
  const int width = qBound(kMinimumWidth, hint.width(), kMaximumWidth);
  resize(width, heightForWidth(width) > 0 ? heightForWidth(width) : hint.height());
}

// Icon and label colours are baked into a pixmap and style sheets, so a theme change needs a
// redraw. That does not loop, as redraw() sets style sheets on child widgets only, and their
// change events do not arrive here.
void UpdateDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) redraw();
}

// Opens a dialog for the current offer and keeps it in step with the notifier. Returns null when
// there is no notifier or no available update; otherwise the dialog deletes itself on closing, so
// the caller must not delete it or rely on the pointer afterwards.
UpdateDialog* UpdateDialog::showFromProvider(UpdateDialogServices services, QWidget* parent) {
  if (!services.offers) return nullptr;
  const std::optional<UpdateCheckResponse> offer = services.offers->state();
  if (!offer || !offer->update_available) return nullptr;

  // Copied before services is moved into the dialog on the next line, after which it can no longer
  // be read.
  const QPointer<const AppUpdateNotifier> offers = services.offers;
  auto* dialog = new UpdateDialog(UpdateDialogInputs::fromOffer(*offer, QLocale().name()), std::move(services), parent);
  dialog->setProperty("offerKey", updateDialogKey(*offer, false));
  // The live offer: a changed one gives a fresh dialog, a withdrawn one closes it.
  connect(offers, &AppUpdateNotifier::changed, dialog, [dialog, offers] {
    const std::optional<UpdateCheckResponse> now = offers ? offers->state() : std::nullopt;
    if (!now || !now->update_available) {
      // Uses done() so that a withdrawn offer also closes a dialog whose view forbids dismissal;
      // reject() would leave it open.
      dialog->done(QDialog::Rejected);
      return;
    }
    const QString key = updateDialogKey(*now, false);
    // A notification for the same offer must not reach replaceInputs(), which would clear the
    // flags and start a mandatory download again.
    if (dialog->property("offerKey").toString() == key) return;
    dialog->setProperty("offerKey", key);
    dialog->replaceInputs(UpdateDialogInputs::fromOffer(*now, QLocale().name()));
  });
  // A mandatory offer must not close on a press beside it, and without a parent there is no window
  // to lay a barrier over, so both open as ordinary modal dialogs.
  if (offer->is_mandatory || parent == nullptr) {
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
  } else {
    dialogs::openDismissible(dialog);
  }
  return dialog;
}

}  // namespace app::core
