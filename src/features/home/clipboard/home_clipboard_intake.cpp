/*
 * Moves clipboard text into the link field along two paths. A radar change leads to
 * checkClipboard, where resolveHomeClipboardMediaUrl decides whether the text may go in; a user
 * action reads the clipboard through readClipboardForUserAction and skips that filter. Both end in
 * applyClipboardText, which records the text as last applied, so that the radar's echo of it is
 * not applied again. Rich previews from the radar are passed on to the extraction and to failed
 * downloads.
 */
#include "features/home/clipboard/home_clipboard_intake.h"

#include "core/desktop/desktop_utilities.h"
#include "core/links/validators.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/clipboard/public/clipboard_monitor.h"
#include "features/downloads/public/analysis/extraction_history.h"
#include "features/downloads/public/analysis/extraction_notifier.h"
#include "features/home/header/link_field_controller.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>

namespace app::home {

namespace {

QCoro::Task<desktop::ClipboardReadResult> readClipboardWith(
    const std::function<QCoro::Task<desktop::ClipboardReadResult>()>& read) {
  if (read) co_return co_await read();
  co_return co_await desktop::ClipboardService::readTextResult();
}

// Owns the history and the link by value, so the save can finish after the intake is gone. A
// failure is only logged, as the link is already in the field.
QCoro::Task<void> rememberLink(std::shared_ptr<downloads::ExtractionHistoryNotifier> history, QString link) {
  try {
    co_await history->rememberClipboardUrl(std::move(link));
  } catch (const std::exception& error) {
    core::appLogger.debug(QStringLiteral("Clipboard history save failed: ") + QString::fromUtf8(error.what()));
  }
}

}  // namespace

std::optional<QString> resolveHomeClipboardMediaUrl(const std::optional<QString>& clipboardText,
                                                    const QString& fieldText, bool fieldHasFocus,
                                                    const std::optional<QString>& lastClipboardText) {
  if (!clipboardText) return std::nullopt;
  const QString trimmed = clipboardText->trimmed();
  // A huge or binary clipboard is no copied link, and not worth a scan.
  if (trimmed.isEmpty() || trimmed.size() > clipboard::ClipboardMonitorService::kMaxTextLength ||
      trimmed.contains(QChar(u'\0'))) {
    return std::nullopt;
  }
  // Normalised before the comparisons, because applyClipboardText stores the normalised form in
  // both the field and lastClipboardText_.
  const QString candidate = core::Validators::normalizeDownloadableInput(trimmed);
  const QString field = fieldText.trimmed();
  // Text that is still exactly what was last applied does not count as typing. With A applied and
  // left in the focused field, a copied B replaces it; once the user has edited A, B is refused
  // while the field keeps the focus.
  const QString last = lastClipboardText.value_or(QString()).trimmed();
  if (candidate.isEmpty() || candidate == last || candidate == field) return std::nullopt;
  // The user is typing something else.
  if (fieldHasFocus && !field.isEmpty() && field != last) return std::nullopt;
  if (!core::Validators::isLikelyMediaUrl(candidate)) return std::nullopt;
  return candidate;
}

HomeClipboardIntake::HomeClipboardIntake(HomeClipboardIntakeServices services, LinkFieldController& field,
                                         QObject* parent)
    : QObject(parent), services_(std::move(services)), field_(&field) {}

void HomeClipboardIntake::listen() {
  // A second connection would handle each radar change twice.
  if (listening_ || !services_.radar) return;
  listening_ = true;
  connect(services_.radar, &ClipboardRadarNotifier::changed, this,
          [this](const ClipboardRadarState& previous, const ClipboardRadarState& next) {
            handleClipboardRadarChange(previous, next);
          });
}

QCoro::Task<void> HomeClipboardIntake::checkClipboard(std::optional<QString> observedClipboardText) {
  QPointer<HomeClipboardIntake> self(this);
  try {
    std::optional<QString> text;
    // Text the radar has already seen is used as it is, without a second clipboard read.
    if (observedClipboardText) {
      text = observedClipboardText->trimmed();
    } else {
      const desktop::ClipboardReadResult read = co_await readClipboardWith(services_.readClipboard);
      // Both the intake and the field may have gone during the read, so each is checked before
      // use. A failed read is not reported here: it leaves no text, and nothing is applied.
      if (!self) co_return;
      if (read.text) text = read.text->trimmed();
    }
    if (!self->field_) co_return;
    const std::optional<QString> link = resolveHomeClipboardMediaUrl(text, self->field_->text(),
                                                                     self->field_->hasFocus(), self->lastClipboardText_);
    if (link) self->applyClipboardText(*link);
  } catch (const std::exception& error) {
    core::appLogger.debug(QStringLiteral("Clipboard check failed: ") + QString::fromUtf8(error.what()));
  }
}

// Applies whatever it is given, link or not; the checks for automatic input belong to the caller.
void HomeClipboardIntake::applyClipboardText(const QString& text) {
  if (!field_) return;
  const QString normalized = core::Validators::normalizeDownloadableInput(text);
  field_->setText(normalized);
  // Must be set before previewUrl: the radar's change comes back through
  // handleClipboardRadarChange with this text, and the check has to recognise it as already
  // applied.
  lastClipboardText_ = normalized;
  if (services_.applied) services_.applied();
  if (services_.radar) services_.radar->previewUrl(normalized);
  rememberClipboardVideoUrl(normalized);
}

void HomeClipboardIntake::rememberClipboardVideoUrl(const QString& text) {
  const QString link = text.trimmed();
  // A manual paste can be any text, so only a downloadable link reaches the history.
  if (!services_.history || !core::Validators::isDownloadableUrl(link)) return;
  core::runDetached(rememberLink(services_.history, link), QStringLiteral("[Home]"));
}

QCoro::Task<std::optional<QString>> HomeClipboardIntake::readClipboardForUserAction() {
  QPointer<HomeClipboardIntake> self(this);
  const desktop::ClipboardReadResult read = co_await readClipboardWith(services_.readClipboard);
  if (!self) co_return std::nullopt;
  // Only a failed read is reported to the user. An empty clipboard, or one without text, gives
  // none silently.
  if (read.status == desktop::ClipboardReadStatus::failed) {
    if (services_.showError) services_.showError(l10n::AppLocalizations::homeClipboardUnavailable());
    co_return std::nullopt;
  }
  if (!read.text) co_return std::nullopt;
  const QString trimmed = read.text->trimmed();
  if (trimmed.isEmpty()) co_return std::nullopt;
  co_return trimmed;
}

QCoro::Task<bool> HomeClipboardIntake::pasteClipboardContentForImmediateAction() {
  // Text already in the field wins; the clipboard is not even read.
  if (field_ && !field_->text().trimmed().isEmpty()) co_return true;
  QPointer<HomeClipboardIntake> self(this);
  try {
    const std::optional<QString> text = co_await readClipboardForUserAction();
    if (!self || !text || text->isEmpty()) co_return false;
    self->applyClipboardText(*text);
    co_return true;
  } catch (const std::exception& error) {
    core::appLogger.debug(QStringLiteral("Clipboard paste-before-download failed: ") + QString::fromUtf8(error.what()));
    co_return false;
  }
}

// Replaces what the field holds, whatever has the focus and whether or not the text is a media
// link: the user asked for it.
QCoro::Task<void> HomeClipboardIntake::manualPaste() {
  QPointer<HomeClipboardIntake> self(this);
  try {
    const std::optional<QString> text = co_await readClipboardForUserAction();
    if (self && text && !text->isEmpty()) self->applyClipboardText(*text);
  } catch (const std::exception& error) {
    core::appLogger.debug(QStringLiteral("Manual paste failed: ") + QString::fromUtf8(error.what()));
  }
}

void HomeClipboardIntake::handleClipboardRadarChange(const std::optional<ClipboardRadarState>& previous,
                                                     const ClipboardRadarState& next) {
  // Reported only when the flag turns on, so later states that still carry it do not repeat the
  // message.
  if (next.radarUnavailable && (!previous || !previous->radarUnavailable) && services_.showError) {
    services_.showError(l10n::AppLocalizations::settingsClipboardRadarUnavailable());
  }
  const std::optional<QString> previousText = previous ? previous->rawText : std::nullopt;
  // The loading state and the result state of one link carry the same rawText, so a copied link is
  // checked once, not on each step of its lookup. The text is copied into the coroutine, since
  // `next` is only a reference.
  if (next.rawText && next.rawText != previousText) {
    core::runDetached(checkClipboard(next.rawText), QStringLiteral("[Home]"));
  }
  const std::optional<downloads::VideoPreview> previousPreview = previous ? previous->preview : std::nullopt;
  // A rich preview stays in the state when other text is copied. Comparing it with the previous
  // one keeps it from being passed on again.
  if (next.hasRichInfo() && next.preview != previousPreview) {
    const downloads::VideoPreview& preview = *next.preview;
    if (services_.extraction) {
      services_.extraction->updateProvisionalMetadata(preview.thumbnailUrl, preview.title, preview.uploader,
                                                      preview.rawUrl, true);
    }
    if (services_.enrichFailedDownload) services_.enrichFailedDownload(preview);
  }
}

}  // namespace app::home
