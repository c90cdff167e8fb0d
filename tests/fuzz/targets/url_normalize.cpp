// The identity form of links: a normalised text that is itself a link with a host normalises to
// itself, and the cache key of any text is computed without fault. (The identity form is a key,
// not always a link: decoded query values keep their spaces, and a link without a scheme is written
// with an empty one; such forms fall back to lower case when normalised again. And only one final
// "/" of a path is taken off, so a path that still ends in one loses it next time.)
#include "core/links/uri.h"
#include "core/links/url_normalizer.h"
#include "fuzz_support.h"

APP_FUZZ_TARGET(url_normalize) {
  using app::core::UrlNormalizer;
  const QString text = app::fuzz::textOf(data, size);
  const QString normal = UrlNormalizer::normalize(text);
  // Text that is no link with a host is only lower-cased up to its fragment, which may make a link.
  const std::optional<app::core::Uri> input = app::core::Uri::parse(text.trimmed());
  const bool wasLink = input && !input->host().isEmpty();
  const std::optional<app::core::Uri> link = app::core::Uri::parse(normal);
  const bool trailingSlash = link && link->path().size() > 1 && link->path().endsWith(QLatin1Char('/'));
  if (wasLink && link && link->hasScheme() && !link->host().isEmpty() && !trailingSlash) {
    APP_FUZZ_PROMISE(UrlNormalizer::normalize(normal) == normal);
  }
  (void)UrlNormalizer::extractionCacheKey(text);
  return 0;
}
