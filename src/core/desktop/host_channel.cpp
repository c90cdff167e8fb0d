#include "core/desktop/host_channel.h"

#include "core/config/brand_config.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <algorithm>

namespace app::desktop {

MethodChannel::MethodChannel(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

void MethodChannel::setHostHandler(MethodCallHandler handler) { hostHandler_ = std::move(handler); }

void MethodChannel::setLibraryHandler(MethodCallHandler handler) { libraryHandler_ = std::move(handler); }

void MethodChannel::invokeOnLibrary(const QString& method, const QVariant& arguments, MethodResult reply) {
  deliver(true, method, arguments, std::move(reply));
}

void MethodChannel::invokeOnHost(const QString& method, const QVariant& arguments, MethodResult reply) {
  deliver(false, method, arguments, std::move(reply));
}

void MethodChannel::deliver(bool toLibrary, const QString& method, const QVariant& arguments, MethodResult reply) {
  // Queued, never re-entrant: a sender's state is settled before the other side sees the call,
  // and calls keep their order.
  QPointer<MethodChannel> self(this);
  QTimer::singleShot(0, this, [self, toLibrary, method, arguments, reply = std::move(reply)]() mutable {
    if (self.isNull()) return;
    // The answer also comes on a later turn, as a message from the other side would.
    MethodResult answer = [self, reply = std::move(reply)](const MethodReply& result) {
      if (!reply || self.isNull()) return;
      QTimer::singleShot(0, self.data(), [self, reply, result] {
        if (!self.isNull()) reply(result);
      });
    };
    const MethodCallHandler& handler = toLibrary ? self->libraryHandler_ : self->hostHandler_;
    if (!handler) {
      answer(MethodReply::notImplemented());
      return;
    }
    // A copy: the handler may replace itself.
    const MethodCallHandler current = handler;
    current(method, arguments, std::move(answer));
  });
}

MethodChannel& HostMessenger::channel(const QString& name) {
  auto found = channels_.find(name);
  if (found == channels_.end()) found = channels_.insert(name, new MethodChannel(name, this));
  return **found;
}

QStringList HostMessenger::channelNames() const {
  QStringList names = channels_.keys();
  std::sort(names.begin(), names.end());
  return names;
}

QString channelPrefix(const QString& bundleIdentifier) {
  return bundleIdentifier.isEmpty() ? QStringLiteral("com.tarnu.app") : bundleIdentifier;
}

QString channelPrefix() { return channelPrefix(core::BrandConfig::current().bundleIdentifier()); }

}  // namespace app::desktop
