#pragma once

// The one way into a platform sign-in: optionally what signing in means, then the sign-in dialog
// over the caller's screen with the user agent the remote configuration allows.

#include "core/utils/task_forward.h"
#include "features/browser/domain/services/login_user_agent_policy.h"
#include "features/browser/ui/platform_login_dialog.h"

#include <QtCore/QPointer>

#include <functional>

namespace app::browser {

struct PlatformLoginEnvironment {
  PlatformLoginDialogDependencies dialog;
  // The remote configuration: the cached entries when fresh, else a refresh that falls back to
  // them or to none; absent: none.
  std::function<QCoro::Task<QList<RemoteConfigEntry>>()> loadRemoteConfig;
  // Told the entries the flow loaded (the configuration's new state).
  std::function<void(const QList<RemoteConfigEntry>&)> publishRemoteConfig;
  // The engine's own agent; the policy's fallback when empty.
  QString engineUserAgent;
  // Told of each dialog the flow shows, once it is open.
  std::function<void(QDialog* dialog)> onDialogShown;
};

// True when the user signed in. False when the explanation was declined, the caller's screen went
// away, or the sign-in dialog closed without success.
QCoro::Task<bool> showPlatformLoginDialog(QPointer<QWidget> context, QString platform, QString loginUrl,
                                          PlatformLoginEnvironment environment, bool explainFirst = true);

}  // namespace app::browser
