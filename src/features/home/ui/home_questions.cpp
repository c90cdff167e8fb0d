/*
 * Answers the intake's questions by passing each one to a dialog, gate or popup that was handed
 * in. The methods copy the callback or popup they need into the coroutine frame before waiting, so
 * the wait doesn't depend on this object. A missing dialog or a vanished screen gives the
 * backed-out answer, while a missing Library Root gate lets the download go on.
 */
#include "features/home/ui/home_questions.h"

#include "core/platform/platform_detector.h"
#include "features/home/ui/duplicate_link_dialog.h"
#include "features/intake/public/capture_popup.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QWidget>

namespace app::home {

// The shared pointer to a QPointer lets the screen be filled in after construction; the dialog
// methods read it anew at the time they are asked.
HomeQuestions::HomeQuestions(std::shared_ptr<QPointer<QWidget>> screen, HomeQuestionDialogs dialogs)
    : screen_(std::move(screen)), dialogs_(std::move(dialogs)) {}

// An unset dialog makes its question answer false here, which matches the empty answer that asking
// it would give.
bool HomeQuestions::asks(Question question) const {
  switch (question) {
    case Question::quality: return static_cast<bool>(dialogs_.quickSheet);
    case Question::tiktokOutputs: return static_cast<bool>(dialogs_.tiktokOutputs);
    case Question::duplicateLink: return dialogs_.duplicates;
    case Question::libraryRoot: return static_cast<bool>(dialogs_.libraryRoot);
    case Question::signIn: return dialogs_.popup != nullptr;
  }
  return false;
}

// Arguments by value and the dialog copied before the wait: this object may go while it runs.
QCoro::Task<std::optional<downloads::DownloadConfig>> HomeQuestions::chooseQuality(downloads::VideoInfo info,
                                                                                   core::VideoPlatform platform) {
  const QPointer<QWidget> context = screen_ ? *screen_ : QPointer<QWidget>();
  const auto sheet = dialogs_.quickSheet;
  if (!sheet || !context) co_return std::nullopt;
  // A single link starts from no preset override and has 0 further links to serve.
  co_return co_await sheet(context.data(), std::move(info), platform, std::nullopt, 0);
}

QCoro::Task<std::optional<downloads::DownloadConfig>> HomeQuestions::chooseBatchQuality(
    downloads::VideoInfo info, std::optional<settings::FormatPresetExtended> preset, int remaining) {
  const QPointer<QWidget> context = screen_ ? *screen_ : QPointer<QWidget>();
  const auto sheet = dialogs_.quickSheet;
  if (!sheet || !context) co_return std::nullopt;
  // The platform is read before `info` is moved into the sheet's arguments; afterwards its url
  // could be empty.
  const core::VideoPlatform platform = core::PlatformDetector::detectPlatform(info.url);
  co_return co_await sheet(context.data(), std::move(info), platform, std::move(preset), remaining);
}

QCoro::Task<std::optional<executions::TikTokDownloadOptions>> HomeQuestions::chooseTikTokOutputs(
    QString link, executions::TikTokDownloadOptions initial) {
  const QPointer<QWidget> context = screen_ ? *screen_ : QPointer<QWidget>();
  const auto dialog = dialogs_.tiktokOutputs;
  if (!dialog || !context) co_return std::nullopt;
  co_return co_await dialog(context.data(), std::move(link), std::move(initial));
}

QCoro::Task<intake::DuplicateLinkChoice> HomeQuestions::askDuplicateLink(intake::DuplicateDownload duplicate) {
  const QPointer<QWidget> context = screen_ ? *screen_ : QPointer<QWidget>();
  if (!context) co_return intake::DuplicateLinkChoice::cancel;
  // The qualifier picks the free function; the bare name would find this member and call it again.
  co_return co_await home::askDuplicateLink(context, std::move(duplicate));
}

QCoro::Task<bool> HomeQuestions::confirmLibraryRoot() {
  const auto gate = dialogs_.libraryRoot;
  // With no gate there is nothing to refuse, so the answer is yes, unlike the dialogs, whose
  // absence means no choice.
  if (!gate) co_return true;
  co_return co_await gate();
}

QCoro::Task<void> HomeQuestions::askSignIn(intake::SignInWall wall) {
  const std::shared_ptr<intake::CapturePopup> popup = dialogs_.popup;
  // An empty operation id means there is no popup request to show the sign-in row for.
  if (!popup || wall.popupOperationId.isEmpty()) co_return;
  co_await popup->setActionResult(intake::PopupActionResult::signInWall(wall));
}

}  // namespace app::home
