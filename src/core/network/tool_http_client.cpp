#include "core/network/tool_http_client.h"

#include <QCoro/QCoroTask>

namespace app::core {

QCoro::Task<void> toolProxyReady() { co_return; }

QString toolProxySummary() { return QStringLiteral("none"); }

}  // namespace app::core
