#pragma once

// The tab strip: one painted chip per tab, in list order, in a row that scrolls sideways when the
// chips no longer fit. A chip shows the plain, elided title (or "New tab") and a close button;
// keyboard: Left/Right move between chips, Enter or Space switches, Delete closes.

#include "core/config/brand_config.h"

#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <memory>

namespace app::browser {

class BrowserTabNotifier;

class BrowserTabBar final : public QWidget {
  Q_OBJECT

 public:
  BrowserTabBar(core::Brand brand, std::shared_ptr<BrowserTabNotifier> tabs, QWidget* parent = nullptr);

  struct Chip {
    QString id;
    QString text;
    QRect rect;
    QRect close;
    bool active = false;
  };
  // The chips as laid out now, in widget coordinates.
  QList<Chip> chips() const;

  QSize sizeHint() const override;

 Q_SIGNALS:
  void tabSwitchRequested(const QString& id);
  void tabCloseRequested(const QString& id);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  int chipWidth() const;
  int hitChip(const QPoint& point) const;
  void ensureVisible(int index);

  std::shared_ptr<BrowserTabNotifier> tabs_;
  bool compact_;
  int hovered_ = -1;
  int focused_ = 0;
  int scroll_ = 0;
};

}  // namespace app::browser
