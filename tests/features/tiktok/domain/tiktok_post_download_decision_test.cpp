// A TikTok post met outside home: the saved profile's outputs, or in manual mode the post dialog's,
// started as one configuration; a dismissed dialog, a screen that went away and a post offering
// none of the chosen outputs start nothing.

#include "features/downloads/public/domain/download_config.h"
#include "features/downloads/records/video_info.h"
#include "features/executions/public/domain/tiktok_download_options.h"
#include "features/tiktok/domain/tiktok_post_download_decision.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::tiktok {
namespace {

using downloads::MediaType;
using executions::TikTokDownloadOptions;
using l10n::AppLocalizations;
using testing::awaitTask;

// The label is the key's last colon-separated part, so "gallerydl:tiktok:video:hd" gets "hd" and
// "gallerydl:tiktok:audio" gets "audio". The cases compare the full keys, not these labels.
downloads::Quality output(const char* key, MediaType type) {
  downloads::Quality quality;
  quality.encryptedUrl = QString::fromLatin1(key);
  quality.qualityText = QString::fromLatin1(key).section(QLatin1Char(':'), -1);
  quality.mediaType = type;
  return quality;
}

// Offers two video outputs and one audio output but no photo. A choice of photos alone therefore
// matches nothing here, which is what the two rows that expect a warning rely on.
downloads::VideoInfo videoPost() {
  downloads::VideoInfo info;
  info.url = QStringLiteral("https://www.tiktok.com/@dancer/video/7301");
  info.title = QStringLiteral("A dance");
  info.availableQualities = {output("gallerydl:tiktok:video:hd", MediaType::video),
                             output("gallerydl:tiktok:video:sd", MediaType::video),
                             output("gallerydl:tiktok:audio", MediaType::audio)};
  return info;
}

// Four bare flags in a row are easy to swap: the order is HD, SD, MP3, photos. The save location
// keeps its default, so a case that checks the folder sets it afterwards.
TikTokDownloadOptions outputs(bool hd, bool sd, bool mp3, bool photos) {
  TikTokDownloadOptions options;
  options.hdVideo = hd;
  options.sdVideo = sd;
  options.mp3Audio = mp3;
  options.photos = photos;
  return options;
}

// What the ports saw during one decision. `config` and `options` stay empty unless the start port
// was called, and the checks use that to tell a start from no start.
struct DecisionRun {
  bool answer = false;
  int dialogs = 0;
  QString dialogLink;
  std::optional<TikTokDownloadOptions> dialogInitial;
  QStringList started;
  std::optional<downloads::DownloadConfig> config;
  std::optional<TikTokDownloadOptions> options;
  QStringList warnings;
};

// The rows fill this by position, so a new or moved field shifts the meaning of the values after
// it in every row.
struct Case {
  const char* name;
  bool manual;
  TikTokDownloadOptions profile;
  // The dialog's answer in manual mode; none: dismissed.
  std::optional<TikTokDownloadOptions> chosen;
  // The screen goes away while the dialog is open.
  bool screenGoes = false;
  // Only the start port's reply: with false the start is still attempted and recorded, but the
  // decision has to answer false.
  bool startSucceeds = true;
  bool answer;
  QStringList started;
  QString warning;
};

// Runs the decision against recording ports. The record and the alive flag are shared pointers
// because the port callbacks keep their own copies while the decision runs as a coroutine; the
// case is captured by value for the same reason.
DecisionRun decide(const Case& c) {
  auto run = std::make_shared<DecisionRun>();
  auto alive = std::make_shared<bool>(true);
  TikTokPostDownloadPorts ports;
  ports.manualMode = [c] { return c.manual; };
  ports.profile = [c] { return c.profile; };
  ports.choosePostOutputs = [run, alive, c](
                                QString link,
                                TikTokDownloadOptions initial) -> QCoro::Task<std::optional<TikTokDownloadOptions>> {
    ++run->dialogs;
    run->dialogLink = link;
    run->dialogInitial = initial;
    // Cleared before the dialog answers, so the decision receives a valid choice together with a
    // screen that can no longer continue. It must then drop the choice without starting or
    // warning.
    if (c.screenGoes) *alive = false;
    co_return c.chosen;
  };
  ports.startOutputs = [run, c](downloads::VideoInfo, downloads::DownloadConfig config,
                                TikTokDownloadOptions options) -> QCoro::Task<bool> {
    // Recorded before the reply is given, which is why the row whose start fails still expects the
    // HD key in `started`.
    for (const downloads::Quality& quality : config.selectedQualities) run->started << quality.encryptedUrl;
    run->config = config;
    run->options = options;
    co_return c.startSucceeds;
  };
  ports.warn = [run](l10n::LiveText text) { run->warnings << text(); };
  ports.canContinue = [alive] { return *alive; };
  run->answer = awaitTask(decideTikTokPostDownload(videoPost(), std::move(ports)));
  return *run;
}

TEST(TikTokPostDownloadDecisionTest, TheProfileOrThePostDialogChoosesTheOutputs) {
  // The saved profile asks for HD and photos. On this video post only HD exists, so the expected
  // start is HD alone and no warning: a choice that is partly available goes ahead with what there
  // is.
  TikTokDownloadOptions savedHd = outputs(true, false, false, true);
  savedHd.saveLocation = QStringLiteral("/media/TikTok");
  TikTokDownloadOptions chosenSdAndMp3 = outputs(false, true, true, false);
  // A different folder from the profile's, so the folder check below can tell which of the two
  // sets of options reached the start.
  chosenSdAndMp3.saveLocation = QStringLiteral("/media/Picked");
  const QString hd = QStringLiteral("gallerydl:tiktok:video:hd");
  const QString sd = QStringLiteral("gallerydl:tiktok:video:sd");
  const QString mp3 = QStringLiteral("gallerydl:tiktok:audio");
  const Case cases[] = {
      {"the saved profile, no dialog", false, savedHd, std::nullopt, false, true, true, {hd}, {}},
      {"manual: the dialog's outputs", true, savedHd, chosenSdAndMp3, false, true, true, {sd, mp3}, {}},
      {"manual: dismissed", true, savedHd, std::nullopt, false, true, false, {}, {}},
      {"manual: the screen went away", true, savedHd, chosenSdAndMp3, true, true, false, {}, {}},
      {"a video post has no photos",
       false,
       outputs(false, false, false, true),
       std::nullopt,
       false,
       true,
       false,
       {},
       AppLocalizations::tiktokOutputsUnavailable()},
      {"manual: photos of a video post",
       true,
       savedHd,
       outputs(false, false, false, true),
       false,
       true,
       false,
       {},
       AppLocalizations::tiktokOutputsUnavailableChooseAgain()},
      {"no output started", false, savedHd, std::nullopt, false, false, false, {hd}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecisionRun run = decide(c);
    EXPECT_EQ(run.answer, c.answer);
    EXPECT_EQ(run.started, c.started);
    EXPECT_EQ(run.warnings, c.warning.isEmpty() ? QStringList() : QStringList{c.warning});
    // Manual mode opens the dialog once even when it is dismissed or the screen goes away;
    // otherwise it never opens.
    EXPECT_EQ(run.dialogs, c.manual ? 1 : 0);
    if (c.manual) {
      EXPECT_EQ(run.dialogLink, videoPost().url);
      EXPECT_EQ(run.dialogInitial, c.profile) << "the dialog starts from the saved profile";
    }
    // Rows that start nothing have no configuration to check. This also keeps the dismissed row,
    // whose `chosen` is empty, from reaching the dereference below.
    if (!run.config) continue;
    // The options that chose the outputs go with them, their folder in the configuration.
    const TikTokDownloadOptions& used = c.manual ? *c.chosen : c.profile;
    EXPECT_EQ(run.options, used);
    EXPECT_EQ(run.config->savePathOverride, used.saveLocation);
    EXPECT_EQ(run.config->qualityIntent, settings::DownloadQualityIntent::recommended);
    EXPECT_FALSE(run.config->rememberForPlatform);
  }
}

}  // namespace
}  // namespace app::tiktok
