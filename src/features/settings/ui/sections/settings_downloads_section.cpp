/*
 * Builds the rows of the downloads page and keeps them in step with two kinds of source: the
 * settings notifier and the external switches handed in with the media services. A tap does not
 * write to the widgets' source of truth directly; it starts a detached task that updates the
 * notifier or the external switch. Their changed signals then lead to refresh(), which copies the
 * stored values back into the controls. The tasks hold guarded pointers and test them before use,
 * because the page or its services may be gone by the time they run.
 */
#include "features/settings/ui/sections/settings_downloads_section.h"

#include "core/utils/detached_task.h"
#include "features/settings/public/data/settings_table.h"
#include "features/settings/public/domain/preference_enums.h"
#include "features/settings/ui/controls/settings_bandwidth_limit_tile.h"
#include "features/settings/ui/controls/settings_compact_stepper.h"
#include "features/settings/ui/controls/settings_controls.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "features/settings/public/ui/settings_save_feedback.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/brand_switch.h"

#include <QCoro/QCoroTask>

#include <algorithm>

namespace app::settings {

using l10n::AppLocalizations;

namespace {

// These bounds serve both the clamp in shownConcurrency() and the stepper's limits, so the control
// cannot offer a value that the clamp would then alter. The header comment states the same range
// and has to change with them.
constexpr int kMinConcurrency = 1;
constexpr int kMaxConcurrency = 10;

// Takes title and subtitle from the declaration with this key; without a declaration both stay at
// their defaults and the row is still created. The key also goes to the row itself. The row has no
// parent here, so the caller has to place it in a card.
SettingsRow* downloadsRow(const std::vector<SettingsRowDeclaration>& rows, const char* key, controls::AppGlyph icon,
                     QWidget* trailing, std::function<void()> onTap, QWidget* focusTarget = nullptr) {
  const SettingsRowDeclaration* declared = findRow(rows, QString::fromLatin1(key));
  SettingsRow::Options options;
  options.icon = icon;
  if (declared) {
    options.title = declared->title;
    options.subtitle = declared->subtitle;
  }
  options.trailing = trailing;
  options.onTap = std::move(onTap);
  options.focusTarget = focusTarget;
  return new SettingsRow(QString::fromLatin1(key), std::move(options));
}

// The returned function keeps a reference to `setting`, not a copy, so the setting must outlive
// every control that holds the function; the callers here pass entries of `table`.
std::function<void()> toggler(QPointer<SettingsNotifier> settings, const SettingValue<bool>& setting) {
  return [settings, &setting] {
    // The coroutine lambda captures nothing and gets its data as parameters. Parameters are copied
    // into the coroutine frame, while captures would die with the temporary lambda once the task
    // first suspends.
    core::runDetached([](QPointer<SettingsNotifier> s, const SettingValue<bool>* which) -> QCoro::Task<void> {
      if (s) co_await s->toggle(*which);
    }(settings, &setting), QStringLiteral("[Settings]"));
  };
}

}  // namespace

// Clamps in 64 bits before narrowing, so a huge stored number cannot wrap into the range: 0
// becomes 1, 25 becomes 10, and 4294967299 becomes 10, where casting first would have given 3.
// Only the shown number is limited; the stored one stays as it is.
int SettingsDownloadsSection::shownConcurrency(qint64 stored) {
  return static_cast<int>(std::clamp<qint64>(stored, kMinConcurrency, kMaxConcurrency));
}

SettingsDownloadsSection::SettingsDownloadsSection(const SettingsPageServices& services,
                                                   const std::vector<SettingsRowDeclaration>& rows, QWidget* parent)
    : SettingsPage(SettingsSection::downloads, parent), services_(services) {
  addBlock(new SettingsDefaultsNote(this), 4);
  // A copy, so the controls can be built from default values when there is no notifier.
  const SettingsState state = services_.settings ? services_.settings->state() : SettingsState{};
  const QPointer<SettingsNotifier> settings = services_.settings;

  stepper_ = new SettingsCompactStepper(shownConcurrency(state.maxConcurrentDownloads), kMinConcurrency,
                                        kMaxConcurrency, [settings](int value) {
                                          core::runDetached([](QPointer<SettingsNotifier> s, int v) -> QCoro::Task<void> {
                                            // The setting is held as a 64-bit integer, hence the
                                            // widening of the stepper's int.
                                            if (s) co_await s->update(table::maxConcurrentDownloads, qint64{v});
                                          }(settings, value), QStringLiteral("[Settings]"));
                                        });
  stepper_->setObjectName(QStringLiteral("concurrent_downloads_stepper"));
  // The row gets no tap action of its own; the stepper is named as its focus target instead.
  concurrencyRow_ = downloadsRow(rows, rows::concurrentDownloads, controls::AppGlyph::downloadTray, stepper_, {}, stepper_);
  // The subtitle names the shown count, not the default the search matched with.
  concurrencyRow_->setSubtitle([settings] {
    // The function reads the state each time it is called, and falls back to 3 once the notifier
    // is gone.
    const qint64 stored = settings ? settings->state().maxConcurrentDownloads : 3;
    return AppLocalizations::settingsConcurrentDownloadsSubtitle(shownConcurrency(stored));
  });
  stepper_->setAccessibleName(AppLocalizations::settingsConcurrentDownloads());

  // Where a switch reports a value, the stored one is flipped instead.
  autoStart_ = new controls::BrandSwitch(state.autoStartDownloads, [t = toggler(settings, table::autoStartDownloads)](bool) { t(); });
  // The row's tap and the switch run the same toggle, so either one flips the stored value once.
  SettingsRow* autoStartRow = downloadsRow(rows, rows::autoStart, controls::AppGlyph::playCircle, autoStart_,
                                      toggler(settings, table::autoStartDownloads));
  clipboard_ = new controls::BrandSwitch(state.autoClipboardDetection,
                                         [t = toggler(settings, table::autoClipboardDetection)](bool) { t(); });
  SettingsRow* clipboardRow = downloadsRow(rows, rows::clipboardDetection, controls::AppGlyph::copy, clipboard_,
                                      toggler(settings, table::autoClipboardDetection));
  std::vector<QWidget*> cardRows{concurrencyRow_, new SettingsRowDivider, autoStartRow, new SettingsRowDivider,
                                 clipboardRow};
  // Needs both the external switch and a declared row. Otherwise suggestions_ stays null, which
  // refresh() checks for.
  if (services_.media.playlistSuggestions && findRow(rows, QString::fromLatin1(rows::playlistSuggestions))) {
    QPointer<ExternalSwitch> target = services_.media.playlistSuggestions;
    // The switch's own value is ignored: flipExternal() negates what the target holds at that
    // moment.
    suggestions_ = new controls::BrandSwitch(target->value(), [this, target](bool) { flipExternal(target); });
    cardRows.push_back(new SettingsRowDivider);
    cardRows.push_back(downloadsRow(rows, rows::playlistSuggestions, controls::AppGlyph::folder, suggestions_,
                               [this, target] { flipExternal(target); }));
    // With the page as context object, the connection ends when the page is destroyed, so the
    // captured `this` cannot dangle.
    connect(target, &ExternalSwitch::changed, this, [this] { refresh(); });
  }
  if (services_.media.qualityFallback) {
    QPointer<ExternalSwitch> target = services_.media.qualityFallback;
    fallback_ = new controls::BrandSwitch(target->value(), [this, target](bool) { flipExternal(target); });
    cardRows.push_back(new SettingsRowDivider);
    cardRows.push_back(downloadsRow(rows, rows::qualityFallback, controls::AppGlyph::history, fallback_,
                               [this, target] { flipExternal(target); }));
    connect(target, &ExternalSwitch::changed, this, [this] { refresh(); });
  }
  // Reads the value through the table entry's field, the same entry the toggle writes, so shown
  // and stored value cannot refer to different settings.
  remux_ = new controls::BrandSwitch(table::forceRemux.field.in(state), [t = toggler(settings, table::forceRemux)](bool) { t(); });
  remuxRow_ = downloadsRow(rows, rows::forceRemux, controls::AppGlyph::converter, remux_, toggler(settings, table::forceRemux));
  // The description names the preferred container, so it depends on another setting than the one
  // this row switches. Without a notifier it names mp4.
  remuxRow_->setSubtitle([settings] {
    const ContainerFormatPreference container =
        settings ? settings->state().containerFormatPreference : ContainerFormatPreference::mp4;
    return AppLocalizations::settingsFormatPreferencesForceRemuxDesc(displayName(container));
  });
  cardRows.push_back(new SettingsRowDivider);
  cardRows.push_back(remuxRow_);
  cardRows.push_back(new SettingsRowDivider);
  cardRows.push_back(new SettingsBandwidthLimitTile(services_.settings, QString::fromLatin1(rows::bandwidth)));
  addBlock(settingsCard(cardRows), 16);

  // The signal covers changes from elsewhere too, such as another page writing the same settings.
  if (services_.settings) connect(services_.settings, &SettingsNotifier::changed, this, [this] { refresh(); });
  l10n::retranslateOn(this, [this] { stepper_->setAccessibleName(AppLocalizations::settingsConcurrentDownloads()); });
  // Comes last because refresh() uses the stepper, the switches and both stored rows without null
  // checks.
  refresh();
}

void SettingsDownloadsSection::refresh() {
  // Without a notifier the settings controls keep the values they were built with, while the
  // external switches below are still brought up to date.
  if (services_.settings) {
    const SettingsState& state = services_.settings->state();
    stepper_->setValue(shownConcurrency(state.maxConcurrentDownloads));
    autoStart_->setValue(state.autoStartDownloads);
    clipboard_->setValue(state.autoClipboardDetection);
    remux_->setValue(table::forceRemux.field.in(state));
    // The subtitle function is set again on each refresh because the count in its text may have
    // changed along with the stepper.
    concurrencyRow_->setSubtitle([settings = services_.settings] {
      return AppLocalizations::settingsConcurrentDownloadsSubtitle(
          shownConcurrency(settings ? settings->state().maxConcurrentDownloads : 3));
    });
    remuxRow_->setSubtitle([settings = services_.settings] {
      return AppLocalizations::settingsFormatPreferencesForceRemuxDesc(
          displayName(settings ? settings->state().containerFormatPreference : ContainerFormatPreference::mp4));
    });
  }
  // The control exists only if the service did at construction, and the service may have gone
  // since, so both are tested.
  if (suggestions_ && services_.media.playlistSuggestions)
    suggestions_->setValue(services_.media.playlistSuggestions->value());
  if (fallback_ && services_.media.qualityFallback) fallback_->setValue(services_.media.qualityFallback->value());
}

// Used by both the switch and the row's tap. If the target holds false, set(true) is awaited; on
// success the stored value is true, and on refusal it is still false and the final refresh() moves
// the switch back to off.
void SettingsDownloadsSection::flipExternal(QPointer<ExternalSwitch> target) {
  if (!target) return;
  core::runDetached(
      [](QPointer<SettingsDownloadsSection> self, QPointer<ExternalSwitch> which,
         QPointer<SettingsSaveFeedback> feedback) -> QCoro::Task<void> {
        // Tested again although the caller did, since the task may run after the target was
        // destroyed.
        if (!which) co_return;
        const bool stored = co_await which->set(!which->value());
        // The outcome is reported even if the page was closed during the write; only the refresh
        // needs the page.
        if (feedback) feedback->report(stored);
        // A refused write shows what is stored again.
        if (self) self->refresh();
      }(this, target, services_.feedback),
      QStringLiteral("[Settings]"));
}

}  // namespace app::settings
