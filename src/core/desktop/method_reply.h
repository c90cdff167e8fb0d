#pragma once

// What a host method channel answers to one call. The values are what the standard codec carries
// (maps with text keys, lists, texts, booleans, numbers, null), held as QVariant; null is the
// invalid QVariant.

#include <QtCore/QString>
#include <QtCore/QStringView>
#include <QtCore/QVariant>

#include <iosfwd>
#include <utility>

namespace app::desktop {

struct MethodReply {
  enum class Kind { success, error, notImplemented };

  Kind kind = Kind::success;
  QVariant value;  // success only
  QString code;    // error only
  QString message;
  QVariant details;

  static MethodReply success(QVariant value = {}) { return {Kind::success, std::move(value), {}, {}, {}}; }
  static MethodReply error(QString code, QString message, QVariant details = {}) {
    return {Kind::error, {}, std::move(code), std::move(message), std::move(details)};
  }
  static MethodReply notImplemented() { return {Kind::notImplemented, {}, {}, {}, {}}; }
  bool isSuccess() const { return kind == Kind::success; }
  bool isError() const { return kind == Kind::error; }
  QString toString() const;

  friend bool operator==(const MethodReply&, const MethodReply&) = default;
};

// Readable replies in test failures.
void PrintTo(const MethodReply& reply, std::ostream* out);

// The error code every channel gives for arguments of the wrong shape.
inline constexpr QStringView kInvalidArgs = u"INVALID_ARGS";

}  // namespace app::desktop
