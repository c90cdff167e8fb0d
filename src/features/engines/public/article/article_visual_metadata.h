#pragma once

// What an ordinary web page publishes about its own media: schema.org VideoObject entries of its
// JSON-LD blocks, the poster of each video element, and its card image, title and description.
// The fetch is one bounded request (10 s, 1 MiB) that never fails; the parse uses bounded scans, so
// a hostile page costs time linear in its size.

#include "core/utils/task_forward.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace app::core {
class HttpClient;
}  // namespace app::core

namespace app::engines {

struct StructuredArticleMediaCandidate {
  QString contentUrl;  // absolute http(s) with a host; unique within one result
  std::optional<QString> name;
  std::optional<QString> description;
  std::optional<QString> thumbnailUrl;
  std::optional<std::chrono::milliseconds> duration;  // above zero

  bool operator==(const StructuredArticleMediaCandidate&) const = default;
};

struct ArticleVisualMetadata {
  // One entry per video element in document order: its poster, absolute, or none.
  QList<std::optional<QString>> videoPosters;
  QList<StructuredArticleMediaCandidate> structuredMedia;  // at most 32
  std::optional<QString> title;
  std::optional<QString> description;
  std::optional<QString> imageUrl;

  bool operator==(const ArticleVisualMetadata&) const = default;
  bool isEmpty() const { return *this == ArticleVisualMetadata{}; }
};

struct ArticleFetchOptions {
  std::optional<QString> proxyUrl;
  // A caller's own client, left open; none: one is made (and closed) per call.
  std::shared_ptr<core::HttpClient> client;
};

inline constexpr qint64 kArticleBodyLimit = qint64(1) << 20;
inline constexpr std::chrono::milliseconds kArticleFetchBudget{10000};
inline constexpr int kArticleMaxRedirects = 5;

// The empty result for an unusable URL, a proxy the client refuses, a network error, a status
// outside 2xx, more than 10 s, a body above 1 MiB or bytes that do not decode.
QCoro::Task<ArticleVisualMetadata> loadArticleVisualMetadata(QString url, ArticleFetchOptions options = {});

// Relative URLs resolve against `pageUrl`.
ArticleVisualMetadata parseArticleVisualMetadata(const QString& html, const QUrl& pageUrl);

// "P[nD][T[nH][nM][nS]]" with decimals; none unless the total is above zero.
std::optional<std::chrono::milliseconds> parseIso8601Duration(const QString& text);

}  // namespace app::engines
