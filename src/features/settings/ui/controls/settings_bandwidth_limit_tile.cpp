/*
 * Turns a slider into an editor for one stored limit and shows the chosen value in the same row.
 * Keyboard and groove moves mark the tile dirty, and the event filter calls commit() once they
 * end; a drag commits through the slider's release signal instead. commit() hands the value to the
 * notifier in a detached task. In the other direction, the notifier's changed signal runs
 * follow(), which moves the slider with its signals blocked so that a stored value is not taken
 * for an edit.
 */
#include "features/settings/ui/controls/settings_bandwidth_limit_tile.h"

#include "core/utils/detached_task.h"
#include "features/settings/public/data/settings_table.h"
#include "features/settings/ui/controls/settings_controls.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "l10n/app_localizations.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app::settings {

using l10n::AppLocalizations;

// Rounds down to whole steps: 250 gives position 2, which shownValue() reads as 200. Values over
// 10000 stop at 100 and negative ones at 0, and the clamp works in 64 bits before the narrowing
// cast.
int SettingsBandwidthLimitTile::kbpsToSlider(qint64 kbps) {
  return static_cast<int>(std::clamp<qint64>(kbps / 100, 0, 100));
}

SettingsBandwidthLimitTile::SettingsBandwidthLimitTile(SettingsNotifier* settings, QString rowKey, QWidget* parent)
    : QWidget(parent), settings_(settings) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  value_ = new QLabel(this);
  value_->setObjectName(QStringLiteral("settings_row_value"));
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setObjectName(QStringLiteral("bandwidth_limit_slider"));
  slider_->setRange(0, 100);
  slider_->setSingleStep(1);
  slider_->setPageStep(10);
  slider_->setFocusPolicy(Qt::StrongFocus);
  slider_->installEventFilter(this);
  SettingsRow::Options options;
  options.icon = controls::AppGlyph::downloadTray;
  options.title = &AppLocalizations::bandwidthTitle;
  options.trailing = value_;
  options.below = slider_;
  options.focusTarget = slider_;
  row_ = new SettingsRow(std::move(rowKey), std::move(options), this);
  layout->addWidget(row_);
  lastLimit_ = settings ? settings->state().globalBandwidthLimit : 0;
  // Set before valueChanged is connected, so the starting position does not count as an edit.
  slider_->setValue(kbpsToSlider(lastLimit_));
  connect(slider_, &QSlider::valueChanged, this, [this] {
    if (!slider_->isSliderDown()) dirty_ = true;
    refreshValue();
  });
  connect(slider_, &QSlider::sliderReleased, this, [this] { commit(); });
  if (settings) connect(settings, &SettingsNotifier::changed, this, [this] { follow(); });
  l10n::retranslateOn(this, [this] { refreshValue(); });
}

QString SettingsBandwidthLimitTile::shownValue() const {
  const int kbps = slider_->value() * 100;
  return kbps == 0 ? AppLocalizations::bandwidthUnlimited() : AppLocalizations::bandwidthLimitKbps(kbps);
}

void SettingsBandwidthLimitTile::refreshValue() {
  const QString shown = shownValue();
  // Figures in a fixed width so the value does not jitter while dragging; a text in another
  // script keeps the row's font, whose letters join as they must.
  const bool latin = std::all_of(shown.begin(), shown.end(), [](QChar c) { return c.unicode() < 0x250; });
  QFont font = this->font();
  if (latin) {
    font = QFont(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
  }
  value_->setFont(font);
  value_->setText(shown);
  slider_->setAccessibleName(AppLocalizations::bandwidthTitle());
  slider_->setAccessibleDescription(shownValue());
  slider_->setToolTip(shownValue());
}

void SettingsBandwidthLimitTile::follow() {
  if (!settings_) return;
  const qint64 limit = settings_->state().globalBandwidthLimit;
  // The signal may come from a different setting; returning here keeps a position the user is
  // still choosing.
  if (limit == lastLimit_) return;
  lastLimit_ = limit;
  const QSignalBlocker quiet(slider_);
  slider_->setValue(kbpsToSlider(limit));
  // The blocked signal also skips the text update, so refreshValue() is called by hand.
  dirty_ = false;
  refreshValue();
}

void SettingsBandwidthLimitTile::commit() {
  // Cleared first, so a commit still queued from the mouse release finds nothing left to send.
  dirty_ = false;
  if (!settings_) return;
  const qint64 kbps = static_cast<qint64>(slider_->value()) * 100;
  // The lambda captures nothing: pointer and value are parameters, which live in the coroutine's
  // frame after the lambda object itself is gone.
  core::runDetached(
      [](QPointer<SettingsNotifier> settings, qint64 value) -> QCoro::Task<void> {
        if (settings) co_await settings->update(table::globalBandwidthLimit, value);
      }(settings_, kbps),
      QStringLiteral("[Settings]"));
}

bool SettingsBandwidthLimitTile::eventFilter(QObject* watched, QEvent* event) {
  if (watched == slider_ && filterSliderCommit(this, event, [this] { return dirty_; }, [this] { commit(); })) return true;
  return QWidget::eventFilter(watched, event);
}

}  // namespace app::settings
