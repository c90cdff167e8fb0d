#pragma once

// The complete set of yt-dlp options a download was started with, stored in
// downloads.execution_plan_json so that every later run (queued start, retry, restart) produces
// the same container, codecs, quality, subtitles and file name as the first one.
//
// Stored form: one compact JSON object, "version" 1 first, then the 55 stored fields in one fixed
// order (the extras keep their flat places among the others), every key written (absent values as
// null). The five run-time fields (cookie sources, a resolved media description and a replacement
// URL) are never written.
//
// A proxy password is never written either: the stored "proxyUrl" is the address with its
// password taken out (the user name stays, so the address still names the keychain entry the
// password is kept under by the settings). A plan read back carries no password;
// withProxyPassword puts it back before a run.
//
// "describedByRun" follows the stored fields and is written only when true, and "mediaKey" after
// it only when known, so that a plan of a download started the usual way keeps the text earlier
// releases wrote and read.

#include "features/downloads/records/chapter_range.h"
#include "features/downloads/records/format_bundle.h"
#include "features/settings/public/domain/media_extras_options.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::downloads {

struct BrowserPlanOverrides;

// The format bundle first; the fields after it are the plan's own.
struct RetryDownloadPlan : FormatBundle {
  std::optional<QString> mergeFormatPriority;
  bool forceKeyframesAtCuts = false;
  bool skipDownload = false;
  // Run-time only.
  std::optional<QString> cookiesFile;
  std::optional<QString> cookiesNetscapeContent;
  std::optional<QString> cookiesFromBrowser;
  std::optional<QString> resolvedMediaInfoJson;
  std::optional<QString> sourceUrlOverride;
  // Stored again.
  std::optional<QString> youtubeAvailability;
  // The subtitle, thumbnail, metadata, chapter, SponsorBlock, remux, archive and filter options.
  settings::MediaExtrasOptions extras;
  bool autoSubsOnly = false;
  bool requireSubtitles = false;
  bool splitChapters = false;
  bool liveFromStart = false;
  bool isLiveStream = false;
  QString filenameTemplate = QStringLiteral("%(title)s.%(ext)s");
  // Started from its link alone: its run reads the media, names the file from the title it reads
  // and describes the media to the row before the transfer.
  bool describedByRun = false;
  // The media the download is of (`VideoInfo::mediaKey`), from its analysis or its run's own
  // description: another link to the same media finds this download.
  std::optional<QString> mediaKey;
  bool requireProcessTreeContainment = false;
  bool tiktokRemoveWatermark = true;
  // In memory the full address; stored without its password.
  std::optional<QString> proxyUrl;
  bool geoBypass = false;
  std::optional<QString> geoBypassCountry;
  std::optional<QString> archiveFile;
  qint64 socketTimeout = 30;
  qint64 maxRetries = 5;
  qint64 httpChunkSizeMb = 10;
  qint64 numSegments = 1;
  std::optional<qint64> speedLimitBytes;
  QString customPostprocessorArgs;
  std::optional<QList<ChapterRange>> selectedChapterRanges;

  bool operator==(const RetryDownloadPlan&) const = default;

  QString toJsonString() const;
  // The plan of a stored form, or nothing for anything that is not a version-1 yt-dlp plan with
  // every value of the right type (a gallery plan, a fractional integer, an unknown target...).
  // No partial plan is ever returned; the run-time fields of the result are empty.
  static std::optional<RetryDownloadPlan> tryFromJsonString(const QString& text);

  // The stored fields with fresh cookie sources; the other run-time fields are cleared.
  RetryDownloadPlan withAuthentication(const std::optional<QString>& cookiesFile,
                                       const std::optional<QString>& cookiesFromBrowser) const;
  // The stored fields only.
  RetryDownloadPlan withoutCookies() const;
  RetryDownloadPlan copyWithBrowserOverrides(const BrowserPlanOverrides& overrides) const;

  // The proxy address as stored: without its password.
  std::optional<QString> storedProxyUrl() const;
  // A copy whose proxy carries `password` again (fetched from the keychain by the runner); the
  // plan is returned unchanged when its proxy names no user or already has a password.
  RetryDownloadPlan withProxyPassword(const QString& password) const;
};

// What a browser context restore or an engine restart replaces. For the texts a Clearable given
// as std::nullopt clears the field; the two flags keep the plan's value when not given.
struct BrowserPlanOverrides {
  settings::Clearable<QString> format;
  std::optional<bool> extractAudio;
  std::optional<bool> forceKeyframesAtCuts;
  settings::Clearable<QString> cookiesFile;
  settings::Clearable<QString> cookiesNetscapeContent;
  settings::Clearable<QString> cookiesFromBrowser;
  settings::Clearable<QString> resolvedMediaInfoJson;
  settings::Clearable<QString> sourceUrlOverride;
};

// What a retry did: dispatched its run, or started nothing because the row was cancelled or moved
// on while the retry was prepared (nothing failed; the row says what happened to it).
enum class RetryStart { started, skipped };

}  // namespace app::downloads
