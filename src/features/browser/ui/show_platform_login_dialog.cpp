/*
 * Runs a platform sign-in as one coroutine: an optional explanation dialog, the user agent choice,
 * then the sign-in dialog. Each wait can outlive the calling widget, so the flow tests its weak
 * pointer to that widget after each step and before it builds the next dialog on it. Both dialogs
 * open without blocking and are awaited through the same helper, which turns a closed or destroyed
 * dialog into a result code.
 */
#include "features/browser/ui/show_platform_login_dialog.h"

#include "features/browser/ui/dialog_answer.h"
#include "features/browser/ui/login_rationale_dialog.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

namespace app::browser {

QCoro::Task<int> awaitDialogAnswer(QDialog* dialog) {
  QPointer<QDialog> watched(dialog);
  if (!watched) co_return QDialog::Rejected;
  // A separate object carries the answer, so the wait also ends when the dialog is destroyed
  // without emitting finished, as when its parent goes; that counts as Rejected.
  auto* answer = new DialogAnswer();
  QObject::connect(dialog, &QDialog::finished, answer, &DialogAnswer::give);
  QObject::connect(dialog, &QObject::destroyed, answer, [answer] { answer->give(QDialog::Rejected); });
  const int result = co_await qCoro(answer, &DialogAnswer::answered);
  answer->deleteLater();
  co_return result;
}

QCoro::Task<bool> showPlatformLoginDialog(QPointer<QWidget> context, QString platform, QString loginUrl,
                                          PlatformLoginEnvironment environment, bool explainFirst) {
  if (!context) co_return false;
  if (explainFirst) {
    QPointer<LoginRationaleDialog> rationale = new LoginRationaleDialog(platform, context);
    rationale->setAttribute(Qt::WA_DeleteOnClose);
    rationale->open();
    if (environment.onDialogShown) environment.onDialogShown(rationale);
    const int answer = co_await awaitDialogAnswer(rationale);
    if (answer != QDialog::Accepted || !context) co_return false;
  }
  // Even a zero sleep returns to the event loop, so events already queued run before the next
  // dialog is built.
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  if (!context) co_return false;

  QList<RemoteConfigEntry> entries;
  // With no loader the list stays empty, and the publisher is still told.
  if (environment.loadRemoteConfig) entries = co_await environment.loadRemoteConfig();
  if (environment.publishRemoteConfig) environment.publishRemoteConfig(entries);
  const QString fallback = environment.engineUserAgent.isEmpty()
                               ? LoginUserAgentPolicy::fallbackUserAgent()
                               : LoginUserAgentPolicy::chromiumAgentOf(environment.engineUserAgent);
  const QString userAgent = LoginUserAgentPolicy::resolve(entries, fallback);
  if (!context) co_return false;

  QPointer<PlatformLoginDialog> dialog =
      new PlatformLoginDialog(std::move(environment.dialog), std::move(platform), std::move(loginUrl), userAgent, context);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  if (environment.onDialogShown) environment.onDialogShown(dialog);
  const int answer = co_await awaitDialogAnswer(dialog);
  co_return answer == QDialog::Accepted;
}

}  // namespace app::browser
