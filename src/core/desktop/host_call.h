#pragma once

// One call from the library to the host side of a method channel, awaited with a limit: a host
// that never answers (or a channel that goes away) ends in a reply the caller can handle.

#include "core/desktop/method_reply.h"
#include "core/utils/task_forward.h"

#include <QtCore/QPointer>

#include <chrono>

namespace app::desktop {
class MethodChannel;
}

namespace app::desktop {

// The host's reply; the not-implemented reply when the channel is gone or no host handler is
// registered; the error "TIMEOUT" when nothing came within `limit`.
QCoro::Task<desktop::MethodReply> callHost(QPointer<desktop::MethodChannel> channel, QString method, QVariant arguments = {},
                                        std::chrono::milliseconds limit = std::chrono::seconds(10));

// The same in the other direction: a call to the side that installed the library handler (a
// child window's methods). A channel that goes away mid-call ends it with the error "GONE"; a
// limit of `kNoCallLimit` or more sets no timer.
inline constexpr std::chrono::milliseconds kNoCallLimit{std::chrono::hours(24)};
QCoro::Task<desktop::MethodReply> callLibrary(QPointer<desktop::MethodChannel> channel, QString method, QVariant arguments = {},
                                           std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace app::desktop
