// Native crash capture: a fatal signal after initTelemetry leaves one JSON panic report.
#include "bridge/native_bridge.h"
#include "core/reporting/fatal_signal_handler.h"
#include "native/native_core.h"
#include "native/wire_codec.h"
#include "support/temp_dir.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <dlfcn.h>

namespace app::native {
namespace {

// Stands in as the reply callback: these tests judge the files left on disk, so replies are
// dropped.
void ignoreReply(int64_t, const uint8_t*, size_t) {}

class CrashCaptureTest : public testing::TempDirTest {};

TEST_F(CrashCaptureTest, AFatalSignalLeavesAPanicReportAndStillEndsTheProcess) {
  // RTLD_NOW makes an unresolved symbol fail here rather than inside the child, and RTLD_LOCAL
  // keeps the library's names out of the global scope, hence the dlsym lookups.
  void* handle = ::dlopen(QFile::encodeName(bridge::NativeBridge::defaultLibraryPath()).constData(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  const auto registerPost = reinterpret_cast<native_core_register_post_fn>(::dlsym(handle, "native_core_register_post"));
  const auto dispatch = reinterpret_cast<native_core_dispatch_fn>(::dlsym(handle, "native_core_dispatch"));
  ASSERT_TRUE(registerPost && dispatch);

  // The test does not create this folder itself; the report is looked for here after the child has
  // died.
  const QString folder = tempDir().filePath(QStringLiteral("support/panics"));
  // The fields have no names, so their order matters: an optional text, the release that the
  // report must repeat, then the panic folder.
  wire::Writer arguments;
  arguments.optionalText(std::string());
  arguments.text("tarnu@1.2.3+45");
  arguments.text(folder.toStdString());
  // Kept in a named string because dispatch gets only a pointer and a length into it.
  const std::string encoded = arguments.take();

  // The child process starts capture and aborts; the report must outlive it.
  EXPECT_EXIT(
      {
        registerPost(&ignoreReply);
        dispatch(NATIVE_CORE_INIT_TELEMETRY, 1, reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size());
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  ::dlclose(handle);

  // Exactly one report is expected, and a leftover .tmp file would mean that a write was not
  // completed.
  const QStringList reports = QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files);
  ASSERT_EQ(reports.size(), 1) << QDir(folder).entryList(QDir::Files).join(QLatin1Char(' ')).toStdString();
  EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("*.tmp")}, QDir::Files).isEmpty());
  QFile file(QDir(folder).filePath(reports.front()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // With exceptions turned off, malformed text yields a discarded value, which fails the is_object
  // check below with a readable message instead of throwing.
  const nlohmann::json report = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
  ASSERT_TRUE(report.is_object()) << "not JSON";
  EXPECT_EQ(report.value("message", ""), "Fatal signal 6 (SIGABRT)");
  EXPECT_EQ(report.value("release", ""), "tarnu@1.2.3+45");
  EXPECT_FALSE(report.value("backtrace", "").empty());
  const QDateTime when = QDateTime::fromString(QString::fromStdString(report.value("timestamp", "")), Qt::ISODateWithMs);
  ASSERT_TRUE(when.isValid()) << report.dump();
  // The difference is taken as an absolute value, so a timestamp up to an hour either side of now
  // passes, while one written in local time but labelled UTC fails in zones an hour or more away.
  EXPECT_LT(qAbs(when.secsTo(QDateTime::currentDateTimeUtc())), 3600);
}

// With the host's handler armed, a crash is its report alone: the native core writes no panic file.
TEST_F(CrashCaptureTest, AFatalSignalIsTheHostHandlersAloneOnceItIsArmed) {
  void* handle = ::dlopen(QFile::encodeName(bridge::NativeBridge::defaultLibraryPath()).constData(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  const auto registerPost = reinterpret_cast<native_core_register_post_fn>(::dlsym(handle, "native_core_register_post"));
  const auto dispatch = reinterpret_cast<native_core_dispatch_fn>(::dlsym(handle, "native_core_dispatch"));
  ASSERT_TRUE(registerPost && dispatch);

  const QString panics = tempDir().filePath(QStringLiteral("support/panics"));
  const QString crashes = tempDir().filePath(QStringLiteral("support/crashes"));
  wire::Writer arguments;
  arguments.optionalText(std::string());
  arguments.text("tarnu@1.2.3+45");
  arguments.text(panics.toStdString());
  const std::string encoded = arguments.take();

  // The host's handler is armed before telemetry starts, so the core's setup runs with it already
  // in place. If arming returns an empty result, the child leaves with code 3, which
  // KilledBySignal rejects, so a failed arming cannot pass for the expected crash.
  EXPECT_EXIT(
      {
        if (reporting::armFatalSignalHandler(crashes.toStdString(), 1).empty()) std::_Exit(3);
        registerPost(&ignoreReply);
        dispatch(NATIVE_CORE_INIT_TELEMETRY, 1, reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size());
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  ::dlclose(handle);

  // A folder that was never created lists as empty too, so this holds whether or not the core made
  // it.
  EXPECT_TRUE(QDir(panics).entryList({QStringLiteral("*.json")}, QDir::Files).isEmpty());
  const QStringList reports = QDir(crashes).entryList({QStringLiteral("*.crash")}, QDir::Files);
  ASSERT_EQ(reports.size(), 1);
  QFile file(QDir(crashes).filePath(reports.front()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The newlines on both sides demand a whole line: "signal=64" or a longer key ending in "signal"
  // would not match.
  EXPECT_TRUE(file.readAll().contains("\nsignal=6\n"));
}

}  // namespace
}  // namespace app::native
