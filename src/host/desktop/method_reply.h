#pragma once

// What a host method channel answers, and the part every channel shares: its name and its handler.
// The channels carry the same method names, argument shapes and replies as the library expects
// from any host, so a call is a method name plus one dynamic value.

#include "core/errors/any_value.h"
#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <iosfwd>

namespace app::desktop {

struct MethodReply {
  enum class Kind { success, error, notImplemented };

  Kind kind = Kind::success;
  core::AnyValue value;  // success only
  QString code;          // error only
  QString message;       // error only
  core::AnyValue details;

  static MethodReply success(core::AnyValue value = {});
  static MethodReply error(QString code, QString message, core::AnyValue details = {});
  static MethodReply notImplemented();

  bool isSuccess() const { return kind == Kind::success; }
  QString toString() const;

  friend bool operator==(const MethodReply&, const MethodReply&) = default;
};

void PrintTo(const MethodReply& reply, std::ostream* out);

class MethodChannelHandler {
 public:
  virtual ~MethodChannelHandler() = default;

  virtual QString channelName() const = 0;
  // Every call is answered exactly once; arguments are taken by value because the answer may come
  // from a later turn of the event loop.
  virtual QCoro::Task<MethodReply> handleMethodCall(QString method, core::AnyValue arguments) = 0;
};

// The bundle identifier of the build's brand, or "com.tarnu.app" when it has none: the start of
// every host channel name except the fixed ones.
QString hostChannelPrefix();

}  // namespace app::desktop
