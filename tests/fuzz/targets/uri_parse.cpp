// The link splitter: any text either is refused or gives a link whose written form reads back as
// the same link.
#include "core/links/uri.h"
#include "fuzz_support.h"

APP_FUZZ_TARGET(uri_parse) {
  const QString text = app::fuzz::textOf(data, size);
  const std::optional<app::core::Uri> uri = app::core::Uri::parse(text);
  if (!uri) return 0;
  (void)uri->pathSegments();
  (void)uri->queryParametersAll();
  const QString written = uri->toString();
  const std::optional<app::core::Uri> again = app::core::Uri::parse(written);
  APP_FUZZ_PROMISE(again.has_value());
  if (again) APP_FUZZ_PROMISE(again->toString() == written);
  return 0;
}
