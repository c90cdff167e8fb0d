#pragma once

// The named method channels between the host and the application library. Both run in one
// process, so a channel is an in-process object: each side installs a call handler, and a call
// reaches the other side's handler on the next turn of the event loop, in the order sent. The
// values are what the standard codec carries (maps with text keys, lists, texts, booleans,
// numbers, null), held as QVariant.

#include "core/desktop/method_reply.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <functional>
#include <memory>

namespace app::desktop {

// Answers one call; empty when the caller does not want the reply.
using MethodResult = std::function<void(const MethodReply&)>;
// Must call the result exactly once, now or later.
using MethodCallHandler = std::function<void(const QString& method, const QVariant& arguments, MethodResult result)>;

class MethodChannel final : public QObject {
  Q_OBJECT
 public:
  explicit MethodChannel(QString name, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(MethodChannel)

  const QString& name() const { return name_; }

  // An empty handler removes it; calls then get the not-implemented reply.
  void setHostHandler(MethodCallHandler handler);
  void setLibraryHandler(MethodCallHandler handler);
  bool hasLibraryHandler() const { return static_cast<bool>(libraryHandler_); }

  // Host to library and library to host. Both return at once; the reply, when asked for, arrives
  // on a later turn of the event loop.
  void invokeOnLibrary(const QString& method, const QVariant& arguments = {}, MethodResult reply = {});
  void invokeOnHost(const QString& method, const QVariant& arguments = {}, MethodResult reply = {});

 private:
  void deliver(bool toLibrary, const QString& method, const QVariant& arguments, MethodResult reply);

  QString name_;
  MethodCallHandler hostHandler_;
  MethodCallHandler libraryHandler_;
};

// The channels of one engine (the main window, or one child window), by name.
class HostMessenger final : public QObject {
  Q_OBJECT
 public:
  explicit HostMessenger(QObject* parent = nullptr) : QObject(parent) {}
  Q_DISABLE_COPY_MOVE(HostMessenger)

  // Created on first use; the messenger owns it.
  MethodChannel& channel(const QString& name);
  bool hasChannel(const QString& name) const { return channels_.contains(name); }
  QStringList channelNames() const;

 private:
  QHash<QString, MethodChannel*> channels_;
};

// The prefix of every named host channel: the bundle identifier, "com.tarnu.app" when it is empty.
QString channelPrefix(const QString& bundleIdentifier);
// The prefix for the build's brand.
QString channelPrefix();

}  // namespace app::desktop
