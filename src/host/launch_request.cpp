/*
 * Sorts a launch's arguments into links, download texts and actions on Qt strings, and builds the
 * app's own download link from a raw text. parseLaunchArguments makes the same tests in the same
 * order as classifyLaunchArguments, so a launch should mean the same on either path.
 */
#include "host/launch_request.h"

namespace app::host {
namespace {

bool isLaunchLinkOf(const QString& argument, const QString& scheme) {
  return argument.size() > scheme.size() && argument.startsWith(scheme, Qt::CaseInsensitive) &&
         argument.at(scheme.size()) == QLatin1Char(':');
}

bool isWebLink(const QString& argument) {
  return argument.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
         argument.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

}  // namespace

LaunchRequest parseLaunchArguments(const QStringList& arguments, const QString& urlScheme) {
  LaunchRequest request;
  const auto room = [&request] { return request.uris.size() + request.downloadTexts.size() < kMaxLaunchLinks; };
  // Measured in UTF-8 bytes and not in QString characters, as the host measures it: "é" counts as
  // two.
  const auto fits = [](const QString& text) { return text.toUtf8().size() <= kMaxLaunchArgumentBytes; };
  for (qsizetype index = 0; index < arguments.size(); ++index) {
    const QString& argument = arguments.at(index);
    if (argument == QLatin1String("--download")) {
      if (index + 1 >= arguments.size()) break;
      // Moves past the text even when it is then refused, so it is never read as an argument of
      // its own.
      const QString& text = arguments.at(++index);
      if (fits(text) && room()) request.downloadTexts.append(text);
    } else if (argument == QLatin1String("--download-selection")) {
      request.downloadSelection = true;
    } else if (argument == QLatin1String("--settings")) {
      request.openSettings = true;
    } else if (!fits(argument) || !room()) {
      continue;
    } else if (isLaunchLinkOf(argument, urlScheme)) {
      request.uris.append(argument);
    } else if (isWebLink(argument)) {
      request.downloadTexts.append(argument);
    }
  }
  return request;
}

QString servicesDeepLink(const QString& scheme, const QString& rawText) {
  // QByteArray's encoder leaves exactly the unreserved characters alone and writes upper-case hex.
  const QByteArray encoded = rawText.toUtf8().toPercentEncoding();
  return scheme + QStringLiteral("://download?url=") + QString::fromLatin1(encoded);
}

}  // namespace app::host
