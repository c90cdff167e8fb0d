#pragma once

// What the home road's tests share: a recording stand-in for the two start entry points and a
// scripted quick download sheet.

#include "features/download_views/public/options/download_start_result.h"
#include "features/downloads/public/domain/download_config.h"
#include "features/downloads/records/video_info.h"
#include "features/intake/public/download_decision.h"
#include "features/intake/download_list_view.h"
#include "features/intake/public/download_starts.h"
#include "features/intake/public/intake_questions.h"
#include "features/intake/link_analysis_hooks.h"
#include "features/intake/link_previews.h"
#include "features/settings/public/domain/settings_state.h"

#include <QCoro/QCoroTask>
#include <QtCore/QList>

#include <functional>
#include <optional>

namespace app::intake::road_testing {

class RecordingStarts final : public DownloadStarts {
 public:
  struct QualityStart {
    downloads::VideoInfo info;
    downloads::Quality quality;
    std::optional<downloads::DownloadConfig> config;
    std::optional<QString> basePath;
    // Started with no analysis: the download's own run describes the media.
    bool describedByRun = false;
    std::function<QCoro::Task<bool>(qint64, downloads::VideoInfo, QString)> keepDuplicate;
  };

  QCoro::Task<download_views::DownloadStartResult> startDownloadWithQuality(
      downloads::VideoInfo info, downloads::Quality quality, std::optional<downloads::DownloadConfig> config,
      core::ProxyRouteSnapshot, settings::SettingsState, QualityStartOptions options) override {
    qualityStarts.append({info, quality, config, options.basePathOverride, options.describedByRun, options.keepDuplicate});
    if (answer.started && onStart) onStart(info);
    co_return answer;
  }

  QCoro::Task<bool> startDownloadWithConfig(downloads::VideoInfo info, downloads::DownloadConfig config,
                                            core::ProxyRouteSnapshot, std::optional<settings::SettingsState>,
                                            ConfigStartOptions options) override {
    configStarts.append({info, config});
    configOptions.append(options);
    if (answer.started && onStart) onStart(info);
    if (reportsEachOutput && options.onResult) options.onResult(answer);
    co_return answer.started;
  }

  // A configuration's start tells its result-per-output callback `answer` (once for the run).
  bool reportsEachOutput = false;
  // Called for every start that starts (tests add the download's row).
  std::function<void(const downloads::VideoInfo&)> onStart;

  qsizetype total() const { return qualityStarts.size() + configStarts.size(); }

  download_views::DownloadStartResult answer = download_views::DownloadStartResult::startedWith(1);
  QList<QualityStart> qualityStarts;
  QList<std::pair<downloads::VideoInfo, downloads::DownloadConfig>> configStarts;
  QList<ConfigStartOptions> configOptions;
};

// The quick download sheet: answers `choice` (none: the user closed it) and counts its openings.
struct ScriptedSheet {
  int opened = 0;
  std::optional<downloads::DownloadConfig> choice;

  auto function() {
    return [this](downloads::VideoInfo, core::VideoPlatform) -> QCoro::Task<std::optional<downloads::DownloadConfig>> {
      ++opened;
      co_return choice;
    };
  }
};

// The user at a front door, as a test plays them: each question set here is asked and answered by
// it, every other one is not put.
class AnsweringQuestions final : public IntakeQuestions {
 public:
  std::function<QCoro::Task<std::optional<downloads::DownloadConfig>>(downloads::VideoInfo, core::VideoPlatform)> quality;
  std::function<QCoro::Task<std::optional<downloads::DownloadConfig>>(
      downloads::VideoInfo, std::optional<settings::FormatPresetExtended>, int)>
      batchQuality;
  std::function<QCoro::Task<std::optional<executions::TikTokDownloadOptions>>(QString, executions::TikTokDownloadOptions)>
      tiktokOutputs;
  std::function<QCoro::Task<DuplicateLinkChoice>(DuplicateDownload)> duplicateLink;
  std::function<QCoro::Task<bool>()> libraryRoot;
  std::function<QCoro::Task<void>(SignInWall)> signIn;

  bool asks(Question question) const override {
    switch (question) {
      case Question::quality: return static_cast<bool>(quality) || static_cast<bool>(batchQuality);
      case Question::tiktokOutputs: return static_cast<bool>(tiktokOutputs);
      case Question::duplicateLink: return static_cast<bool>(duplicateLink);
      case Question::libraryRoot: return static_cast<bool>(libraryRoot);
      case Question::signIn: return static_cast<bool>(signIn);
    }
    return false;
  }
  QCoro::Task<std::optional<downloads::DownloadConfig>> chooseQuality(downloads::VideoInfo info,
                                                                      core::VideoPlatform platform) override {
    co_return co_await quality(std::move(info), platform);
  }
  QCoro::Task<std::optional<downloads::DownloadConfig>> chooseBatchQuality(
      downloads::VideoInfo info, std::optional<settings::FormatPresetExtended> preset, int remaining) override {
    co_return co_await batchQuality(std::move(info), std::move(preset), remaining);
  }
  QCoro::Task<std::optional<executions::TikTokDownloadOptions>> chooseTikTokOutputs(
      QString link, executions::TikTokDownloadOptions initial) override {
    co_return co_await tiktokOutputs(std::move(link), std::move(initial));
  }
  QCoro::Task<DuplicateLinkChoice> askDuplicateLink(DuplicateDownload duplicate) override {
    co_return co_await duplicateLink(std::move(duplicate));
  }
  QCoro::Task<bool> confirmLibraryRoot() override { co_return co_await libraryRoot(); }
  QCoro::Task<void> askSignIn(SignInWall wall) override { co_await signIn(std::move(wall)); }
};

// A download list whose rows and manager are the test's; a part it leaves empty does nothing.
class ListedDownloads final : public DownloadListView {
 public:
  std::function<QList<downloads::DownloadEntity>()> rows;
  std::function<void()> revealedForRequest;
  std::function<QCoro::Task<void>(QString, QSet<qint64>)> handedOff;
  std::function<QCoro::Task<void>(qint64)> revealed;

  QList<downloads::DownloadEntity> downloads() const override {
    return rows ? rows() : QList<downloads::DownloadEntity>{};
  }
  void revealForRequest() override {
    if (revealedForRequest) revealedForRequest();
  }
  QCoro::Task<void> handOff(QString link, QSet<qint64> before) override {
    if (handedOff) co_await handedOff(std::move(link), std::move(before));
  }
  QCoro::Task<void> revealDownload(qint64 id) override {
    if (revealed) co_await revealed(id);
  }
};

// The analysis's cookies as the test hands them out; a part it leaves empty does nothing.
class AnalysisCookies final : public LinkAnalysisHooks {
 public:
  std::function<QCoro::Task<std::optional<QString>>(QString)> fileForUrl;
  std::function<void(const QString&)> released;

  QCoro::Task<std::optional<QString>> cookiesFileForUrl(QString link) override {
    if (!fileForUrl) co_return std::nullopt;
    const auto read = fileForUrl;
    co_return co_await read(std::move(link));
  }
  void releaseCookiesFile(const QString& path) override {
    if (released) released(path);
  }
};

// The placeholder row's previews as the test gives them; a part it leaves empty gives none.
class GivenPreviews final : public LinkPreviews {
 public:
  std::function<std::optional<downloads::VideoPreview>()> clipboard;
  std::function<QCoro::Task<downloads::VideoPreview>(QString)> light;

  std::optional<downloads::VideoPreview> clipboardPreview() const override {
    return clipboard ? clipboard() : std::nullopt;
  }
  QCoro::Task<std::optional<downloads::VideoPreview>> lightPreview(QString link) override {
    if (!light) co_return std::nullopt;
    const auto read = light;
    co_return co_await read(std::move(link));
  }
};

// The list of `rows`, with no manager.
inline std::shared_ptr<ListedDownloads> listing(std::function<QList<downloads::DownloadEntity>()> rows) {
  auto list = std::make_shared<ListedDownloads>();
  list->rows = std::move(rows);
  return list;
}

// The test's answering questions in `slot`, made on first use.
inline AnsweringQuestions& answering(std::shared_ptr<IntakeQuestions>& slot) {
  if (!slot) slot = std::make_shared<AnsweringQuestions>();
  return dynamic_cast<AnsweringQuestions&>(*slot);
}

// Questions answered only by the quick download sheet `sheet`.
inline std::shared_ptr<AnsweringQuestions> sheetQuestions(ScriptedSheet& sheet) {
  auto questions = std::make_shared<AnsweringQuestions>();
  questions->quality = sheet.function();
  return questions;
}

inline downloads::Quality roadQuality(const QString& text, downloads::MediaType type = downloads::MediaType::video) {
  downloads::Quality quality;
  quality.qualityText = text;
  quality.encryptedUrl = QStringLiteral("ytdlp:best:") + text;
  quality.mediaType = type;
  return quality;
}

}  // namespace app::intake::road_testing
