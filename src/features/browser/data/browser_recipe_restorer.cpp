/*
 * Rebuilds what a retry of a browser download needs from the envelope kept in its journal entry.
 * restore finds the entry and passes it to restoreFrom, which parses the envelope, asks for the
 * session credentials, merges the headers into a request context and lays the results over the
 * earlier plan, if there is one. Errors travel as exceptions, and restore turns those of
 * restoreFrom into one general error after logging them.
 */
#include "features/browser/data/browser_recipe_restorer.h"

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "features/browser/domain/entities/browser_download_envelope.h"
#include "features/browser/domain/services/browser_recipe_planner.h"

#include <QCoro/QCoroTask>
#include <QtCore/QUrl>

#include <nlohmann/json.hpp>

namespace app::browser {

namespace {

using downloads::RetryDownloadPlan;

// Later lists win; names compare without case.
void overlayHeaders(BrowserHeaderList& into, const BrowserHeaderList& from) {
  // A replaced header keeps its place and the spelling of its name. Laying referer: b and Cookie:
  // c over Referer: a gives Referer: b, Cookie: c.
  for (const auto& [name, value] : from) {
    bool replaced = false;
    for (auto& entry : into) {
      if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
        entry.second = value;
        replaced = true;
        break;
      }
    }
    if (!replaced) into.append({name, value});
  }
}

// A header that is present but empty gives an empty string, not nullopt, so a caller's value_or
// does not replace it.
std::optional<QString> headerNamed(const BrowserHeaderList& headers, const QString& name) {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return std::nullopt;
}

bool isYouTubeWebUrl(const QString& url) {
  const QUrl parsed(url);
  if (parsed.scheme() != QLatin1String("https")) return false;
  const QString host = parsed.host().toLower();
  return host == QLatin1String("youtube.com") || host.endsWith(QLatin1String(".youtube.com"));
}

// The arguments are held by value, so they last through the wait for the credentials.
QCoro::Task<downloads::BrowserRecipeRestore> restoreFrom(BrowserRecipeJournalEntry entry,
                                                         BrowserRecipeRestorer::CredentialsLookup credentialsLookup,
                                                         std::optional<RetryDownloadPlan> plan,
                                                         bool browserRecipeFallback) {
  // 2. The envelope, read as strictly as on its first hand-off.
  const nlohmann::ordered_json map = nlohmann::ordered_json::parse(entry.envelopeJson.toStdString());
  if (!map.is_object()) throw core::AppException::download(QStringLiteral("The stored envelope is not an object."));
  const BrowserDownloadEnvelope envelope =
      BrowserDownloadEnvelope::fromJson(map, std::nullopt, entry.handoffVersion).dataOrThrow();
  const BrowserDownloadRecipe& recipe = envelope.recipe;

  // 3. The session credentials, their Cookie headers folded in for yt-dlp.
  std::optional<BrowserRecipeCredentials> credentials;
  // Without a lookup the restore goes on with the recipe's own headers; a lookup that fails ends
  // it with an exception.
  if (credentialsLookup) {
    credentials = (co_await credentialsLookup(envelope.intentId, recipe.sourceUrl)).dataOrThrow();
  }

  // 4. Headers: the recipe's, the scoped ones for its URL, then the sensitive ones.
  BrowserHeaderList headers = recipe.headers;
  if (credentials) {
    // The order of the two overlays sets the precedence: a name found in all three lists ends with
    // the sensitive header's value.
    overlayHeaders(headers, BrowserSessionCookieVault::requestHeadersForUrl(credentials->requestHeaderScopes,
                                                                            recipe.sourceUrl));
    overlayHeaders(headers, credentials->sensitiveHeaders);
  }

  // 5. Headers by origin: the recipe URL's origin also carries the recipe's headers.
  const QString origin = downloads::requestOriginOf(recipe.sourceUrl);
  QMap<QString, downloads::HttpHeaderList> byOrigin;
  if (credentials) {
    for (const auto& [scope, scoped] : credentials->requestHeaderScopes) byOrigin.insert(scope, scoped);
  }
  // With scopes for origins A and B and a recipe on A, A gets the recipe's headers with its scoped
  // ones laid over them, while B keeps just its own. When the recipe's origin has no scope, its
  // entry holds the recipe's headers alone.
  if (!byOrigin.isEmpty() && !origin.isEmpty()) {
    BrowserHeaderList merged = recipe.headers;
    overlayHeaders(merged, byOrigin.value(origin));
    byOrigin.insert(origin, merged);
  }

  // 6. The Referer context; yt-dlp recipes never get one.
  downloads::BrowserRecipeRestore restored;
  if (recipe.kind != BrowserRecipeKind::ytdlp && (!headers.isEmpty() || !byOrigin.isEmpty())) {
    // The Referer header comes first, then the recipe's page, then its source address.
    const QString referer =
        headerNamed(headers, QStringLiteral("referer")).value_or(recipe.pageUrl.value_or(recipe.sourceUrl));
    // Without scoped headers, the whole merged list is filed under the recipe's own origin, so the
    // sensitive headers are tied to that origin in the map.
    if (byOrigin.isEmpty() && credentials && !credentials->sensitiveHeaders.isEmpty() && !origin.isEmpty()) {
      byOrigin.insert(origin, headers);
    }
    // If either is empty, both the context and the request URL stay unset; the plan below is still
    // made.
    if (!recipe.sourceUrl.isEmpty() && !referer.isEmpty()) {
      downloads::RetryRequestContext context;
      context.requestUrl = recipe.sourceUrl;
      context.referer = referer;
      context.title = recipe.title;
      context.headers = headers;
      context.requestHeadersByOrigin = byOrigin;
      restored.requestUrl = recipe.sourceUrl;
      restored.context = std::move(context);
    }
  }

  // 7. The page a resolved YouTube stream is retried from; a YouTube format pick retries itself.
  const std::optional<QString> plannedSource = BrowserRecipePlanner::retrySourceUrl(envelope);
  std::optional<QString> sourceUrlOverride = plannedSource;
  if (!sourceUrlOverride && recipe.kind == BrowserRecipeKind::ytdlp && isYouTubeWebUrl(recipe.sourceUrl)) {
    sourceUrlOverride = recipe.sourceUrl;
  }

  // 8.-12. The plan.
  downloads::BrowserPlanOverrides overrides;
  // A YouTube yt-dlp recipe has an override but may have no planned source; it then keeps its
  // exact format selector unless the fallback is asked for. A selector that cannot be made ends
  // the restore here.
  if (!browserRecipeFallback && !plannedSource) {
    overrides.format = BrowserRecipePlanner::formatSelector(envelope).dataOrThrow();
  } else {
    overrides.format = BrowserRecipePlanner::retryFormatSelector(envelope);
  }
  // An earlier plan decides this even when the envelope's selection says otherwise; the selection
  // counts only when there is no plan.
  overrides.extractAudio = plan ? plan->extractAudio : envelope.selection.mode == BrowserSelectionMode::audio;
  overrides.forceKeyframesAtCuts = false;
  overrides.cookiesFile = plan ? plan->cookiesFile : std::nullopt;
  overrides.cookiesFromBrowser = plan ? plan->cookiesFromBrowser : std::nullopt;
  std::optional<QString> cookieText = credentials ? credentials->cookies : std::nullopt;
  // The session's cookies win; the earlier plan's text fills in only when the credentials bring
  // none.
  if (!cookieText && plan) cookieText = plan->cookiesNetscapeContent;
  overrides.cookiesNetscapeContent = cookieText;
  std::optional<QString> resolvedInfo;
  // When the retry starts from a page address, no resolved info is passed on, not even the earlier
  // plan's.
  if (!sourceUrlOverride) {
    resolvedInfo = BrowserRecipePlanner::resolvedInfoJson(envelope);
    if (!resolvedInfo && plan) resolvedInfo = plan->resolvedMediaInfoJson;
  }
  overrides.resolvedMediaInfoJson = resolvedInfo;
  overrides.sourceUrlOverride = sourceUrlOverride;
  // Without an earlier plan, the overrides are laid over a default one.
  restored.plan = plan.value_or(RetryDownloadPlan{}).copyWithBrowserOverrides(overrides);
  co_return restored;
}

}  // namespace

BrowserRecipeRestorer::BrowserRecipeRestorer(JournalLookup journal, CredentialsLookup credentials)
    : journal_(std::move(journal)), credentials_(std::move(credentials)) {}

QCoro::Task<downloads::BrowserRecipeRestore> BrowserRecipeRestorer::restore(qint64 downloadId,
                                                                           std::optional<RetryDownloadPlan> plan,
                                                                           bool isVault, bool browserRecipeFallback) {
  // The repository may let go of this object while a retry waits.
  const JournalLookup journal = journal_;
  const CredentialsLookup credentials = credentials_;

  // 1. The journal entry.
  const std::optional<BrowserRecipeJournalEntry> entry = (co_await journal(downloadId)).dataOrThrow();
  // Thrown outside the try below, so a missing entry keeps its own message and is not logged here
  // as a failed restore.
  if (!entry) throw core::AppException::download(kMissing);

  core::ExceptionPtr failure;
  try {
    co_return co_await restoreFrom(*entry, credentials, std::move(plan), browserRecipeFallback);
  } catch (...) {
    failure = core::exceptionFromCurrent();
  }
  if (isVault) {
    // A vault download's texts stay out of the log: only the kind of failure is named.
    core::appLogger.error(QStringLiteral("Vault Browser recipe restore failed for download %1: %2")
                        .arg(downloadId)
                        .arg(failure ? failure->typeName() : QStringLiteral("unknown")));
  } else {
    core::appLogger.error(QStringLiteral("Browser recipe restore failed for download %1").arg(downloadId), failure);
  }
  // The caller gets the same message whichever step failed; what went wrong is told in the log
  // entry above.
  throw core::AppException::download(kInvalid);
}

}  // namespace app::browser
