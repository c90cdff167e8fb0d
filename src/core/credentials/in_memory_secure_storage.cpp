/*
 * Mimics a keychain with a hash map. Each call looks at the failure switch before it touches the
 * entries, so a failing call changes nothing and the stored secrets can be read again once the
 * switch is off.
 */
#include "core/credentials/in_memory_secure_storage.h"

#include "core/errors/app_exception.h"

namespace app::core {

namespace {

ExceptionPtr unavailable() {
  return AppException::permission(QStringLiteral("The keychain is not available")).clone();
}

}  // namespace

QCoro::Task<Result<std::optional<QString>>> InMemorySecureStorage::read(QString key) {
  using R = Result<std::optional<QString>>;
  if (failing_) co_return R::failure(unavailable());
  const auto found = entries_.constFind(key);
  if (found == entries_.constEnd()) co_return R::success(std::nullopt);
  co_return R::success(*found);
}

QCoro::Task<Result<void>> InMemorySecureStorage::write(QString key, QString value) {
  if (failing_) co_return Result<void>::failure(unavailable());
  // Replaces the value when the key is already present.
  entries_.insert(key, value);
  co_return Result<void>::success();
}

QCoro::Task<Result<void>> InMemorySecureStorage::remove(QString key) {
  if (failing_) co_return Result<void>::failure(unavailable());
  entries_.remove(key);
  co_return Result<void>::success();
}

}  // namespace app::core
