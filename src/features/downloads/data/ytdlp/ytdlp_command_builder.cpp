/*
 * Turns a download or analysis request into the arguments, environment and private files of one
 * yt-dlp run. Nothing here starts a process or writes a file: the command just carries the paths
 * and bytes that have to be on disk before the run. The helpers offer their options to an
 * ArgumentList, which silently drops those the installed program lacks, so a request can be met in
 * part. The download builder settles the workspace path first, because the output template, the
 * identity file and the private files are built from it. When the address is passed, it comes
 * last.
 */
#include "features/downloads/data/ytdlp/ytdlp_command_builder.h"

#include <QtCore/QDir>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <chrono>
#include <initializer_list>

#include "core/platform/platform_detector.h"
#include "core/tools/ytdlp_network_args.h"
#include "features/downloads/data/youtube/youtube_download_identity.h"
#include "features/downloads/data/ytdlp/ytdlp_workspace.h"
#include "native/native_core.h"

namespace app::downloads {

namespace {

// Options every yt-dlp of the last years has and without which a run cannot be watched or kept
// in its folder. They are passed even when the help text could not be read.
const QSet<QString>& essentialOptions() {
  // An option in this set skips the capability check, so adding one sends it even to a program
  // that may refuse it.
  static const QSet<QString> options{
      QStringLiteral("--ignore-config"),    QStringLiteral("--newline"),       QStringLiteral("--progress-template"),
      QStringLiteral("--output"),           QStringLiteral("--format"),        QStringLiteral("--no-playlist"),
      QStringLiteral("--dump-single-json"), QStringLiteral("--flat-playlist"), QStringLiteral("--cookies"),
      QStringLiteral("--load-info-json"),
  };
  return options;
}

// Collects arguments, dropping every option the installed yt-dlp does not list.
class ArgumentList {
 public:
  explicit ArgumentList(const core::YtDlpCapabilities& capabilities) : capabilities_(capabilities) {}

  bool supports(const QString& option) const {
    // With an empty capability set just the essential options pass, which still gives a run that
    // can be followed.
    return essentialOptions().contains(option) || capabilities_.supports(option);
  }

  void flag(const QString& option) {
    // A dropped option leaves no trace, so the caller cannot tell from here that a setting had no
    // effect.
    if (supports(option)) arguments_ << option;
  }
  void value(const QString& option, const QString& value) {
    // Option and value are two arguments that go in or stay out together; a value left behind
    // alone would be read as an address.
    if (supports(option)) arguments_ << option << value;
  }
  // The first spelling the program knows, for options that were renamed over time.
  void valueOfFirstKnown(std::initializer_list<const char*> spellings, const QString& value) {
    for (const char* spelling : spellings) {
      const QString option = QString::fromLatin1(spelling);
      // Asks the capabilities alone, not the essential set. A program that lists just the second
      // spelling gets that one, and one that lists neither gets nothing.
      if (capabilities_.supports(option)) {
        arguments_ << option << value;
        return;
      }
    }
  }
  // No check at all: callers test the option themselves first, or pass something that is no
  // option, such as the address.
  void raw(const QStringList& arguments) { arguments_ << arguments; }

  // Empties the list by moving it out, so it is called once, after the last option.
  QStringList take() { return std::move(arguments_); }

 private:
  // Held by reference, so the capabilities must outlive the list. Both builders keep it as a
  // local, which ensures that.
  const core::YtDlpCapabilities& capabilities_;
  QStringList arguments_;
};

// Text of blanks alone counts as not given. The text itself is not trimmed here: callers trim
// names and formats, but pass file paths as they stand.
bool isGiven(const std::optional<QString>& text) { return text && !text->trimmed().isEmpty(); }

// Output templates treat "%" as a field marker, so a literal folder name must double it.
QString escapeTemplateText(const QString& text) {
  QString escaped = text;
  // A folder named "50% off" becomes "50%% off", which yt-dlp prints as "50% off" again. This is
  // for literal paths; used on a template it would disable the fields.
  return escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

// The template with ".." and "." steps and any leading "/" removed, so it can only name files
// inside the folder it is joined to.
QString confinedTemplate(const QString& outputTemplate) {
  QStringList kept;
  for (const QString& step : outputTemplate.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    // "/../a/./%(title)s.%(ext)s" splits into "..", "a", "." and the name, and comes out as
    // "a/%(title)s.%(ext)s".
    if (step == QLatin1String(".") || step == QLatin1String("..")) continue;
    kept << step;
  }
  // A template such as "../.." has no step left, and a folder alone is no file name, so the
  // default name steps in.
  if (kept.isEmpty()) kept << QStringLiteral("%(title)s.%(ext)s");
  return kept.join(QLatin1Char('/'));
}

// Seconds as yt-dlp reads them in a section range ("12.5"), microsecond precise.
QString secondsText(Duration duration) {
  // The count is in microseconds; a negative time is taken as the start of the media.
  const qint64 micros = duration.count() < 0 ? 0 : duration.count();
  QString text = QString::number(micros / 1'000'000);
  if (const qint64 fraction = micros % 1'000'000; fraction != 0) {
    // Padding to six digits keeps the zeros after the point: 1,050,000 microseconds leave a
    // fraction of 50000, written "050000" and cut to "05", so the text is "1.05". Unpadded it
    // would read "1.5".
    QString digits = QStringLiteral("%1").arg(fraction, 6, 10, QLatin1Char('0'));
    while (digits.endsWith(QLatin1Char('0'))) digits.chop(1);
    text += QLatin1Char('.') + digits;
  }
  return text;
}

QStringList sectionRanges(const YtDlpDownloadRequest& request) {
  QStringList ranges;
  // One bound is enough. A start of 90 seconds without an end gives "*90-inf", and an end of 30
  // without a start gives "*0-30". The "*" tells yt-dlp that a time range follows, not a pattern
  // for chapter titles.
  if (request.sectionStartTime || request.sectionEndTime) {
    const QString start = secondsText(request.sectionStartTime.value_or(Duration{0}));
    const QString end = request.sectionEndTime ? secondsText(*request.sectionEndTime) : QStringLiteral("inf");
    ranges << QLatin1Char('*') + start + QLatin1Char('-') + end;
  }
  if (request.selectedChapterRanges) {
    for (const ChapterRange& range : *request.selectedChapterRanges) {
      // Empty and reversed chapters are skipped. The others are added to the section range above
      // and do not replace it.
      if (range.end <= range.start) continue;
      ranges << QLatin1Char('*') + secondsText(range.start) + QLatin1Char('-') + secondsText(range.end);
    }
  }
  return ranges;
}

// The proxy always goes through the child's environment: an address on the command line is
// readable by every local user, and the app's address may carry a password.
QMap<QString, QString> proxyEnvironment(const std::optional<QString>& proxyUrl) {
  // Without a proxy there is nothing to add to the child's environment.
  if (!isGiven(proxyUrl)) return {};
  const QString address = proxyUrl->trimmed();
  core::YtdlpProxyRoute route = core::ytdlpProxyRoute(address);
  // The shared route decides first; the plain variables are filled in just when it names none.
  if (route.environment.isEmpty()) {
    // Both spellings are set because programs differ in which one they read.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) {
      route.environment.insert(QString::fromLatin1(name), address);
    }
    // Set together with the proxy, so the child does not inherit an exception list from the app's
    // own environment.
    for (const char* name : {"no_proxy", "NO_PROXY"}) route.environment.insert(QString::fromLatin1(name), QString());
  }
  return route.environment;
}

void addHeaders(ArgumentList& arguments, const QList<QPair<QString, QString>>& headers) {
  // The characters HTTP allows in a header name. A name with a space or a colon, such as "X Test",
  // fails, and its header is skipped.
  static const QRegularExpression token(QStringLiteral("^[!#$%&'*+.^_`|~0-9A-Za-z-]+$"));
  for (const auto& [name, value] : headers) {
    const QString trimmedName = name.trimmed();
    // Cookies and credentials are left out because command line arguments can be seen by other
    // local users.
    if (!token.match(trimmedName).hasMatch() || isSensitiveHeaderName(trimmedName)) continue;
    // A line break could start a second header. The check runs before the trim, so even a value
    // that merely ends in a line break drops its header.
    if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n'))) continue;
    // Name and value are joined without a space: " Accept " with " text/html " becomes
    // "Accept:text/html".
    arguments.valueOfFirstKnown({"--add-headers", "--add-header"}, trimmedName + QLatin1Char(':') + value.trimmed());
  }
}

void addNetworkOptions(ArgumentList& arguments, bool geoBypass, const std::optional<QString>& geoBypassCountry) {
  const QStringList geo = core::ytdlpGeoBypassArgs(geoBypassCountry, geoBypass);
  if (!geo.isEmpty()) {
    // Two entries are an option with its value and must go in together; otherwise the first entry
    // is a flag that stands alone.
    if (geo.size() == 2) {
      arguments.value(geo[0], geo[1]);
    } else {
      arguments.flag(geo[0]);
    }
  }
}

void addSubtitleOptions(ArgumentList& arguments, const YtDlpDownloadRequest& request) {
  if (!request.subtitlesEnabled) return;
  // This choice wins over includeAutoSubs, which is looked at just in the other branch.
  if (request.autoSubsOnly) {
    arguments.flag(QStringLiteral("--write-auto-subs"));
  } else {
    arguments.flag(QStringLiteral("--write-subs"));
    if (request.includeAutoSubs) arguments.flag(QStringLiteral("--write-auto-subs"));
  }
  QStringList languages;
  for (const QString& language : request.subtitlesLanguages) {
    if (!language.trimmed().isEmpty()) languages << language.trimmed();
  }
  // If all entries were blank, the option is left out and yt-dlp picks the languages by its own
  // default.
  if (!languages.isEmpty()) arguments.value(QStringLiteral("--sub-langs"), languages.join(QLatin1Char(',')));
  const QString format = request.subtitlesFormat.trimmed().toLower();
  if (!format.isEmpty()) {
    // "srt" becomes "srt/best", so a site without SRT still delivers some subtitle file; "best"
    // needs no such fallback.
    arguments.value(QStringLiteral("--sub-format"),
                    format == QLatin1String("best") ? format : format + QStringLiteral("/best"));
    // Most sites serve WebVTT; the converter makes the asked format out of whatever came.
    static const QSet<QString> convertible{QStringLiteral("srt"), QStringLiteral("vtt"), QStringLiteral("ass"),
                                           QStringLiteral("lrc")};
    // A format outside the set is still asked for above, but not converted to.
    if (convertible.contains(format)) arguments.value(QStringLiteral("--convert-subs"), format);
  }
  if (request.embedSubtitles) arguments.flag(QStringLiteral("--embed-subs"));
}

void addFormatOptions(ArgumentList& arguments, const YtDlpDownloadRequest& request) {
  if (isGiven(request.format)) arguments.value(QStringLiteral("--format"), request.format->trimmed());
  if (isGiven(request.sortOptions)) arguments.value(QStringLiteral("--format-sort"), request.sortOptions->trimmed());
  if (request.extractAudio) {
    arguments.flag(QStringLiteral("--extract-audio"));
    if (isGiven(request.audioFormat)) arguments.value(QStringLiteral("--audio-format"), request.audioFormat->trimmed());
    if (request.audioBitrateKbps && *request.audioBitrateKbps > 0) {
      // 192 becomes "192K". The suffix matters, because yt-dlp reads a small bare number as a
      // quality level and not as a bitrate.
      arguments.value(QStringLiteral("--audio-quality"), QString::number(*request.audioBitrateKbps) + QLatin1Char('K'));
    }
    // The options below choose a video container, which an audio extraction does not produce.
    return;
  }
  if (isGiven(request.videoFormat)) {
    arguments.value(QStringLiteral("--merge-output-format"), request.videoFormat->trimmed());
  }
  if (isGiven(request.remuxVideo)) arguments.value(QStringLiteral("--remux-video"), request.remuxVideo->trimmed());
  if (isGiven(request.recodeVideo)) arguments.value(QStringLiteral("--recode-video"), request.recodeVideo->trimmed());
}

void addPostProcessingOptions(ArgumentList& arguments, const YtDlpDownloadRequest& request) {
  if (request.writeThumbnail) arguments.flag(QStringLiteral("--write-thumbnail"));
  if (request.embedThumbnail) arguments.flag(QStringLiteral("--embed-thumbnail"));
  if (request.embedMetadata) arguments.flag(QStringLiteral("--embed-metadata"));
  if (request.embedChapters) arguments.flag(QStringLiteral("--embed-chapters"));
  if (request.splitChapters) arguments.flag(QStringLiteral("--split-chapters"));
  if (request.sponsorBlockEnabled) {
    QStringList categories;
    for (const QString& category : request.sponsorBlockCategories) {
      if (!category.trimmed().isEmpty()) categories << category.trimmed();
    }
    // With no category left, neither option is sent, even though the feature is switched on.
    if (!categories.isEmpty()) {
      // Only "mark", in any letter case, keeps the segments and labels them. Any other word cuts
      // them out of the file.
      const bool mark = request.sponsorBlockAction.trimmed().compare(QLatin1String("mark"), Qt::CaseInsensitive) == 0;
      arguments.value(mark ? QStringLiteral("--sponsorblock-mark") : QStringLiteral("--sponsorblock-remove"),
                      categories.join(QLatin1Char(',')));
    }
  }
}

void addSelectionFilters(ArgumentList& arguments, const YtDlpDownloadRequest& request) {
  // Needs both the switch and a file; either one alone has no effect.
  if (request.archiveEnabled && isGiven(request.archiveFile)) {
    arguments.value(QStringLiteral("--download-archive"), *request.archiveFile);
  }
  if (isGiven(request.dateAfter)) arguments.value(QStringLiteral("--dateafter"), request.dateAfter->trimmed());
  if (isGiven(request.dateBefore)) arguments.value(QStringLiteral("--datebefore"), request.dateBefore->trimmed());
  // One filter with "&": repeated --match-filters are alternatives, not conditions. "?" lets
  // media of unknown length through.
  QStringList conditions;
  // A minimum of 60 and a maximum of 600 are joined to "duration >=? 60 & duration <=? 600".
  if (request.minDuration) conditions << QStringLiteral("duration >=? %1").arg(*request.minDuration);
  if (request.maxDuration) conditions << QStringLiteral("duration <=? %1").arg(*request.maxDuration);
  if (!conditions.isEmpty()) arguments.value(QStringLiteral("--match-filters"), conditions.join(QStringLiteral(" & ")));
}

void addTransferOptions(ArgumentList& arguments, const YtDlpDownloadRequest& request) {
  if (request.socketTimeout > 0)
    arguments.value(QStringLiteral("--socket-timeout"), QString::number(request.socketTimeout));
  // Zero is a real choice here, meaning no retries, and is passed on. A negative number leaves
  // yt-dlp's default. The same count serves whole requests and single fragments.
  if (request.maxRetries >= 0) {
    arguments.value(QStringLiteral("--retries"), QString::number(request.maxRetries));
    arguments.value(QStringLiteral("--fragment-retries"), QString::number(request.maxRetries));
  }
  // 10 becomes "10M". Streams made of fragments are left out, as the size applies to range
  // requests for one file.
  if (request.httpChunkSizeMb > 0 && usesHttpChunking(request.url)) {
    arguments.value(QStringLiteral("--http-chunk-size"), QString::number(request.httpChunkSizeMb) + QLatin1Char('M'));
  }
  // One fragment at a time is what yt-dlp does anyway, so 1 is not sent.
  if (request.numSegments > 1) {
    arguments.value(QStringLiteral("--concurrent-fragments"), QString::number(request.numSegments));
  }
  if (request.speedLimitBytes && *request.speedLimitBytes > 0) {
    // Bytes per second, written without a suffix.
    arguments.value(QStringLiteral("--limit-rate"), QString::number(*request.speedLimitBytes));
  }
}

}  // namespace

bool usesHttpChunking(const QString& url) {
  // An address without a scheme yields an empty one here and so counts as not chunkable.
  const QString scheme = QUrl(url.trimmed()).scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
  return !core::PlatformDetector::isHlsStream(url);
}

QString ytdlpProgressTemplate() { return QStringLiteral(NATIVE_CORE_YTDLP_PROGRESS_TEMPLATE); }

bool isSensitiveHeaderName(const QString& name) {
  static const QSet<QString> sensitive{QStringLiteral("cookie"), QStringLiteral("authorization"),
                                       QStringLiteral("proxy-authorization")};
  // Trimmed and lowercased first, so " Cookie " is recognised as well.
  return sensitive.contains(name.trimmed().toLower());
}

YtDlpCommand buildDownloadCommand(const YtDlpDownloadRequest& request, const core::YtDlpCapabilities& capabilities,
                                  const QString& workspaceDir, const std::optional<QString>& ffmpegPath) {
  YtDlpCommand command;
  // Made absolute because a relative path would depend on the working directory of the child
  // process.
  command.workspace = QDir::cleanPath(QDir(workspaceDir).absolutePath());
  const QDir workspace(command.workspace);
  ArgumentList arguments(capabilities);

  // Keeps the user's own yt-dlp configuration from changing the options chosen here.
  arguments.flag(QStringLiteral("--ignore-config"));
  arguments.flag(QStringLiteral("--no-playlist"));
  // Progress has to arrive as separate lines, without colour codes, to be read by a program.
  arguments.flag(QStringLiteral("--newline"));
  arguments.flag(QStringLiteral("--no-colors"));
  arguments.value(QStringLiteral("--progress-template"), ytdlpProgressTemplate());
  // Just the workspace is escaped; the request's template must keep its "%" fields.
  arguments.value(QStringLiteral("--output"),
                  escapeTemplateText(command.workspace) + QLatin1Char('/') + confinedTemplate(request.outputTemplate));
  // The identity of the transfer (which format, which protocol) lands in the workspace, so a
  // stopped run can later tell an HLS capture from a resumable file.
  if (capabilities.supports(QStringLiteral("--print-to-file"))) {
    arguments.raw({QStringLiteral("--print-to-file"), QStringLiteral("video:%(.{protocol,format_id,height,ext})j"),
                   escapeTemplateText(workspace.filePath(QString::fromLatin1(kYtDlpIdentitySidecarName)))});
  }
  // A second file, at a path the request chose, which need not lie in the workspace.
  if (isGiven(request.youtubeIdentitySidecar) && capabilities.supports(QStringLiteral("--print-to-file"))) {
    arguments.raw({QStringLiteral("--print-to-file"), QString::fromUtf8(kYouTubeIdentityPrintTemplate.data(),
                                                                        qsizetype(kYouTubeIdentityPrintTemplate.size())),
                   escapeTemplateText(*request.youtubeIdentitySidecar)});
  }
  if (isGiven(ffmpegPath)) arguments.value(QStringLiteral("--ffmpeg-location"), *ffmpegPath);

  addFormatOptions(arguments, request);
  if (const QStringList ranges = sectionRanges(request); !ranges.isEmpty()) {
    // The option is repeated for every range, so a section and two chapters give three of them.
    for (const QString& range : ranges) arguments.value(QStringLiteral("--download-sections"), range);
  }
  if (request.skipDownload) arguments.flag(QStringLiteral("--skip-download"));
  addSubtitleOptions(arguments, request);
  addPostProcessingOptions(arguments, request);
  if (request.liveFromStart) arguments.flag(QStringLiteral("--live-from-start"));
  // What ffmpeg records (live streams) reaches the disk packet by packet: a stopped recording keeps
  // everything received, not only what its last write buffer let out.
  arguments.value(QStringLiteral("--downloader-args"), QStringLiteral("ffmpeg_o:-flush_packets 1"));
  addSelectionFilters(arguments, request);
  addTransferOptions(arguments, request);

  // An anonymous YouTube attempt runs without any of the user's cookies.
  const bool anonymous = request.youtubeAttempt && request.youtubeAttempt->authMode() == YouTubeAuthMode::anonymous;
  // Clients are joined in the order of the attempt, and an attempt without clients leaves the
  // choice to yt-dlp.
  if (request.youtubeAttempt && !request.youtubeAttempt->clients().isEmpty()) {
    arguments.value(QStringLiteral("--extractor-args"),
                    QStringLiteral("youtube:player_client=") + request.youtubeAttempt->clients().join(QLatin1Char(',')));
  }
  // Cookie text from the browser is the freshest context; it wins over a cookies file, and a
  // file wins over reading a browser's store.
  if (anonymous) {
    // Nothing.
  } else if (isGiven(request.cookiesNetscapeContent)) {
    const QString path = workspace.filePath(QString::fromLatin1(kYtDlpRunCookiesFileName));
    // The option takes a path, so the text travels as a private file. It has to be written before
    // the process starts, and the cookie text itself stays out of the arguments.
    command.privateFiles.append({path, request.cookiesNetscapeContent->toUtf8()});
    arguments.value(QStringLiteral("--cookies"), path);
  } else if (isGiven(request.cookiesFile)) {
    arguments.value(QStringLiteral("--cookies"), *request.cookiesFile);
  } else if (isGiven(request.cookiesFromBrowser)) {
    // This option takes a browser's name and not a path, so it is trimmed, unlike the file above.
    arguments.value(QStringLiteral("--cookies-from-browser"), request.cookiesFromBrowser->trimmed());
  }
  addNetworkOptions(arguments, request.geoBypass, request.geoBypassCountry);
  addHeaders(arguments, request.httpHeaders);
  command.environment = proxyEnvironment(request.proxyUrl);

  if (isGiven(request.resolvedMediaInfoJson)) {
    const QString path = workspace.filePath(QString::fromLatin1(kYtDlpResolvedInfoFileName));
    // With media information already resolved, the address is not passed at all: yt-dlp works from
    // this file, which also has to exist before the start.
    command.privateFiles.append({path, request.resolvedMediaInfoJson->toUtf8()});
    arguments.value(QStringLiteral("--load-info-json"), path);
  } else {
    // "--" ends the options, so an address that begins with "-" is not taken for one. Nothing may
    // be added after it.
    arguments.raw({QStringLiteral("--"), request.url});
  }
  command.arguments = arguments.take();
  return command;
}

YtDlpCommand buildAnalysisCommand(const YtDlpAnalysisRequest& request, const core::YtDlpCapabilities& capabilities) {
  // An analysis has no workspace, so the command carries no private files and cookies come from an
  // existing file or a browser.
  YtDlpCommand command;
  ArgumentList arguments(capabilities);
  arguments.flag(QStringLiteral("--ignore-config"));
  arguments.flag(QStringLiteral("--no-colors"));
  // The answer is one JSON document on standard output, so no progress options are set here.
  arguments.flag(QStringLiteral("--dump-single-json"));
  if (request.flatPlaylist) arguments.flag(QStringLiteral("--flat-playlist"));
  // Unlike in a download, the timeout is optional; missing, zero and negative all leave yt-dlp's
  // default.
  if (request.socketTimeout && *request.socketTimeout > 0) {
    arguments.value(QStringLiteral("--socket-timeout"), QString::number(*request.socketTimeout));
  }
  if (isGiven(request.cookiesFile)) {
    arguments.value(QStringLiteral("--cookies"), *request.cookiesFile);
  } else if (isGiven(request.cookiesFromBrowser)) {
    arguments.value(QStringLiteral("--cookies-from-browser"), request.cookiesFromBrowser->trimmed());
  }
  if (isGiven(request.extractorClient)) {
    // The client goes in as one string, where a download joins a list.
    arguments.value(QStringLiteral("--extractor-args"),
                    QStringLiteral("youtube:player_client=") + request.extractorClient->trimmed());
  }
  addNetworkOptions(arguments, request.geoBypass, request.geoBypassCountry);
  addHeaders(arguments, request.httpHeaders);
  command.environment = proxyEnvironment(request.proxyUrl);
  // Added after every option for the same reason as in a download.
  arguments.raw({QStringLiteral("--"), request.url});
  command.arguments = arguments.take();
  return command;
}

}  // namespace app::downloads
