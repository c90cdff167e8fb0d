#include "features/crash_signals/public/ui/update_fix_block.h"

#include "features/crash_signals/public/domain/crash_signals_controller.h"
#include "features/crash_signals/public/ui/crash_signal_texts.h"
#include "l10n/app_localizations.h"

#include <QtCore/QDateTime>
#include <QtCore/QEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace app::crash_signals {

namespace {

constexpr int kShownDates = 3;
constexpr int kIndent = 8;

}  // namespace

std::function<QList<SignalTime>()> updateFixDatesProvider(QPointer<CrashSignalsController> controller,
                                                          std::optional<QString> version) {
  return [controller, version]() -> QList<SignalTime> {
    if (controller.isNull()) return {};
    try {
      return controller->fixBulletsFor(version);
    } catch (...) {
      return {};
    }
  };
}

UpdateFixBlock::UpdateFixBlock(QPointer<CrashSignalsController> controller, std::optional<QString> version, QMargins insets,
                               bool emphasized, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)), version_(std::move(version)), insets_(insets), emphasized_(emphasized) {
  setObjectName(QStringLiteral("update-fix-block"));
  column_ = new QVBoxLayout(this);
  column_->setSpacing(2);
  if (controller_) connect(controller_.data(), &CrashSignalsController::stateChanged, this, &UpdateFixBlock::rebuild);
  rebuild();
}

void UpdateFixBlock::setVersion(std::optional<QString> version) {
  if (version == version_) return;
  version_ = std::move(version);
  rebuild();
}

void UpdateFixBlock::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) rebuild();
}

QStringList UpdateFixBlock::lineTexts() const {
  QStringList texts;
  for (const QLabel* label : labels_) texts.append(label->text());
  return texts;
}

void UpdateFixBlock::rebuild() {
  qDeleteAll(labels_);
  labels_.clear();
  const QList<SignalTime> dates = updateFixDatesProvider(controller_, version_)();
  setVisible(!dates.isEmpty());
  // Nothing to show takes no room, margins included.
  column_->setContentsMargins(dates.isEmpty() ? QMargins() : insets_);
  if (dates.isEmpty()) return;
  QFont textFont = font();
  if (emphasized_) {
    textFont.setPixelSize(14);
    textFont.setWeight(QFont::Medium);
  }
  const auto addLine = [&](const QString& text, bool indented, bool heading) {
    auto* label = new QLabel(text, this);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QFont lineFont = textFont;
    if (heading) {
      lineFont.setWeight(QFont::DemiBold);
      label->setForegroundRole(QPalette::Highlight);
    }
    label->setFont(lineFont);
    if (indented) label->setContentsMargins(layoutDirection() == Qt::RightToLeft ? 0 : kIndent, 0,
                                            layoutDirection() == Qt::RightToLeft ? kIndent : 0, 0);
    column_->addWidget(label);
    labels_.append(label);
  };
  addLine(l10n::AppLocalizations::signalsUpdateHeading(), false, true);
  for (int i = 0; i < dates.size() && i < kShownDates; ++i) {
    addLine(QStringLiteral("• ") + l10n::AppLocalizations::signalsUpdateBullet(signalDate(dates[i])), true, false);
  }
  if (dates.size() > kShownDates) addLine(l10n::AppLocalizations::signalsUpdateMore(dates.size() - kShownDates), true, false);
}

}  // namespace app::crash_signals
