#include "core/logging/log_block_printer.h"

#include <gtest/gtest.h>

namespace app::core {
namespace {

const QString kTop = QStringLiteral("\u250C") + QString(119, QChar(0x2500));
const QString kMiddle = QStringLiteral("\u251C") + QString(119, QChar(0x2504));
const QString kBottom = QStringLiteral("\u2514") + QString(119, QChar(0x2500));

TEST(LogBlockPrinterTest, MessageOnlyBlockPerLevel) {
  struct Case {
    LogLevel level;
    QString symbol;
  };
  const Case cases[] = {{LogLevel::warning, QStringLiteral("\u26A0\uFE0F")},
                        {LogLevel::error, QStringLiteral("\u26D4")},
                        {LogLevel::fatal, QStringLiteral("\U0001F47E")}};
  for (const Case& c : cases) {
    const QStringList block = formatLogBlock(LogEvent{c.level, QStringLiteral("[Tag] first\nsecond"), std::nullopt, {}});
    const QStringList expected{kTop, QStringLiteral("\u2502 ") + c.symbol + QStringLiteral(" [Tag] first"),
                               QStringLiteral("\u2502 ") + c.symbol + QStringLiteral(" second"), kBottom};
    EXPECT_EQ(block, expected);
  }
  EXPECT_EQ(kTop.size(), 120);
  EXPECT_EQ(kMiddle.size(), 120);
}

TEST(LogBlockPrinterTest, ErrorBlockShowsErrorTextAndAtMostThreeFrames) {
  QStringList trace;
  for (int i = 0; i < 10; ++i) trace.append(QStringLiteral("#%1      frame%1 (file:///src/f.cpp:%1)").arg(i));
  const QStringList block = formatLogBlock(
      LogEvent{LogLevel::error, QStringLiteral("failed"), QStringLiteral("StorageException: disk\nfull"),
               trace.join(QLatin1Char('\n'))});
  const QStringList expected{kTop,
                             QStringLiteral("\u2502 StorageException: disk"),
                             QStringLiteral("\u2502 full"),
                             kMiddle,
                             QStringLiteral("\u2502 #0   frame0 (file:///src/f.cpp:0)"),
                             QStringLiteral("\u2502 #1   frame1 (file:///src/f.cpp:1)"),
                             QStringLiteral("\u2502 #2   frame2 (file:///src/f.cpp:2)"),
                             kMiddle,
                             QStringLiteral("\u2502 \u26D4 failed"),
                             kBottom};
  EXPECT_EQ(block, expected);
}

TEST(LogBlockPrinterTest, FramesSkipBlankLoggerAndRuntimeLines) {
  const QString trace = QStringLiteral(
      "\n"
      "#0 /opt/app/lib/libapp.so(app::core::AppLogger::warning(QString const&)+0x12) [0x1]\n"
      "#1 /lib/x86_64-linux-gnu/libstdc++.so.6(+0x9a) [0x2]\n"
      "   \n"
      "#2 /opt/app/bin/tarnu(app::downloads::start()+0x10) [0x3]\n"
      "#3 /lib/x86_64-linux-gnu/libc.so.6(__libc_start_main+0x85) [0x4]\n"
      "#4 /opt/app/bin/tarnu(main+0x20) [0x5]\n"
      "/lib64/ld-linux-x86-64.so.2(+0x1) [0x6]\n");
  const QStringList frames = selectStackFrames(trace);
  const QStringList expected{QStringLiteral("#0   /opt/app/bin/tarnu(app::downloads::start()+0x10) [0x3]"),
                             QStringLiteral("#1   /opt/app/bin/tarnu(main+0x20) [0x5]")};
  EXPECT_EQ(frames, expected);
}

TEST(LogBlockPrinterTest, ErrorWithoutUsableFramesHasOneSeparator) {
  const QStringList block = formatLogBlock(
      LogEvent{LogLevel::warning, QStringLiteral("m"), QStringLiteral("e"), QStringLiteral("\n/usr/lib/libc.so.6(+0x1)\n")});
  const QStringList expected{kTop, QStringLiteral("\u2502 e"), kMiddle, QStringLiteral("\u2502 \u26A0\uFE0F m"), kBottom};
  EXPECT_EQ(block, expected);
}

TEST(LogBlockPrinterTest, CapturedStackStartsAtTheCaller) {
  const QStringList frames = selectStackFrames(captureStackTrace());
  ASSERT_FALSE(frames.isEmpty());
  EXPECT_LE(frames.size(), 3);
  for (const QString& frame : frames) EXPECT_FALSE(frame.contains(QStringLiteral("captureStackTrace")));
  EXPECT_TRUE(frames.first().startsWith(QStringLiteral("#0   ")));
}

}  // namespace
}  // namespace app::core
