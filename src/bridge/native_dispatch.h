#pragma once

// How a call reaches the native core and how its reply comes back: the entry points of the loaded
// library, a one-shot reply port per call, and the decoding of reply messages by their action
// byte. The typed calls in native_calls.h are built on this.

#include "core/errors/result.h"
#include "native/native_core.h"
#include "native/wire_codec.h"

#include <QCoro/QCoroTask>
#include <QtCore/QByteArray>

#include <cstdint>
#include <memory>
#include <string>

namespace app::bridge {

// The entry points of one loaded native core library.
struct NativeApi {
  int version = 0;
  std::int32_t contentHash = 0;
  native_core_file_sha256_fn fileSha256 = nullptr;
  native_core_file_identity_fn fileIdentity = nullptr;
  native_core_register_post_fn registerPost = nullptr;
  native_core_dispatch_fn dispatch = nullptr;
  native_core_shutdown_fn shutdown = nullptr;
};

// The library that calls go to; null before initialisation and after NativeBridge::shutdown().
const NativeApi* currentNativeApi();
// Makes `api` current. Every table stays alive for good: a call in flight may still use one.
void installNativeApi(std::unique_ptr<const NativeApi> api);
void clearNativeApi();
// The function the library posts its replies to.
native_core_post_fn nativeReplyFunction();

// The failure of every call before initialisation.
core::ExceptionPtr nativeNotInitialized();

// Sends call `functionId` with its encoded arguments and completes with the raw reply message.
QCoro::Task<core::Result<QByteArray>> sendNativeCall(std::int32_t functionId, std::string arguments);

// The result bytes of a success reply, or the failure the reply stands for: a NativeCoreError for
// an error record, the panic text, or a protocol failure ("Unsupported message (action=N)", an
// error without a record quoting the raw reply, an undecodable record).
core::Result<QByteArray> unwrapNativeReply(const char* call, const QByteArray& reply, bool hasErrorRecord);
// The failure of a result that does not decode in full.
core::ExceptionPtr malformedNativeReply(const char* call);

// Decodes a reply with `decode` (wire::Reader& -> T's data); the whole result must be consumed.
template <typename T, typename Decode>
core::Result<T> decodeNativeReply(const char* call, const core::Result<QByteArray>& reply, bool hasErrorRecord,
                                  Decode&& decode) {
  if (reply.isFailure()) return core::Result<T>::failure(reply.exceptionOrNull());
  const core::Result<QByteArray> payload = unwrapNativeReply(call, *reply.dataOrNull(), hasErrorRecord);
  if (payload.isFailure()) return core::Result<T>::failure(payload.exceptionOrNull());
  const QByteArray bytes = *payload.dataOrNull();
  native::wire::Reader reader(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  auto value = decode(reader);
  if (!reader.atEnd()) return core::Result<T>::failure(malformedNativeReply(call));
  return core::Result<T>::success(std::move(value));
}

// Sends a call and decodes its reply.
template <typename T, typename Decode>
QCoro::Task<core::Result<T>> callNative(const char* call, std::int32_t functionId, std::string arguments,
                                        bool hasErrorRecord, Decode decode) {
  // Named, so no temporary lives across the suspension (GCC 12 destroys such temporaries twice).
  QCoro::Task<core::Result<QByteArray>> sending = sendNativeCall(functionId, std::move(arguments));
  const core::Result<QByteArray> reply = co_await sending;
  co_return decodeNativeReply<T>(call, reply, hasErrorRecord, decode);
}

}  // namespace app::bridge
