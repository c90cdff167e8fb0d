/*
 * Completes a set of action services by putting the real desktop and dialog functions into the
 * slots that were left empty. Slots that are already filled are kept, so a caller can replace one
 * and take the defaults for the rest.
 */
#include "features/download_views/public/list/download_action_services.h"

#include "core/desktop/desktop_utilities.h"
#include "core/desktop/system_file_opener.h"
#include "features/download_views/dialogs/note_editor_dialog.h"
#include "features/download_views/dialogs/schedule_picker_dialog.h"

#include <QCoro/QCoroTask>

namespace app::download_views {

namespace {

// Adapts the dialog's own result type to the pair that the pickSchedule slot returns. No result
// from the dialog becomes an empty optional.
QCoro::Task<std::optional<std::pair<QDateTime, downloads::RecurrenceRule>>> dasPickSchedule(QWidget* context) {
  const std::optional<ScheduleResult> picked = co_await showSchedulePickerDialog(context);
  if (!picked) co_return std::nullopt;
  co_return std::pair{picked->dateTime, picked->recurrence};
}

}  // namespace

// Works on a copy and leaves the original as it was. Only the desktop and dialogs groups are
// filled; everything else is carried over, so missing lists or downloads stay missing.
DownloadActionServices DownloadActionServices::withDefaults() const {
  DownloadActionServices out = *this;
  if (!out.desktop.setClipboardText)
    out.desktop.setClipboardText = [](QString text) { return desktop::ClipboardService::setText(std::move(text)); };
  if (!out.desktop.revealInFileManager)
    out.desktop.revealInFileManager = [](QString path, QString folder) {
      return core::ProcessHelper::revealInFileManager(std::move(path), std::move(folder));
    };
  if (!out.desktop.openWithSystem)
    out.desktop.openWithSystem = [](QString path) { return desktop::SystemFileOpener::openFile(std::move(path)); };
  if (!out.desktop.shareFile)
    out.desktop.shareFile = [](QString path, std::optional<QRectF> anchor, QString link) {
      return desktop::NativeShareService::shareFile(std::move(path), anchor, std::move(link));
    };
  if (!out.dialogs.editNote)
    out.dialogs.editNote = [](QWidget* context, QString draft) {
      return showNoteEditorDialog(context, std::move(draft));
    };
  if (!out.dialogs.pickSchedule) out.dialogs.pickSchedule = &dasPickSchedule;
  return out;
}

}  // namespace app::download_views
