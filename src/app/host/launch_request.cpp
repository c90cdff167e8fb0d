/*
 * Carries a launch's arguments from Qt strings to the standard strings that
 * classifyLaunchArguments sorts, brings its answer back in the same order, and builds the link a
 * download text travels in.
 */
#include "app/host/launch_request.h"

namespace app::host {
LaunchRequest parseLaunchArguments(const QStringList& arguments, const QString& urlScheme) {
  std::vector<std::string> plain;
  plain.reserve(static_cast<size_t>(arguments.size()));
  for (const QString& argument : arguments) plain.push_back(argument.toStdString());
  const PlainLaunch launch = classifyLaunchArguments(plain, urlScheme.toStdString());
  LaunchRequest request;
  for (const std::string& uri : launch.uris) request.uris.append(QString::fromStdString(uri));
  for (const std::string& text : launch.downloadTexts) request.downloadTexts.append(QString::fromStdString(text));
  request.downloadSelection = launch.downloadSelection;
  request.openSettings = launch.openSettings;
  return request;
}

QString servicesDeepLink(const QString& scheme, const QString& rawText) {
  // QByteArray's encoder leaves exactly the unreserved characters alone and writes upper-case hex.
  const QByteArray encoded = rawText.toUtf8().toPercentEncoding();
  return scheme + QStringLiteral("://download?url=") + QString::fromLatin1(encoded);
}

}  // namespace app::host
