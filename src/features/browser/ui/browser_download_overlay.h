#pragma once

// The strip at the bottom of the browser that follows running downloads while the user keeps
// browsing: a bar with their number and total speed, which opens a list of up to five with pause
// and cancel, and a message when one of them fails. Swiping the bar down hides it until every
// download has ended; an open list closes by itself after 3 s.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>

class QListView;
class QPushButton;
class QTimer;
class QVariantAnimation;
class QGraphicsOpacityEffect;

namespace app::downloads {
struct DownloadEntity;
}

namespace app::browser {

class BrowserActiveDownloads;
class BrowserDownloadOverlayModel;
class BrowserDownloadOverlayBar;

struct BrowserDownloadOverlayDependencies {
  BrowserActiveDownloads* downloads = nullptr;
  // The list's shared actions, with the overlay as their context.
  std::function<void(QWidget* context, qint64 id)> pause;
  std::function<void(QWidget* context, qint64 id)> cancel;
  // Opens the full list of downloads.
  std::function<void()> onViewAll;
};

class BrowserDownloadOverlay final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDismissDistance = 60;
  static constexpr int kAutoCollapseMs = 3000;

  explicit BrowserDownloadOverlay(BrowserDownloadOverlayDependencies dependencies, QWidget* parent = nullptr);
  ~BrowserDownloadOverlay() override;

  bool isExpanded() const { return expanded_; }
  bool isDismissed() const { return dismissed_; }
  bool autoCollapsePending() const;
  BrowserDownloadOverlayModel& model() const { return *model_; }
  BrowserDownloadOverlayBar* bar() const { return bar_; }
  QListView* list() const { return list_; }
  QPushButton* viewAllButton() const { return viewAll_; }

  void setExpanded(bool expanded);
  void toggleExpanded() { setExpanded(!expanded_); }
  // A vertical drag on the bar: downward movement adds up; the end decides.
  void addDrag(qreal dy);
  void endDrag(bool cancelled = false);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void onActiveChanged();
  void onProgress(const QSet<qint64>& ids);
  void announceFailure(const QList<downloads::DownloadEntity>& previous, const QList<downloads::DownloadEntity>& next);
  void refreshBar();
  void refreshVisibility();
  void animateList();
  void retranslate();
  void actOn(int row, int part);

  BrowserDownloadOverlayDependencies deps_;
  BrowserDownloadOverlayModel* model_;
  BrowserDownloadOverlayBar* bar_;
  QWidget* listBox_;
  QListView* list_;
  QPushButton* viewAll_;
  QTimer* collapse_;
  QTimer* processingTick_;
  QVariantAnimation* reveal_;
  QGraphicsOpacityEffect* fade_;
  bool expanded_ = false;
  bool dismissed_ = false;
  qreal dragDistance_ = 0;
  int lastCount_ = -1;
  // A row pressed for a drag to another place.
  int pressedRow_ = -1;
};

// The bar: icon with the count, the count text, the total speed and the chevron.
class BrowserDownloadOverlayBar final : public QWidget {
  Q_OBJECT

 public:
  explicit BrowserDownloadOverlayBar(BrowserDownloadOverlay* overlay);
  void setValues(int count, qint64 totalSpeed, bool expanded);
  QString countText() const;
  QString speedText() const;
  int count() const { return count_; }
  QSize sizeHint() const override { return {320, 44}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  BrowserDownloadOverlay* overlay_;
  int count_ = 0;
  qint64 speed_ = 0;
  bool expanded_ = false;
  bool pressed_ = false;
  bool dragging_ = false;
  qreal pressY_ = 0;
  qreal lastY_ = 0;
};

}  // namespace app::browser
