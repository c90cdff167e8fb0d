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

// The extras one download or one settings change chooses; an absent choice keeps the value it is
// put over. The archive and the upload filters are never chosen this way.
struct MediaExtrasOverrides {
  std::optional<bool> subtitlesEnabled;
  std::optional<QStringList> subtitlesLanguages;
  std::optional<QString> subtitlesFormat;
  std::optional<bool> embedSubtitles;
  std::optional<bool> includeAutoSubs;
  std::optional<bool> writeThumbnail;
  std::optional<bool> embedThumbnail;
  std::optional<bool> embedMetadata;
  std::optional<bool> embedChapters;
  std::optional<bool> sponsorBlockEnabled;
  std::optional<QString> sponsorBlockAction;
  std::optional<QStringList> sponsorBlockCategories;
  std::optional<bool> forceRemux;

  bool operator==(const MediaExtrasOverrides&) const = default;

  // Calls `visit(option, choice)` for each chosen extra with the matching members of `options`
  // and of this value; the one list of the pairs, so `any` and `over` cannot miss one.
  template <typename Options, typename Choices, typename Visit>
  static void forEachChoice(Options& options, Choices& choices, Visit&& visit) {
    visit(options.subtitlesEnabled, choices.subtitlesEnabled);
    visit(options.subtitlesLanguages, choices.subtitlesLanguages);
    visit(options.subtitlesFormat, choices.subtitlesFormat);
    visit(options.embedSubtitles, choices.embedSubtitles);
    visit(options.includeAutoSubs, choices.includeAutoSubs);
    visit(options.writeThumbnail, choices.writeThumbnail);
    visit(options.embedThumbnail, choices.embedThumbnail);
    visit(options.embedMetadata, choices.embedMetadata);
    visit(options.embedChapters, choices.embedChapters);
    visit(options.sponsorBlockEnabled, choices.sponsorBlockEnabled);
    visit(options.sponsorBlockAction, choices.sponsorBlockAction);
    visit(options.sponsorBlockCategories, choices.sponsorBlockCategories);
    visit(options.forceRemux, choices.forceRemux);
  }

  // Whether any choice is present; a present flag counts even when it is false.
  bool any() const {
    bool found = false;
    const MediaExtrasOptions none;
    forEachChoice(none, *this, [&found](const auto&, const auto& choice) { found = found || choice.has_value(); });
    return found;
  }
  // `options` with these choices put over it.
  MediaExtrasOptions over(MediaExtrasOptions options) const {
    forEachChoice(options, *this, [](auto& option, const auto& choice) {
      if (choice) option = *choice;
    });
    return options;
  }
};

}  // namespace app::settings
