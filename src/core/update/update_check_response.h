#pragma once

#include <QtCore/QMap>
#include <QtCore/QString>

#include <optional>

namespace app::core {

// The answer of the app's update check, as far as the screens read it.
struct UpdateCheckResponse {
  bool update_available = false;
  bool is_mandatory = false;
  // The offered build (the answer's latest version); empty when the answer names none. The
  // installer only installs a download whose version and checksum match these.
  QString version;
  QString checksum;
  // Where the installer is fetched from; empty when the build can only be had from the website.
  QString download_url;
  // Of the installer in bytes; 0 when the answer does not say.
  qint64 file_size = 0;
  // The general release notes, written in English.
  QString release_notes;
  // Changelogs by interface language code ("de", "pt").
  QMap<QString, QString> changelogs;

  // The changelog of that language when it has one, else the release notes for "en" only.
  std::optional<QString> localizedNotesFor(const QString& languageCode) const {
    const QString changelog = changelogs.value(languageCode);
    if (!changelog.trimmed().isEmpty()) return changelog;
    if (languageCode == QLatin1String("en") && !release_notes.trimmed().isEmpty()) return release_notes;
    return std::nullopt;
  }

  bool operator==(const UpdateCheckResponse&) const = default;
};

// An offer the user may take or leave: an update is available and not mandatory.
inline bool offersOptionalUpdate(const UpdateCheckResponse* answer) {
  return answer != nullptr && answer->update_available && !answer->is_mandatory;
}

}  // namespace app::core
