#pragma once

// A stand-in for the host's clipboard channels, for the clipboard tests that need no real
// clipboard.

#include "core/desktop/host_channel.h"
#include "support/await_task.h"

#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

#include <optional>

namespace app::testing {

// The host's side of the two clipboard channels as the library sees it: it answers "start" and
// "stop" (or refuses "start"), records what it was asked and pushes texts as events.
struct StandInHost {
  desktop::MethodChannel methods{QStringLiteral("tarnu.clipboard_monitor/methods")};
  desktop::MethodChannel events{QStringLiteral("tarnu.clipboard_monitor/events")};
  QStringList calls;
  std::optional<desktop::MethodReply> startReply;
  bool listening = false;

  StandInHost() {
    methods.setHostHandler([this](const QString& method, const QVariant& arguments, desktop::MethodResult result) {
      if (method == QLatin1String("start")) {
        calls.append(QStringLiteral("start:") + arguments.toMap().value(QStringLiteral("intervalMs")).toString());
        result(startReply.value_or(desktop::MethodReply::success(true)));
        return;
      }
      calls.append(method);
      result(desktop::MethodReply::success(true));
    });
    events.setHostHandler([this](const QString& method, const QVariant&, desktop::MethodResult result) {
      listening = method == QLatin1String("listen");
      result(desktop::MethodReply::success());
    });
  }

  void copy(const QString& text) {
    events.invokeOnLibrary(QStringLiteral("event"), text);
    runFor(std::chrono::milliseconds(5));
  }
};

}  // namespace app::testing
