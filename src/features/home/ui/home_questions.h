#pragma once

// The intake's questions put over the home screen: its own duplicate-link dialog, the dialogs of
// other areas (the quick download sheet, the TikTok post dialog, the Library Root gate) that the
// application hands in, and the capture popup's sign-in row for a link the popup handed over.
// Every question waits on the screen; once it is gone, the answer is the one of a user who backed
// out.

#include "core/platform/video_platform.h"
#include "core/utils/task_forward.h"
#include "features/intake/public/intake_questions.h"

#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace app::intake {
class CapturePopup;
}

namespace app::home {

struct HomeQuestionDialogs {
  // The quick download sheet over `context`, with the preset it starts from (none: the active one)
  // and how many links of a batch its choice may serve. None: no sheet.
  std::function<QCoro::Task<std::optional<downloads::DownloadConfig>>(
      QWidget* context, downloads::VideoInfo, core::VideoPlatform,
      std::optional<settings::FormatPresetExtended> presetOverride, int remainingCount)>
      quickSheet;
  // The TikTok post dialog over `context`; none: no dialog.
  std::function<QCoro::Task<std::optional<executions::TikTokDownloadOptions>>(
      QWidget* context, QString link, executions::TikTokDownloadOptions initial)>
      tiktokOutputs;
  // The Library Root gate; none: not asked.
  std::function<QCoro::Task<bool>()> libraryRoot;
  // Whether a link the list holds asks first (the duplicate-link dialog).
  bool duplicates = false;
  // The capture popup, whose requests the home screen takes; none: no popup.
  std::shared_ptr<intake::CapturePopup> popup;
};

class HomeQuestions final : public intake::IntakeQuestions {
 public:
  // `screen` is set once the screen exists.
  HomeQuestions(std::shared_ptr<QPointer<QWidget>> screen, HomeQuestionDialogs dialogs);

  bool asks(Question question) const override;
  QCoro::Task<std::optional<downloads::DownloadConfig>> chooseQuality(downloads::VideoInfo info,
                                                                      core::VideoPlatform platform) override;
  QCoro::Task<std::optional<downloads::DownloadConfig>> chooseBatchQuality(
      downloads::VideoInfo info, std::optional<settings::FormatPresetExtended> preset, int remaining) override;
  QCoro::Task<std::optional<executions::TikTokDownloadOptions>> chooseTikTokOutputs(
      QString link, executions::TikTokDownloadOptions initial) override;
  QCoro::Task<intake::DuplicateLinkChoice> askDuplicateLink(intake::DuplicateDownload duplicate) override;
  QCoro::Task<bool> confirmLibraryRoot() override;
  // The popup that asked to download the link at once shows its sign-in row; the screen itself
  // shows the failure's hint, which names the sign-in.
  QCoro::Task<void> askSignIn(intake::SignInWall wall) override;

 private:
  std::shared_ptr<QPointer<QWidget>> screen_;
  HomeQuestionDialogs dialogs_;
};

}  // namespace app::home
