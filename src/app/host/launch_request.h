#pragma once

// What a launch of the host asks for, read from its arguments: links of the app's scheme to open,
// texts to download (the desktop entry's download action and `--download <text>`; an http or https
// argument counts the same), and the settings action. Also the download deep link those texts
// become.

#include "host/instance_hand_off.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace app::host {

struct LaunchRequest {
  QStringList uris;          // as given, in order
  QStringList downloadTexts;  // raw texts, before trimming
  bool downloadSelection = false;
  bool openSettings = false;

  bool operator==(const LaunchRequest&) const = default;
  bool isEmpty() const { return uris.isEmpty() && downloadTexts.isEmpty() && !downloadSelection && !openSettings; }
};

// The arguments after the program name. Arguments the host does not know are the library's.
LaunchRequest parseLaunchArguments(const QStringList& arguments, const QString& urlScheme);

// "<scheme>://download?url=" and the text percent-encoded: every UTF-8 byte outside the
// unreserved characters A-Z a-z 0-9 - . _ ~ becomes %XX (upper-case).
QString servicesDeepLink(const QString& scheme, const QString& rawText);

}  // namespace app::host
