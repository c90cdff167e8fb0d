#pragma once

// What the intake asks the user on its way from a link to a start: the quick download sheet, the
// outputs of a TikTok post, a link the list already holds, the Library Root, a sign-in the link's
// site wants. The front door that
// holds the link (the home screen, the capture popup, the browser panel) implements it, so the
// road asks without knowing the widgets. A question a front door cannot put takes the road's
// answer for "nobody to ask"; the road checks `asks` before it waits on one.

#include "core/platform/video_platform.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/domain/download_config.h"
#include "features/downloads/records/video_info.h"
#include "features/executions/public/domain/tiktok_download_options.h"
#include "features/intake/public/domain/duplicate_link.h"
#include "features/intake/sign_in_wall.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QtCore/QString>

#include <memory>
#include <optional>

namespace app::intake {

class IntakeQuestions {
 public:
  enum class Question { quality, tiktokOutputs, duplicateLink, libraryRoot, signIn };

  virtual ~IntakeQuestions() = default;

  // Whether this front door can put `question` to the user now.
  virtual bool asks(Question question) const = 0;

  // The quick download sheet for one analysed link; none: the user backed out.
  virtual QCoro::Task<std::optional<downloads::DownloadConfig>> chooseQuality(downloads::VideoInfo info,
                                                                              core::VideoPlatform platform);
  // The same sheet for one link of a batch, starting from `preset` (none in manual mode); above 1,
  // `remaining` links take the choice too. None: closed without a choice.
  virtual QCoro::Task<std::optional<downloads::DownloadConfig>> chooseBatchQuality(
      downloads::VideoInfo info, std::optional<settings::FormatPresetExtended> preset, int remaining);
  // The post dialog of one TikTok post; none: dismissed.
  virtual QCoro::Task<std::optional<executions::TikTokDownloadOptions>> chooseTikTokOutputs(
      QString link, executions::TikTokDownloadOptions initial);
  // Download a link again that the list holds, show that download, or cancel.
  virtual QCoro::Task<DuplicateLinkChoice> askDuplicateLink(DuplicateDownload duplicate);
  // The Library Root gate of a start that files into the library; false ends the start quietly.
  virtual QCoro::Task<bool> confirmLibraryRoot();
  // Tells the user where to sign in for a link the site would not read without one.
  virtual QCoro::Task<void> askSignIn(SignInWall wall);

 protected:
  IntakeQuestions() = default;
  IntakeQuestions(const IntakeQuestions&) = default;
  IntakeQuestions& operator=(const IntakeQuestions&) = default;
};

// Whether `questions` (none: nobody) can put `question`.
inline bool canAsk(const std::shared_ptr<IntakeQuestions>& questions, IntakeQuestions::Question question) {
  return questions && questions->asks(question);
}

}  // namespace app::intake
