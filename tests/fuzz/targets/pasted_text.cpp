// Text pasted, dropped or typed into the link field and the batch import: every link pulled out
// is a downloadable link, and the batch's counts add up.
#include "core/links/batch_import_service.h"
#include "core/links/validators.h"
#include "fuzz_support.h"

APP_FUZZ_TARGET(pasted_text) {
  using app::core::Validators;
  const QString text = app::fuzz::textOf(data, size);
  for (const QString& url : Validators::extractDownloadableUrls(text)) {
    APP_FUZZ_PROMISE(Validators::isDownloadableUrl(url));
  }
  (void)Validators::normalizeDownloadableInput(text);
  (void)Validators::isLikelyMediaUrl(text);
  QStringList keys;
  const app::core::BatchImportResult batch = app::core::BatchImportService::parseUrls(text, keys);
  APP_FUZZ_PROMISE(keys.size() == batch.validUrls.size());
  for (const QString& url : batch.validUrls) APP_FUZZ_PROMISE(Validators::isDownloadableUrl(url));
  return 0;
}
