/*
 * Turns each secret operation into one QtKeychain job and waits for its finished signal or the
 * timeout. The three operations share a runner that starts the job, and differ in how they read
 * its error afterwards. Ownership of the job depends on the answer: a finished job belongs to the
 * calling coroutine, a timed-out one to itself.
 */
#include "core/credentials/keychain_secure_storage.h"

#include "core/config/brand_config.h"
#include "core/errors/app_exception.h"
#include "core/process/signal_wait.h"

#include <QCoro/QCoroSignal>

#include <qt6keychain/keychain.h>

#include <memory>

namespace app::core {

namespace {

// The message never names the key: keys may carry a proxy host or user name.
ExceptionPtr keychainError(const char* operation, const QKeychain::Job& job) {
  // The error string is inserted last, so a "%1" inside it is not taken for a placeholder by a
  // later arg().
  return AppException::storage(QStringLiteral("Keychain %1 failed (%2): %3")
                                   .arg(QLatin1String(operation))
                                   .arg(static_cast<int>(job.error()))
                                   .arg(job.errorString()))
      .clone();
}

ExceptionPtr keychainTimeout(const char* operation) {
  return AppException::storage(QStringLiteral("Keychain %1 did not answer in time").arg(QLatin1String(operation))).clone();
}

// Starts the job and waits for it. A job that finished is released by the caller after it has
// read the result; one that timed out deletes itself whenever it finishes.
QCoro::Task<bool> run(QKeychain::Job* job, std::chrono::milliseconds timeout) {
  // A job deletes itself after finishing by default, which could happen before the caller has read
  // its error and data.
  job->setAutoDelete(false);
  job->setInsecureFallback(false);
  // Set up before start(), so that a quick finished signal is not missed.
  QCoro::Task<bool> finished = waitForSignal(job, &QKeychain::Job::finished, timeout);
  job->start();
  const bool answered = co_await finished;
  if (!answered) job->setAutoDelete(true);
  co_return answered;
}

// Deleted through the event loop: the caller may still be inside the job's finished signal.
struct JobRelease {
  void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};
template <typename J>
using JobHandle = std::unique_ptr<J, JobRelease>;

}  // namespace

KeychainSecureStorage::KeychainSecureStorage(QString serviceName, std::chrono::milliseconds timeout)
    : serviceName_(std::move(serviceName)), timeout_(timeout) {}

QString KeychainSecureStorage::defaultServiceName() { return BrandConfig::current().bundleIdentifier(); }

QCoro::Task<Result<std::optional<QString>>> KeychainSecureStorage::read(QString key) {
  using R = Result<std::optional<QString>>;
  auto* job = new QKeychain::ReadPasswordJob(serviceName_);
  job->setKey(key);
  QCoro::Task<bool> running = run(job, timeout_);
  const bool done = co_await running;
  // Returns before the handle below exists: the job now deletes itself, and a second owner would
  // delete it twice.
  if (!done) co_return R::failure(keychainTimeout("read"));
  const JobHandle<QKeychain::ReadPasswordJob> finished(job);
  // Tested before the general error check, which would otherwise turn an absent key into a
  // failure.
  if (job->error() == QKeychain::EntryNotFound) co_return R::success(std::nullopt);
  if (job->error() != QKeychain::NoError) co_return R::failure(keychainError("read", *job));
  co_return R::success(job->textData());
}

QCoro::Task<Result<void>> KeychainSecureStorage::write(QString key, QString value) {
  auto* job = new QKeychain::WritePasswordJob(serviceName_);
  job->setKey(key);
  job->setTextData(value);
  QCoro::Task<bool> running = run(job, timeout_);
  const bool done = co_await running;
  // A timeout leaves the result open: the job is not cancelled and may still store the value
  // later.
  if (!done) co_return Result<void>::failure(keychainTimeout("write"));
  const JobHandle<QKeychain::WritePasswordJob> finished(job);
  if (job->error() != QKeychain::NoError) co_return Result<void>::failure(keychainError("write", *job));
  co_return Result<void>::success();
}

QCoro::Task<Result<void>> KeychainSecureStorage::remove(QString key) {
  auto* job = new QKeychain::DeletePasswordJob(serviceName_);
  job->setKey(key);
  QCoro::Task<bool> running = run(job, timeout_);
  const bool done = co_await running;
  if (!done) co_return Result<void>::failure(keychainTimeout("delete"));
  const JobHandle<QKeychain::DeletePasswordJob> finished(job);
  if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
    co_return Result<void>::failure(keychainError("delete", *job));
  }
  co_return Result<void>::success();
}

}  // namespace app::core
