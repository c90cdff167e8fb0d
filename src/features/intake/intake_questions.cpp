/*
 * Each question is answered at once with a fixed reply and its arguments ignored, so awaiting one
 * never holds up the caller.
 */
#include "features/intake/public/intake_questions.h"

#include <QCoro/QCoroTask>

namespace app::intake {

// The answers of a question nobody put: the road never waits on them once `asks` says no.
QCoro::Task<std::optional<downloads::DownloadConfig>> IntakeQuestions::chooseQuality(downloads::VideoInfo,
                                                                                     core::VideoPlatform) {
  co_return std::nullopt;
}

QCoro::Task<std::optional<downloads::DownloadConfig>> IntakeQuestions::chooseBatchQuality(
    downloads::VideoInfo, std::optional<settings::FormatPresetExtended>, int) {
  co_return std::nullopt;
}

QCoro::Task<std::optional<executions::TikTokDownloadOptions>> IntakeQuestions::chooseTikTokOutputs(
    QString, executions::TikTokDownloadOptions) {
  // The options passed in are not handed back: the reply is no choice, not the given one.
  co_return std::nullopt;
}

QCoro::Task<DuplicateLinkChoice> IntakeQuestions::askDuplicateLink(DuplicateDownload) {
  // Same answer as a dismissed question, so silence never requests a second copy.
  co_return DuplicateLinkChoice::cancel;
}

// Unlike the refusals above, this one agrees.
QCoro::Task<bool> IntakeQuestions::confirmLibraryRoot() { co_return true; }

QCoro::Task<void> IntakeQuestions::askSignIn(SignInWall) { co_return; }

}  // namespace app::intake
