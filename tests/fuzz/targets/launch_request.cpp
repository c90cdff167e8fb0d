// A launch's arguments (from the desktop, a file manager or a browser; one per line of the input)
// read into the links and texts to open, and the links of the app's scheme read as deep links.
#include "app/host/launch_request.h"
#include "app/host/uri_scheme_handler.h"
#include "core/links/deep_links.h"
#include "core/links/uri.h"
#include "fuzz_support.h"

APP_FUZZ_TARGET(launch_request) {
  const QStringList arguments = app::fuzz::textOf(data, size).split(QLatin1Char('\n'));
  const app::host::LaunchRequest request = app::host::parseLaunchArguments(arguments, QStringLiteral("tarnu"));
  for (const QString& text : request.downloadTexts) (void)app::host::servicesDeepLink(QStringLiteral("tarnu"), text);
  for (const QString& uri : request.uris) {
    const std::optional<app::core::Uri> link = app::host::UriSchemeHandler::parseLink(uri);
    if (link) (void)app::core::WebsiteDownloadDeepLinkRequest::fromUri(*link);
  }
  return 0;
}
