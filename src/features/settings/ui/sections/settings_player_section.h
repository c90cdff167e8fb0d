#pragma once

// The player page: hardware decoding (stored by the player, reported to "Saved" once written)
// and background audio.

#include "features/settings/ui/sections/settings_pages.h"

namespace app::controls {
class BrandSwitch;
}

namespace app::settings {

namespace rows {
inline constexpr const char* hardwareDecode = "hardware_decode_setting";
inline constexpr const char* backgroundAudio = "background_audio_setting";
}  // namespace rows

std::vector<SettingsRowDeclaration> playerSectionRows(const SettingsRowContext& context);

class SettingsPlayerSection final : public SettingsPage {
  Q_OBJECT

 public:
  SettingsPlayerSection(const SettingsPageServices& services, const std::vector<SettingsRowDeclaration>& rows,
                        QWidget* parent = nullptr);

  controls::BrandSwitch* hardwareDecodeSwitch() const { return hardware_; }
  controls::BrandSwitch* backgroundAudioSwitch() const { return audio_; }

 private:
  void refresh();
  void setHardwareDecode(bool value);
  void toggleBackgroundAudio();

  SettingsPageServices services_;
  controls::BrandSwitch* hardware_ = nullptr;
  controls::BrandSwitch* audio_ = nullptr;
};

}  // namespace app::settings
