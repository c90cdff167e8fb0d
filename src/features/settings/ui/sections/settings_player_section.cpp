#include "features/settings/ui/sections/settings_player_section.h"

#include "core/utils/detached_task.h"
#include "features/settings/public/data/settings_table.h"
#include "features/settings/ui/controls/settings_controls.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "features/settings/public/ui/settings_save_feedback.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/brand_switch.h"

#include <QCoro/QCoroTask>

namespace app::settings {

using l10n::AppLocalizations;

namespace {

SettingsRow* playerRow(const std::vector<SettingsRowDeclaration>& rows, const char* key, controls::AppGlyph icon,
                       QWidget* trailing, std::function<void()> onTap) {
  const SettingsRowDeclaration* declared = findRow(rows, QString::fromLatin1(key));
  SettingsRow::Options options;
  options.icon = icon;
  if (declared) {
    options.title = declared->title;
    options.subtitle = declared->subtitle;
  }
  options.trailing = trailing;
  options.onTap = std::move(onTap);
  return new SettingsRow(QString::fromLatin1(key), std::move(options));
}

}  // namespace

std::vector<SettingsRowDeclaration> playerSectionRows(const SettingsRowContext& context) {
  const SettingsSection p = SettingsSection::player;
  std::vector<SettingsRowDeclaration> out;
  if (context.hardwareDecodeAvailable) {
    out.push_back({QString::fromLatin1(rows::hardwareDecode), p, &AppLocalizations::settingsPlayerHardwareDecodeTitle,
                   &AppLocalizations::settingsPlayerHardwareDecodeSubtitle});
  }
  out.push_back({QString::fromLatin1(rows::backgroundAudio), p, &AppLocalizations::playerBackgroundAudio,
                 &AppLocalizations::playerBackgroundAudioDesc});
  return out;
}

SettingsPlayerSection::SettingsPlayerSection(const SettingsPageServices& services,
                                             const std::vector<SettingsRowDeclaration>& rows, QWidget* parent)
    : SettingsPage(SettingsSection::player, parent), services_(services) {
  const SettingsState state = services_.settings ? services_.settings->state() : SettingsState{};
  std::vector<QWidget*> cardRows;
  if (services_.media.hardwareDecode && findRow(rows, QString::fromLatin1(rows::hardwareDecode))) {
    hardware_ = new controls::BrandSwitch(services_.media.hardwareDecode->value(),
                                          [this](bool value) { setHardwareDecode(value); });
    // Each tap stores the negation of the value published at that moment.
    cardRows.push_back(playerRow(rows, rows::hardwareDecode, controls::AppGlyph::build, hardware_, [this] {
      if (services_.media.hardwareDecode) setHardwareDecode(!services_.media.hardwareDecode->value());
    }));
    cardRows.push_back(new SettingsRowDivider);
    connect(services_.media.hardwareDecode, &ExternalSwitch::changed, this, [this] { refresh(); });
  }
  audio_ = new controls::BrandSwitch(state.backgroundAudioEnabled, [this](bool) { toggleBackgroundAudio(); });
  cardRows.push_back(playerRow(rows, rows::backgroundAudio, controls::AppGlyph::audioTrack, audio_,
                               [this] { toggleBackgroundAudio(); }));
  addBlock(settingsCard(cardRows), 16);
  if (services_.settings) connect(services_.settings, &SettingsNotifier::changed, this, [this] { refresh(); });
  refresh();
}

void SettingsPlayerSection::refresh() {
  if (hardware_ && services_.media.hardwareDecode) hardware_->setValue(services_.media.hardwareDecode->value());
  if (services_.settings) audio_->setValue(services_.settings->state().backgroundAudioEnabled);
}

void SettingsPlayerSection::setHardwareDecode(bool value) {
  core::runDetached(
      [](QPointer<SettingsPlayerSection> self, QPointer<ExternalSwitch> which, QPointer<SettingsSaveFeedback> feedback,
         bool next) -> QCoro::Task<void> {
        if (!which) co_return;
        const bool stored = co_await which->set(next);
        if (feedback) feedback->report(stored);
        // The switch shows what is stored, also after a refusal.
        if (self) self->refresh();
      }(this, services_.media.hardwareDecode, services_.feedback, value),
      QStringLiteral("[Settings]"));
}

void SettingsPlayerSection::toggleBackgroundAudio() {
  core::runDetached(
      [](QPointer<SettingsNotifier> settings) -> QCoro::Task<void> {
        if (settings) (void)co_await settings->toggle(table::backgroundAudioEnabled);
      }(services_.settings),
      QStringLiteral("[Settings]"));
}

}  // namespace app::settings
