#pragma once

#include "features/intake/download_starter.h"

#include <QtCore/QPointer>

class QWidget;

namespace app::intake {

// The window's toasts (AppSnackBar), anchored at any widget of the window; nothing once it is gone.
class SnackBarStartFeedback final : public StartFeedback {
 public:
  explicit SnackBarStartFeedback(QWidget* context);
  ~SnackBarStartFeedback() override;
  void showSnack(Tone tone, l10n::LiveText message) override;
  void showToast(Tone tone, l10n::LiveText message) override;

 private:
  QPointer<QWidget> context_;
};

}  // namespace app::intake
