/*
 * Drives the rotation of the placeholder rows: one endlessly looping animation serves as the
 * clock, its frames are cut into steps, and a new step passes the time within the turn to the
 * delegate and repaints at most the first two rows. Whether the clock runs is decided in update()
 * from those same rows, so it has to be called again when they change.
 */
#include "features/download_views/list/downloads_list_spinner.h"

#include "features/download_views/list/downloads_list.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QRegion>

#include <algorithm>

namespace app::download_views {

namespace {

// A spinner turns once a second, in steps of 50 ms.
constexpr int kSpinnerTurnMs = 1000;
constexpr int kSpinnerStepMs = 50;

}  // namespace

DownloadsListSpinner::DownloadsListSpinner(DownloadsListModel* model, DownloadsListView* view,
                                           DownloadsListDelegate* delegate, QObject* parent)
    : QObject(parent), model_(model), view_(view), delegate_(delegate) {
  animation_ = new QVariantAnimation(this);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  animation_->setDuration(kSpinnerTurnMs);
  animation_->setLoopCount(-1);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this] {
    const int turn = animation_->currentLoopTime();
    // Twenty steps make a turn, and finished turns are counted in: loop 2 at 370 ms gives 2 * 20 +
    // 7 = 47. Frames that fall in the same step return below without repainting.
    const qint64 step = qint64(animation_->currentLoop()) * (kSpinnerTurnMs / kSpinnerStepMs) + turn / kSpinnerStepMs;
    if (step == step_) return;
    step_ = step;
    delegate_->inputs().spinnerMs = turn;
    QRegion rows;
    for (int row = 0; row < std::min(2, model_->rowCount()); ++row) rows += view_->visualRect(model_->index(row));
    view_->viewport()->update(rows);
  });
}

void DownloadsListSpinner::update() {
  bool provisional = false;
  for (int row = 0; row < std::min(2, model_->rowCount()) && !provisional; ++row) {
    const DownloadListItem& entry = model_->entryAt(row);
    provisional = std::holds_alternative<ExtractionProvisionalItem>(entry) ||
                  (std::holds_alternative<PlaylistSessionItem>(entry) && std::get<PlaylistSessionItem>(entry).downloads.isEmpty());
  }
  // Without the state check, a repeated call would reset step_ in the middle of a turn.
  if (provisional && animation_->state() != QAbstractAnimation::Running) {
    // A new turn starts at its first step, whatever step the last one stopped at.
    step_ = -1;
    animation_->start();
  }
  if (!provisional) animation_->stop();
}

}  // namespace app::download_views
