#include "features/intake/quality_start.h"

#include <gtest/gtest.h>

namespace app::intake {
namespace {

TEST(QualityStartTest, TheFolderIsTheFirstOverrideThatNamesOne) {
  struct Case {
    const char* name;
    std::optional<QString> config;
    std::optional<QString> base;
    QString settings;
    QString downloads;
    QString expected;
  };
  const QString vault = QStringLiteral("vault://downloads");
  const Case cases[] = {
      {"configuration first", QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c"), QStringLiteral("/d"),
       QStringLiteral("/a")},
      {"then the caller's", std::nullopt, QStringLiteral("/b"), QStringLiteral("/c"), QStringLiteral("/d"),
       QStringLiteral("/b")},
      {"the vault marker is no override", vault, vault, QStringLiteral("/c"), QStringLiteral("/d"), QStringLiteral("/c")},
      {"blank overrides", QStringLiteral(" "), QStringLiteral(""), QStringLiteral("/c"), QStringLiteral("/d"),
       QStringLiteral("/c")},
      {"empty settings folder", std::nullopt, std::nullopt, QStringLiteral(""), QStringLiteral("/d"), QStringLiteral("/d")},
      {"no downloads folder either", std::nullopt, vault, QStringLiteral(" "), QStringLiteral(""), QStringLiteral("/docs")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QualityStart::candidateFolder(c.config, c.base, c.settings, c.downloads, QStringLiteral("/docs")),
              c.expected)
        << c.name;
  }
}

TEST(QualityStartTest, ArchiveFailureTextsAndNetworkMedia) {
  EXPECT_EQ(QualityStart::archiveFile(QStringLiteral("/home/u/Downloads"), QStringLiteral("tarnu"),
                                      QStringLiteral("_video_1080p_mp4")),
            QStringLiteral("/home/u/Downloads/.tarnu_archive_video_1080p_mp4.txt"));

  EXPECT_EQ(QualityStart::failureMessage(QStringLiteral("No write permission to download folder")),
            QStringLiteral("No write permission to download folder"));
  const QString unavailable = QualityStart::failureMessage(QStringLiteral("SqliteException: database is locked"));
  EXPECT_FALSE(unavailable.contains(QLatin1String("locked")));
  for (const char* text : {"Database is LOCKED", "unable to open database file (14)", "an SQLite error"}) {
    EXPECT_EQ(QualityStart::failureMessage(QString::fromLatin1(text)), unavailable) << text;
  }

  using M = NetworkMedium;
  for (const M allowed : {M::wifi, M::ethernet}) EXPECT_TRUE(QualityStart::allowsWifiOnly(allowed));
  for (const M refused : {M::cellular, M::bluetooth, M::other, M::unknown, M::offline, M::noBackend}) {
    EXPECT_FALSE(QualityStart::allowsWifiOnly(refused)) << static_cast<int>(refused);
  }
}

TEST(QualityStartTest, OnlyWebLinksAreStartable) {
  struct Case {
    const char* url;
    bool startable;
  };
  const Case cases[] = {
      {"https://example.test/watch?v=1", true},
      {"http://127.0.0.1:8080/clip.mp4", true},
      {"HTTPS://EXAMPLE.TEST/a", true},
      {"https://xn--bcher-kva.example/a", true},
      {"-o/tmp/owned", false},
      {"--exec=touch /tmp/x https://example.test/", false},
      {" https://example.test/", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"ftp://example.test/a", false},
      {"https:///no-host", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QualityStart::isStartableLink(QString::fromUtf8(c.url)), c.startable) << c.url;
  }
}

downloads::Quality qualityStartAudio() {
  downloads::Quality quality;
  quality.qualityText = QStringLiteral("192kbps");
  quality.mediaType = settings::MediaType::audio;
  quality.isAudioOnly = true;
  return quality;
}

TEST(QualityStartTest, WithoutAConfigurationEveryOptionIsTheSettings) {
  settings::SettingsState settings;
  settings.autoStartDownloads = false;
  settings.extras.embedSubtitles = false;
  settings.extras.sponsorBlockEnabled = true;
  settings.containerFormatPreference = settings::ContainerFormatPreference::mkv;
  settings.socketTimeout = 12;
  settings.filenameTemplate = QStringLiteral("%(id)s.%(ext)s");
  QualityStart::RequestInputs inputs;
  inputs.quality = qualityStartAudio();
  inputs.savePath = QStringLiteral("/s");
  inputs.cookies.file = QStringLiteral("/c/lease.txt");
  inputs.cookies.fromBrowser = QStringLiteral("firefox");
  inputs.transfer.numSegments = 8;

  const downloads::StartDownloadRequest r = QualityStart::buildRequest(inputs, std::nullopt, settings);
  EXPECT_TRUE(r.queueOnly) << "auto start is off";
  EXPECT_EQ(r.containerFormatPreference, settings::ContainerFormatPreference::mkv);
  EXPECT_FALSE(r.preserveExplicitContainer);
  EXPECT_FALSE(r.extras.embedSubtitles);
  EXPECT_TRUE(r.extras.sponsorBlockEnabled);
  EXPECT_FALSE(r.requireSubtitles);
  EXPECT_FALSE(r.enforceUniversalPlaybackProfile);
  EXPECT_FALSE(r.autoSubsOnly);
  EXPECT_FALSE(r.audioBitrateKbps);
  EXPECT_FALSE(r.extras.archiveEnabled);
  EXPECT_EQ(r.socketTimeout, 12);
  EXPECT_EQ(r.filenameTemplate, QStringLiteral("%(id)s.%(ext)s"));
  EXPECT_EQ(r.numSegments, 8);
  EXPECT_TRUE(r.requireProcessTreeContainment);
  EXPECT_FALSE(r.forceKeyframesAtCuts);
  EXPECT_EQ(r.cookiesFile, QStringLiteral("/c/lease.txt"));
  EXPECT_FALSE(r.cookiesFromBrowser) << "an exported file wins over the browser import";

  inputs.cookies.file.reset();
  settings.autoStartDownloads = true;
  const downloads::StartDownloadRequest browser = QualityStart::buildRequest(inputs, std::nullopt, settings);
  EXPECT_EQ(browser.cookiesFromBrowser, QStringLiteral("firefox"));
  EXPECT_FALSE(browser.queueOnly);
  inputs.forceStartPaused = true;
  EXPECT_TRUE(QualityStart::buildRequest(inputs, std::nullopt, settings).queueOnly);
}

TEST(QualityStartTest, AConfigurationOverridesWhatItSets) {
  settings::SettingsState settings;
  settings.extras.embedThumbnail = true;
  settings.extras.subtitlesEnabled = true;
  downloads::DownloadConfig config;
  config.containerFormatOverride = settings::ContainerFormatPreference::webm;
  config.extras.embedThumbnail = false;
  config.qualityTarget = settings::PortableQualityTarget{};
  config.qualityTarget->fileType = settings::DownloadFileType::audio;
  config.qualityTarget->outputFormat = QStringLiteral("mp3");
  config.qualityTarget->targetBitrateKbps = 192;
  config.qualityIntent = settings::DownloadQualityIntent::specific;
  config.fileType = settings::DownloadFileType::audio;
  config.subtitleIsAutoGenerated = true;
  config.subtitleLanguagePolicy = settings::LanguagePreferencePolicy::preferredIfAvailable;
  config.subtitleTrackFallback = settings::SubtitleTrackFallback::block;
  config.sectionStartTime = downloads::Duration(std::chrono::seconds(5));
  config.enforceUniversalPlaybackProfile = true;
  QualityStart::RequestInputs inputs;
  inputs.quality = qualityStartAudio();
  inputs.savePath = QStringLiteral("/s");
  inputs.archiveFile = QStringLiteral("/s/.tarnu_archive_audio_mp3_192k.txt");

  const downloads::StartDownloadRequest r = QualityStart::buildRequest(inputs, config, settings);
  EXPECT_EQ(r.containerFormatPreference, settings::ContainerFormatPreference::webm);
  EXPECT_TRUE(r.preserveExplicitContainer);
  EXPECT_FALSE(r.extras.embedThumbnail);
  EXPECT_TRUE(r.extras.subtitlesEnabled) << "unset in the configuration: the settings'";
  EXPECT_EQ(r.audioOutputFormat, QStringLiteral("mp3"));
  EXPECT_EQ(r.audioBitrateKbps, config.audioBitrateKbpsFor(inputs.quality));
  EXPECT_TRUE(r.autoSubsOnly);
  EXPECT_TRUE(r.requireSubtitles);
  EXPECT_TRUE(r.enforceUniversalPlaybackProfile);
  EXPECT_EQ(r.sectionStartTime, config.sectionStartTime);
  EXPECT_TRUE(r.extras.archiveEnabled);
  EXPECT_EQ(r.archiveFile, inputs.archiveFile);
}

}  // namespace
}  // namespace app::intake
