#include "features/browser/inbox/download_inbox_handler.h"

#include "core/config/brand_config.h"
#include "core/database/database_errors.h"
#include "core/errors/app_exception.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "features/browser/data/services/browser_direct_request_vault.h"
#include "features/browser/domain/services/browser_preset_download_defaults.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/public/domain/services/download_path_suggestion_service.h"
#include "features/downloads/public/domain/services/download_start_policies.h"
#include "features/settings/public/domain/settings_state.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QUrl>

#include <nlohmann/json.hpp>

#include <cmath>

namespace app::browser {

using core::appLogger;
using Json = nlohmann::ordered_json;

namespace {

core::ExceptionPtr directFileFormatError(const char* code) {
  return database::FormatException(QString::fromLatin1(code)).clone();
}

const Json* payloadMember(const Json& object, const char* name) {
  if (!object.is_object() || !object.contains(name)) return nullptr;
  const Json& value = object[name];
  return value.is_null() ? nullptr : &value;
}

QString payloadText(const Json& object, const char* name) {
  const Json* value = payloadMember(object, name);
  return value && value->is_string() ? QString::fromStdString(value->get<std::string>()).trimmed() : QString();
}

// A JSON value as text, as a page script's loose values are read.
QString payloadLooseText(const Json* value) {
  if (!value) return QString();
  if (value->is_string()) return QString::fromStdString(value->get<std::string>());
  if (value->is_boolean()) return value->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  if (value->is_number()) return QString::fromStdString(value->dump());
  return QString();
}

// ".ext" of the last component when it is a dot and 1 to 8 letters or digits; a leading dot is none.
QString nameShortExtension(const QString& name) {
  const QString last = name.mid(name.lastIndexOf(u'/') + 1);
  const qsizetype dot = last.lastIndexOf(u'.');
  if (dot <= 0) return QString();
  const QString extension = last.mid(dot);
  if (extension.size() < 2 || extension.size() > 9) return QString();
  for (qsizetype i = 1; i < extension.size(); ++i) {
    const QChar c = extension.at(i);
    if (!(c.isLetterOrNumber() && c.unicode() < 0x80)) return QString();
  }
  return extension;
}

bool nameHasExtension(const QString& name) {
  const QString last = name.mid(name.lastIndexOf(u'/') + 1);
  return last.lastIndexOf(u'.') > 0;
}

}  // namespace

QString DownloadInboxHandler::logPrefix(const core::BrandConfig& brand) {
  return QLatin1Char('[') + brand.brandWord() + QStringLiteral("-dl]");
}

bool DownloadInboxHandler::isSafeDirectUrl(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  if (text.isEmpty() || !url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty() && url.userInfo().isEmpty() &&
         !url.hasFragment();
}

BrowserHeaderList DownloadInboxHandler::stringMap(const Json* value) {
  BrowserHeaderList map;
  if (!value || !value->is_object()) return map;
  for (auto entry = value->begin(); entry != value->end(); ++entry) {
    if (!entry.value().is_string()) continue;
    const QString text = QString::fromStdString(entry.value().get<std::string>());
    if (!text.isEmpty()) map.append({QString::fromStdString(entry.key()), text});
  }
  return map;
}

QString DownloadInboxHandler::directFilenameForPayload(const Json& payload) {
  QString name = payloadText(payload, "filename");
  if (name.isEmpty()) name = payloadText(payload, "title");
  if (name.isEmpty() || !nameHasExtension(name)) {
    const QUrl url(payloadText(payload, "url"), QUrl::StrictMode);
    if (url.isValid()) {
      const QStringList segments = url.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
      if (!segments.isEmpty()) name = segments.last();
    }
  }
  const QString extension = nameShortExtension(name);
  if (extension.isEmpty()) return core::FileUtils::sanitizeFilename(name);
  return core::FileUtils::sanitizeFilename(name.left(name.size() - extension.size())) + extension;
}

std::optional<settings::MediaType> DownloadInboxHandler::directMediaTypeForFilename(const QString& name) {
  using settings::MediaType;
  static const QList<QPair<MediaType, QStringList>> table{
      {MediaType::image, {"jpg", "jpeg", "png", "webp", "avif", "gif", "tif", "tiff"}},
      {MediaType::subtitle, {"srt", "vtt", "ass", "ssa", "ttml", "dfxp", "sub"}},
      {MediaType::audio,
       {"mp3", "m4a", "aac", "ac3", "aif", "aiff", "ogg", "oga", "opus", "ra", "wav", "weba", "wma", "flac"}},
      {MediaType::video, {"mp4", "3g2",  "3gp", "3gpp", "asf", "webm", "mkv", "mov",  "avi", "divx", "f4v", "flv",
                          "m2ts", "m4v", "mpeg", "mpg", "mts", "ogv", "qt",  "rm", "rmvb", "ts", "vob", "wmv"}}};
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot < 0) return std::nullopt;
  const QString extension = name.mid(dot + 1).toLower();
  for (const auto& [type, extensions] : table) {
    if (extensions.contains(extension)) return type;
  }
  return std::nullopt;
}

std::optional<QString> DownloadInboxHandler::directCookieHeaderForUrl(const Json& cookies, const QString& url) {
  return directCookieHeaderForUrl(cookies, url, QDateTime::currentSecsSinceEpoch());
}

std::optional<QString> DownloadInboxHandler::directCookieHeaderForUrl(const Json& cookies, const QString& text,
                                                                      qint64 nowSeconds) {
  if (!cookies.is_array() || cookies.empty()) return std::nullopt;
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  const QString host = url.host().toLower();
  const QString path = url.path().isEmpty() ? QStringLiteral("/") : url.path();
  const bool https = url.scheme().toLower() == u"https";
  QStringList kept;
  for (const Json& cookie : cookies) {
    if (!cookie.is_object()) continue;
    const QString name = payloadLooseText(payloadMember(cookie, "name"));
    const QString value = payloadLooseText(payloadMember(cookie, "value"));
    const QString rawDomain = payloadLooseText(payloadMember(cookie, "domain")).trimmed().toLower();
    const QString cookiePath = payloadMember(cookie, "path") ? payloadLooseText(payloadMember(cookie, "path")) : QStringLiteral("/");
    const bool hostOnly = !rawDomain.startsWith(u'.');
    QString domain = rawDomain;
    while (domain.startsWith(u'.')) domain.remove(0, 1);
    const auto breaks = [](const QString& s) {
      return s.contains(u'\r') || s.contains(u'\n') || s.contains(u';') || s.contains(QChar(0));
    };
    if (name.isEmpty() || breaks(name) || name.contains(u'=') || breaks(value) || domain.isEmpty()) continue;
    if (hostOnly && domain != host) continue;
    if (!hostOnly && domain != host && !host.endsWith(QLatin1Char('.') + domain)) continue;
    if (!cookiePath.startsWith(u'/')) continue;
    const bool pathMatches = cookiePath == u"/" || cookiePath == path ||
                             (path.startsWith(cookiePath) &&
                              (cookiePath.endsWith(u'/') || path.at(cookiePath.size()) == u'/'));
    if (!pathMatches) continue;
    const Json* secure = payloadMember(cookie, "secure");
    if (secure && secure->is_boolean() && secure->get<bool>() && !https) continue;
    const Json* expires = payloadMember(cookie, "expirationDate");
    if (expires && expires->is_number() && expires->get<double>() > 0 &&
        nowSeconds >= static_cast<qint64>(std::floor(expires->get<double>()))) {
      continue;
    }
    kept.append(name + QLatin1Char('=') + value);
  }
  if (kept.isEmpty()) return std::nullopt;
  return kept.join(QStringLiteral("; "));
}

core::Result<BrowserHeaderList> DownloadInboxHandler::sensitiveHeadersForPayload(const Json* value) {
  using R = core::Result<BrowserHeaderList>;
  if (!value) return R::success({});
  if (!value->is_object() || value->size() > 128) return R::failure(directFileFormatError("sensitive_headers_invalid"));
  BrowserHeaderList given;
  for (auto entry = value->begin(); entry != value->end(); ++entry) {
    if (!entry.value().is_string()) return R::failure(directFileFormatError("sensitive_headers_invalid"));
    given.append({QString::fromStdString(entry.key()), QString::fromStdString(entry.value().get<std::string>())});
  }
  BrowserHeaderList sanitized = BrowserSessionCookieVault::sanitizeSensitiveHeaders(given);
  if (sanitized.size() != given.size()) return R::failure(directFileFormatError("sensitive_headers_invalid"));
  return R::success(std::move(sanitized));
}

core::Result<std::optional<BrowserSensitiveRequest>> DownloadInboxHandler::sensitiveRequestForPayload(const Json* value) {
  using R = core::Result<std::optional<BrowserSensitiveRequest>>;
  if (!value) return R::success(std::nullopt);
  if (!value->is_object() || value->size() != 2 || !value->contains("method") || !value->contains("bodyBase64") ||
      !(*value)["method"].is_string() || (*value)["method"].get<std::string>() != "POST" ||
      !(*value)["bodyBase64"].is_string()) {
    return R::failure(directFileFormatError("sensitive_request_invalid"));
  }
  const QString body = QString::fromStdString((*value)["bodyBase64"].get<std::string>());
  if (!BrowserDirectRequestVault::sanitizePostBodyBase64(body)) return R::failure(directFileFormatError("sensitive_request_invalid"));
  return R::success(BrowserSensitiveRequest{QStringLiteral("POST"), body});
}

core::Result<void> DownloadInboxHandler::validateCookieContextExclusivity(
    const Json* cookies, bool hasSensitiveRequest, const BrowserHeaderList& sensitiveHeaders,
    const std::optional<BrowserHeaderScopes>& requestHeaderScopes) {
  const bool cookieArray = cookies && cookies->is_array() && !cookies->empty();
  const bool otherContext =
      hasSensitiveRequest || !sensitiveHeaders.isEmpty() || (requestHeaderScopes && !requestHeaderScopes->isEmpty());
  if (cookieArray && otherContext) return core::Result<void>::failure(directFileFormatError("conflicting_cookie_contexts"));
  return core::Result<void>::success();
}

namespace {

struct DirectSaveFolder {
  QString path;
  std::optional<QString> collectionId;
  bool library = false;
};

QCoro::Task<core::Result<DirectSaveFolder>> directSaveFolderFor(const DirectFileServices& ref, const core::BrandConfig& brand,
                                                    const std::optional<DirectFileVaultReservation>& reservation,
                                                    core::VideoPlatform platform,
                                                    std::optional<settings::MediaType> mediaType) {
  using R = core::Result<DirectSaveFolder>;
  if (brand.traits().libraryFiling && !reservation) {
    const bool confirmed = ref.libraryRootConfirmed && co_await ref.libraryRootConfirmed();
    if (!confirmed || !ref.libraryFolder) {
      co_return R::failure(core::AppException::download(QStringLiteral("Confirm the Library Root in Pelmor before downloading"),
                                                        std::nullopt, QStringLiteral("library_root_confirmation_required"))
                               .clone());
    }
    core::Result<DirectFileLibraryFolder> library = co_await ref.libraryFolder();
    if (library.isFailure()) co_return R::failure(library.exceptionOrNull());
    const DirectFileLibraryFolder folder = std::move(library).dataOrThrow();
    core::Result<QString> created = co_await core::FileUtils::ensureDirectoryExists(folder.folder);
    if (created.isFailure()) co_return R::failure(created.exceptionOrNull());
    co_return R::success(DirectSaveFolder{folder.folder, folder.collectionId, true});
  }
  const settings::SettingsState state = ref.settings ? ref.settings() : settings::SettingsState{};
  QString base;
  if (reservation) {
    base = reservation->inboxFolder;
  } else {
    if (ref.activePreset) {
      if (const std::optional<settings::FormatPresetExtended> preset = ref.activePreset()) {
        base = BrowserPresetDownloadDefaults::resolve(*preset, state).saveLocation.value_or(QString());
      }
    }
    if (base.isEmpty()) base = state.downloadPath.trimmed();
    if (base.isEmpty()) base = QDir::home().filePath(QStringLiteral("Downloads"));
  }
  const downloads::DownloadPathSuggestionService paths;
  const QString subfolder = mediaType ? paths.suggestSubdirectory(platform, *mediaType) : QStringLiteral("Browser Downloads");
  core::Result<QString> created = co_await paths.resolveAndCreate(base, subfolder, state.usePlatformSubfolders, &brand);
  if (created.isFailure()) co_return R::failure(created.exceptionOrNull());
  co_return R::success(DirectSaveFolder{std::move(created).dataOrThrow(), std::nullopt, false});
}

}  // namespace

QCoro::Task<core::Result<bool>> DownloadInboxHandler::materializeDirectFile(
    DirectFileServices ref, Json payload, Acknowledge acknowledge, std::optional<DirectFileVaultReservation> vaultReservation,
    DirectFileOptions options) {
  using R = core::Result<bool>;
  const core::BrandConfig& brand = ref.brand ? *ref.brand : core::BrandConfig::current();
  const QString prefix = logPrefix(brand);
  const QString what = vaultReservation ? QStringLiteral("Vault direct file") : QStringLiteral("direct file");

  const QString url = payloadText(payload, "url");
  if (!isSafeDirectUrl(url)) co_return R::failure(database::FormatException(QStringLiteral("invalid direct download URL")));
  const QString pageUrl = payloadText(payload, "pageUrl");
  if (!pageUrl.isEmpty() && !isSafeDirectUrl(pageUrl)) {
    co_return R::failure(database::FormatException(QStringLiteral("invalid direct page URL")));
  }
  const QString filename = directFilenameForPayload(payload);
  const std::optional<settings::MediaType> mediaType = directMediaTypeForFilename(filename);
  const core::VideoPlatform platform = core::PlatformDetector::detectPlatform(pageUrl.isEmpty() ? url : pageUrl);

  // The payload's own checks come before any folder is made.
  core::Result<std::optional<BrowserSensitiveRequest>> sensitive = sensitiveRequestForPayload(payloadMember(payload, "sensitiveRequest"));
  if (sensitive.isFailure()) co_return R::failure(sensitive.exceptionOrNull());
  const std::optional<BrowserSensitiveRequest> sensitiveRequest = std::move(sensitive).dataOrThrow();
  core::Result<BrowserHeaderList> sensitiveHeaders = sensitiveHeadersForPayload(payloadMember(payload, "sensitiveHeaders"));
  if (sensitiveHeaders.isFailure()) co_return R::failure(sensitiveHeaders.exceptionOrNull());
  const BrowserHeaderList credentialHeaders = std::move(sensitiveHeaders).dataOrThrow();
  const core::Result<void> exclusive =
      validateCookieContextExclusivity(payloadMember(payload, "cookies"), sensitiveRequest.has_value(), credentialHeaders);
  if (exclusive.isFailure()) co_return R::failure(exclusive.exceptionOrNull());
  BrowserHeaderList merged = stringMap(payloadMember(payload, "headers"));
  for (const QPair<QString, QString>& credential : credentialHeaders) {
    merged.removeIf([&credential](const QPair<QString, QString>& entry) {
      return entry.first.trimmed().toLower() == credential.first;
    });
    merged.append(credential);
  }
  // Ordinary headers the rules refuse are dropped here without error.
  const BrowserHeaderList headers = BrowserSessionCookieVault::sanitizeSensitiveHeaders(merged);
  const std::optional<QString> builtCookie = directCookieHeaderForUrl(payload.contains("cookies") ? payload["cookies"] : Json(), url);
  const std::optional<QString> cookieHeader = BrowserDirectRequestVault::sanitizeCookieHeader(builtCookie);
  if (builtCookie && !cookieHeader) co_return R::failure(database::FormatException(QStringLiteral("invalid direct cookie header")));

  // The folder and the free name are chosen when the row is made.
  if (ref.queueReady) co_await ref.queueReady();
  core::Result<DirectSaveFolder> folder = co_await directSaveFolderFor(ref, brand, vaultReservation, platform, mediaType);
  if (folder.isFailure()) co_return R::failure(folder.exceptionOrNull());
  const DirectSaveFolder save = std::move(folder).dataOrThrow();
  const QString uniqueName = co_await core::FileUtils::getUniqueFilename(save.path, filename);
  const QString title = downloads::DownloadOutputMetadataPolicy::resolveTitle(
      mediaType.value_or(settings::MediaType::video), core::displayName(platform), payloadText(payload, "title"));

  downloads::CreateDownloadRequest request;
  request.downloadMethod = sensitiveRequest ? QStringLiteral("native_post_once") : QStringLiteral("native");
  request.filename = uniqueName;
  request.platform = core::name(platform);
  request.savePath = save.path;
  request.title = title;
  request.url = url;
  request.sourceUrl = pageUrl;
  if (vaultReservation) request.vaultReservationId = vaultReservation->reservationId;
  downloads::DownloadCreationContext context;
  if (save.library) {
    downloads::LibraryOrganizationScope scope;
    scope.collectionId = save.collectionId;
    context.libraryOrganization = scope;
  }
  core::Result<downloads::DownloadEntity> created = co_await ref.downloads->createDownload(request, context);
  if (created.isFailure()) {
    if (created.exceptionOrNull()) co_return R::failure(created.exceptionOrNull());
    co_return R::failure(database::StateError(QStringLiteral("direct_download_create_failed")));
  }
  const qint64 id = created.dataOrThrow().id;

  const bool needsContext = !headers.isEmpty() || cookieHeader || options.cookiesNetscapeContent ||
                            (options.requestHeaderScopes && !options.requestHeaderScopes->isEmpty()) || sensitiveRequest;
  if (needsContext) {
    BrowserDirectRequestWriteOptions write;
    write.cookiesString = cookieHeader;
    write.requestMethod = sensitiveRequest ? QStringLiteral("POST") : QStringLiteral("GET");
    if (sensitiveRequest) write.bodyBase64 = sensitiveRequest->bodyBase64;
    write.allowEphemeralFallback = options.forceStart;
    const bool stored = ref.directRequestVault &&
                        co_await ref.directRequestVault->write(options.cookiesNetscapeContent, id, headers,
                                                               options.requestHeaderScopes.value_or(BrowserHeaderScopes{}),
                                                               url, write);
    if (!stored) {
      // A record without the context it needs would start without its cookies or replay nothing.
      // Removed for good, history and all: it never existed for the user. Its unique name holds no file yet.
      const core::Result<void> removed = co_await ref.downloads->lifecycle()->deleteDownload(id, true, true);
      if (removed.isFailure()) {
        appLogger.warning(vaultReservation ? QStringLiteral("%1 failed to roll back Vault direct row %2").arg(prefix).arg(id)
                                           : QStringLiteral("%1 failed to roll back direct row %2").arg(prefix).arg(id));
      }
      co_return R::failure(database::StateError(QStringLiteral("direct_request_context_not_persisted")));
    }
  }

  if (acknowledge) co_await acknowledge();

  const settings::SettingsState state = ref.settings ? ref.settings() : settings::SettingsState{};
  if (options.forceStart || state.autoStartDownloads) {
    downloads::DownloadCommandRepository::StartDownloadOptions start;
    start.proxyUrl = state.proxyUrl;
    const core::Result<void> started = co_await ref.downloads->startDownload(id, start);
    if (started.isSuccess()) {
      appLogger.info(QStringLiteral("%1 %2 started").arg(prefix, what));
    } else {
      appLogger.warning(QStringLiteral("%1 %2 queued but start failed").arg(prefix, what));
      if (sensitiveRequest) {
        static_cast<void>(co_await ref.downloads->lifecycle()->failDownload(id, core::readableMessage(started.exceptionOrNull())));
      }
    }
  } else {
    appLogger.info(QStringLiteral("%1 %2 queued").arg(prefix, what));
  }
  co_return R::success(true);
}

QCoro::Task<core::Result<bool>> DownloadInboxHandler::materializeDirectFileForInApp(
    DirectFileServices ref, Json payload, std::optional<QString> cookiesNetscapeContent,
    std::optional<BrowserHeaderScopes> requestHeaderScopes) {
  DirectFileOptions options;
  options.cookiesNetscapeContent = std::move(cookiesNetscapeContent);
  options.forceStart = true;
  options.requestHeaderScopes = std::move(requestHeaderScopes);
  co_return co_await materializeDirectFile(std::move(ref), std::move(payload), {}, std::nullopt, std::move(options));
}

}  // namespace app::browser
