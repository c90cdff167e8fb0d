#include "features/home/handoffs/failed_download_metadata.h"

#include "core/links/safe_uri.h"
#include "core/links/uri.h"

namespace app::home {

namespace {

QString failedDownloadWithoutWww(QString text) {
  if (text.startsWith(QLatin1String("www."))) text.remove(0, 4);
  return text;
}

}  // namespace

std::optional<QString> usableMetadataTitle(const std::optional<QString>& candidate, const QString& link) {
  if (!candidate) return std::nullopt;
  const QString trimmed = candidate->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  const std::optional<core::Uri> parsed = core::Uri::parse(link.trimmed());
  const QString host = parsed ? failedDownloadWithoutWww(parsed->host().toLower()) : QString();
  if (host.isEmpty()) return trimmed;
  const QString lowered = failedDownloadWithoutWww(trimmed.toLower());
  if (lowered == host) return std::nullopt;
  const std::optional<QString> video = core::queryValue(core::SafeUriQuery(*parsed).safeQueryParameters(), u"v");
  if (video && !video->isEmpty() && lowered == (host + QStringLiteral("/watch?v=") + *video).toLower()) {
    return std::nullopt;
  }
  return trimmed;
}

}  // namespace app::home
