#pragma once

// What a download adds around its media: subtitles, thumbnail, metadata, chapters, SponsorBlock,
// remux, the download archive and the upload filters. One value, so that a run copies the bundle
// whole and a new option cannot be forgotten on one of its paths.

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::settings {

struct MediaExtrasOptions {
  bool subtitlesEnabled = false;
  QStringList subtitlesLanguages = {QStringLiteral("en")};
  QString subtitlesFormat = QStringLiteral("srt");
  bool embedSubtitles = false;
  bool includeAutoSubs = false;
  bool writeThumbnail = false;
  bool embedThumbnail = false;
  bool embedMetadata = false;
  bool embedChapters = false;
  bool sponsorBlockEnabled = false;
  QString sponsorBlockAction = QStringLiteral("skip");
  QStringList sponsorBlockCategories = {QStringLiteral("sponsor")};
  bool forceRemux = false;
  bool archiveEnabled = false;
  std::optional<QString> dateAfter;   // YYYYMMDD
  std::optional<QString> dateBefore;  // YYYYMMDD
  std::optional<qint64> minDuration;  // seconds
  std::optional<qint64> maxDuration;  // seconds

  bool operator==(const MediaExtrasOptions&) const = default;
};

}  // namespace app::settings
