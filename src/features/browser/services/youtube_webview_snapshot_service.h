#pragma once

// Keeps what a YouTube watch page showed in the built-in browser (its configuration and player
// data), so that a later download of that video can hand the tool a watch page the platform
// already served to a real browser. The capture script's result is checked strictly and turned
// into a small synthetic watch page; at most eight videos are kept, each for 900 s, in memory only.

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <optional>

namespace app::browser {

struct YouTubeWebViewSnapshot {
  QString videoId;
  QString html;
  QDateTime capturedAt;

  bool operator==(const YouTubeWebViewSnapshot&) const = default;
};

class YouTubeWebViewSnapshotService final {
 public:
  static constexpr qsizetype kMaxResultBytes = 7340032;
  static constexpr qsizetype kMaxSnapshots = 8;
  static constexpr std::chrono::seconds kFreshness{900};
  static constexpr std::chrono::seconds kRecentCapture{5};
  // How long the browser lets the capture script run.
  static constexpr std::chrono::milliseconds kCaptureTimeLimit{3000};

  // None: the current local time.
  explicit YouTubeWebViewSnapshotService(std::function<QDateTime()> clock = {}, std::chrono::seconds freshness = kFreshness);

  // The script the browser runs in a watch page; its result goes to recordJavaScriptResult.
  static QString captureScript();

  // `result` is the value the script returned, as the web view hands it back (a text, possibly
  // JSON-encoded once more). True when a snapshot was stored.
  bool recordJavaScriptResult(const nlohmann::ordered_json& result);
  std::optional<YouTubeWebViewSnapshot> forUrl(const QString& url);
  bool hasFreshForUrl(const QString& url) { return forUrl(url).has_value(); }
  // A fresh snapshot recorded less than 5 s ago.
  bool capturedWithin(const QString& url);

  static std::optional<QString> videoIdFromUrl(const QString& url);
  // Compact JSON with every "</" written "<\/".
  static QString scriptSafeJson(const nlohmann::ordered_json& value);

 private:
  QDateTime now() const;

  std::function<QDateTime()> clock_;
  std::chrono::seconds freshness_;
  QList<YouTubeWebViewSnapshot> snapshots_;
};

}  // namespace app::browser
