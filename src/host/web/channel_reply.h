#pragma once

#include <QtCore/QString>
#include <QtCore/QVariant>

namespace app::host::web {

// What a host channel answers to one method call: a value in the standard codec's shapes (maps
// with text keys, lists, texts, booleans, numbers, null), an error with a code, or the channel's
// not-implemented reply for a method it does not know.
struct ChannelReply {
  enum class Kind { Success, Error, NotImplemented };

  Kind kind = Kind::Success;
  QVariant value;         // Success
  QString errorCode;      // Error
  QString errorMessage;   // Error
  QVariant errorDetails;  // Error; null when there are none

  static ChannelReply success(QVariant value = {});
  static ChannelReply error(QString code, QString message, QVariant details = {});
  static ChannelReply notImplemented();

  bool isSuccess() const { return kind == Kind::Success; }
  bool isError() const { return kind == Kind::Error; }

  friend bool operator==(const ChannelReply&, const ChannelReply&) = default;
};

// The error code the channels give for arguments of the wrong shape.
inline constexpr QStringView kInvalidArgs = u"INVALID_ARGS";

}  // namespace app::host::web
