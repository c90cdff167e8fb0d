// gallery-dl's standard error, read into the error kind, the one-line summary and the hints the
// download list shows.
#include "features/engines/public/gallery/gallery_dl_events.h"
#include "features/engines/gallery/gallery_dl_rules.h"
#include "fuzz_support.h"

APP_FUZZ_TARGET(gallery_dl_errors) {
  namespace gallery = app::engines::gallery;
  const QString text = app::fuzz::textOf(data, size);
  (void)gallery::parseError(text, false);
  (void)gallery::parseError(text, true);
  (void)gallery::extractErrorMessage(text);
  for (const QString& line : text.split(QLatin1Char('\n'))) (void)gallery::standardErrorHint(line);
  return 0;
}
