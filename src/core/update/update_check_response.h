#pragma once

#include <QtCore/QString>

namespace app::core {

// The answer of the app's update check, as far as the screens read it.
struct UpdateCheckResponse {
  bool update_available = false;
  bool is_mandatory = false;
  // The offered build; empty when the answer names none. The installer only installs a download
  // whose version and checksum match these.
  QString version;
  QString checksum;

  bool operator==(const UpdateCheckResponse&) const = default;
};

// An offer the user may take or leave: an update is available and not mandatory.
inline bool offersOptionalUpdate(const UpdateCheckResponse* answer) {
  return answer != nullptr && answer->update_available && !answer->is_mandatory;
}

}  // namespace app::core
