/*
 * Shows start messages as the app's snack bars at a widget this class does not own; toasts take
 * the same path as snacks, so the tone alone picks the bar.
 */
#include "features/intake/ui/snack_bar_start_feedback.h"

#include "widgets/controls/app_snack_bar.h"

#include <QtWidgets/QWidget>

namespace app::intake {

using Tone = StartFeedback::Tone;

SnackBarStartFeedback::SnackBarStartFeedback(QWidget* context) : context_(context) {}

SnackBarStartFeedback::~SnackBarStartFeedback() = default;

void SnackBarStartFeedback::showSnack(Tone tone, l10n::LiveText message) {
  // The guarded pointer turns null once the widget is destroyed, so a message that arrives later
  // is dropped without a word.
  QWidget* context = context_.data();
  if (!context) return;
  switch (tone) {
    case Tone::success: controls::AppSnackBar::success(context, message); return;
    case Tone::error: controls::AppSnackBar::error(context, message); return;
    case Tone::warning: controls::AppSnackBar::warning(context, message); return;
    case Tone::info: controls::AppSnackBar::info(context, message); return;
  }
}

// Toasts and snack bars share the window's one toast place here.
void SnackBarStartFeedback::showToast(Tone tone, l10n::LiveText message) { showSnack(tone, std::move(message)); }

}  // namespace app::intake
