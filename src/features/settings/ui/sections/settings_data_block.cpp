#include "features/settings/ui/sections/settings_advanced_section.h"

namespace app::settings {

// No data block in this build yet: the advanced page ends with the platforms block.
SettingsBlockDeclaration settingsDataBlock() { return {}; }

}  // namespace app::settings
