// What the app hands the in-page media agent: the switches from the remote configuration, the
// download defaults, and the eight guarded sources with the prelude and the token in place.

#include "features/browser/agent/browser_media_agent.h"
#include "features/browser/domain/services/login_user_agent_policy.h"
#include "features/browser/ui/agent/browser_media_agent_coordinator.h"
#include "features/settings/public/domain/platform_quality_preference.h"
#include "features/settings/public/domain/settings_state.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace app::browser {
namespace {

using Flags = QList<std::pair<QString, bool>>;

TEST(BrowserMediaAgentPolicyTest, RemoteValuesAreReadAsBooleansAndKeysAreTrimmedAndLowerCased) {
  struct Case {
    const char* value;
    std::optional<bool> parsed;
  };
  for (const Case& c : {Case{" TRUE ", true}, Case{"1", true}, Case{"on", true}, Case{"yes", true}, Case{"Off", false},
                        Case{"0", false}, Case{"no", false}, Case{"maybe", std::nullopt}, Case{"", std::nullopt}}) {
    EXPECT_EQ(BrowserMediaAgentPolicy::parseBoolean(QString::fromUtf8(c.value)), c.parsed) << c.value;
  }

  const BrowserMediaAgentPolicy tiktokOff = BrowserMediaAgentPolicy::fromRemoteConfig(
      {{QStringLiteral("PELMOR_INAPP_MEDIA_ADAPTER_TIKTOK_ENABLED "), QStringLiteral("false")},
       {QStringLiteral("pelmor_inapp_media_agent_enabled"), QStringLiteral("maybe")}});
  EXPECT_TRUE(tiktokOff.enabled);
  EXPECT_EQ(tiktokOff.adapterFlags(), (Flags{{QStringLiteral("youtube"), true}, {QStringLiteral("tiktok"), false},
                                             {QStringLiteral("instagram"), true}, {QStringLiteral("facebook"), true},
                                             {QStringLiteral("x"), true}, {QStringLiteral("vimeo"), true}}));

  // A later entry replaces an earlier one; the agent's switch off.
  const BrowserMediaAgentPolicy off = BrowserMediaAgentPolicy::fromRemoteConfig(
      {{QStringLiteral("pelmor_inapp_media_agent_enabled"), QStringLiteral("on")},
       {QStringLiteral("pelmor_inapp_media_agent_enabled"), QStringLiteral("false")}});
  EXPECT_FALSE(off.enabled);
  EXPECT_TRUE(off.disabledAdapters.isEmpty());
  EXPECT_EQ(BrowserMediaAgentPolicy::fromRemoteConfig({}), BrowserMediaAgentPolicy{});
}

TEST(BrowserMediaSelectionHintTest, TheDefaultsFollowTheSavedChoiceElseTheSettings) {
  settings::SettingsState state;
  state.maxResolution = 0;
  state.defaultDownloadQualityIntent = settings::DownloadQualityIntent::recommended;
  BrowserMediaSelectionHint hint = browserMediaSelectionHint(state, nullptr);
  EXPECT_EQ(hint.targetHeight, 1080);
  EXPECT_EQ(hint.toJson(), QStringLiteral(R"({"mode":"video","intent":"recommended","targetHeight":1080,"container":"mp4"})"));

  state.defaultDownloadQualityIntent = settings::DownloadQualityIntent::bestAvailable;
  state.fpsPreference = settings::FpsPreference::prefer60;
  hint = browserMediaSelectionHint(state, nullptr);
  EXPECT_EQ(hint.targetHeight, std::nullopt);
  EXPECT_EQ(hint.targetFpsCap, 60);

  // A saved audio choice with a target decides: its intent is "specific" when it names none.
  settings::PlatformQualityPreference youtube;
  youtube.mediaType = settings::MediaType::audio;
  settings::PortableQualityTarget target;
  target.fileType = settings::DownloadFileType::audio;
  target.outputFormat = QStringLiteral("m4a");
  target.targetBitrateKbps = 160;
  youtube.qualityTarget = target;
  youtube.maxResolution = 720;
  hint = browserMediaSelectionHint(state, &youtube);
  EXPECT_EQ(hint, (BrowserMediaSelectionHint{QStringLiteral("audio"), QStringLiteral("specific"), 720, 60, 160,
                                             QStringLiteral("m4a")}));

  const BrowserMediaSelectionHint bare{QStringLiteral("image"), QStringLiteral("bestAvailable"), {}, {}, {}, {}};
  EXPECT_EQ(bare.toJson(), QStringLiteral(R"({"mode":"image","intent":"bestAvailable"})"));
}

TEST(BrowserMediaAgentScriptsTest, EightGuardedSourcesTheFirstWithThePreludeAndTheTokenAsAJsonString) {
  BrowserMediaAgentPolicy policy;
  policy.disabledAdapters = {QStringLiteral("vimeo")};
  const std::optional<QStringList> sources = BrowserMediaAgentScripts::load(
      QStringLiteral("0a1b2c3d-0000-4000-8000-00000000abcd"), policy, QStringLiteral(R"({"mode":"video"})"),
      QStringLiteral("tarnu"), QStringLiteral(R"({"download":"Download"})"));
  ASSERT_TRUE(sources);
  ASSERT_EQ(sources->size(), 8);
  const QString guard = QStringLiteral("if (") + BrowserMediaAgentScripts::pageGuard() + QStringLiteral(") {\n");
  qint64 bytes = 0;
  for (const QString& source : *sources) {
    EXPECT_TRUE(source.startsWith(guard));
    EXPECT_TRUE(source.endsWith(QStringLiteral("\n}")));
    EXPECT_FALSE(source.contains(QStringLiteral("__PELMOR_BRIDGE_TOKEN__")));
    EXPECT_FALSE(source.contains(QStringLiteral("@BRAND@")));
    bytes += source.toUtf8().size();
  }
  EXPECT_LE(bytes, 524288);
  const QString& first = sources->first();
  EXPECT_TRUE(first.mid(guard.size()).startsWith(QStringLiteral("(() => {")));
  EXPECT_TRUE(first.contains(QStringLiteral("__pelmorMediaAdapterPolicy")));
  EXPECT_TRUE(first.contains(QStringLiteral(R"(\"vimeo\":false)")));
  EXPECT_TRUE(first.contains(QStringLiteral("token: \"0a1b2c3d-0000-4000-8000-00000000abcd\"")));
  EXPECT_TRUE(first.contains(QStringLiteral("window.__tarnuMediaAgent")));
  EXPECT_FALSE(sources->at(1).contains(QStringLiteral("__pelmorDownloadDefaults = ")));

  // A brand word that is no identifier never reaches the scripts.
  const std::optional<QStringList> odd =
      BrowserMediaAgentScripts::load(QStringLiteral("t"), policy, std::nullopt, QStringLiteral("x'); alert(1); ('"), {});
  ASSERT_TRUE(odd);
  EXPECT_TRUE(odd->first().contains(QStringLiteral("window.__appMediaAgent")));
  EXPECT_FALSE(odd->first().contains(QStringLiteral("alert(1)")));
}

TEST(BrowserMediaAgentScriptsTest, SubframeScriptsGoInFrontOfTheFirstSourceAndTheCountStaysEight) {
  const QStringList agent{QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("a3"), QStringLiteral("a4"),
                          QStringLiteral("a5"), QStringLiteral("a6"), QStringLiteral("a7"), QStringLiteral("a8")};
  EXPECT_EQ(BrowserMediaAgentScripts::macOSMediaAgentSources(agent, {}), agent);
  EXPECT_EQ(BrowserMediaAgentScripts::macOSMediaAgentSources({}, {QStringLiteral("s")}), QStringList{});
  const QStringList merged = BrowserMediaAgentScripts::macOSMediaAgentSources(agent, {QStringLiteral("popups")});
  ASSERT_EQ(merged.size(), 8);
  EXPECT_EQ(merged.first(), QStringLiteral("popups\na1"));
  EXPECT_EQ(merged.mid(1), agent.mid(1));
}

TEST(BrowserMediaAgentCoordinatorTest, CatalogStatusesCountOnlyForTheCurrentControllersPage) {
  const QString page = QStringLiteral("https://example.com/watch/1");
  EXPECT_TRUE(BrowserMediaAgentCoordinator::shouldAcceptCatalogStatus(page, true, page + QStringLiteral("#t=3"), true));
  EXPECT_FALSE(BrowserMediaAgentCoordinator::shouldAcceptCatalogStatus(page, true, QStringLiteral("https://example.com/other"), true));
  EXPECT_FALSE(BrowserMediaAgentCoordinator::shouldAcceptCatalogStatus(page, false, page, true));
  EXPECT_FALSE(BrowserMediaAgentCoordinator::shouldAcceptCatalogStatus(page, true, page, false));
  EXPECT_FALSE(BrowserMediaAgentCoordinator::shouldAcceptCatalogStatus(std::nullopt, true, page, true));

  EXPECT_TRUE(BrowserMediaAgentCoordinator::needsLibraryRoot(
      nlohmann::ordered_json{{"ok", false}, {"error", "library_root_confirmation_required"}}));
  EXPECT_FALSE(BrowserMediaAgentCoordinator::needsLibraryRoot(nlohmann::ordered_json{{"ok", false}, {"error", "other"}}));
  EXPECT_FALSE(BrowserMediaAgentCoordinator::needsLibraryRoot(
      nlohmann::ordered_json{{"ok", true}, {"error", "library_root_confirmation_required"}}));

  for (const char* url : {"https://www.youtube.com/watch?v=abc", "https://m.youtube.com/shorts/x", "https://youtube.com/live/y"})
    EXPECT_TRUE(BrowserMediaAgentCoordinator::isYouTubeVideoPage(QString::fromLatin1(url))) << url;
  for (const char* url : {"http://www.youtube.com/watch?v=abc", "https://www.youtube.com/watch?v=", "https://www.youtube.com/",
                          "https://notyoutube.com/watch?v=abc"})
    EXPECT_FALSE(BrowserMediaAgentCoordinator::isYouTubeVideoPage(QString::fromLatin1(url))) << url;
}

}  // namespace
}  // namespace app::browser
