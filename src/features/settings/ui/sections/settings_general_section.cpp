/*
 * Builds the general page: notifications with a permission note, launch at login, the tray switch,
 * a card for the telemetry switches and an optional capture card. Controls start detached tasks on
 * their service, and the services' changed signals bring the results back through the refresh
 * functions. Launch at login has states of its own, loading, changing and unavailable, so its row
 * swaps between a ring, a retry button and the switch. The notification permission has no signal
 * here; it is asked for at construction and again after the user opens the system's settings.
 */
#include "features/settings/ui/sections/settings_general_section.h"

#include "core/desktop/notification_service.h"
#include "core/utils/detached_task.h"
#include "features/settings/public/data/settings_table.h"
#include "features/settings/ui/controls/settings_controls.h"
#include "features/settings/ui/controls/settings_look.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "features/settings/public/ui/settings_save_feedback.h"
#include "features/settings/ui/telemetry_switches_notifier.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/brand_switch.h"
#include "widgets/controls/progress_ring.h"

#include <QCoro/QCoroTask>
#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>

namespace app::settings {

using l10n::AppLocalizations;

namespace {

// An undeclared key still gives a row, with title and subtitle left at their defaults.
// `subtitleLines` without a value passes on no line limit.
SettingsRow* declaredRow(const std::vector<SettingsRowDeclaration>& rows, const char* key, controls::AppGlyph icon,
                         QWidget* trailing, std::function<void()> onTap, QWidget* parent,
                         std::optional<int> subtitleLines = std::nullopt) {
  const SettingsRowDeclaration* declared = findRow(rows, QString::fromLatin1(key));
  SettingsRow::Options options;
  options.icon = icon;
  if (declared) {
    options.title = declared->title;
    options.subtitle = declared->subtitle;
  }
  options.trailing = trailing;
  options.onTap = std::move(onTap);
  options.subtitleMaxLines = subtitleLines;
  return new SettingsRow(QString::fromLatin1(key), std::move(options), parent);
}

}  // namespace

// ---- sharing ----

SharingSettingsCard::SharingSettingsCard(const SettingsPageServices& services,
                                         const std::vector<SettingsRowDeclaration>& rows, QWidget* parent)
    : QWidget(parent), services_(services) {
  setObjectName(QStringLiteral("sharing_settings_card"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Without a telemetry service the switches show the default state, and change() ignores taps on
  // them.
  const reporting::TelemetrySwitches now = services_.telemetry ? services_.telemetry->state() : reporting::TelemetrySwitches{};
  // The first argument of change() selects the switch: true for crash reports, false for usage.
  // The second is the wanted value.
  crash_ = new controls::BrandSwitch(now.crashReports, [this](bool value) { change(true, value); });
  usage_ = new controls::BrandSwitch(now.usage, [this](bool value) { change(false, value); });
  // The row's tap asks for the opposite of what the switch shows, so it ends in the same call as
  // the switch itself.
  SettingsRow* crashRow = declaredRow(rows, rows::crashReports, controls::AppGlyph::warning, crash_,
                                      [this] { change(true, !crash_->value()); }, nullptr, 3);
  SettingsRow* usageRow = declaredRow(rows, rows::usage, controls::AppGlyph::history, usage_,
                                      [this] { change(false, !usage_->value()); }, nullptr, 3);
  layout->addWidget(settingsCard({crashRow, new SettingsRowDivider, usageRow},
                                 l10n::LiveText(&AppLocalizations::signalsSendsTitle), this));
  if (services_.telemetry) connect(services_.telemetry, &TelemetrySwitchesNotifier::changed, this, [this] { refresh(); });
}

// Runs on the service's signal, so a value taken back after a failed write also reaches the
// switches.
void SharingSettingsCard::refresh() {
  if (!services_.telemetry) return;
  crash_->setValue(services_.telemetry->state().crashReports);
  usage_->setValue(services_.telemetry->state().usage);
}

// Stores one of the two switches. If turning usage on fails, the failure is reported and
// setUsage(false) follows; if turning it off fails, the failure is reported and nothing is taken
// back. The task holds no pointer to the card, so closing the page does not stop the second step.
void SharingSettingsCard::change(bool crashReports, bool enabled) {
  if (!services_.telemetry) return;
  core::runDetached(
      [](QPointer<TelemetrySwitchesNotifier> telemetry, QPointer<SettingsSaveFeedback> feedback, bool crash,
         bool on) -> QCoro::Task<void> {
        QCoro::Task<core::Result<void>> storing = crash ? telemetry->setCrashReports(on) : telemetry->setUsage(on);
        const core::Result<void> stored = co_await storing;
        if (feedback) feedback->report(stored.isSuccess());
        // Off is never undone by a failed write; a refused "on" goes back to off for this run.
        if (stored.isFailure() && on && telemetry) {
          // Only the first write is reported to the user; the result of this one is dropped on
          // purpose.
          QCoro::Task<core::Result<void>> back = crash ? telemetry->setCrashReports(false) : telemetry->setUsage(false);
          (void)co_await back;
        }
      }(services_.telemetry, services_.feedback, crashReports, enabled),
      QStringLiteral("[Settings]"));
}

// ---- general ----

SettingsGeneralSection::SettingsGeneralSection(const SettingsPageServices& services,
                                               const std::vector<SettingsRowDeclaration>& rows, QWidget* parent)
    : SettingsPage(SettingsSection::general, parent), services_(services) {
  // A copy, so that default values can fill the switches when there is no notifier.
  const SettingsState state = services_.settings ? services_.settings->state() : SettingsState{};
  QPointer<SettingsNotifier> settings = services_.settings;

  notifications_ = new controls::BrandSwitch(state.notificationsEnabled, [settings](bool) {
    if (settings) core::runDetached([](QPointer<SettingsNotifier> s) -> QCoro::Task<void> {
      if (s) co_await s->toggle(table::notificationsEnabled);
    }(settings), QStringLiteral("[Settings]"));
  });
  // The same toggle as the switch's, for a tap on the row. Both flip the stored value and ignore
  // what the switch shows.
  std::function<void()> toggleNotifications = [settings] {
    core::runDetached([](QPointer<SettingsNotifier> s) -> QCoro::Task<void> {
      if (s) co_await s->toggle(table::notificationsEnabled);
    }(settings), QStringLiteral("[Settings]"));
  };
  SettingsRow* notificationsRow = declaredRow(rows, rows::notifications, controls::AppGlyph::chatBubble,
                                              notifications_, toggleNotifications, nullptr);

  // The note under the notifications row while the desktop refuses notices.
  permissionNote_ = new QFrame;
  // The style sheet below selects the frame by this name, so the two have to change together.
  permissionNote_->setObjectName(QStringLiteral("settings_permission_note"));
  {
    const SettingsLook look = SettingsLook::current(services_.brand);
    // HexArgb keeps the alpha of the fill colour, which a plain name() would drop. The text colour
    // is written without alpha. The selectors confine both rules to this note and its labels.
    permissionNote_->setStyleSheet(QStringLiteral("#settings_permission_note { background: %1; border-radius: %2px; }"
                                                  "#settings_permission_note QLabel { color: %3; }")
                                       .arg(look.warningFill.name(QColor::HexArgb))
                                       .arg(look.cardRadius)
                                       .arg(look.warning.name()));
    auto* note = new QHBoxLayout(permissionNote_);
    note->setContentsMargins(12, 8, 8, 8);
    auto* icon = new QLabel(permissionNote_);
    // Drawn for the screen's pixel ratio so that the 16 pixel glyph stays sharp on dense displays.
    icon->setPixmap(controls::glyphPixmap(controls::AppGlyph::warning, look.warning, 16, devicePixelRatioF()));
    auto* text = new QLabel(permissionNote_);
    text->setWordWrap(true);
    QFont small = text->font();
    small.setPixelSize(12);
    text->setFont(small);
    auto* open = new QPushButton(permissionNote_);
    open->setObjectName(QStringLiteral("settings_open_notification_settings"));
    open->setFlat(true);
    note->addWidget(icon, 0, Qt::AlignTop);
    note->addWidget(text, 1);
    note->addWidget(open, 0, Qt::AlignVCenter);
    // Both texts are set in this function so that a change of language reaches them; they are set
    // nowhere else.
    l10n::retranslateOn(permissionNote_, [text, open] {
      text->setText(AppLocalizations::settingsNotificationsDisabledOS());
      open->setText(AppLocalizations::settingsNotificationsOpenSettings());
    });
    QPointer<SettingsGeneralSection> self(this);
    connect(open, &QPushButton::clicked, this, [self] {
      if (!self || !self->services_.general.openNotificationSettings) return;
      // The function that opens the settings is copied into the task as a parameter, so it
      // outlives the page if that closes during the wait.
      core::runDetached(
          [](QPointer<SettingsGeneralSection> section,
             std::function<QCoro::Task<void>()> openSettings) -> QCoro::Task<void> {
            co_await openSettings();
            // Asked once more a second later, for the user who granted it meanwhile; no polling.
            QTimer::singleShot(1000, section, [section] {
              if (section) section->checkPermission();
            });
          }(self, self->services_.general.openNotificationSettings),
          QStringLiteral("[Settings]"));
    });
  }
  // The holder carries the margins around the note and is the widget that gets shown or hidden, so
  // no empty gap remains. refresh() and permissionNoteShown() reach it through the note's
  // parentWidget(), so the note must stay its direct child.
  auto* noteHolder = new QWidget;
  auto* holderLayout = new QVBoxLayout(noteHolder);
  holderLayout->setContentsMargins(16, 0, 16, 8);
  holderLayout->addWidget(permissionNote_);
  noteHolder->setObjectName(QStringLiteral("settings_permission_note_holder"));
  // Hidden until checkPermission() has an answer, so the note does not flash up for users who
  // allow notices.
  noteHolder->setVisible(false);

  std::vector<QWidget*> cardRows{notificationsRow, noteHolder};

  // Without this control launchTrailing_, launchSwitch_ and launchRow_ all stay null, and
  // refreshLaunchAtLogin() returns at once.
  if (services_.general.launchAtLogin) {
    // The order of the addWidget() calls matters: refreshLaunchAtLogin() picks the pages by index,
    // 0 for the ring, 1 for the retry button and 2 for the switch.
    launchTrailing_ = new QStackedWidget;
    controls::ProgressRing::Look ring;
    ring.extent = 24;
    launchTrailing_->addWidget(new controls::ProgressRing(ring));
    auto* retry = new QToolButton;
    retry->setObjectName(QStringLiteral("settings_launch_at_login_retry"));
    retry->setText(QStringLiteral("\u21BB"));
    retry->setAutoRaise(true);
    l10n::retranslateOn(retry, [retry] {
      retry->setToolTip(AppLocalizations::commonRetry());
      retry->setAccessibleName(AppLocalizations::commonRetry());
    });
    QPointer<LaunchAtLoginControl> control = services_.general.launchAtLogin;
    connect(retry, &QToolButton::clicked, this, [control] {
      // Retrying only asks the control to read its state again; the outcome arrives through its
      // changed signal.
      if (control) control->refresh();
    });
    launchTrailing_->addWidget(retry);
    // Starts as off merely as a placeholder; the real value is set before this page of the stack
    // is selected.
    launchSwitch_ = new controls::BrandSwitch(false, [this](bool value) { changeLaunchAtLogin(value); });
    launchTrailing_->addWidget(launchSwitch_);
    // One fixed size for the three pages, so the row does not shift when the ring gives way to the
    // switch.
    launchTrailing_->setFixedSize(44, 26);
    launchRow_ = declaredRow(
        rows, rows::launchAtLogin, controls::AppGlyph::build, launchTrailing_,
        [this] {
          if (!services_.general.launchAtLogin) return;
          // A snapshot, so the two tests below look at the same status and at most one applies,
          // even though the first may already start a change. While loading or unavailable neither
          // applies and the tap has no effect.
          const LaunchAtLoginState now = services_.general.launchAtLogin->state();
          if (now.isChanging) return;
          if (now.status == LaunchAtLoginState::Status::enabled) changeLaunchAtLogin(false);
          if (now.status == LaunchAtLoginState::Status::disabled) changeLaunchAtLogin(true);
        },
        nullptr);
    cardRows.push_back(launchRow_);
    connect(services_.general.launchAtLogin, &LaunchAtLoginControl::changed, this, [this] { refreshLaunchAtLogin(); });
  }

  // Unlike notifications, this goes through a setter that takes the wanted value, so the switch's
  // own value is passed on.
  tray_ = new controls::BrandSwitch(state.minimizeToTray, [settings](bool value) {
    core::runDetached([](QPointer<SettingsNotifier> s, bool v) -> QCoro::Task<void> {
      if (s) co_await s->setMinimizeToTray(v);
    }(settings, value), QStringLiteral("[Settings]"));
  });
  SettingsRow* trayRow = declaredRow(rows, rows::closeToTray, controls::AppGlyph::downloadTray, tray_,
                                     [settings] {
                                       if (!settings) return;
                                       // The row has no wanted value of its own, so it takes the
                                       // opposite of the stored one at the moment of the tap.
                                       const bool next = !settings->state().minimizeToTray;
                                       core::runDetached([](QPointer<SettingsNotifier> s, bool v) -> QCoro::Task<void> {
                                         if (s) co_await s->setMinimizeToTray(v);
                                       }(settings, next), QStringLiteral("[Settings]"));
                                     },
                                     nullptr);
  cardRows.push_back(trayRow);
  addBlock(settingsCard(cardRows), 16);
  addBlock(new SharingSettingsCard(services_, rows, this), 16);
  if (services_.general.createCaptureCard) {
    // The function may also return null, in which case no block is added.
    if (QWidget* card = services_.general.createCaptureCard(this, services_.feedback)) {
      // The search reveals the card by this key; its own key stays on the card.
      auto* holder = new QWidget(this);
      holder->setObjectName(QString::fromLatin1(rows::captureCard));
      auto* holderBox = new QVBoxLayout(holder);
      holderBox->setContentsMargins(0, 0, 0, 0);
      holderBox->addWidget(card);
      addBlock(holder, 16);
    }
  }

  // Connected before the first refresh, so a change arriving from here on is not missed.
  if (services_.settings) connect(services_.settings, &SettingsNotifier::changed, this, [this] { refresh(); });
  refresh();
  // Shows the control's present state at once, usually ahead of the fresh reading requested below.
  refreshLaunchAtLogin();
  checkPermission();
  // Asked for last, when the signal is connected and the stack is complete, so an answer that
  // comes immediately finds the row ready.
  if (services_.general.launchAtLogin) services_.general.launchAtLogin->refresh();
}

// Uses isHidden() because isVisible() would also be false while the page itself is not on screen.
// The answer therefore tells whether the note was switched on, not whether the user can see it
// now.
bool SettingsGeneralSection::permissionNoteShown() const {
  return permissionNote_ && permissionNote_->parentWidget() && !permissionNote_->parentWidget()->isHidden();
}

// Serves two callers: the settings signal, and checkPermission() after it has stored a new
// permissionDenied_.
void SettingsGeneralSection::refresh() {
  if (!services_.settings) return;
  const SettingsState& state = services_.settings->state();
  notifications_->setValue(state.notificationsEnabled);
  tray_->setValue(state.minimizeToTray);
  permissionNote_->parentWidget()->setVisible(permissionDenied_);
}

// Maps the control's state to a page of the stack. With status enabled and a change under way, the
// ring shows; once the change is over, the switch is set to on and takes its place. A change under
// way wins over the status, so the ring also covers a retry button.
void SettingsGeneralSection::refreshLaunchAtLogin() {
  if (!launchTrailing_ || !services_.general.launchAtLogin) return;
  const LaunchAtLoginState state = services_.general.launchAtLogin->state();
  using Status = LaunchAtLoginState::Status;
  if (state.status == Status::loading || state.isChanging) {
    launchTrailing_->setCurrentIndex(0);
  } else if (state.status == Status::unavailable) {
    launchTrailing_->setCurrentIndex(1);
  } else {
    // Set before the page is selected, so the switch does not appear with an old value first.
    launchSwitch_->setValue(state.status == Status::enabled);
    launchTrailing_->setCurrentIndex(2);
  }
  // The hand appears only where a tap on the row would act, so these conditions have to match
  // those in the row's tap function.
  launchRow_->setCursor((state.isChanging || state.status == Status::loading || state.status == Status::unavailable)
                            ? Qt::ArrowCursor
                            : Qt::PointingHandCursor);
}

// Without a check function the note stays hidden. The answer may come after the page has closed,
// hence the test after the wait.
void SettingsGeneralSection::checkPermission() {
  if (!services_.general.checkNotificationPermission) return;
  core::runDetached(
      [](QPointer<SettingsGeneralSection> self,
         std::function<QCoro::Task<desktop::NotificationPermissionStatus>()> check) -> QCoro::Task<void> {
        const desktop::NotificationPermissionStatus status = co_await check();
        if (!self) co_return;
        // Only a plain denial shows the note; any other status hides it, including one shown
        // earlier.
        self->permissionDenied_ = status == desktop::NotificationPermissionStatus::denied;
        self->refresh();
      }(this, services_.general.checkNotificationPermission),
      QStringLiteral("[Settings]"));
}

// Called from the switch and from the row. A call during a running change is dropped, so two
// changes cannot overlap from here.
void SettingsGeneralSection::changeLaunchAtLogin(bool enabled) {
  if (!services_.general.launchAtLogin || services_.general.launchAtLogin->state().isChanging) return;
  core::runDetached(
      [](QPointer<SettingsGeneralSection> self, QPointer<LaunchAtLoginControl> control, bool on) -> QCoro::Task<void> {
        if (!control) co_return;
        const bool done = co_await control->setEnabled(on);
        if (!self) co_return;
        // Success goes to the shared save feedback, while failure gets its own message, which
        // names the startup change instead of a general save error.
        if (done && self->services_.feedback) self->services_.feedback->report(true);
        if (!done) controls::AppSnackBar::error(self, &AppLocalizations::settingsStartupChangeFailed);
        // Needed above all after a failure: the switch may already show the value the user asked
        // for, and this sets it back to the state the control reports.
        self->refreshLaunchAtLogin();
      }(this, services_.general.launchAtLogin, enabled),
      QStringLiteral("[Settings]"));
}

}  // namespace app::settings
