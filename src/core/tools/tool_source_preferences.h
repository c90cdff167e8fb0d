#pragma once

// The release hosts of the tool installs as stored settings. Each key overrides one host of the
// built-in sources; an absent or empty value keeps the built-in one.

#include "core/tools/binary_sources.h"

namespace app::preferences {
class PreferenceStore;
}

namespace app::core {

inline constexpr char kToolSourceCodeHostingRootKey[] = "tool_source_code_hosting_root";
inline constexpr char kToolSourceMirrorBasesKey[] = "tool_source_mirror_bases";  // list of texts
inline constexpr char kToolSourceReleaseApiRootKey[] = "tool_source_release_api_root";

ToolSourceSettings toolSourcesFromPreferences(const preferences::PreferenceStore* preferences);

}  // namespace app::core
