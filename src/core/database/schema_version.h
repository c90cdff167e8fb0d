#pragma once

namespace app::database {

// The schema version of this build: what the open writes to user_version. A file whose stored
// version is higher was written by a newer build and is never stamped back to this one.
inline constexpr int kAppSchemaVersion = 46;

}  // namespace app::database
