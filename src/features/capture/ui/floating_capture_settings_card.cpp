/*
 * Builds a settings card that is redrawn from live inputs. Signals from the preferences, the
 * snooze stream, the service and the lifecycle all end in rebuild(), which reads the current
 * values again; the switch and the resume button go the other way, starting detached coroutines
 * that act on the inputs and then rebuild. Inputs are guarded pointers, tested before use, so the
 * card still draws when some are absent. retranslate() creates the switch row that rebuild()
 * writes to, so it has to run first.
 */
#include "features/capture/ui/floating_capture_settings_card.h"

#include "core/errors/exception.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/capture/domain/capture_lifecycle.h"
#include "features/capture/domain/capture_service.h"
#include "features/capture/ui/capture_icons.h"
#include "features/settings/public/ui/settings_save_feedback.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/brand_switch.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>
#include <QtCore/QEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <chrono>

namespace app::capture {

namespace {

using l10n::AppLocalizations;

constexpr int kActionMaxWidth = 132;

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFixedHeight(1);
  line->setObjectName(QStringLiteral("captureCardDivider"));
  return line;
}

// A compact text button whose one-line label is cut with an ellipsis past 132 px.
class TileAction final : public QPushButton {
 public:
  // The callback is moved into the connection and lives as long as the button. It must not be
  // empty, because calling an empty std::function throws.
  TileAction(std::function<void()> onPressed, QWidget* parent) : QPushButton(parent), full_() {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setMaximumWidth(kActionMaxWidth);
    connect(this, &QPushButton::clicked, this, [onPressed = std::move(onPressed)] { onPressed(); });
  }
  // The tooltip and accessible name keep the whole label, since the visible text may be cut. The
  // text gets 132 - 20 = 112 pixels, measured with the font in force at the call.
  void setLabel(const QString& label) {
    full_ = label;
    setAccessibleName(label);
    setToolTip(label);
    const int room = kActionMaxWidth - 20;
    setText(fontMetrics().elidedText(label, Qt::ElideRight, room));
  }

 private:
  QString full_;
};

QLabel* iconLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFixedSize(24, 24);
  return label;
}

QLabel* textLabel(QWidget* parent, bool secondary) {
  auto* label = new QLabel(parent);
  // Keeps Qt from guessing that a text is rich text and interpreting characters in it as markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  if (secondary) label->setObjectName(QStringLiteral("captureCardSubtitle"));
  return label;
}

}  // namespace

FloatingCaptureSettingsCard::FloatingCaptureSettingsCard(Inputs inputs, QWidget* parent)
    : QFrame(parent), inputs_(std::move(inputs)) {
  setObjectName(QString::fromLatin1(kViewKey));
  setFrameShape(QFrame::StyledPanel);
  // The settings look paints it as every settings card, in both themes.
  setProperty("settingsCard", true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(0);

  // Holds the status row, the reset row and their dividers, so that rebuild() can hide or show
  // them with one call.
  statusRows_ = new QWidget(this);
  auto* rows = new QVBoxLayout(statusRows_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  rows->addWidget(divider(statusRows_));

  auto* status = new QWidget(statusRows_);
  status->setObjectName(QStringLiteral("captureStatusRow"));
  auto* statusLine = new QHBoxLayout(status);
  statusLine->setContentsMargins(16, 10, 12, 10);
  statusLine->setSpacing(12);
  statusIcon_ = iconLabel(status);
  statusLine->addWidget(statusIcon_, 0, Qt::AlignTop);
  auto* statusTexts = new QVBoxLayout;
  statusTexts->setSpacing(2);
  statusTitle_ = textLabel(status, false);
  statusSubtitle_ = textLabel(status, true);
  // Replaces the name that textLabel() gave, so this text can be told apart from the reset row's
  // subtitle.
  statusSubtitle_->setObjectName(QStringLiteral("captureStatusText"));
  statusTexts->addWidget(statusTitle_);
  statusTexts->addWidget(statusSubtitle_);
  statusLine->addLayout(statusTexts, 1);
  // Must stay a TileAction although the member is a plain QPushButton pointer: retranslate() casts
  // it back to set the label. The same goes for the reset button.
  resumeButton_ = new TileAction([this] { resume(); }, status);
  resumeButton_->setObjectName(QStringLiteral("captureResumeAction"));
  statusLine->addWidget(resumeButton_, 0, Qt::AlignVCenter);
  rows->addWidget(status);
  rows->addWidget(divider(statusRows_));

  auto* reset = new QWidget(statusRows_);
  reset->setObjectName(QStringLiteral("captureResetRow"));
  auto* resetLine = new QHBoxLayout(reset);
  resetLine->setContentsMargins(16, 10, 12, 10);
  resetLine->setSpacing(12);
  resetIcon_ = iconLabel(reset);
  resetLine->addWidget(resetIcon_, 0, Qt::AlignTop);
  auto* resetTexts = new QVBoxLayout;
  resetTexts->setSpacing(2);
  resetTitle_ = textLabel(reset, false);
  resetSubtitle_ = textLabel(reset, true);
  resetTexts->addWidget(resetTitle_);
  resetTexts->addWidget(resetSubtitle_);
  resetLine->addLayout(resetTexts, 1);
  resetButton_ = new TileAction([this] { resetCooldowns(); }, reset);
  resetButton_->setObjectName(QStringLiteral("captureResetAction"));
  resetLine->addWidget(resetButton_, 0, Qt::AlignVCenter);
  rows->addWidget(reset);
  column->addWidget(statusRows_);

  // Here and below, using the card as the connection's context drops the connection when the card
  // is destroyed, so the lambdas never run on a dead card.
  if (inputs_.preferences) {
    connect(inputs_.preferences.data(), &CapturePreferencesNotifier::changed, this, [this] { rebuild(); });
  }
  if (inputs_.snoozeStream) {
    connect(inputs_.snoozeStream.data(), &CaptureSnoozeStream::state, this, [this](const SnoozeState& state) {
      // Once a value has arrived it outranks the service's own snooze state in currentSnooze(), so
      // it must be stored before the redraw.
      streamed_ = state;
      rebuild();
    });
  }
  if (inputs_.service) {
    connect(inputs_.service.data(), &CaptureService::snoozeChanged, this, [this] { rebuild(); });
  }
  if (inputs_.lifecycle) {
    connect(inputs_.lifecycle.data(), &CaptureLifecycleController::runningChanged, this, [this](bool value) {
      runningStreamed_ = value;
      rebuild();
    });
  }
  // Comes last because it needs the layout and labels built above; it adds the switch row and then
  // does the first rebuild().
  retranslate();
}

FloatingCaptureSettingsCard::~FloatingCaptureSettingsCard() = default;

// The last streamed value wins, then the service's state; with neither, a default state is
// returned.
SnoozeState FloatingCaptureSettingsCard::currentSnooze() const {
  if (streamed_) return *streamed_;
  if (inputs_.service) return inputs_.service->snoozeState();
  return {};
}

// Follows the same order as currentSnooze(): the last signalled value, then a direct question to
// the lifecycle. Without a lifecycle the answer is false.
bool FloatingCaptureSettingsCard::running() const {
  if (runningStreamed_) return *runningStreamed_;
  return inputs_.lifecycle && inputs_.lifecycle->isRunning();
}

// Reads the rows' own hidden flag instead of isVisible(), which would be false whenever the card
// or its page is not on screen.
bool FloatingCaptureSettingsCard::showsStatusRows() const { return !statusRows_->isHidden(); }

// An active snooze outranks the running state. A manual one is tested first and shows no time; a
// timed one ending at 14:30 local time shows "14:30". An active snooze with neither a manual
// duration nor an end falls through to the running text.
QString FloatingCaptureSettingsCard::statusText() const {
  const SnoozeState snooze = currentSnooze();
  const bool snoozed = snooze.isActive(now());
  const bool manual = snooze.duration == SnoozeDuration::untilManuallyResumed;
  if (snoozed && manual) return AppLocalizations::floatingCaptureStatusManualSnooze();
  if (snoozed && snooze.endsAt) {
    return AppLocalizations::floatingCaptureStatusTimedSnooze(snooze.endsAt->toLocalTime().toString(QStringLiteral("HH:mm")));
  }
  return running() ? AppLocalizations::floatingCaptureStatusActive() : AppLocalizations::floatingCaptureStatusNotRunning();
}

void FloatingCaptureSettingsCard::rebuild() {
  // A missing preferences object reads as switched off, which also hides the status rows.
  const bool enabled = inputs_.preferences && inputs_.preferences->state().enabled;
  switchRow_->setValue(enabled);
  statusRows_->setVisible(enabled);
  const bool snoozed = currentSnooze().isActive(now());
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  // Uses the same precedence as statusText(): snoozed, then running, then off.
  const CaptureIcon icon = snoozed ? CaptureIcon::snooze
                                   : (running() ? CaptureIcon::notificationsActive : CaptureIcon::notificationsOff);
  // Drawn at 22 logical pixels inside the 24-pixel label, and at the screen's density: ratio 2
  // gives 44 device pixels. Painting it on each rebuild picks up the current theme colour.
  statusIcon_->setPixmap(captureIconPixmap(icon, QColor::fromRgba(roles.textSecondary), 22, devicePixelRatioF()));
  resetIcon_->setPixmap(
      captureIconPixmap(CaptureIcon::refresh, QColor::fromRgba(roles.textSecondary), 22, devicePixelRatioF()));
  statusSubtitle_->setText(statusText());
  resumeButton_->setVisible(snoozed);
}

// Serves both the first build and later language changes; a null switchRow_ tells the two apart.
void FloatingCaptureSettingsCard::retranslate() {
  // The switch row carries its texts from construction; rebuilding it keeps its value.
  auto* fresh = new controls::BrandSwitchListTile(
      inputs_.preferences && inputs_.preferences->state().enabled, [this](bool value) { toggle(value); },
      AppLocalizations::floatingCaptureSettingsTitle(), AppLocalizations::floatingCaptureSettingsSubtitle(),
      controls::AppGlyph::copy, this);
  fresh->setObjectName(QStringLiteral("captureSwitchRow"));
  // The cast relies on the constructor having installed a QVBoxLayout on the card.
  auto* column = static_cast<QVBoxLayout*>(layout());
  if (switchRow_) {
    column->replaceWidget(switchRow_, fresh);
    // Deferred deletion lets an event that the old row is still handling finish first.
    switchRow_->deleteLater();
  } else {
    // Index 0 puts the switch above the status rows, which the constructor has already added.
    column->insertWidget(0, fresh);
  }
  switchRow_ = fresh;
  statusTitle_->setText(AppLocalizations::floatingCaptureStatusLabel());
  static_cast<TileAction*>(resumeButton_)->setLabel(AppLocalizations::floatingCaptureActionResume());
  resetTitle_->setText(AppLocalizations::floatingCaptureResetCooldownsLabel());
  resetSubtitle_->setText(AppLocalizations::floatingCaptureResetCooldownsSubtitle());
  static_cast<TileAction*>(resetButton_)->setLabel(AppLocalizations::floatingCaptureResetCooldownsAction());
  // Runs after switchRow_ points to the new row, so the state is written there and not to the one
  // being deleted.
  rebuild();
}

void FloatingCaptureSettingsCard::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  // The base class handles the event first; texts are then set again for the new language.
  if (event->type() == QEvent::LanguageChange) retranslate();
}

void FloatingCaptureSettingsCard::toggle(bool enabled) {
  // The lambda captures nothing on purpose: parameters are copied into the coroutine frame, while
  // captures would die with the temporary lambda at the first suspension.
  core::runDetached(
      [](QPointer<FloatingCaptureSettingsCard> self, QPointer<CapturePreferencesNotifier> preferences,
         QPointer<CaptureLifecycleController> lifecycle, QPointer<settings::SettingsSaveFeedback> feedback,
         bool value) -> QCoro::Task<void> {
        // Stays false without a preferences object, so that case is reported as a failed save.
        bool saved = false;
        if (preferences) saved = co_await preferences->setEnabled(value);
        if (feedback) feedback->report(saved);
        if (!saved && self) controls::AppSnackBar::error(self.data(), AppLocalizations::homePreferenceSaveFailed());
        // Runs whether or not the save succeeded, so capture follows the switch even when the
        // choice was not stored. A failure here is logged, and the rebuild below still happens.
        try {
          if (lifecycle) {
            if (value) {
              co_await lifecycle->start();
            } else {
              co_await lifecycle->pause();
            }
          }
        } catch (const std::exception& error) {
          core::appLogger.error(QStringLiteral("[CaptureSettings] toggle action failed"), core::LoggedError(error));
        }
        // The card may have been closed during the awaits, hence the new test; the redraw then
        // shows the state the preferences really hold.
        if (self) self->rebuild();
      }(QPointer<FloatingCaptureSettingsCard>(this), inputs_.preferences, inputs_.lifecycle, inputs_.feedback, enabled),
      QStringLiteral("[CaptureSettings]"));
}

void FloatingCaptureSettingsCard::resume() {
  core::runDetached(
      [](QPointer<FloatingCaptureSettingsCard> self, QPointer<CaptureService> service) -> QCoro::Task<void> {
        if (!service) co_return;
        try {
          co_await service->resumeFromSnooze();
        } catch (const SnoozePersistenceException&) {
          if (self) controls::AppSnackBar::error(self.data(), AppLocalizations::floatingCapturePreferenceSessionOnly());
        } catch (const std::exception& error) {
          core::appLogger.error(QStringLiteral("[CaptureSettings] resume failed"), core::LoggedError(error));
        }
        if (self) self->rebuild();
      }(QPointer<FloatingCaptureSettingsCard>(this), inputs_.service),
      QStringLiteral("[CaptureSettings]"));
}

void FloatingCaptureSettingsCard::resetCooldowns() {
  try {
    if (inputs_.service) inputs_.service->resetCooldowns();
    // Placed inside the try, after the reset, so a throwing reset skips the success message.
    controls::AppSnackBar::success(this, AppLocalizations::floatingCaptureResetCooldownsDone(),
                                   controls::ToastOptions{std::nullopt, std::chrono::milliseconds(2000)});
  } catch (const std::exception& error) {
    core::appLogger.error(QStringLiteral("[CaptureSettings] resetCooldowns failed"), core::LoggedError(error));
  }
}

}  // namespace app::capture
