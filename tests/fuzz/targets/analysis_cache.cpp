// A stored entry of the analysis cache: what reads is written back to a text that reads equal.
#include "features/downloads/public/data/cache/cache_entry.h"
#include "fuzz_support.h"

APP_FUZZ_TARGET(analysis_cache) {
  using app::downloads::CacheEntry;
  const auto entry = CacheEntry::fromJsonText(app::fuzz::bytesOf(data, size));
  if (!entry.isSuccess()) return 0;
  const QByteArray written = entry.dataOrThrow().toJsonText();
  const auto again = CacheEntry::fromJsonText(written);
  APP_FUZZ_PROMISE(again.isSuccess());
  if (again.isSuccess()) APP_FUZZ_PROMISE(again.dataOrThrow().toJsonText() == written);
  return 0;
}
