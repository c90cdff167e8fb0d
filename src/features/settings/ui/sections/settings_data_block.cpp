#include "features/settings/ui/sections/settings_advanced_section.h"
#include "features/settings/ui/sections/settings_data_section.h"

namespace app::settings {

// The advanced page's last block: export, import and reset.
SettingsBlockDeclaration settingsDataBlock() { return {&dataSectionRows, &createSettingsDataSection}; }

}  // namespace app::settings
