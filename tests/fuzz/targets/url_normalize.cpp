// The identity form of links: a normalised link normalises to itself, and the cache key of any
// text is computed without fault.
#include "core/links/url_normalizer.h"
#include "fuzz_support.h"

APP_FUZZ_TARGET(url_normalize) {
  using app::core::UrlNormalizer;
  const QString text = app::fuzz::textOf(data, size);
  const QString normal = UrlNormalizer::normalize(text);
  if (!normal.isEmpty()) APP_FUZZ_PROMISE(UrlNormalizer::normalize(normal) == normal);
  (void)UrlNormalizer::extractionCacheKey(text);
  return 0;
}
