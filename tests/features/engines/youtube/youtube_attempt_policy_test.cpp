/*
 * Tests for the policy that decides how YouTube extraction is attempted: signed in or not, with
 * which clients, with or without a PO token, and over which transport. A policy is either built in
 * or read from remote JSON text, which is accepted or refused as a whole. From it come a first
 * attempt, a recovery attempt in the other mode and an HLS fallback. Each attempt has an execution
 * key, a hash of the settings that affect extraction, and a receipt carrying that key. Receipts
 * are later compared with the first attempt the current policy would make, to see whether an
 * earlier extraction still fits.
 */
#include "features/engines/public/youtube/youtube_attempt_policy.h"

#include "core/database/database_errors.h"
#include "core/errors/exception.h"

#include <QtCore/QCryptographicHash>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app::engines {
namespace {

using Json = nlohmann::ordered_json;

const QString kVersion = QStringLiteral("2023.03.04");

// Revision, both client lists, the PO token setting and the HLS setting all differ from the
// built-in policy, so a reader that quietly fell back to built-in values would be noticed. Tests
// change one key at a time from this base.
Json validRemote() {
  return Json{{"revision", 7},
              {"anonymous_first", true},
              {"pot_when_authenticated", false},
              {"hls_fallback_enabled", false},
              {"anonymous", {"tv", "ios", "web"}},
              {"authenticated", {"web_safari", "mweb"}}};
}

std::optional<YouTubeAttemptPolicy> remote(const Json& value,
                                           YouTubePolicySource source = YouTubePolicySource::remoteFresh,
                                           const QString& version = kVersion) {
  // Goes through text because the policy reads text. A real number such as 1.0 keeps its decimal
  // point when written, so its type survives the trip.
  return YouTubeAttemptPolicy::tryFromRemoteJson(source, QString::fromStdString(value.dump()), version);
}

// Throws on refusal, since a fatal assertion cannot be used in a function that returns a value.
// The exception fails the calling test and shows the refused JSON.
YouTubeAttemptPolicy remoteOrDie(const Json& value) {
  auto policy = remote(value);
  if (!policy) throw std::runtime_error("remote policy rejected: " + value.dump());
  return *policy;
}

// The key as an independent reading of its recipe: SHA-256 over the lines joined by LF.
QString keyOf(const QStringList& lines) {
  // There is no line feed after the last line, and the result is 64 lower-case hex digits. An
  // empty string in the list still adds its separator.
  return QString::fromLatin1(
      QCryptographicHash::hash(lines.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256).toHex());
}

TEST(YouTubeAttemptPolicyTest, EnumerationsKeepTheirStoredNames) {
  EXPECT_EQ(name(YouTubeAuthMode::anonymous), QStringLiteral("anonymous"));
  EXPECT_EQ(name(YouTubeAuthMode::authenticated), QStringLiteral("authenticated"));
  EXPECT_EQ(name(YouTubeTransport::direct), QStringLiteral("direct"));
  EXPECT_EQ(name(YouTubeTransport::hls), QStringLiteral("hls"));
  EXPECT_EQ(storedText(YouTubePolicySource::remoteFresh), QStringLiteral("remote_fresh"));
  EXPECT_EQ(storedText(YouTubePolicySource::remoteStale), QStringLiteral("remote_stale"));
  EXPECT_EQ(storedText(YouTubePolicySource::builtin), QStringLiteral("builtin"));

  EXPECT_EQ(tryParseYouTubeAuthMode(QStringLiteral("authenticated")), YouTubeAuthMode::authenticated);
  EXPECT_EQ(tryParseYouTubeAuthMode(QStringLiteral("Anonymous")), std::nullopt);
  EXPECT_EQ(tryParseYouTubeTransport(QStringLiteral("hls")), YouTubeTransport::hls);
  EXPECT_EQ(tryParseYouTubeTransport(QStringLiteral("HLS")), std::nullopt);
  EXPECT_EQ(tryParseYouTubePolicySource(QStringLiteral("remote_stale")), YouTubePolicySource::remoteStale);
  EXPECT_EQ(tryParseYouTubePolicySource(QStringLiteral("builtin")), YouTubePolicySource::builtin);
  // Parsing is exact: no trimming and no change of case. The enumerator spelling remoteFresh is
  // not the stored text remote_fresh, so mixing up the two forms is caught.
  for (const char* text : {"remoteFresh", "Remote_Fresh", " builtin", ""}) {
    EXPECT_EQ(tryParseYouTubePolicySource(QString::fromLatin1(text)), std::nullopt) << text;
  }
}

TEST(YouTubeAttemptPolicyTest, BuiltinPolicy) {
  const auto policy = YouTubeAttemptPolicy::builtin(QStringLiteral("unknown"));
  EXPECT_EQ(policy.source(), YouTubePolicySource::builtin);
  EXPECT_EQ(policy.revision(), 1);
  EXPECT_TRUE(policy.anonymousFirst());
  EXPECT_EQ(policy.anonymousClients(), QStringList({"default", "web_embedded"}));
  EXPECT_EQ(policy.authenticatedClients(), QStringList({"default", "web_embedded"}));
  EXPECT_TRUE(policy.potWhenAuthenticated());
  EXPECT_TRUE(policy.hlsFallbackEnabled());
  // The version is taken as given, even when it is only the word unknown. It still becomes part of
  // the execution key.
  EXPECT_EQ(policy.ytDlpVersion(), QStringLiteral("unknown"));
  // This version enters the execution key only for attempts that use a PO token, as the key cases
  // below show.
  EXPECT_EQ(policy.potProviderVersion(), QStringLiteral("2.0.0"));
}

TEST(YouTubeAttemptPolicyTest, RemotePolicyIsReadWhenEveryRuleHolds) {
  const auto policy = remote(validRemote(), YouTubePolicySource::remoteStale);
  ASSERT_TRUE(policy);
  EXPECT_EQ(policy->source(), YouTubePolicySource::remoteStale);
  EXPECT_EQ(policy->revision(), 7);
  EXPECT_TRUE(policy->anonymousFirst());
  EXPECT_FALSE(policy->potWhenAuthenticated());
  EXPECT_FALSE(policy->hlsFallbackEnabled());
  EXPECT_EQ(policy->anonymousClients(), QStringList({"tv", "ios", "web"}));
  EXPECT_EQ(policy->authenticatedClients(), QStringList({"web_safari", "mweb"}));
  EXPECT_EQ(policy->ytDlpVersion(), kVersion);

  // Overwrites one key of the valid policy, so a changed result can be traced to that key alone.
  const auto with = [](const char* key, const Json& value) {
    Json json = validRemote();
    json[key] = value;
    return json;
  };
  Json withoutHls = validRemote();
  withoutHls.erase("hls_fallback_enabled");
  Json extra = validRemote();
  extra["future_key"] = Json::array({1, 2});
  // The HLS setting is the one optional key here: null and absent both mean true. A null for
  // pot_when_authenticated is refused instead.
  EXPECT_TRUE(remote(with("hls_fallback_enabled", nullptr))->hlsFallbackEnabled());
  EXPECT_TRUE(remote(withoutHls)->hlsFallbackEnabled());
  // Unknown keys are ignored, so a remote text may carry additional settings without being
  // refused.
  EXPECT_TRUE(remote(extra));
  // The two empty lists are treated differently. An empty anonymous list falls back to the
  // built-in clients, while an empty authenticated list stays empty.
  EXPECT_EQ(remote(with("anonymous", Json::array()))->anonymousClients(), QStringList({"default", "web_embedded"}));
  EXPECT_EQ(remote(with("authenticated", Json::array()))->authenticatedClients(), QStringList());
  // Every allowed name of each list passes.
  EXPECT_TRUE(remote(with("anonymous", {"default", "web", "web_safari", "web_embedded", "web_creator", "web_music",
                                        "mweb", "tv", "tv_embedded", "tv_simply", "tv_downgraded", "ios", "android",
                                        "android_vr", "visionos"})));
  // This list is shorter than the anonymous one: tv_simply, ios, android, android_vr and visionos
  // are left out. The rejection test below checks that ios and tv_simply are refused here.
  EXPECT_TRUE(remote(with("authenticated", {"default", "web", "web_safari", "web_embedded", "web_creator",
                                            "web_music", "mweb", "tv", "tv_embedded", "tv_downgraded"})));
}

TEST(YouTubeAttemptPolicyTest, RemotePolicyIsRejectedWhole) {
  // Returns text rather than JSON, because the table also holds inputs that cannot be parsed.
  const auto with = [](const char* key, const Json& value) {
    Json json = validRemote();
    json[key] = value;
    return json.dump();
  };
  const auto without = [](const char* key) {
    Json json = validRemote();
    json.erase(key);
    return json.dump();
  };
  // Each row breaks one rule, and one is enough to refuse the whole policy. The revision must be a
  // whole number of at least 1, so 1.0 fails by its type although its value is whole. The largest
  // revision is 2^64 - 1, more than a signed 64-bit integer can hold. Its row leaves out the HLS
  // key, which is allowed, so the revision is the only thing wrong. Client names must be unique
  // and match in case.
  const std::vector<std::pair<const char*, std::string>> cases{
      {"revision real", with("revision", 1.0)},
      {"revision zero", with("revision", 0)},
      {"revision negative", with("revision", -3)},
      {"revision text", with("revision", "1")},
      {"revision too large", R"({"revision":18446744073709551615,"anonymous_first":true,)"
                             R"("pot_when_authenticated":true,"anonymous":[],"authenticated":[]})"},
      {"revision missing", without("revision")},
      {"anonymous_first text", with("anonymous_first", "true")},
      {"anonymous_first missing", without("anonymous_first")},
      {"pot_when_authenticated null", with("pot_when_authenticated", nullptr)},
      {"hls_fallback_enabled text", with("hls_fallback_enabled", "yes")},
      {"anonymous repeated", with("anonymous", {"tv", "web", "tv"})},
      {"ios authenticated", with("authenticated", {"web", "ios"})},
      {"tv_simply authenticated", with("authenticated", {"tv_simply"})},
      {"name in other case", with("anonymous", {"Web"})},
      {"name not a string", with("anonymous", Json::array({"web", 3}))},
      {"anonymous not a list", with("anonymous", "web")},
      {"authenticated missing", without("authenticated")},
      {"anonymous null", with("anonymous", nullptr)},
      {"not an object", "[1]"},
      {"not json", "{revision: 1}"},
      {"empty text", ""},
  };
  for (const auto& [label, text] : cases) {
    EXPECT_FALSE(YouTubeAttemptPolicy::tryFromRemoteJson(YouTubePolicySource::remoteFresh,
                                                         QString::fromStdString(text), kVersion))
        << label;
  }
  // A remote text is never taken as the built-in policy.
  EXPECT_FALSE(remote(validRemote(), YouTubePolicySource::builtin));
}

TEST(YouTubeAttemptPolicyTest, ExecutionKeyCoversExactlyTheExtractionSettings) {
  const auto builtin = YouTubeAttemptPolicy::builtin(QStringLiteral("unknown"));
  // Worked out with sha256sum over the six lines.
  EXPECT_EQ(builtin.initialAttempt(false).executionKey(),
            QStringLiteral("100083a694cce847d97012a0ab940b2780acef33e64fa40872cfae2e2e4ba9e4"));

  // The PO token is switched on and the authenticated list emptied, to show that an empty client
  // list leaves an empty line in the key instead of dropping the line.
  Json json = validRemote();
  json["pot_when_authenticated"] = true;
  json["authenticated"] = Json::array();
  const auto emptyAuthenticated = remoteOrDie(json);
  const auto versioned = YouTubeAttemptPolicy::builtin(kVersion);
  const QString v = kVersion;
  struct Case {
    const char* name;
    YouTubeAttempt attempt;
    QStringList lines;
  };
  // The first six lines are the schema name, the yt-dlp version, the auth mode, the snapshot flag,
  // the clients joined by commas, and the PO token flag. The provider version follows only when
  // that flag is true. HLS attempts end with hls and whether lower quality is allowed. Changing
  // the order, or adding a line, changes the keys and so makes stored receipts stop matching.
  const std::vector<Case> cases{
      {"authenticated with PO token", versioned.recoveryAttempt(YouTubeAuthMode::authenticated, true),
       {"execution-key-schema-v2", v, "authenticated", "true", "default,web_embedded", "true", "2.0.0"}},
      {"empty client list", emptyAuthenticated.recoveryAttempt(YouTubeAuthMode::authenticated, false),
       {"execution-key-schema-v2", v, "authenticated", "false", "", "true", "2.0.0"}},
      {"remote anonymous", emptyAuthenticated.initialAttempt(false),
       {"execution-key-schema-v2", v, "anonymous", "false", "tv,ios,web", "false"}},
      {"hls anonymous, lower quality allowed",
       versioned.hlsFallbackAttempt(true, YouTubeAuthMode::anonymous, false),
       {"execution-key-schema-v2", v, "anonymous", "false", "default,web_embedded,web_safari", "false", "hls", "true"}},
      {"hls authenticated uses no PO token",
       versioned.hlsFallbackAttempt(false, YouTubeAuthMode::authenticated, true),
       {"execution-key-schema-v2", v, "authenticated", "true", "default,web_embedded,web_safari", "false", "hls",
        "false"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.attempt.executionKey(), keyOf(c.lines));
    EXPECT_EQ(c.attempt.executionKey().size(), 64);
  }
  // The same attempt as the first row, but against a fixed text. A change made both in the policy
  // and in the expected lines above would pass the loop and still fail here.
  EXPECT_EQ(versioned.recoveryAttempt(YouTubeAuthMode::authenticated, true).executionKey(),
            QStringLiteral("1664d2f5d9f7b94ec160aabd2d5418ab6001e8a8c02faf99533779a6555225ad"));

  // What does not change extraction stays out of the key.
  EXPECT_EQ(versioned.initialAttempt(true).executionKey(),
            versioned.recoveryAttempt(YouTubeAuthMode::anonymous, true).executionKey());
  // The snapshot flag is the fourth line of the key, so it separates two attempts that are
  // otherwise the same.
  EXPECT_NE(versioned.initialAttempt(true).executionKey(), versioned.initialAttempt(false).executionKey());
}

TEST(YouTubeAttemptPolicyTest, InitialAttemptFollowsAvailability) {
  const auto builtin = YouTubeAttemptPolicy::builtin(kVersion);
  Json json = validRemote();
  // This base also has the PO token switched off, so the table covers authenticated attempts both
  // with a token (built-in policy) and without one.
  json["anonymous_first"] = false;
  const auto authenticatedFirst = remoteOrDie(json);
  struct Case {
    // Points at one of the two local policies above, which outlive the table.
    const YouTubeAttemptPolicy* policy;
    std::optional<QString> availability;
    YouTubeAuthMode expected;
  };
  // Availability can force signing in but cannot prevent it: public does not turn an
  // authenticated-first policy into an anonymous one. The text is trimmed and compared without
  // regard to case, so the padded Needs_AUTH counts, while needs auth with a space is an unknown
  // value and leaves the policy's own order in force.
  const std::vector<Case> cases{
      {&builtin, std::nullopt, YouTubeAuthMode::anonymous},
      {&builtin, QStringLiteral("public"), YouTubeAuthMode::anonymous},
      {&builtin, QStringLiteral(""), YouTubeAuthMode::anonymous},
      {&builtin, QStringLiteral("  Needs_AUTH \n"), YouTubeAuthMode::authenticated},
      {&builtin, QStringLiteral("premium_only"), YouTubeAuthMode::authenticated},
      {&builtin, QStringLiteral("subscriber_only"), YouTubeAuthMode::authenticated},
      {&builtin, QStringLiteral("needs auth"), YouTubeAuthMode::anonymous},
      {&authenticatedFirst, std::nullopt, YouTubeAuthMode::authenticated},
      {&authenticatedFirst, QStringLiteral("public"), YouTubeAuthMode::authenticated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.availability.value_or(QStringLiteral("<none>")).toStdString());
    const YouTubeAttempt attempt = c.policy->initialAttempt(true, c.availability);
    EXPECT_EQ(attempt.authMode(), c.expected);
    EXPECT_EQ(attempt.attemptIndex(), 0);
    // The first attempt may switch modes. The recovery and HLS attempts below may not, which is
    // what limits a run to one switch.
    EXPECT_TRUE(attempt.authSwitchAllowed());
    EXPECT_TRUE(attempt.requireWebViewSnapshot());
    EXPECT_EQ(attempt.transport(), YouTubeTransport::direct);
    // Cookies go only with the authenticated mode; an anonymous attempt must not be allowed to
    // take them.
    EXPECT_EQ(attempt.allowCookieSnapshot(), c.expected == YouTubeAuthMode::authenticated);
    EXPECT_EQ(attempt.clients(), c.expected == YouTubeAuthMode::authenticated ? c.policy->authenticatedClients()
                                                                              : c.policy->anonymousClients());
    // Both conditions are needed: an anonymous attempt uses no token even though the built-in
    // policy turns the setting on.
    EXPECT_EQ(attempt.usePoToken(),
              c.expected == YouTubeAuthMode::authenticated && c.policy->potWhenAuthenticated());
    EXPECT_EQ(attempt.policyRevision(), c.policy->revision());
    EXPECT_EQ(attempt.policySource(), c.policy->source());
  }
}

TEST(YouTubeAttemptPolicyTest, RetryAfterSwitchesTheModeOnce) {
  const auto policy = YouTubeAttemptPolicy::builtin(kVersion);
  // The two failed attempts differ in the snapshot flag, true here and false below, so that
  // copying it into the retry is checked for both values.
  const YouTubeAttempt anonymous = policy.initialAttempt(true);
  // The built-in policy starts anonymously, so needs_auth is what makes this first attempt
  // authenticated.
  const YouTubeAttempt authenticated = policy.initialAttempt(false, QStringLiteral("needs_auth"));
  using E = downloads::DownloadErrorCode;
  struct Case {
    const YouTubeAttempt* failed;
    E code;
    bool hasCookies;
    // No value means that the failure does not lead to another attempt in the other mode.
    std::optional<YouTubeAuthMode> retry;
  };
  const auto a = YouTubeAuthMode::anonymous;
  const auto u = YouTubeAuthMode::authenticated;
  // The switch depends on the failed mode as well as the code. Access denied switches in both
  // directions, an unavailable format only from authenticated to anonymous, and a bot wall not
  // from anonymous. Login and age errors move an anonymous attempt to authenticated even without
  // cookies, whereas a membership error does so only when cookies exist.
  const std::vector<Case> cases{
      {&anonymous, E::loginRequired, false, u},
      {&anonymous, E::ageRestricted, false, u},
      {&anonymous, E::accessDenied, true, u},
      {&anonymous, E::membershipRequired, false, std::nullopt},
      {&anonymous, E::membershipRequired, true, u},
      {&anonymous, E::formatUnavailable, true, std::nullopt},
      {&anonymous, E::botWall, true, std::nullopt},
      {&authenticated, E::formatUnavailable, false, a},
      {&authenticated, E::accessDenied, true, a},
      {&authenticated, E::loginRequired, true, std::nullopt},
      {&authenticated, E::membershipRequired, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(name(c.code).toStdString() + " from " + name(c.failed->authMode()).toStdString());
    const auto retry = policy.retryAfter(*c.failed, c.code, c.hasCookies);
    // Fatal, because the lines below read the expected mode as soon as a retry exists.
    ASSERT_EQ(retry.has_value(), c.retry.has_value());
    if (!retry) continue;
    EXPECT_EQ(retry->authMode(), *c.retry);
    EXPECT_EQ(retry->attemptIndex(), 1);
    EXPECT_FALSE(retry->authSwitchAllowed());
    EXPECT_EQ(retry->transport(), YouTubeTransport::direct);
    EXPECT_EQ(retry->requireWebViewSnapshot(), c.failed->requireWebViewSnapshot());
    // The retry is the policy's ordinary recovery attempt for the other mode, with the snapshot
    // flag taken from the attempt that failed.
    EXPECT_EQ(retry->executionKey(),
              policy.recoveryAttempt(*c.retry, c.failed->requireWebViewSnapshot()).executionKey());
    // Never a second switch.
    EXPECT_FALSE(policy.retryAfter(*retry, E::accessDenied, true));
  }
  // Partial data already on disk rules out any switch.
  for (const E code : downloads::DownloadErrorCodeX::values()) {
    // Access denied with cookies switched modes from both attempts in the table above. Here only
    // the last argument is added, and the switch must no longer happen.
    EXPECT_FALSE(policy.retryAfter(anonymous, code, true, 1)) << name(code).toStdString();
    EXPECT_FALSE(policy.retryAfter(authenticated, code, true, 1)) << name(code).toStdString();
  }
  // The same error moves a first anonymous attempt to authenticated. A recovery or HLS attempt
  // refuses because it does not allow a switch.
  EXPECT_FALSE(policy.retryAfter(policy.recoveryAttempt(YouTubeAuthMode::anonymous, false), E::loginRequired, true));
  EXPECT_FALSE(policy.retryAfter(policy.hlsFallbackAttempt(true, YouTubeAuthMode::anonymous, false),
                                 E::loginRequired, true));
}

TEST(YouTubeAttemptPolicyTest, RecoveryAndHlsAttempts) {
  const auto policy = YouTubeAttemptPolicy::builtin(kVersion);
  const YouTubeAttempt recovery = policy.recoveryAttempt(YouTubeAuthMode::authenticated, true);
  // Attempt numbers are fixed by kind: 0 for the first, 1 for recovery and 2 for the HLS fallback.
  EXPECT_EQ(recovery.attemptIndex(), 1);
  EXPECT_FALSE(recovery.authSwitchAllowed());
  EXPECT_EQ(recovery.transport(), YouTubeTransport::direct);
  EXPECT_TRUE(recovery.allowCookieSnapshot());
  EXPECT_TRUE(recovery.usePoToken());

  const YouTubeAttempt hls = policy.hlsFallbackAttempt(false, YouTubeAuthMode::authenticated, false);
  EXPECT_EQ(hls.attemptIndex(), 2);
  EXPECT_FALSE(hls.authSwitchAllowed());
  EXPECT_EQ(hls.transport(), YouTubeTransport::hls);
  EXPECT_FALSE(hls.allowLowerHlsQuality());
  EXPECT_TRUE(hls.allowCookieSnapshot());
  // No token is used although the mode is authenticated and the built-in policy turns the token
  // on. HLS overrides that setting.
  EXPECT_FALSE(hls.usePoToken());
  // The fallback takes the clients of its mode and adds web_safari at the end.
  EXPECT_EQ(hls.clients(), QStringList({"default", "web_embedded", "web_safari"}));
  // Whether lower quality is allowed is part of an HLS key, so results made under the two settings
  // are kept apart.
  EXPECT_NE(hls.executionKey(),
            policy.hlsFallbackAttempt(true, YouTubeAuthMode::authenticated, false).executionKey());

  // The number 1 in the expected receipt is the policy revision, not the attempt number, which
  // happens to be 1 as well.
  const YouTubeExtractionReceipt receipt = recovery.receipt();
  EXPECT_EQ(receipt, (YouTubeExtractionReceipt{YouTubeAuthMode::authenticated, recovery.executionKey(), 1,
                                               YouTubePolicySource::builtin}));
}

TEST(YouTubeAttemptPolicyTest, ReceiptMatchesOnlyTheSameFirstAttemptSettings) {
  const auto current = YouTubeAttemptPolicy::builtin(kVersion);
  // Receipts are made without a snapshot, as the comparison below expects. The last row of the
  // table makes its own to show the opposite case.
  const auto receiptOf = [](const YouTubeAttemptPolicy& policy, const std::optional<QString>& availability) {
    return std::optional<YouTubeExtractionReceipt>(policy.initialAttempt(false, availability).receipt());
  };
  // The base has the same extraction settings as the built-in policy, so the key passed in is the
  // only thing that can make a receipt differ.
  const auto remoteWith = [](const char* key, const Json& value) {
    Json json{{"revision", 9},
              {"anonymous_first", true},
              {"pot_when_authenticated", true},
              {"anonymous", {"default", "web_embedded"}},
              {"authenticated", {"default", "web_embedded"}}};
    json[key] = value;
    return remoteOrDie(json);
  };
  const std::optional<QString> needsAuth = QStringLiteral("needs_auth");
  struct Case {
    const char* name;
    std::optional<YouTubeExtractionReceipt> receipt;
    std::optional<QString> availability;
    bool matches;
  };
  // Revision and source are stored in the receipt but do not decide the match; the settings behind
  // the key do. The PO token rows show this: with the setting off, an anonymous first attempt
  // still matches, because it uses no token either way, but an authenticated one does not. The
  // comparison takes no snapshot flag and stands for a first attempt without one, so a receipt
  // made with a snapshot is refused.
  const std::vector<Case> cases{
      {"no receipt", std::nullopt, std::nullopt, false},
      {"same policy", receiptOf(current, std::nullopt), std::nullopt, true},
      {"only revision and source differ", receiptOf(remoteWith("revision", 42), std::nullopt), std::nullopt, true},
      {"other yt-dlp version", receiptOf(YouTubeAttemptPolicy::builtin(QStringLiteral("unknown")), std::nullopt),
       std::nullopt, false},
      {"other anonymous clients", receiptOf(remoteWith("anonymous", {"tv"}), std::nullopt), std::nullopt, false},
      {"anonymous_first changed", receiptOf(remoteWith("anonymous_first", false), std::nullopt), std::nullopt, false},
      {"PO token setting, anonymous first", receiptOf(remoteWith("pot_when_authenticated", false), std::nullopt),
       std::nullopt, true},
      {"PO token setting, authenticated first", receiptOf(remoteWith("pot_when_authenticated", false), needsAuth),
       needsAuth, false},
      {"authenticated first, same", receiptOf(remoteWith("revision", 3), needsAuth), needsAuth, true},
      {"made for another availability", receiptOf(current, needsAuth), std::nullopt, false},
      {"made with a snapshot", current.initialAttempt(true).receipt(), std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(current.receiptMatchesInitialAttempt(c.availability, c.receipt), c.matches) << c.name;
  }
}

TEST(YouTubeAttemptPolicyTest, ExtractionReceiptJson) {
  const YouTubeExtractionReceipt receipt{YouTubeAuthMode::authenticated, QStringLiteral("abc123"), 4,
                                         YouTubePolicySource::remoteStale};
  // Compared as text, which fixes the key order and the stored names as well as the values.
  EXPECT_EQ(receipt.toJson().dump(),
            R"({"authMode":"authenticated","executionKey":"abc123","policyRevision":4,"policySource":"remote_stale"})");
  EXPECT_EQ(YouTubeExtractionReceipt::tryFromJson(receipt.toJson()), receipt);

  const auto with = [&](const char* key, const Json& value) {
    Json json = receipt.toJson();
    json[key] = value;
    return json;
  };
  Json missing = receipt.toJson();
  missing.erase("policySource");
  // Reading a receipt is as strict as reading a policy: names are case-sensitive, the key must be
  // text that is not empty, and the revision must be a whole number above zero, so 4.0 is refused.
  // The source must be the stored remote_stale, not the enumerator name.
  const std::vector<std::pair<const char*, Json>> rejected{
      {"mode in other case", with("authMode", "Authenticated")},
      {"mode unknown", with("authMode", "guest")},
      {"empty key", with("executionKey", "")},
      {"key not text", with("executionKey", 5)},
      {"revision zero", with("policyRevision", 0)},
      {"revision real", with("policyRevision", 4.0)},
      {"revision text", with("policyRevision", "4")},
      {"source by name", with("policySource", "remoteStale")},
      {"source missing", missing},
      {"not an object", Json::array()},
      {"null", Json()},
  };
  for (const auto& [label, value] : rejected) {
    EXPECT_FALSE(YouTubeExtractionReceipt::tryFromJson(value)) << label;
  }
}

TEST(YouTubeAttemptPolicyTest, HlsFormatSelector) {
  // The marker %1 appears twice, and one call of arg fills both places. The same height filter
  // therefore applies to the separate video stream and to the combined fallback.
  const QString base = QStringLiteral("bestvideo[protocol^=m3u8]%1+bestaudio[protocol^=m3u8]/best[protocol^=m3u8]%1");
  using H = std::optional<qint64>;
  struct Case {
    bool allowLower;
    bool audioOnly;
    H max;
    H retained;
    H target;
    QString expected;
  };
  // Only positive heights count. The smaller of max and target is used, so 1080 and 720 give 720,
  // and retained matters only when neither of them is positive: 720, 480 and 1080 give 720, not
  // 480. The filter is <= when lower quality is allowed and = when it is not. With lower quality
  // allowed and no usable height, the filter is left out. Audio only ignores all heights, so
  // missing ones are no error there.
  const std::vector<Case> cases{
      {true, true, 720, 480, 1080, QStringLiteral("bestaudio[protocol^=m3u8]/best[protocol^=m3u8]")},
      {false, true, std::nullopt, std::nullopt, std::nullopt,
       QStringLiteral("bestaudio[protocol^=m3u8]/best[protocol^=m3u8]")},
      {true, false, 720, 480, 1080, base.arg(QStringLiteral("[height<=720]"))},
      {true, false, 1080, std::nullopt, 720, base.arg(QStringLiteral("[height<=720]"))},
      {false, false, 1080, 360, std::nullopt, base.arg(QStringLiteral("[height=1080]"))},
      {false, false, 0, 360, 480, base.arg(QStringLiteral("[height=480]"))},
      {true, false, std::nullopt, 360, std::nullopt, base.arg(QStringLiteral("[height<=360]"))},
      {false, false, -1, 360, 0, base.arg(QStringLiteral("[height=360]"))},
      {true, false, std::nullopt, 0, std::nullopt, base.arg(QString())},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(YouTubeAttemptPolicy::hlsFormatSelector(c.allowLower, c.audioOnly, c.max, c.retained, c.target),
              c.expected);
  }

  // Neither an absent nor a zero retained height can serve as the exact height, so both must raise
  // the error.
  for (const H retained : {H(), H(0)}) {
    try {
      YouTubeAttemptPolicy::hlsFormatSelector(false, false, H(0), retained, H());
      // Reached only if the call returns normally, which would otherwise let the test pass without
      // having checked anything.
      ADD_FAILURE() << "no error";
    } catch (const core::ThrownException& thrown) {
      // The thrown object wraps the real error. The cast gives null for another error type, so it
      // is checked before the message is read.
      const auto* error = dynamic_cast<const database::StateError*>(thrown.exception().get());
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->message(),
                QStringLiteral("An exact HLS height is required when lower-quality fallback is disabled."));
    }
  }
}

}  // namespace
}  // namespace app::engines
