#pragma once

// The card under the update and announcement banners after the previous session ended badly: when
// the app quit, how many downloads that interrupted, and the offers to resume them and to send the
// crash report that was held back. It takes no space while there is no card to show.

#include "features/home/banners/banner_strip.h"

#include "core/utils/task_forward.h"

#include <QtCore/QPointer>

#include <functional>
#include <memory>

class QPushButton;
class QToolButton;

namespace app::crash_signals {
class CrashSignalsController;
struct SessionEndCard;
}

namespace app::downloads {
class DownloadsNotifier;
}

namespace app::home {

struct SessionEndBannerServices {
  QPointer<crash_signals::CrashSignalsController> signals;
  std::weak_ptr<downloads::DownloadsNotifier> downloads;
  // Opens the report's preview over `context`; the crash signals' preview dialog when not given.
  std::function<void(QWidget* context)> showPreview;
  // A user's retry of one download, noted as a bulk one; the download queue's when not given.
  std::function<QCoro::Task<bool>(qint64 id)> retry;
};

class SessionEndBanner final : public BannerStrip {
  Q_OBJECT

 public:
  explicit SessionEndBanner(SessionEndBannerServices services, QWidget* parent = nullptr);
  ~SessionEndBanner() override;

  // The text lines shown, in order.
  QStringList lineTexts() const;
  QPushButton* resumeButton() const { return resume_; }
  QPushButton* sendReportButton() const { return sendReport_; }
  QToolButton* dismissButton() const { return dismiss_; }
  // Retries the given downloads that are failed now, after taking them off the card.
  QCoro::Task<void> resume(QList<qint64> interruptedIds);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void redraw();
  void placeMarginsForDirection();

  SessionEndBannerServices services_;
  BannerMark* mark_ = nullptr;
  BannerText* quit_ = nullptr;
  BannerText* interrupted_ = nullptr;
  QWidget* actions_ = nullptr;
  QPushButton* resume_ = nullptr;
  QPushButton* sendReport_ = nullptr;
  QToolButton* dismiss_ = nullptr;
  QString announced_;
};

}  // namespace app::home
