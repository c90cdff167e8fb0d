#include "features/engines/public/ytdlp/ytdlp_command_builder.h"

#include <QtCore/QDir>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <nlohmann/json.hpp>

#include "core/platform/platform_detector.h"
#include "core/tools/ytdlp_network_args.h"
#include "core/utils/outside_json.h"
#include "features/engines/youtube/youtube_download_identity.h"
#include "features/engines/ytdlp/ytdlp_output_handoff.h"
#include "features/engines/public/ytdlp/ytdlp_workspace.h"
#include "native/native_core.h"

namespace app::engines {

namespace {

// A run with media hands what it transferred to the app's output step; a captions-only run
// (nothing to process) keeps yt-dlp's own handling.
bool handsOverOutput(const YtDlpDownloadRequest& request) { return !request.skipDownload; }

// Options every yt-dlp of the last years has and without which a run cannot be watched or kept
// in its folder. They are passed even when the help text could not be read.
const QSet<QString>& essentialOptions() {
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
    return essentialOptions().contains(option) || capabilities_.supports(option);
  }

  void flag(const QString& option) {
    if (supports(option)) arguments_ << option;
  }
  void value(const QString& option, const QString& value) {
    if (supports(option)) arguments_ << option << value;
  }
  // The first spelling the program knows, for options that were renamed over time.
  void valueOfFirstKnown(std::initializer_list<const char*> spellings, const QString& value) {
    for (const char* spelling : spellings) {
      const QString option = QString::fromLatin1(spelling);
      if (capabilities_.supports(option)) {
        arguments_ << option << value;
        return;
      }
    }
  }
  void raw(const QStringList& arguments) { arguments_ << arguments; }

  QStringList take() { return std::move(arguments_); }

 private:
  const core::YtDlpCapabilities& capabilities_;
  QStringList arguments_;
};

bool isGiven(const std::optional<QString>& text) { return text && !text->trimmed().isEmpty(); }

// Output templates treat "%" as a field marker, so a literal folder name must double it.
QString escapeTemplateText(const QString& text) {
  QString escaped = text;
  return escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

// The template with ".." and "." steps and any leading "/" removed, so it can only name files
// inside the folder it is joined to.
QString confinedTemplate(const QString& outputTemplate) {
  QStringList kept;
  for (const QString& step : outputTemplate.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (step == QLatin1String(".") || step == QLatin1String("..")) continue;
    kept << step;
  }
  if (kept.isEmpty()) kept << QStringLiteral("%(title)s.%(ext)s");
  return kept.join(QLatin1Char('/'));
}

// Formats transferred one by one get the names yt-dlp gives the parts of a merge,
// "<stem>.f<format id>.<ext>", so that two formats with one extension never share a file.
QString outputTemplateOf(const YtDlpDownloadRequest& request) {
  QString confined = confinedTemplate(request.outputTemplate);
  if (!handsOverOutput(request) || request.separateFormatIds.size() < 2) return confined;
  const QString extension = QStringLiteral(".%(ext)s");
  if (confined.endsWith(extension)) confined.chop(extension.size());
  return confined + QStringLiteral(".f%(format_id)s") + extension;
}

// The proxy always goes through the child's environment: an address on the command line is
// readable by every local user, and the app's address may carry a password.
QMap<QString, QString> proxyEnvironment(const std::optional<QString>& proxyUrl) {
  if (!isGiven(proxyUrl)) return {};
  const QString address = proxyUrl->trimmed();
  core::YtdlpProxyRoute route = core::ytdlpProxyRoute(address);
  if (route.environment.isEmpty()) {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) {
      route.environment.insert(QString::fromLatin1(name), address);
    }
    for (const char* name : {"no_proxy", "NO_PROXY"}) route.environment.insert(QString::fromLatin1(name), QString());
  }
  return route.environment;
}

void addHeaders(ArgumentList& arguments, const QList<QPair<QString, QString>>& headers) {
  static const QRegularExpression token(QStringLiteral("^[!#$%&'*+.^_`|~0-9A-Za-z-]+$"));
  for (const auto& [name, value] : headers) {
    const QString trimmedName = name.trimmed();
    if (!token.match(trimmedName).hasMatch() || isSensitiveHeaderName(trimmedName)) continue;
    if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n'))) continue;
    arguments.valueOfFirstKnown({"--add-headers", "--add-header"}, trimmedName + QLatin1Char(':') + value.trimmed());
  }
}

void addNetworkOptions(ArgumentList& arguments, bool geoBypass, const std::optional<QString>& geoBypassCountry) {
  const QStringList geo = core::ytdlpGeoBypassArgs(geoBypassCountry, geoBypass);
  if (!geo.isEmpty()) {
    if (geo.size() == 2) {
      arguments.value(geo[0], geo[1]);
    } else {
      arguments.flag(geo[0]);
    }
  }
}

void addSubtitleOptions(ArgumentList& arguments, const YtDlpDownloadRequest& request) {
  if (!request.extras.subtitlesEnabled) return;
  if (request.autoSubsOnly) {
    arguments.flag(QStringLiteral("--write-auto-subs"));
  } else {
    arguments.flag(QStringLiteral("--write-subs"));
    if (request.extras.includeAutoSubs) arguments.flag(QStringLiteral("--write-auto-subs"));
  }
  QStringList languages;
  for (const QString& language : request.extras.subtitlesLanguages) {
    if (!language.trimmed().isEmpty()) languages << language.trimmed();
  }
  if (!languages.isEmpty()) arguments.value(QStringLiteral("--sub-langs"), languages.join(QLatin1Char(',')));
  const QString format = request.extras.subtitlesFormat.trimmed().toLower();
  if (!format.isEmpty()) {
    arguments.value(QStringLiteral("--sub-format"),
                    format == QLatin1String("best") ? format : format + QStringLiteral("/best"));
    // Most sites serve WebVTT; the converter makes the asked format out of whatever came.
    static const QSet<QString> convertible{QStringLiteral("srt"), QStringLiteral("vtt"), QStringLiteral("ass"),
                                           QStringLiteral("lrc")};
    if (convertible.contains(format)) arguments.value(QStringLiteral("--convert-subs"), format);
  }
}

void addFormatOptions(ArgumentList& arguments, const YtDlpDownloadRequest& request) {
  if (handsOverOutput(request) && request.separateFormatIds.size() > 1) {
    // The selection is already made; each format is its own download, so yt-dlp has nothing to
    // merge and keeps protected formats out of the selection as it does for every run.
    arguments.value(QStringLiteral("--format"), request.separateFormatIds.join(QLatin1Char(',')));
  } else if (isGiven(request.format)) {
    arguments.value(QStringLiteral("--format"), request.format->trimmed());
  } else if (request.extractAudio && handsOverOutput(request)) {
    // Only the audio is wanted; the output step makes the audio file.
    arguments.value(QStringLiteral("--format"), QStringLiteral("ba/b"));
  }
  if (isGiven(request.sortOptions)) arguments.value(QStringLiteral("--format-sort"), request.sortOptions->trimmed());
  if (handsOverOutput(request)) {
    // Repairs of containers are the output step's: it rewrites the file once anyway.
    arguments.value(QStringLiteral("--fixup"), QStringLiteral("never"));
    // yt-dlp drops the audio of "<video>+<audio>" when it cannot tell that the video carries no
    // sound of its own (an HLS variant without codecs); the output step picks one audio anyway.
    arguments.flag(QStringLiteral("--audio-multistreams"));
  }
}

void addPostProcessingOptions(ArgumentList& arguments, const YtDlpDownloadRequest& request) {
  // The cover is fetched for the output step; segments to remove are only looked up (they reach
  // the output step through the run's facts).
  if (request.extras.writeThumbnail || request.extras.embedThumbnail) arguments.flag(QStringLiteral("--write-thumbnail"));
  if (request.extras.sponsorBlockEnabled) {
    QStringList categories;
    for (const QString& category : request.extras.sponsorBlockCategories) {
      if (!category.trimmed().isEmpty()) categories << category.trimmed();
    }
    if (!categories.isEmpty()) arguments.value(QStringLiteral("--sponsorblock-mark"), categories.join(QLatin1Char(',')));
  }
}

void addSelectionFilters(ArgumentList& arguments, const YtDlpDownloadRequest& request) {
  if (request.extras.archiveEnabled && isGiven(request.archiveFile)) {
    arguments.value(QStringLiteral("--download-archive"), *request.archiveFile);
  }
  if (isGiven(request.extras.dateAfter)) arguments.value(QStringLiteral("--dateafter"), request.extras.dateAfter->trimmed());
  if (isGiven(request.extras.dateBefore)) arguments.value(QStringLiteral("--datebefore"), request.extras.dateBefore->trimmed());
  // One filter with "&": repeated --match-filters are alternatives, not conditions. "?" lets
  // media of unknown length through.
  QStringList conditions;
  if (request.extras.minDuration) conditions << QStringLiteral("duration >=? %1").arg(*request.extras.minDuration);
  if (request.extras.maxDuration) conditions << QStringLiteral("duration <=? %1").arg(*request.extras.maxDuration);
  if (!conditions.isEmpty()) arguments.value(QStringLiteral("--match-filters"), conditions.join(QStringLiteral(" & ")));
}

void addTransferOptions(ArgumentList& arguments, const YtDlpDownloadRequest& request) {
  if (request.socketTimeout > 0)
    arguments.value(QStringLiteral("--socket-timeout"), QString::number(request.socketTimeout));
  if (request.maxRetries >= 0) {
    arguments.value(QStringLiteral("--retries"), QString::number(request.maxRetries));
    arguments.value(QStringLiteral("--fragment-retries"), QString::number(request.maxRetries));
  }
  if (request.httpChunkSizeMb > 0 && usesHttpChunking(request.url)) {
    arguments.value(QStringLiteral("--http-chunk-size"), QString::number(request.httpChunkSizeMb) + QLatin1Char('M'));
  }
  if (request.numSegments > 1) {
    arguments.value(QStringLiteral("--concurrent-fragments"), QString::number(request.numSegments));
  }
  if (request.abortOnUnavailableFragments || request.adaptiveOneShotRequest) {
    // Older releases spell it in the singular.
    const QString plural = QStringLiteral("--abort-on-unavailable-fragments");
    arguments.flag(arguments.supports(plural) ? plural : QStringLiteral("--abort-on-unavailable-fragment"));
  }
  if (request.speedLimitBytes && *request.speedLimitBytes > 0) {
    arguments.value(QStringLiteral("--limit-rate"), QString::number(*request.speedLimitBytes));
  }
}

}  // namespace

bool usesHttpChunking(const QString& url) {
  const QString scheme = QUrl(url.trimmed()).scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
  return !core::PlatformDetector::isHlsStream(url);
}

QString ytdlpProgressTemplate() { return QStringLiteral(NATIVE_CORE_YTDLP_PROGRESS_TEMPLATE); }

bool isSensitiveHeaderName(const QString& name) {
  static const QSet<QString> sensitive{QStringLiteral("cookie"), QStringLiteral("authorization"),
                                       QStringLiteral("proxy-authorization")};
  return sensitive.contains(name.trimmed().toLower());
}

bool ytdlpRunPrintsDescription(const YtDlpDownloadRequest& request, const core::YtDlpCapabilities& capabilities) {
  return request.describeGate && !isGiven(request.resolvedMediaInfoJson) && !request.skipDownload &&
         capabilities.supports(QStringLiteral("--print-to-file"));
}

YtDlpCommand buildDownloadCommand(const YtDlpDownloadRequest& request, const core::YtDlpCapabilities& capabilities,
                                  const QString& workspaceDir, const std::optional<QString>& ffmpegPath) {
  YtDlpCommand command;
  command.workspace = QDir::cleanPath(QDir(workspaceDir).absolutePath());
  const QDir workspace(command.workspace);
  ArgumentList arguments(capabilities);

  arguments.flag(QStringLiteral("--ignore-config"));
  arguments.flag(QStringLiteral("--no-playlist"));
  arguments.flag(QStringLiteral("--newline"));
  arguments.flag(QStringLiteral("--no-colors"));
  arguments.value(QStringLiteral("--progress-template"), ytdlpProgressTemplate());
  arguments.value(QStringLiteral("--output"),
                  escapeTemplateText(command.workspace) + QLatin1Char('/') + outputTemplateOf(request));
  if (handsOverOutput(request) && request.separateFormatIds.size() > 1) {
    // Captions and the cover belong to the media, not to one of its formats: the second format
    // finds them written by the first.
    const QString shared = escapeTemplateText(command.workspace) + QLatin1Char('/') + confinedTemplate(request.outputTemplate);
    arguments.value(QStringLiteral("--output"), QStringLiteral("subtitle:") + shared);
    arguments.value(QStringLiteral("--output"), QStringLiteral("thumbnail:") + shared);
  }
  // The identity of the transfer (which format, which protocol) lands in the workspace, so a
  // stopped run can later tell an HLS capture from a resumable file.
  if (capabilities.supports(QStringLiteral("--print-to-file"))) {
    arguments.raw({QStringLiteral("--print-to-file"), QStringLiteral("video:%(.{protocol,format_id,height,ext})j"),
                   escapeTemplateText(workspace.filePath(QString::fromLatin1(kYtDlpIdentitySidecarName)))});
  }
  if (isGiven(request.youtubeIdentitySidecar) && capabilities.supports(QStringLiteral("--print-to-file"))) {
    arguments.raw({QStringLiteral("--print-to-file"), QString::fromUtf8(kYouTubeIdentityPrintTemplate.data(),
                                                                        qsizetype(kYouTubeIdentityPrintTemplate.size())),
                   escapeTemplateText(*request.youtubeIdentitySidecar)});
  }
  if (ytdlpRunPrintsDescription(request, capabilities)) {
    arguments.raw({QStringLiteral("--print-to-file"), QStringLiteral("video:%()j"),
                   escapeTemplateText(workspace.filePath(QString::fromLatin1(kYtDlpRunDescriptionFileName)))});
  }
  if (isGiven(ffmpegPath)) arguments.value(QStringLiteral("--ffmpeg-location"), *ffmpegPath);

  if (handsOverOutput(request) && capabilities.supports(QStringLiteral("--print-to-file"))) {
    arguments.raw({QStringLiteral("--print-to-file"), ytdlpRunFactsTemplate(),
                   escapeTemplateText(workspace.filePath(QString::fromLatin1(kYtDlpRunFactsName)))});
    // Formats transferred one by one have no "requested_formats": each prints its own line.
    const bool separate = request.separateFormatIds.size() > 1;
    arguments.raw({QStringLiteral("--print-to-file"), separate ? ytdlpRunFormatTemplate() : ytdlpRunFormatsTemplate(),
                   escapeTemplateText(workspace.filePath(QString::fromLatin1(kYtDlpRunFormatsName)))});
  }
  addFormatOptions(arguments, request);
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
    command.privateFiles.append({path, request.cookiesNetscapeContent->toUtf8()});
    arguments.value(QStringLiteral("--cookies"), path);
  } else if (isGiven(request.cookiesFile)) {
    arguments.value(QStringLiteral("--cookies"), *request.cookiesFile);
  } else if (isGiven(request.cookiesFromBrowser)) {
    arguments.value(QStringLiteral("--cookies-from-browser"), request.cookiesFromBrowser->trimmed());
  }
  addNetworkOptions(arguments, request.geoBypass, request.geoBypassCountry);
  addHeaders(arguments, request.httpHeaders);
  command.environment = proxyEnvironment(request.proxyUrl);

  if (isGiven(request.resolvedMediaInfoJson)) {
    const QString path = workspace.filePath(QString::fromLatin1(kYtDlpResolvedInfoFileName));
    command.privateFiles.append({path, request.resolvedMediaInfoJson->toUtf8()});
    arguments.value(QStringLiteral("--load-info-json"), path);
  } else {
    arguments.raw({QStringLiteral("--"), request.url});
  }
  command.arguments = arguments.take();
  return command;
}

std::optional<YtDlpCommand> buildFormatSelectionCommand(const YtDlpDownloadRequest& request,
                                                        const core::YtDlpCapabilities& capabilities,
                                                        const QString& workspaceDir) {
  if (!handsOverOutput(request) || !isGiven(request.resolvedMediaInfoJson)) return std::nullopt;
  if (!capabilities.supports(QStringLiteral("--print"))) return std::nullopt;
  YtDlpCommand command;
  command.workspace = QDir::cleanPath(QDir(workspaceDir).absolutePath());
  ArgumentList arguments(capabilities);
  arguments.flag(QStringLiteral("--ignore-config"));
  arguments.flag(QStringLiteral("--no-playlist"));
  arguments.flag(QStringLiteral("--no-colors"));
  YtDlpDownloadRequest selecting = request;
  selecting.separateFormatIds.clear();
  addFormatOptions(arguments, selecting);
  arguments.raw({QStringLiteral("--print"), QStringLiteral("%(format_id)s")});
  const QString path = QDir(command.workspace).filePath(QString::fromLatin1(kYtDlpResolvedInfoFileName));
  command.privateFiles.append({path, request.resolvedMediaInfoJson->toUtf8()});
  arguments.value(QStringLiteral("--load-info-json"), path);
  command.arguments = arguments.take();
  return command;
}

bool ytdlpInfoMayJoinFormats(const QByteArray& infoJson) {
  // yt-dlp writes null for facts it does not know.
  const auto isTrue = [](const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
  };
  const nlohmann::json info = core::readOutsideJson(core::outsideJsonText(infoJson));
  if (!info.is_object() || isTrue(info, "is_live")) return false;
  const auto formats = info.find("formats");
  if (formats == info.end() || !formats->is_array()) return false;
  const auto codec = [](const nlohmann::json& format, const char* key) {
    const auto it = format.find(key);
    return it != format.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  int usable = 0;
  bool oneSided = false;
  for (const nlohmann::json& format : *formats) {
    if (!format.is_object() || isTrue(format, "has_drm")) continue;
    ++usable;
    if (codec(format, "vcodec") == "none" || codec(format, "acodec") == "none") oneSided = true;
  }
  return usable >= 2 && oneSided;
}

QStringList ytdlpSelectedFormatIds(const QString& output) {
  // yt-dlp's format syntax reads these characters as operators.
  static const QRegularExpression id(QStringLiteral("^[^\\s+,/()\\[\\]\"']+$"));
  const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
    if (line->trimmed().isEmpty()) continue;
    const QStringList ids = line->trimmed().split(QLatin1Char('+'));
    for (const QString& part : ids) {
      // Anything else is not an id list this run can pass back as a format selection.
      if (!id.match(part).hasMatch()) return {};
    }
    return ids;
  }
  return {};
}

namespace {

// Whether a listed format may be protected: a "has_drm" other than false or null.
bool ytdlpFormatMayBeProtected(const nlohmann::json& entry) {
  const auto drm = entry.find("has_drm");
  return drm != entry.end() && !drm->is_null() && !(drm->is_boolean() && !drm->get<bool>());
}

std::string ytdlpFormatCodecOf(const nlohmann::json& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The one format of a document yt-dlp's "bestaudio" could take: without video and not without
// audio (an HLS audio rendition often names no codec), when exactly one is listed and it is not
// perhaps protected. Only one candidate makes the answer independent of any sort order.
std::optional<std::string> ytdlpSoleAudioOnlyFormatId(const nlohmann::json& formats) {
  std::optional<std::string> sole;
  for (const nlohmann::json& entry : formats) {
    if (!entry.is_object() || ytdlpFormatCodecOf(entry, "vcodec") != "none") continue;
    const auto acodec = entry.find("acodec");
    if (acodec != entry.end() && acodec->is_string() && acodec->get<std::string>() == "none") continue;
    if (ytdlpFormatMayBeProtected(entry)) return std::nullopt;
    const auto formatId = entry.find("format_id");
    if (formatId == entry.end() || !formatId->is_string() || sole) return std::nullopt;
    sole = formatId->get<std::string>();
  }
  return sole;
}

// The one audio-only format of a document that "bestaudio[language=<language>]" could take: the
// audio-only formats (as for "bestaudio") whose language is exactly the one asked; nothing when
// none is (the selection goes on to its next alternative), `ambiguous` when several are or one of
// the audio-only formats is perhaps protected.
struct YtDlpLanguageAudio {
  std::optional<std::string> id;
  bool ambiguous = false;
};

YtDlpLanguageAudio ytdlpLanguageAudioFormatId(const nlohmann::json& formats, const std::string& language) {
  YtDlpLanguageAudio found;
  for (const nlohmann::json& entry : formats) {
    if (!entry.is_object() || ytdlpFormatCodecOf(entry, "vcodec") != "none") continue;
    const auto acodec = entry.find("acodec");
    if (acodec != entry.end() && acodec->is_string() && acodec->get<std::string>() == "none") continue;
    if (ytdlpFormatMayBeProtected(entry)) return {std::nullopt, true};
    const auto spoken = entry.find("language");
    if (spoken == entry.end() || !spoken->is_string() || spoken->get<std::string>() != language) continue;
    const auto formatId = entry.find("format_id");
    if (formatId == entry.end() || !formatId->is_string() || found.id) return {std::nullopt, true};
    found.id = formatId->get<std::string>();
  }
  return found;
}

// `video` joined with `audio` where `video` is one listed format with a picture and both read back
// as ids a selection can name; empty otherwise.
QStringList ytdlpNamedVideoAndAudio(const nlohmann::json& formats, const QString& video, const std::string& audio) {
  // A word ("best", "bv", "mp4") or a pattern selects among formats rather than names one.
  static const QRegularExpression selectorWord(QStringLiteral("^[A-Za-z]+$|[.]"));
  if (selectorWord.match(video).hasMatch()) return {};
  if (audio.empty() || QString::fromStdString(audio) == video) return {};
  int found = 0;
  for (const nlohmann::json& entry : formats) {
    if (!entry.is_object()) continue;
    const auto formatId = entry.find("format_id");
    if (formatId == entry.end() || !formatId->is_string() || formatId->get<std::string>() != video.toStdString()) continue;
    const std::string vcodec = ytdlpFormatCodecOf(entry, "vcodec");
    if (ytdlpFormatMayBeProtected(entry) || vcodec.empty() || vcodec == "none") return {};
    ++found;
  }
  if (found != 1) return {};
  const QStringList ids{video, QString::fromStdString(audio)};
  return ytdlpSelectedFormatIds(ids.join(QLatin1Char('+'))) == ids ? ids : QStringList();
}

}  // namespace

QStringList ytdlpExactFormatIds(const QByteArray& infoJson, const QString& format) {
  // "<video>+bestaudio/<video>", a chosen video-only stream with the best audio, names its pair
  // once the document lists a single audio-only format: yt-dlp could take no other. With a
  // preferred language first ("<video>+bestaudio[language=xx]/<video>+bestaudio/<video>") the pair
  // is the one audio-only format in that language, or, with none in it, the plain rule.
  static const QRegularExpression withBestAudio(QStringLiteral(
      "^([^\\s+,/()\\[\\]\"'*]+)(?:\\+bestaudio\\[language=([A-Za-z0-9-]+)\\]/\\1)?\\+bestaudio(?:/\\1)?$"));
  if (const QRegularExpressionMatch paired = withBestAudio.match(format); paired.hasMatch()) {
    const nlohmann::json info = core::readOutsideJson(core::outsideJsonText(infoJson));
    if (!info.is_object()) return {};
    const auto formats = info.find("formats");
    if (formats == info.end() || !formats->is_array()) return {};
    const QString video = paired.captured(1);
    if (const QString language = paired.captured(2); !language.isEmpty()) {
      const YtDlpLanguageAudio spoken = ytdlpLanguageAudioFormatId(*formats, language.toStdString());
      if (spoken.ambiguous) return {};
      if (spoken.id) return ytdlpNamedVideoAndAudio(*formats, video, *spoken.id);
    }
    const std::optional<std::string> audio = ytdlpSoleAudioOnlyFormatId(*formats);
    return audio ? ytdlpNamedVideoAndAudio(*formats, video, *audio) : QStringList();
  }
  const QStringList ids = ytdlpSelectedFormatIds(format);
  if (ids.size() < 2 || format.contains(QLatin1Char('\n'))) return {};
  // Words ("bv", "best", "mp4") and patterns ("bv*", "b.2") select among formats rather than name
  // one; such a request goes through yt-dlp's own selection.
  static const QRegularExpression selector(QStringLiteral("^[A-Za-z]+$|[*.]"));
  for (const QString& id : ids) {
    if (selector.match(id).hasMatch()) return {};
  }
  const nlohmann::json info = core::readOutsideJson(core::outsideJsonText(infoJson));
  if (!info.is_object()) return {};
  const auto formats = info.find("formats");
  if (formats == info.end() || !formats->is_array()) return {};
  for (const QString& id : ids) {
    const std::string wanted = id.toStdString();
    int found = 0;
    for (const nlohmann::json& entry : *formats) {
      if (!entry.is_object()) continue;
      const auto formatId = entry.find("format_id");
      if (formatId == entry.end() || !formatId->is_string() || formatId->get<std::string>() != wanted) continue;
      const auto drm = entry.find("has_drm");
      if (drm != entry.end() && !drm->is_null() && !(drm->is_boolean() && !drm->get<bool>())) return {};
      ++found;
    }
    if (found != 1) return {};
  }
  return ids;
}

void moveUrlToPrivateFile(YtDlpCommand& command, const QString& path) {
  const qsizetype separator = command.arguments.lastIndexOf(QStringLiteral("--"));
  if (separator < 0 || separator != command.arguments.size() - 2) return;
  const QString url = command.arguments.takeLast();
  command.arguments.removeLast();
  // Every yt-dlp has the option, so it is not asked of the help text.
  command.arguments << QStringLiteral("--batch-file") << path;
  command.privateFiles.append({path, url.toUtf8() + '\n'});
}

YtDlpCommand buildAnalysisCommand(const YtDlpAnalysisRequest& request, const core::YtDlpCapabilities& capabilities) {
  YtDlpCommand command;
  ArgumentList arguments(capabilities);
  arguments.flag(QStringLiteral("--ignore-config"));
  arguments.flag(QStringLiteral("--no-colors"));
  arguments.flag(QStringLiteral("--dump-single-json"));
  // The answers' status lines and headers on stdout, so that a 5xx's Retry-After is known; the
  // data source takes them out before it reads the JSON.
  arguments.flag(QStringLiteral("--print-traffic"));
  if (request.flatPlaylist) arguments.flag(QStringLiteral("--flat-playlist"));
  if (request.socketTimeout && *request.socketTimeout > 0) {
    arguments.value(QStringLiteral("--socket-timeout"), QString::number(*request.socketTimeout));
  }
  if (isGiven(request.cookiesFile)) {
    arguments.value(QStringLiteral("--cookies"), *request.cookiesFile);
  } else if (isGiven(request.cookiesFromBrowser)) {
    arguments.value(QStringLiteral("--cookies-from-browser"), request.cookiesFromBrowser->trimmed());
  }
  if (isGiven(request.extractorClient)) {
    arguments.value(QStringLiteral("--extractor-args"),
                    QStringLiteral("youtube:player_client=") + request.extractorClient->trimmed());
  }
  addNetworkOptions(arguments, request.geoBypass, request.geoBypassCountry);
  addHeaders(arguments, request.httpHeaders);
  command.environment = proxyEnvironment(request.proxyUrl);
  arguments.raw({QStringLiteral("--"), request.url});
  command.arguments = arguments.take();
  return command;
}

}  // namespace app::engines
