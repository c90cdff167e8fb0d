#include "bridge/native_dispatch.h"

#include "bridge/native_bridge.h"

#include <QCoro/QCoroFuture>
#include <QtCore/QFuture>
#include <QtCore/QPromise>
#include <QtCore/QStringList>

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace app::bridge {
namespace {

using core::Result;

// Every table ever installed stays alive for good, even through static destruction: a worker may
// still be inside a call when the bridge is shut down, loaded again or the process exits.
std::vector<std::unique_ptr<const NativeApi>>& installedTables() {
  static auto* tables = new std::vector<std::unique_ptr<const NativeApi>>();
  return *tables;
}
std::mutex tablesMutex;
std::atomic<const NativeApi*> currentApi{nullptr};

// One-shot reply ports: the promise of each call in flight, by port number.
struct Ports {
  std::mutex mutex;
  std::unordered_map<std::int64_t, std::shared_ptr<QPromise<QByteArray>>> waiting;
  std::int64_t next = 1;
};
Ports& ports() {
  static auto* table = new Ports();
  return *table;
}

void postReply(std::int64_t port, const std::uint8_t* message, std::size_t length) {
  std::shared_ptr<QPromise<QByteArray>> promise;
  {
    Ports& table = ports();
    const std::lock_guard lock(table.mutex);
    const auto it = table.waiting.find(port);
    if (it == table.waiting.end()) return;
    promise = std::move(it->second);
    table.waiting.erase(it);
  }
  promise->addResult(QByteArray(reinterpret_cast<const char*>(message), static_cast<qsizetype>(length)));
  promise->finish();
}

QString rawBytes(const QByteArray& bytes) {
  QStringList numbers;
  numbers.reserve(bytes.size());
  for (const char byte : bytes) numbers << QString::number(static_cast<unsigned char>(byte));
  return QLatin1Char('[') + numbers.join(QLatin1String(", ")) + QLatin1Char(']');
}

core::ExceptionPtr protocolError(const QString& message) {
  return std::make_shared<const NativeBridgeException>(NativeBridgeException::Reason::protocolError, message);
}

}  // namespace

const NativeApi* currentNativeApi() { return currentApi.load(); }

void installNativeApi(std::unique_ptr<const NativeApi> api) {
  const std::lock_guard lock(tablesMutex);
  currentApi.store(api.get());
  installedTables().push_back(std::move(api));
}

void clearNativeApi() { currentApi.store(nullptr); }

native_core_post_fn nativeReplyFunction() { return &postReply; }

core::ExceptionPtr nativeNotInitialized() {
  return std::make_shared<const NativeBridgeException>(NativeBridgeException::Reason::notInitialized,
                                                       QStringLiteral("The native core library is not initialised"));
}

QCoro::Task<Result<QByteArray>> sendNativeCall(std::int32_t functionId, std::string arguments) {
  const NativeApi* api = currentNativeApi();
  if (api == nullptr) co_return Result<QByteArray>::failure(nativeNotInitialized());

  auto promise = std::make_shared<QPromise<QByteArray>>();
  QFuture<QByteArray> reply = promise->future();
  promise->start();
  std::int64_t port;
  {
    Ports& table = ports();
    const std::lock_guard lock(table.mutex);
    port = table.next++;
    table.waiting.emplace(port, std::move(promise));
  }
  api->dispatch(functionId, port, reinterpret_cast<const std::uint8_t*>(arguments.data()), arguments.size());
  const QByteArray message = co_await reply;
  co_return Result<QByteArray>::success(message);
}

core::ExceptionPtr malformedNativeReply(const char* call) {
  return protocolError(QLatin1String("The reply of ") + QLatin1String(call) + QLatin1String(" could not be decoded"));
}

Result<QByteArray> unwrapNativeReply(const char* call, const QByteArray& reply, bool hasErrorRecord) {
  if (reply.isEmpty()) return Result<QByteArray>::failure(malformedNativeReply(call));
  const auto action = static_cast<unsigned char>(reply.front());
  const QByteArray rest = reply.mid(1);
  native::wire::Reader reader(rest.constData(), static_cast<std::size_t>(rest.size()));
  switch (static_cast<native::wire::Action>(action)) {
    case native::wire::Action::success:
      return Result<QByteArray>::success(rest);
    case native::wire::Action::error: {
      if (!hasErrorRecord) {
        return Result<QByteArray>::failure(protocolError(QLatin1String(call) +
                                                         QLatin1String(" failed without an error record: ") +
                                                         rawBytes(reply)));
      }
      const std::string message = reader.text();
      if (!reader.atEnd()) return Result<QByteArray>::failure(malformedNativeReply(call));
      return Result<QByteArray>::failure(NativeCoreError(QString::fromStdString(message)));
    }
    case native::wire::Action::panic: {
      const std::string text = reader.text();
      if (!reader.atEnd()) return Result<QByteArray>::failure(malformedNativeReply(call));
      return Result<QByteArray>::failure(
          NativeBridgeException(NativeBridgeException::Reason::panic, QString::fromStdString(text)));
    }
    default:
      return Result<QByteArray>::failure(
          protocolError(QStringLiteral("Unsupported message (action=%1)").arg(action)));
  }
}

}  // namespace app::bridge
