#pragma once

#include <QtCore/QMap>
#include <QtCore/QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace app::core {

template <typename T>
class Result;

// An update offer: the backend's answer to the update check as sent, or one the release manifest
// made.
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

  // The backend vouches for its answer; an offer this app publishes never claims it.
  bool authoritative = false;
  // The version the answer was given for; not used by the check.
  QString current_version;
  // Carried along as the answer gave it; empty when it gave none.
  QString publishedAt;

  // The notes of the locale's bare language ("de_DE" reads "de"); for English the release notes
  // when no changelog is given. Blank notes count as none.
  std::optional<QString> localizedNotesFor(const QString& locale) const;
  // Those notes, or the English ones when the language has none.
  std::optional<QString> notesFor(const QString& locale) const;
  // An offer the downloader may take: a version, an https address with a host, and a SHA-256 of
  // exactly 64 hexadecimal digits.
  bool hasValidArtifactMetadata() const;

  // The backend's answer; a key of the wrong kind fails it. Absent texts read as empty, an absent
  // size as 0. Read with the backend's other records.
  static Result<UpdateCheckResponse> fromJson(const nlohmann::ordered_json& json);

  bool operator==(const UpdateCheckResponse&) const = default;
};

// An offer the user may take or leave: an update is available and not mandatory.
inline bool offersOptionalUpdate(const UpdateCheckResponse* answer) {
  return answer != nullptr && answer->update_available && !answer->is_mandatory;
}

}  // namespace app::core
