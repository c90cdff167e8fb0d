#pragma once

// The dates of the crashes an offered update fixes, shown in the update banner and dialog.

#include "features/crash_signals/data/crash_signals_state.h"

#include <QtCore/QMargins>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace app::crash_signals {

class CrashSignalsController;

// The fix dates `version` brings, following the controller's state; no controller (or any failure
// reading it) gives none, so the update screens never fail because of it.
std::function<QList<SignalTime>()> updateFixDatesProvider(QPointer<CrashSignalsController> controller,
                                                          std::optional<QString> version);

class UpdateFixBlock final : public QWidget {
  Q_OBJECT

 public:
  UpdateFixBlock(QPointer<CrashSignalsController> controller, std::optional<QString> version, QMargins insets,
                 bool emphasized, QWidget* parent = nullptr);

  void setVersion(std::optional<QString> version);
  // The texts shown, heading first; empty when the block shows nothing.
  QStringList lineTexts() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();

  QPointer<CrashSignalsController> controller_;
  std::optional<QString> version_;
  QMargins insets_;
  bool emphasized_ = false;
  QVBoxLayout* column_ = nullptr;
  // The heading, each bullet's row and the line counting the rest, and their texts.
  QList<QWidget*> lines_;
  QStringList texts_;
};

}  // namespace app::crash_signals
