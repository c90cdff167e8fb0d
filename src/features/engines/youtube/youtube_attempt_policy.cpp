/*
 * Decides how a yt-dlp run against YouTube is set up: signed in or anonymous, which player clients
 * it names, whether it uses a PO token, and direct or HLS transport. A policy is read from remote
 * JSON or filled with built-in values, and makeAttempt turns it into one attempt. initialAttempt
 * comes first, retryAfter may then switch the auth mode once, and recovery and HLS fallback
 * attempts allow no further switch. An attempt carries an execution key, a hash of its extraction
 * settings. Its receipt stores that key, so a later caller can tell whether an earlier extraction
 * still matches the policy.
 */
#include "features/engines/public/youtube/youtube_attempt_policy.h"
#include "core/utils/outside_json.h"

#include "core/database/database_errors.h"
#include "core/errors/exception.h"
#include "features/engines/youtube/youtube_json_fields.h"

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace app::engines {

namespace {

using Json = nlohmann::ordered_json;

// Names a remote policy may list for anonymous attempts. The array size must equal the number of
// names: a larger size would leave null pointers at the end, which isAllowed would then compare as
// C strings.
constexpr std::array<const char*, 15> kAnonymousClientNames = {
    "default", "web",         "web_safari", "web_embedded",  "web_creator", "web_music",  "mweb",    "tv",
    "tv_embedded", "tv_simply", "tv_downgraded", "ios",        "android",     "android_vr", "visionos"};
// The signed-in list is narrower: tv_simply, ios, android, android_vr and visionos pass for
// anonymous attempts but reject a policy that names them here.
constexpr std::array<const char*, 10> kAuthenticatedClientNames = {
    "default", "web", "web_safari", "web_embedded", "web_creator", "web_music", "mweb", "tv", "tv_embedded",
    "tv_downgraded"};

// Used by the built-in policy for both modes, and in place of an empty anonymous list from a
// remote policy. The static list lives until the program ends, so returning a reference is fine.
const QStringList& defaultClients() {
  static const QStringList clients{QStringLiteral("default"), QStringLiteral("web_embedded")};
  return clients;
}

// HLS attempts take this list in either auth mode, and the client lists of the policy are not
// consulted for them.
const QStringList& hlsClients() {
  static const QStringList clients{QStringLiteral("default"), QStringLiteral("web_embedded"),
                                   QStringLiteral("web_safari")};
  return clients;
}

// Compares the full name, case included, so "Web" does not match "web".
template <std::size_t N>
bool isAllowed(const std::string& name, const std::array<const char*, N>& allowed) {
  for (const char* candidate : allowed) {
    if (name == candidate) return true;
  }
  return false;
}

// The first element that is not an allowed name, or repeats one, rejects the whole list.
template <std::size_t N>
std::optional<QStringList> validatedClients(const Json* value, const std::array<const char*, N>& allowed) {
  // A missing list and an empty list differ: the first gives nothing and so rejects the policy,
  // while "[]" gives a valid empty list that the caller handles.
  if (value == nullptr || !value->is_array()) return std::nullopt;
  QStringList clients;
  for (const Json& element : *value) {
    if (!element.is_string()) return std::nullopt;
    // get_ref throws on any other JSON type, so the string check above has to come first.
    const auto& text = element.get_ref<const std::string&>();
    if (!isAllowed(text, allowed)) return std::nullopt;
    const QString name = QString::fromStdString(text);
    if (clients.contains(name)) return std::nullopt;
    clients.append(name);
  }
  return clients;
}

using youtube_json::integerOf;
using youtube_json::member;

// These words are hashed into the execution key, so another spelling would change every key and no
// stored receipt would match any more.
QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Trimming and lower-casing come first, so " Premium_Only " counts as needing a sign-in. An absent
// or unknown availability counts as open.
bool availabilityNeedsAuth(const std::optional<QString>& availability) {
  if (!availability) return false;
  const QString normalized = availability->trimmed().toLower();
  return normalized == QLatin1String("needs_auth") || normalized == QLatin1String("premium_only") ||
         normalized == QLatin1String("subscriber_only");
}

}  // namespace

QString name(YouTubeAuthMode mode) {
  switch (mode) {
    case YouTubeAuthMode::anonymous:
      return QStringLiteral("anonymous");
    case YouTubeAuthMode::authenticated:
      return QStringLiteral("authenticated");
  }
  // Reached only by a value outside the enumerators, for example one made by a cast.
  return QStringLiteral("anonymous");
}

// Parses by comparing with name(), so writing and reading cannot drift apart. A new mode must also
// be added to this list, or its text will not be recognised.
std::optional<YouTubeAuthMode> tryParseYouTubeAuthMode(const QString& text) {
  for (const auto mode : {YouTubeAuthMode::anonymous, YouTubeAuthMode::authenticated}) {
    if (name(mode) == text) return mode;
  }
  return std::nullopt;
}

QString name(YouTubeTransport transport) {
  switch (transport) {
    case YouTubeTransport::direct:
      return QStringLiteral("direct");
    case YouTubeTransport::hls:
      return QStringLiteral("hls");
  }
  return QStringLiteral("direct");
}

// Exact match against name(), as for the auth mode; "HLS" in capitals gives nothing.
std::optional<YouTubeTransport> tryParseYouTubeTransport(const QString& text) {
  for (const auto transport : {YouTubeTransport::direct, YouTubeTransport::hls}) {
    if (name(transport) == text) return transport;
  }
  return std::nullopt;
}

QString name(YouTubePolicySource source) {
  switch (source) {
    case YouTubePolicySource::remoteFresh:
      return QStringLiteral("remoteFresh");
    case YouTubePolicySource::remoteStale:
      return QStringLiteral("remoteStale");
    case YouTubePolicySource::builtin:
      return QStringLiteral("builtin");
  }
  return QStringLiteral("builtin");
}

// The spelling used in receipts, which differs from name(): remoteFresh is stored as
// "remote_fresh". Stored receipts depend on these words, so changing one makes older receipts
// unreadable.
QString storedText(YouTubePolicySource source) {
  switch (source) {
    case YouTubePolicySource::remoteFresh:
      return QStringLiteral("remote_fresh");
    case YouTubePolicySource::remoteStale:
      return QStringLiteral("remote_stale");
    case YouTubePolicySource::builtin:
      return QStringLiteral("builtin");
  }
  return QStringLiteral("builtin");
}

// Accepts the stored spelling only, so "remoteFresh" as returned by name() gives nothing.
std::optional<YouTubePolicySource> tryParseYouTubePolicySource(const QString& text) {
  for (const auto source :
       {YouTubePolicySource::remoteFresh, YouTubePolicySource::remoteStale, YouTubePolicySource::builtin}) {
    if (storedText(source) == text) return source;
  }
  return std::nullopt;
}

// tryFromJson reads the same four keys, so both have to change together.
nlohmann::ordered_json YouTubeExtractionReceipt::toJson() const {
  Json json = Json::object();
  json["authMode"] = name(authMode).toStdString();
  json["executionKey"] = executionKey.toStdString();
  json["policyRevision"] = policyRevision;
  json["policySource"] = storedText(policySource).toStdString();
  return json;
}

// All or nothing: one missing field, wrong type or unknown word rejects the receipt, so a caller
// never gets a partly filled one.
std::optional<YouTubeExtractionReceipt> YouTubeExtractionReceipt::tryFromJson(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return std::nullopt;
  const Json* authMode = member(value, "authMode");
  const Json* executionKey = member(value, "executionKey");
  const Json* policyRevision = member(value, "policyRevision");
  const Json* policySource = member(value, "policySource");
  if (authMode == nullptr || !authMode->is_string()) return std::nullopt;
  if (executionKey == nullptr || !executionKey->is_string()) return std::nullopt;
  if (policyRevision == nullptr || policySource == nullptr || !policySource->is_string()) return std::nullopt;

  const auto mode = tryParseYouTubeAuthMode(QString::fromStdString(authMode->get<std::string>()));
  const QString key = QString::fromStdString(executionKey->get<std::string>());
  const auto revision = integerOf(*policyRevision);
  const auto source = tryParseYouTubePolicySource(QString::fromStdString(policySource->get<std::string>()));
  // An empty key could not identify an extraction, and revisions start at 1, as in
  // tryFromRemoteJson.
  if (!mode || key.isEmpty() || !revision || *revision < 1 || !source) return std::nullopt;
  return YouTubeExtractionReceipt{*mode, key, *revision, *source};
}

YouTubeExtractionReceipt YouTubeAttempt::receipt() const {
  return YouTubeExtractionReceipt{authMode_, executionKey_, policyRevision_, policySource_};
}

std::optional<YouTubeAttemptPolicy> YouTubeAttemptPolicy::tryFromRemoteJson(YouTubePolicySource source,
                                                                            const QString& json,
                                                                            const QString& ytDlpVersion) {
  // The built-in source is reserved for builtin(), so a policy read from remote text cannot carry
  // that label.
  if (source == YouTubePolicySource::builtin) return std::nullopt;
  const Json value = core::readOutsideOrderedJson(json.toStdString());
  if (value.is_discarded() || !value.is_object()) return std::nullopt;

  const Json* revision = member(value, "revision");
  const Json* anonymousFirst = member(value, "anonymous_first");
  const Json* potWhenAuthenticated = member(value, "pot_when_authenticated");
  const Json* hlsFallbackEnabled = member(value, "hls_fallback_enabled");
  const auto anonymousClients = validatedClients(member(value, "anonymous"), kAnonymousClientNames);
  const auto authenticatedClients = validatedClients(member(value, "authenticated"), kAuthenticatedClientNames);

  // The revision must be a whole number of at least 1; 0 rejects the policy just as a missing
  // value does.
  const auto revisionNumber = revision == nullptr ? std::nullopt : integerOf(*revision);
  if (!revisionNumber || *revisionNumber < 1) return std::nullopt;
  if (anonymousFirst == nullptr || !anonymousFirst->is_boolean()) return std::nullopt;
  if (potWhenAuthenticated == nullptr || !potWhenAuthenticated->is_boolean()) return std::nullopt;
  // This is the one optional setting. Missing or null is accepted, but a value of another type,
  // such as "yes", still rejects the policy.
  if (hlsFallbackEnabled != nullptr && !hlsFallbackEnabled->is_null() && !hlsFallbackEnabled->is_boolean()) {
    return std::nullopt;
  }
  if (!anonymousClients || !authenticatedClients) return std::nullopt;

  YouTubeAttemptPolicy policy;
  policy.source_ = source;
  policy.revision_ = *revisionNumber;
  policy.anonymousFirst_ = anonymousFirst->get<bool>();
  // No anonymous clients would leave yt-dlp's own choice, which the policy never wants.
  policy.anonymousClients_ = anonymousClients->isEmpty() ? defaultClients() : *anonymousClients;
  // Unlike the anonymous list, an empty signed-in list is kept empty, so a direct signed-in
  // attempt then names no clients.
  policy.authenticatedClients_ = *authenticatedClients;
  policy.potWhenAuthenticated_ = potWhenAuthenticated->get<bool>();
  // Missing and null both mean enabled; only an explicit false turns the fallback off. The order
  // of the tests keeps get<bool>() away from a null pointer or a null value.
  policy.hlsFallbackEnabled_ =
      hlsFallbackEnabled == nullptr || hlsFallbackEnabled->is_null() || hlsFallbackEnabled->get<bool>();
  policy.ytDlpVersion_ = ytDlpVersion;
  return policy;
}

// Needs no remote data and cannot fail, so a policy is available even when tryFromRemoteJson gives
// nothing.
YouTubeAttemptPolicy YouTubeAttemptPolicy::builtin(const QString& ytDlpVersion) {
  YouTubeAttemptPolicy policy;
  policy.source_ = YouTubePolicySource::builtin;
  policy.revision_ = 1;
  policy.anonymousFirst_ = true;
  policy.anonymousClients_ = defaultClients();
  policy.authenticatedClients_ = defaultClients();
  policy.potWhenAuthenticated_ = true;
  policy.hlsFallbackEnabled_ = true;
  policy.ytDlpVersion_ = ytDlpVersion;
  return policy;
}

// The single place where attempts are built, so that the settings and the key derived from them
// always agree. The index and the switch permission steer retries only and stay out of the key, as
// do the revision and source of the policy.
YouTubeAttempt YouTubeAttemptPolicy::makeAttempt(YouTubeAuthMode authMode, int attemptIndex,
                                                 bool requireWebViewSnapshot, bool authSwitchAllowed,
                                                 bool allowLowerHlsQuality, YouTubeTransport transport) const {
  YouTubeAttempt attempt;
  attempt.authMode_ = authMode;
  attempt.attemptIndex_ = attemptIndex;
  attempt.requireWebViewSnapshot_ = requireWebViewSnapshot;
  // Tied to the auth mode alone: an anonymous attempt may not use the cookie snapshot.
  attempt.allowCookieSnapshot_ = authMode == YouTubeAuthMode::authenticated;
  if (transport == YouTubeTransport::hls) {
    attempt.clients_ = hlsClients();
  } else {
    attempt.clients_ = authMode == YouTubeAuthMode::authenticated ? authenticatedClients_ : anonymousClients_;
  }
  // All three conditions must hold, so neither an HLS attempt nor an anonymous one uses a token,
  // whatever the policy says.
  attempt.usePoToken_ =
      transport == YouTubeTransport::direct && authMode == YouTubeAuthMode::authenticated && potWhenAuthenticated_;
  attempt.authSwitchAllowed_ = authSwitchAllowed;
  attempt.policyRevision_ = revision_;
  attempt.policySource_ = source_;
  attempt.transport_ = transport;
  attempt.allowLowerHlsQuality_ = allowLowerHlsQuality;

  // Every setting that changes what yt-dlp extracts goes into the key, nothing else.
  QStringList material{QStringLiteral("execution-key-schema-v2"),
                       ytDlpVersion_,
                       name(authMode),
                       boolText(requireWebViewSnapshot),
                       attempt.clients_.join(QLatin1Char(',')),
                       boolText(attempt.usePoToken_)};
  // The provider version matters only when a token is used. A direct attempt without a token
  // therefore keeps its key when that version changes.
  if (attempt.usePoToken_) material.append(QString::fromLatin1(kPotProviderVersion));
  // Direct attempts add nothing here, so their key material has six lines, or seven with a token.
  // An HLS attempt has eight: the six common ones, "hls" and the quality flag.
  if (transport != YouTubeTransport::direct) material.append(name(transport));
  if (transport == YouTubeTransport::hls) material.append(boolText(allowLowerHlsQuality));
  // The order of the entries and the line feed between them are part of the key; reordering them
  // gives new keys for unchanged settings.
  const QByteArray digest =
      QCryptographicHash::hash(material.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256);
  attempt.executionKey_ = QString::fromLatin1(digest.toHex());
  return attempt;
}

YouTubeAttempt YouTubeAttemptPolicy::initialAttempt(bool requireWebViewSnapshot,
                                                    const std::optional<QString>& availability) const {
  // Anonymous needs both a policy that prefers it and an availability that does not ask for a
  // sign-in. With anonymousFirst_ true, "public" starts anonymous and "subscriber_only" starts
  // signed in.
  const auto mode = anonymousFirst_ && !availabilityNeedsAuth(availability) ? YouTubeAuthMode::anonymous
                                                                             : YouTubeAuthMode::authenticated;
  // Index 0 together with the switch permission is what retryAfter requires, so only an attempt
  // made here can lead to a mode switch.
  return makeAttempt(mode, 0, requireWebViewSnapshot, true, true, YouTubeTransport::direct);
}

std::optional<YouTubeAttempt> YouTubeAttemptPolicy::retryAfter(const YouTubeAttempt& attempt,
                                                               downloads::DownloadErrorCode errorCode, bool hasCookies,
                                                               qint64 partialBytes) const {
  // Switching modes would throw away the partial data, and only one switch is ever made.
  if (!attempt.authSwitchAllowed() || attempt.attemptIndex() != 0 || partialBytes >= 1) return std::nullopt;

  std::optional<YouTubeAuthMode> next;
  if (attempt.authMode() == YouTubeAuthMode::anonymous) {
    switch (errorCode) {
      case downloads::DownloadErrorCode::loginRequired:
      case downloads::DownloadErrorCode::ageRestricted:
      case downloads::DownloadErrorCode::accessDenied:
        next = YouTubeAuthMode::authenticated;
        break;
      case downloads::DownloadErrorCode::membershipRequired:
        // Without cookies a signed-in attempt could not prove a membership, so no retry is
        // offered. The three codes above switch without looking at the cookies.
        if (hasCookies) next = YouTubeAuthMode::authenticated;
        break;
      default:
        break;
    }
  } else {
    // The way back to anonymous is open for two codes only. Access denied switches in both
    // directions, but the index check above stops a second switch.
    switch (errorCode) {
      case downloads::DownloadErrorCode::formatUnavailable:
      case downloads::DownloadErrorCode::accessDenied:
        next = YouTubeAuthMode::anonymous;
        break;
      default:
        break;
    }
  }
  if (!next) return std::nullopt;
  // Index 1 and the withdrawn permission each make a later retryAfter call on this attempt return
  // nothing. The web view requirement is carried over.
  return makeAttempt(*next, 1, attempt.requireWebViewSnapshot(), false, true, YouTubeTransport::direct);
}

// The caller picks the mode. The attempt has index 1 and no switch permission, so retryAfter gives
// nothing for it.
YouTubeAttempt YouTubeAttemptPolicy::recoveryAttempt(YouTubeAuthMode authMode, bool requireWebViewSnapshot) const {
  return makeAttempt(authMode, 1, requireWebViewSnapshot, false, true, YouTubeTransport::direct);
}

// Does not look at hlsFallbackEnabled_; whether the fallback may run at all is for the caller to
// check.
YouTubeAttempt YouTubeAttemptPolicy::hlsFallbackAttempt(bool allowLowerHlsQuality, YouTubeAuthMode authMode,
                                                        bool requireWebViewSnapshot) const {
  return makeAttempt(authMode, 2, requireWebViewSnapshot, false, allowLowerHlsQuality, YouTubeTransport::hls);
}

bool YouTubeAttemptPolicy::receiptMatchesInitialAttempt(const std::optional<QString>& availability,
                                                        const std::optional<YouTubeExtractionReceipt>& receipt) const {
  if (!receipt) return false;
  // Only the key is compared, and the expected one is built without the web view requirement. A
  // receipt from an attempt that required the snapshot therefore does not match. A new policy
  // revision with the same effective settings still does.
  return receipt->executionKey == initialAttempt(false, availability).executionKey();
}

// Builds the yt-dlp format expression for an HLS download. With lower quality allowed, a maximum
// of 1080 and a target of 720, the planned height is 720 and both alternatives end in
// "[height<=720]".
QString YouTubeAttemptPolicy::hlsFormatSelector(bool allowLowerQuality, bool audioOnly,
                                                std::optional<qint64> maxVideoHeight,
                                                std::optional<qint64> retainedVideoHeight,
                                                std::optional<qint64> targetVideoHeight) {
  if (audioOnly) return QStringLiteral("bestaudio[protocol^=m3u8]/best[protocol^=m3u8]");

  // Zero and negative heights are treated like absent ones, so they cannot produce a filter that
  // matches nothing.
  const auto counts = [](const std::optional<qint64>& height) { return height && *height >= 1; };
  std::optional<qint64> planned;
  // The smaller of limit and target wins. The retained height is looked at only when neither of
  // them is usable.
  if (counts(maxVideoHeight) && counts(targetVideoHeight)) {
    planned = std::min(*maxVideoHeight, *targetVideoHeight);
  } else if (counts(maxVideoHeight)) {
    planned = maxVideoHeight;
  } else if (counts(targetVideoHeight)) {
    planned = targetVideoHeight;
  } else if (counts(retainedVideoHeight)) {
    planned = retainedVideoHeight;
  }

  // An exact match needs a height to compare with. Without this stop the filter would stay empty
  // and any quality would be accepted.
  if (!allowLowerQuality && !planned) {
    core::raise(std::make_shared<database::StateError>(
        QStringLiteral("An exact HLS height is required when lower-quality fallback is disabled.")));
  }
  QString filter;
  if (planned) {
    filter = (allowLowerQuality ? QStringLiteral("[height<=") : QStringLiteral("[height=")) +
             QString::number(*planned) + QLatin1Char(']');
  }
  // The height filter is on the video part and on the combined alternative after the slash, so
  // falling back to a single stream does not escape the limit.
  return QStringLiteral("bestvideo[protocol^=m3u8]") + filter + QStringLiteral("+bestaudio[protocol^=m3u8]/best[protocol^=m3u8]") +
         filter;
}

}  // namespace app::engines
