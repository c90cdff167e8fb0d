#pragma once

// Subtitles searched and fetched from the OpenSubtitles REST API (version 1) with the user's own
// key: a search, a download link for a chosen file and the subtitle text itself. The API origin is
// a setting; the key is kept in the credential store, never in the plain preferences. A download
// link is followed only over https to a host that is not local, or to the configured origin itself,
// through at most five redirects, each checked again; the text is capped at 512 KiB.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace app::core {
class HttpClient;
}
namespace app::preferences {
class PreferenceStore;
}
namespace app::desktop {
class SecureCredentialStore;
}

namespace app::player {

inline constexpr char kOpenSubtitlesApiKeyName[] = "opensubtitles_api_key";
inline constexpr char kOpenSubtitlesLastLanguageKey[] = "opensubtitles_last_lang";
inline constexpr char kOpenSubtitlesOriginKey[] = "opensubtitles_api_origin";
inline constexpr char kOpenSubtitlesDefaultOrigin[] = "https://api.opensubtitles.com";
inline constexpr qint64 kMaxSubtitleBytes = 524288;
// Longer queries are cut to this many characters.
inline constexpr int kMaxSubtitleQueryLength = 200;

struct SubtitleResult {
  qint64 fileId = 0;
  QString language;
  QString fileName;
  std::optional<qint64> downloadCount;
  bool operator==(const SubtitleResult&) const = default;
};

struct OpenSubtitlesOptions {
  QUrl origin = QUrl(QString::fromLatin1(kOpenSubtitlesDefaultOrigin));
  std::chrono::milliseconds requestTimeout{15000};
  std::chrono::milliseconds downloadTimeout{30000};
};

// The origin the preferences name, when it is a plain http(s) origin; else the default.
OpenSubtitlesOptions openSubtitlesOptionsFrom(const preferences::PreferenceStore* preferences);

class OpenSubtitlesService final {
 public:
  OpenSubtitlesService(QString apiKey, std::shared_ptr<core::HttpClient> client, OpenSubtitlesOptions options = {});

  // The brand's word and " v1.0".
  static QString userAgent();
  // A key the service may send: not empty, no line breaks or other control characters.
  static bool isUsableApiKey(const QString& key);

  // Failures carry the service's own messages; a time limit that runs out fails with a TimeoutException.
  QCoro::Task<core::Result<QList<SubtitleResult>>> searchSubtitles(QString query, QString languages);
  QCoro::Task<core::Result<QString>> getDownloadLink(qint64 fileId);
  QCoro::Task<core::Result<QString>> downloadSubtitleContent(QString link);

  // Whether a download link (or a redirect on its way) may be fetched.
  bool isAllowedContentUrl(const QUrl& url) const;

 private:
  QString apiKey_;
  std::shared_ptr<core::HttpClient> client_;
  OpenSubtitlesOptions options_;
};

// The stored key, or none when absent or empty. A key an older version left in the preferences is
// moved into the keychain (and out of the preferences) when the keychain takes it.
QCoro::Task<std::optional<QString>> readOpenSubtitlesApiKey(std::shared_ptr<preferences::PreferenceStore> preferences,
                                                            std::shared_ptr<desktop::SecureCredentialStore> credentials);

// Bytes as text by the charset `contentType` names (ISO-8859-1 when it names none, also through ICU
// for charsets Qt does not know; a charset nobody knows reads as ISO-8859-1).
QString decodeSubtitleText(const QByteArray& bytes, const QByteArray& contentType);

// Where a downloaded subtitle of `language` for `videoPath` is saved: "<video>.<language>.srt" beside
// it ("sub" for a language that is not a plain tag), or "<video>.<language> (N).srt" with the first
// N that is free, so an existing file is never replaced.
QString downloadedSubtitlePath(const QString& videoPath, const QString& language);

}  // namespace app::player
