/*
 * Offers browser secrets through one interface with two backends: the desktop keychain and a store
 * in memory. Reads, writes and removals go straight to the wrapped store; the work done here is
 * listing keys by prefix and telling whether the store can be used for items now. For the
 * keychain, both questions are answered by asking the Secret Service over the session bus, one
 * awaited call after another. The factory functions at the end pick the backend, and callers see
 * only the base class.
 */
#include "features/browser/data/services/browser_secret_storage.h"

#include "core/config/brand_config.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/credentials/keychain_secure_storage.h"
#include "core/errors/app_exception.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusVariant>

#include <QtCore/QMap>

namespace app::browser {

namespace {

using core::Result;

constexpr QLatin1String kSecretsName{"org.freedesktop.secrets"};
constexpr QLatin1String kSecretsPath{"/org/freedesktop/secrets"};
constexpr QLatin1String kSessionCollection{"/org/freedesktop/secrets/collection/session"};
constexpr QLatin1String kProperties{"org.freedesktop.DBus.Properties"};
// How the keychain library files an item: the service under "server", the item's name under "user".
constexpr QLatin1String kServiceAttribute{"server"};
constexpr QLatin1String kKeyAttribute{"user"};

using Attributes = QMap<QString, QString>;

// Suspends until the reply arrives or the limit runs out. Failures and timeouts come back as an
// error message, not as an exception, so every caller has to check the type before it reads
// arguments.
QCoro::Task<QDBusMessage> secretServiceCall(QDBusMessage message, std::chrono::milliseconds limit) {
  auto watcher = std::make_unique<QDBusPendingCallWatcher>(
      QDBusConnection::sessionBus().asyncCall(message, static_cast<int>(limit.count())));
  // A call that is already finished needs no suspension; its reply is taken at once.
  if (!watcher->isFinished()) co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
  co_return watcher->reply();
}

QDBusMessage propertyGet(const QString& path, const QString& interface, const QString& name) {
  QDBusMessage call = QDBusMessage::createMethodCall(kSecretsName, path, kProperties, QStringLiteral("Get"));
  call << interface << name;
  return call;
}

// Properties.Get wraps its result in a variant, and a list of paths or a string map inside it
// stays a QDBusArgument that the caller still has to cast. Call this only after isReply(), because
// constFirst() needs a non-empty argument list.
QDBusArgument variantArgument(const QDBusMessage& reply) {
  return reply.arguments().constFirst().value<QDBusVariant>().variant().value<QDBusArgument>();
}

// Both checks are needed: an error message can carry arguments too, namely its text, and a reply
// without arguments has nothing to unwrap.
bool isReply(const QDBusMessage& reply) {
  return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

core::ExceptionPtr listingError(const QDBusMessage& reply) {
  return core::AppException::storage(QStringLiteral("Keychain search failed: ") + reply.errorName()).clone();
}

class KeychainBrowserSecretStorage final : public BrowserSecretStorage {
 public:
  KeychainBrowserSecretStorage(QString serviceName, std::chrono::milliseconds timeout)
      : secrets_(serviceName, timeout), serviceName_(std::move(serviceName)), timeout_(timeout) {
    // Qt can only marshal the attribute map as a D-Bus argument once its type is registered, so
    // this has to happen before the first search.
    qDBusRegisterMetaType<Attributes>();
  }

  QCoro::Task<Result<std::optional<QString>>> read(QString key) override { return secrets_.read(std::move(key)); }
  QCoro::Task<Result<void>> write(QString key, QString value) override {
    return secrets_.write(std::move(key), std::move(value));
  }
  QCoro::Task<Result<void>> remove(QString key) override { return secrets_.remove(std::move(key)); }

  // The service narrows the search by exact attribute match, which cannot express a prefix, so
  // each item's attributes are fetched with a call of their own and the prefix is tested here.
  QCoro::Task<Result<QStringList>> keysWithPrefix(QString prefix) override {
    // Attributes are not secret: listing them opens no session and unlocks nothing.
    QDBusMessage search = QDBusMessage::createMethodCall(kSecretsName, kSecretsPath,
                                                         QStringLiteral("org.freedesktop.Secret.Service"),
                                                         QStringLiteral("SearchItems"));
    search << QVariant::fromValue(Attributes{{kServiceAttribute, serviceName_}});
    const QDBusMessage found = co_await secretServiceCall(search, timeout_);
    // SearchItems answers with two lists, unlocked items first and locked ones second; a reply
    // with fewer is treated as a failure.
    if (found.type() != QDBusMessage::ReplyMessage || found.arguments().size() < 2) {
      co_return Result<QStringList>::failure(listingError(found));
    }
    // Only unlocked items: reading a locked one would make the desktop ask for the keyring's password.
    const QList<QDBusObjectPath> items = qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(0));
    QStringList keys;
    for (const QDBusObjectPath& item : std::as_const(items)) {
      const QDBusMessage reply = co_await secretServiceCall(
          propertyGet(item.path(), QStringLiteral("org.freedesktop.Secret.Item"), QStringLiteral("Attributes")), timeout_);
      // One failed attribute read fails the whole listing, so a caller never takes a partial list
      // for a complete one.
      if (!isReply(reply)) co_return Result<QStringList>::failure(listingError(reply));
      const Attributes attributes = qdbus_cast<Attributes>(variantArgument(reply));
      const QString key = attributes.value(kKeyAttribute);
      // The same key may be filed in more than one collection but is listed once: with prefix
      // "a_", items "a_1", "b_1" and another "a_1" give just "a_1".
      if (attributes.value(kServiceAttribute) == serviceName_ && key.startsWith(prefix) && !keys.contains(key)) {
        keys.append(key);
      }
    }
    co_return Result<QStringList>::success(std::move(keys));
  }

  // True as soon as one collection other than the session one reports itself unlocked. No answer
  // from the service, or only locked collections, gives false.
  QCoro::Task<bool> mayHoldItems() override {
    // Only the bus's own property interface is asked: no collection is made and no prompt shown.
    const QDBusMessage reply = co_await secretServiceCall(
        propertyGet(kSecretsPath, QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Collections")),
        timeout_);
    if (!isReply(reply)) co_return false;
    const QList<QDBusObjectPath> collections = qdbus_cast<QList<QDBusObjectPath>>(variantArgument(reply));
    for (const QDBusObjectPath& collection : collections) {
      // The session collection lives in memory only; the keychain library never files items there.
      if (collection.path() == kSessionCollection) continue;
      const QDBusMessage locked = co_await secretServiceCall(
          propertyGet(collection.path(), QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")),
          timeout_);
      // A collection that fails to answer is passed over and the next one is asked, unlike in
      // keysWithPrefix(). The plain boolean needs no QDBusArgument cast.
      if (isReply(locked) && !locked.arguments().constFirst().value<QDBusVariant>().variant().toBool()) co_return true;
    }
    co_return false;
  }

 private:
  // Has to stay declared before serviceName_: members are initialised in this order, so the
  // constructor copies the name here before moving it into the next member.
  core::KeychainSecureStorage secrets_;
  QString serviceName_;
  std::chrono::milliseconds timeout_;
};

// Works on a store shared with whoever passed it in, so entries changed through that other pointer
// show up here as well.
class MemoryBrowserSecretStorage final : public BrowserSecretStorage {
 public:
  explicit MemoryBrowserSecretStorage(std::shared_ptr<core::InMemorySecureStorage> secrets)
      : secrets_(std::move(secrets)) {}

  QCoro::Task<Result<std::optional<QString>>> read(QString key) override { return secrets_->read(std::move(key)); }
  QCoro::Task<Result<void>> write(QString key, QString value) override {
    return secrets_->write(std::move(key), std::move(value));
  }
  QCoro::Task<Result<void>> remove(QString key) override { return secrets_->remove(std::move(key)); }

  QCoro::Task<Result<QStringList>> keysWithPrefix(QString prefix) override {
    // A failing store fails here too: its read says so.
    const Result<std::optional<QString>> probe = co_await secrets_->read(QString());
    // Hands on the store's own exception, so listing fails with the same error as reading.
    if (probe.isFailure()) co_return Result<QStringList>::failure(probe.exceptionOrNull());
    QStringList keys;
    for (auto entry = secrets_->entries().cbegin(); entry != secrets_->entries().cend(); ++entry) {
      if (entry.key().startsWith(prefix)) keys.append(entry.key());
    }
    // Sorted here, whereas the keychain backend keeps the order of the search reply; callers
    // cannot rely on sorted keys from both.
    keys.sort();
    co_return Result<QStringList>::success(std::move(keys));
  }

  QCoro::Task<bool> mayHoldItems() override {
    // Only the success of the read counts; the value is ignored.
    const Result<std::optional<QString>> probe = co_await secrets_->read(QString());
    co_return probe.isSuccess();
  }

 private:
  std::shared_ptr<core::InMemorySecureStorage> secrets_;
};

}  // namespace

std::shared_ptr<BrowserSecretStorage> BrowserSecretStorage::keychain() {
  // The limit holds for each bus call, not for a whole operation: listing three items takes one
  // search and three attribute reads, so it may last up to 4 x 30 = 120 seconds.
  return keychain(core::KeychainSecureStorage::defaultServiceName(), std::chrono::seconds(30));
}

std::shared_ptr<BrowserSecretStorage> BrowserSecretStorage::keychain(QString serviceName,
                                                                     std::chrono::milliseconds timeout) {
  return std::make_shared<KeychainBrowserSecretStorage>(std::move(serviceName), timeout);
}

std::shared_ptr<BrowserSecretStorage> BrowserSecretStorage::inMemory(
    std::shared_ptr<core::InMemorySecureStorage> secrets) {
  return std::make_shared<MemoryBrowserSecretStorage>(std::move(secrets));
}

// A brand word "sample" gives "sample_browser_". If either part changes, keysWithPrefix() with the
// new prefix no longer finds items filed under the old one.
QString browserVaultItemPrefix() { return core::BrandConfig::current().brandWord() + QStringLiteral("_browser_"); }

}  // namespace app::browser
