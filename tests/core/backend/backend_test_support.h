#pragma once

// A backend client over the loopback backend with an in-memory keychain and a recording reporter.

#include "core/backend/api_key_step.h"
#include "core/backend/backend_client.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/desktop/secure_credential_store.h"
#include "core/reporting/error_reporter_service.h"
#include "features/settings/settings_test_support.h"
#include "support/loopback_backend.h"
#include "support/recording_error_reporter.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::backend::testing {

inline std::shared_ptr<const DeviceIdentity> fixedIdentity(std::optional<QString> fingerprint = QStringLiteral("desktop_v2_0123456789abcdef")) {
  auto identity = std::make_shared<DeviceIdentity>();
  identity->fingerprint = [fingerprint]() -> QCoro::Task<std::optional<QString>> { co_return fingerprint; };
  identity->legacyFingerprint = [] { return QStringLiteral("desktop_0000abcd_host"); };
  identity->osVersion = [] { return QStringLiteral("12"); };
  identity->brandName = [] { return QStringLiteral("tarnu"); };
  identity->appVersion = [] { return QStringLiteral("0.1.0"); };
  return identity;
}

class BackendFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop::SecureCredentialStore::processMemory()->clear();
    reporting::CrashDeduper::shared().clear();
    preferences_ = settings::testing::openStore(dir_.filePath(QStringLiteral("preferences.json")));
    ASSERT_TRUE(preferences_);
    keychain_ = std::make_shared<core::InMemorySecureStorage>();
    store_ = std::make_shared<desktop::SecureCredentialStore>(preferences_, keychain_);
  }
  void TearDown() override { reporting::CrashDeduper::shared().clear(); }

  std::shared_ptr<BackendClient> makeClient(std::chrono::milliseconds receive = std::chrono::seconds(60)) {
    BackendClient::Options options;
    options.baseUrl = backend_.baseUrl();
    options.store = store_;
    options.reporter = reporter_;
    options.receiveTimeout = receive;
    options.identity = fixedIdentity();
    options.clock = [this] { return now_; };
    return std::make_shared<BackendClient>(std::move(options));
  }

  template <typename T>
  T finish(QCoro::Task<T> task) {
    return settings::testing::finish(std::move(task), std::chrono::seconds(60));
  }

  QString storedKey() { return finish(store_->read(QString::fromLatin1(credential_keys::kApiKey))).value_or(QString()); }

  app::testing::TempDir dir_;
  app::testing::LoopbackBackend backend_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  std::shared_ptr<core::InMemorySecureStorage> keychain_;
  std::shared_ptr<desktop::SecureCredentialStore> store_;
  std::shared_ptr<app::testing::RecordingErrorReporter> reporter_ = std::make_shared<app::testing::RecordingErrorReporter>();
  QDateTime now_ = QDateTime(QDate(2026, 12, 31), QTime(12, 0));
};

}  // namespace app::backend::testing
