#include "features/engines/public/native/download_native_data_source.h"
#include "features/engines/native/native_download_progress.h"

#include <gtest/gtest.h>

namespace app::engines {
namespace {

struct StatusCase {
  const char* raw;
  const char* status;
  std::optional<QString> error;
};

TEST(NativeDownloadProgressTest, RawStatusesBecomeAStatusWordAndAFailureReason) {
  const StatusCase cases[] = {
      {"Downloading", "downloading", std::nullopt},
      {"completed", "completed", std::nullopt},
      {"PAUSED", "paused", std::nullopt},
      {"FAILED(\"disk full\")", "failed", QStringLiteral("disk full")},
      {"failed(\"HTTP Error 404: Not Found\")", "failed", QStringLiteral("HTTP Error 404: Not Found")},
      {"failed(\"line\\nbreak \\u00e9\")", "failed", QStringLiteral("line\nbreak é")},
      {"failed()", "failed", std::nullopt},
      {"failed(timeout", "failed", std::nullopt},
      {"failed(\"   \")", "failed", std::nullopt},
      {"failed(plain words)", "failed", QStringLiteral("plain words")},
      {"failed(\"broken \\q json\")", "failed", QStringLiteral("broken \\q json")},
      {"failed", "failed", std::nullopt},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.raw);
    const NativeDownloadProgress reading = NativeDownloadProgress::fromRawStatus(5, QString::fromUtf8(c.raw), 10);
    EXPECT_EQ(reading.status, QString::fromUtf8(c.status));
    EXPECT_EQ(reading.error, c.error);
    EXPECT_EQ(reading.downloadedBytes, 5);
    EXPECT_EQ(reading.totalBytes, 10);
  }
}

TEST(NativeDownloadProgressTest, OnlyCompletedFailedAndCancelledEndATransfer) {
  for (const char* word : {"completed", "failed", "cancelled"}) {
    EXPECT_TRUE(NativeDownloadProgress::fromRawStatus(0, QString::fromUtf8(word), 0).isTerminal()) << word;
  }
  for (const char* word : {"pending", "downloading", "paused", "queued", "Completed-ish"}) {
    EXPECT_FALSE(NativeDownloadProgress::fromRawStatus(0, QString::fromUtf8(word), 0).isTerminal()) << word;
  }
}

TEST(NativeDownloadProgressTest, TransferIdsAreNameBasedUuidsOfUrlAndFileName) {
  const QString id = DownloadNativeDataSource::generateNativeId(QStringLiteral("https://example.com/a.mp4"),
                                                                QStringLiteral("a.mp4"));
  // uuid5(NAMESPACE_URL, "https://example.com/a.mp4::a.mp4")
  EXPECT_EQ(id, QStringLiteral("236790ad-41e7-5df5-90cd-0daf4879e366"));
  EXPECT_EQ(DownloadNativeDataSource::generateNativeId(QStringLiteral("https://example.com/a.mp4"),
                                                       QStringLiteral("a.mp4")),
            id);
  EXPECT_NE(DownloadNativeDataSource::generateNativeId(QStringLiteral("https://example.com/a.mp4"),
                                                       QStringLiteral("b.mp4")),
            id);
  EXPECT_NE(DownloadNativeDataSource::generateNativeId(QStringLiteral("https://example.com/b.mp4"),
                                                       QStringLiteral("a.mp4")),
            id);
}

}  // namespace
}  // namespace app::engines
