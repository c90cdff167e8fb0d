// The host's real start with a library stand-in in place of the library's entry, driven by the
// tests over standard input and reporting over standard output, one line each:
//   in:  uriHandlerReady | ready | windowPlaced | cancelTermination | quitReply none|success|error | echo <text>
//   out: driving <pid> | handleUri <text> | requestQuit | openSettings | replied <method> | echo <text>

#include "app/host/app_delegate.h"
#include "app/host/host_spine.h"
#include "app/host/main_window.h"
#include "core/desktop/host_channel.h"

#include <QtCore/QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

// Gives the tests a running copy they can steer: runHost performs the host's start and is handed
// driveStandIn as the library's entry. Commands from standard input are invoked on the host over
// one of two method channels, and calls the host makes to the library are printed. Each line is
// flushed, since output to a pipe is otherwise held back in blocks while the test waits for it.
void say(const QString& line) {
  std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
  std::fflush(stdout);
}

void driveStandIn(const app::host::LibraryStart& start) {
  using app::desktop::MethodReply;
  using app::desktop::MethodResult;
  const QString prefix = app::desktop::channelPrefix();
  app::desktop::MethodChannel* uris = &start.messenger.channel(app::host::AppDelegate::uriChannelName(prefix));
  app::desktop::MethodChannel* lifecycle =
      &start.messenger.channel(app::host::AppDelegate::lifecycleChannelName(prefix));
  // Shared by the lifecycle handler and the input reader, which both outlive this function. At
  // "none" a requestQuit is printed but gets no result, so it stays pending.
  auto quitReply = std::make_shared<QString>(QStringLiteral("none"));

  uris->setLibraryHandler([](const QString& method, const QVariant& arguments, const MethodResult& result) {
    say(method + QLatin1Char(' ') + arguments.toString());
    result(MethodReply::success());
  });
  lifecycle->setLibraryHandler([quitReply](const QString& method, const QVariant&, const MethodResult& result) {
    say(method);
    if (method != QLatin1String("requestQuit")) return result(MethodReply::success());
    if (*quitReply == QLatin1String("success")) result(MethodReply::success());
    if (*quitReply == QLatin1String("error")) result(MethodReply::error(QStringLiteral("QUIT_FAILED"), method));
  });

  auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &start.window);
  auto buffer = std::make_shared<QByteArray>();
  QObject::connect(input, &QSocketNotifier::activated, input, [=] {
    char bytes[4096];
    const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (got <= 0) {
      // A closed pipe stays readable for ever, so the notifier would fire without end if it were
      // left enabled.
      input->setEnabled(false);
      return;
    }
    buffer->append(bytes, got);
    qsizetype end = 0;
    // A read may end inside a line or hold several; the unfinished tail waits in the buffer for
    // the next read.
    while ((end = buffer->indexOf('\n')) >= 0) {
      const QString line = QString::fromUtf8(buffer->left(end));
      buffer->remove(0, end + 1);
      const QString command = line.section(QLatin1Char(' '), 0, 0);
      const QString rest = line.section(QLatin1Char(' '), 1);
      if (command == QLatin1String("quitReply")) {
        *quitReply = rest;
      } else if (command == QLatin1String("echo")) {
        say(line);
      } else {
        // Every command not handled above goes to the lifecycle channel, except uriHandlerReady.
        // The reply line is printed whatever the reply holds, so it proves only that the host
        // answered.
        app::desktop::MethodChannel* channel = command == QLatin1String("uriHandlerReady") ? uris : lifecycle;
        channel->invokeOnHost(command, {}, [command](const MethodReply&) { say(QStringLiteral("replied ") + command); });
      }
    }
  });
  say(QStringLiteral("driving %1").arg(::getpid()));
}

}  // namespace

int main(int argc, char** argv) { return app::host::runHost(argc, argv, &driveStandIn); }
