#pragma once

// A persistent browser profile of the test's own, and reading values out of a page's script worlds.

#include "core/desktop/method_reply.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QtCore/QVariant>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QVariant& value, std::ostream* out) {
  *out << value.typeName() << '(' << value.toString().toStdString() << ')';
}

namespace app::host::web {

class WebProfileTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    profile_ = std::make_unique<QWebEngineProfile>(QStringLiteral("channels"));
    profile_->setPersistentStoragePath(tempDir().filePath(QStringLiteral("profile")));
    profile_->setCachePath(tempDir().filePath(QStringLiteral("cache")));
    ASSERT_FALSE(profile_->isOffTheRecord());
  }
  // Pages must be gone before their profile.
  void TearDown() override {
    page_.reset();
    profile_.reset();
  }

  QWebEngineProfile& profile() { return *profile_; }

  // The profile's network side, its cookie store included, comes to life with its first page.
  void startEngine() {
    page_ = std::make_unique<QWebEnginePage>(profile_.get());
    bool finished = false;
    QObject::connect(page_.get(), &QWebEnginePage::loadFinished, [&finished] { finished = true; });
    page_->setHtml(QStringLiteral("<html><body>idle</body></html>"));
    ASSERT_TRUE(testing::runUntil([&finished] { return finished; }, std::chrono::seconds(60)));
  }

 private:
  std::unique_ptr<QWebEngineProfile> profile_;
  std::unique_ptr<QWebEnginePage> page_;
};

// The value of `script` in the page's main frame, in script world `world`.
inline QVariant runScript(QWebEnginePage& page, const QString& script, quint32 world) {
  std::optional<QVariant> result;
  page.runJavaScript(script, world, [&result](const QVariant& value) { result = value; });
  EXPECT_TRUE(testing::runUntil([&result] { return result.has_value(); }, std::chrono::seconds(30)))
      << "script did not answer: " << script.toStdString();
  return result.value_or(QVariant());
}

}  // namespace app::host::web
