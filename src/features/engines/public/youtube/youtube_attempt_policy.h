#pragma once

// How each YouTube analysis or download attempt is run: with or without the user's cookies, which
// player clients, whether a PO token is used, direct or HLS transport, and the one authentication
// switch after a failed first attempt. Every attempt carries an execution key (SHA-256 over every
// setting that changes what yt-dlp extracts) so cached analyses and receipts can be matched to the
// settings that produced them.

#include "features/downloads/records/download_error_code.h"

#include <nlohmann/json.hpp>

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

#include <optional>

namespace app::engines {

// Stored by name: "anonymous", "authenticated".
enum class YouTubeAuthMode { anonymous, authenticated };
QString name(YouTubeAuthMode mode);
std::optional<YouTubeAuthMode> tryParseYouTubeAuthMode(const QString& text);

// Stored by name: "direct", "hls".
enum class YouTubeTransport { direct, hls };
QString name(YouTubeTransport transport);
std::optional<YouTubeTransport> tryParseYouTubeTransport(const QString& text);

enum class YouTubePolicySource { remoteFresh, remoteStale, builtin };
// "remoteFresh", "remoteStale", "builtin" (logs).
QString name(YouTubePolicySource source);
// "remote_fresh", "remote_stale", "builtin" (receipts, telemetry).
QString storedText(YouTubePolicySource source);
// The source whose stored text equals `text` exactly, or nothing.
std::optional<YouTubePolicySource> tryParseYouTubePolicySource(const QString& text);

// The settings an analysis was made under; carried with the video information and kept in the
// analysis cache under "youtubeExtractionReceipt".
struct YouTubeExtractionReceipt {
  YouTubeAuthMode authMode = YouTubeAuthMode::anonymous;
  QString executionKey;     // not empty
  qint64 policyRevision = 1;  // at least 1
  YouTubePolicySource policySource = YouTubePolicySource::builtin;

  // {"authMode", "executionKey", "policyRevision", "policySource"} in that order.
  nlohmann::ordered_json toJson() const;
  // Nothing for any malformed value.
  static std::optional<YouTubeExtractionReceipt> tryFromJson(const nlohmann::ordered_json& value);

  bool operator==(const YouTubeExtractionReceipt&) const = default;
};

// One planned attempt; made only by YouTubeAttemptPolicy.
class YouTubeAttempt {
public:
  YouTubeAuthMode authMode() const { return authMode_; }
  // 0 first attempt, 1 authentication retry or recovery attempt, 2 HLS fallback.
  int attemptIndex() const { return attemptIndex_; }
  bool requireWebViewSnapshot() const { return requireWebViewSnapshot_; }
  // True exactly when authenticated.
  bool allowCookieSnapshot() const { return allowCookieSnapshot_; }
  const QStringList& clients() const { return clients_; }
  bool usePoToken() const { return usePoToken_; }
  // Only a first attempt may switch the authentication mode.
  bool authSwitchAllowed() const { return authSwitchAllowed_; }
  qint64 policyRevision() const { return policyRevision_; }
  YouTubePolicySource policySource() const { return policySource_; }
  // 64 lower-case hexadecimal digits.
  const QString& executionKey() const { return executionKey_; }
  YouTubeTransport transport() const { return transport_; }
  bool allowLowerHlsQuality() const { return allowLowerHlsQuality_; }

  YouTubeExtractionReceipt receipt() const;

  bool operator==(const YouTubeAttempt&) const = default;

private:
  friend class YouTubeAttemptPolicy;
  YouTubeAttempt() = default;

  YouTubeAuthMode authMode_ = YouTubeAuthMode::anonymous;
  int attemptIndex_ = 0;
  bool requireWebViewSnapshot_ = false;
  bool allowCookieSnapshot_ = false;
  QStringList clients_;
  bool usePoToken_ = false;
  bool authSwitchAllowed_ = false;
  qint64 policyRevision_ = 1;
  YouTubePolicySource policySource_ = YouTubePolicySource::builtin;
  QString executionKey_;
  YouTubeTransport transport_ = YouTubeTransport::direct;
  bool allowLowerHlsQuality_ = true;
};

class YouTubeAttemptPolicy {
public:
  // Remote configuration key of the policy JSON.
  static inline const char* const kRemoteConfigKey = "youtube_download_policy_v1";
  // Version of the PO-token provider plug-in; part of keys that use a PO token.
  static inline const char* const kPotProviderVersion = "2.0.0";

  // The policy from the remote configuration text, or nothing (invalid text, or `source` builtin).
  static std::optional<YouTubeAttemptPolicy> tryFromRemoteJson(YouTubePolicySource source, const QString& json,
                                                               const QString& ytDlpVersion);
  // Revision 1, anonymous first, ["default", "web_embedded"] for both modes, PO token when
  // authenticated, HLS fallback on.
  static YouTubeAttemptPolicy builtin(const QString& ytDlpVersion);

  YouTubePolicySource source() const { return source_; }
  qint64 revision() const { return revision_; }
  bool anonymousFirst() const { return anonymousFirst_; }
  const QStringList& anonymousClients() const { return anonymousClients_; }
  const QStringList& authenticatedClients() const { return authenticatedClients_; }
  bool potWhenAuthenticated() const { return potWhenAuthenticated_; }
  bool hlsFallbackEnabled() const { return hlsFallbackEnabled_; }
  const QString& ytDlpVersion() const { return ytDlpVersion_; }
  QString potProviderVersion() const { return QString::fromLatin1(kPotProviderVersion); }

  // `availability` is yt-dlp's availability text when an analysis already gave it.
  YouTubeAttempt initialAttempt(bool requireWebViewSnapshot,
                                const std::optional<QString>& availability = std::nullopt) const;
  // The single authentication-mode retry after a failed first attempt, or nothing.
  std::optional<YouTubeAttempt> retryAfter(const YouTubeAttempt& attempt, downloads::DownloadErrorCode errorCode, bool hasCookies,
                                           qint64 partialBytes = 0) const;
  // The attempt an HTTP recovery strategy or an authentication switch runs.
  YouTubeAttempt recoveryAttempt(YouTubeAuthMode authMode, bool requireWebViewSnapshot) const;
  YouTubeAttempt hlsFallbackAttempt(bool allowLowerHlsQuality, YouTubeAuthMode authMode,
                                    bool requireWebViewSnapshot) const;
  // Whether `receipt` was made under the settings a first attempt would use now.
  bool receiptMatchesInitialAttempt(const std::optional<QString>& availability,
                                    const std::optional<YouTubeExtractionReceipt>& receipt) const;

  // The format selector of an HLS fallback download. Heights below 1 count as unknown. Throws
  // (core::raise) a StateError when `allowLowerQuality` is false and no height is known.
  static QString hlsFormatSelector(bool allowLowerQuality, bool audioOnly, std::optional<qint64> maxVideoHeight,
                                   std::optional<qint64> retainedVideoHeight,
                                   std::optional<qint64> targetVideoHeight);

  bool operator==(const YouTubeAttemptPolicy&) const = default;

private:
  YouTubeAttemptPolicy() = default;

  YouTubeAttempt makeAttempt(YouTubeAuthMode authMode, int attemptIndex, bool requireWebViewSnapshot,
                             bool authSwitchAllowed, bool allowLowerHlsQuality, YouTubeTransport transport) const;

  YouTubePolicySource source_ = YouTubePolicySource::builtin;
  qint64 revision_ = 1;
  bool anonymousFirst_ = true;
  QStringList anonymousClients_;
  QStringList authenticatedClients_;
  bool potWhenAuthenticated_ = true;
  bool hlsFallbackEnabled_ = true;
  QString ytDlpVersion_;
};

}  // namespace app::engines
