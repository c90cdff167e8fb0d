// The engine tags stay the stored texts: each reads as its engine and writes back unchanged, and a
// tag this build does not know reads as unknown instead of as some engine.

#include "features/downloads/records/download_engine.h"
#include "features/downloads/records/download_entity.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

TEST(DownloadEngineTest, EveryStoredTagReadsAsItsEngineAndWritesBackUnchanged) {
  const struct {
    const char* tag;
    DownloadEngine engine;
    bool storedPlanOnYtdlp;
  } cases[] = {
      {"ytdlp", DownloadEngine::ytdlp, true},
      {"ytdlp_subtitle", DownloadEngine::ytdlpSubtitle, true},
      {"ytdlp_post_once", DownloadEngine::ytdlpPostOnce, false},
      {"gallerydl", DownloadEngine::galleryDl, false},
      {"native", DownloadEngine::native, false},
      {"native_post_once", DownloadEngine::nativePostOnce, false},
      {"converter", DownloadEngine::converter, false},
      {"api", DownloadEngine::api, false},
  };
  for (const auto& c : cases) {
    const QString tag = QString::fromLatin1(c.tag);
    EXPECT_EQ(downloadEngineOf(tag), c.engine) << c.tag;
    EXPECT_EQ(storedTag(c.engine), tag) << c.tag;
    EXPECT_EQ(runsStoredPlanOnYtdlp(c.engine), c.storedPlanOnYtdlp) << c.tag;
  }
}

TEST(DownloadEngineTest, AnUnknownOrMiscasedTagIsNoEngine) {
  for (const char* tag : {"unknown", "", "YTDLP", "ytdlp ", "gallery-dl", "aria2"}) {
    EXPECT_EQ(downloadEngineOf(QString::fromLatin1(tag)), DownloadEngine::unknown) << tag;
  }
  EXPECT_EQ(storedTag(DownloadEngine::unknown), QStringLiteral("unknown"));
  EXPECT_EQ(DownloadEntity{}.engine, DownloadEngine::unknown) << "a new entity's engine";
}

}  // namespace
}  // namespace app::downloads
