#pragma once

// What the window shows while start-up checks the media tools: the brand's mark and a small
// spinning ring on the theme's background, announced to assistive technology as a status.

#include "core/config/brand_config.h"

#include <QtWidgets/QWidget>

namespace app::core {

class AppStartupSplash final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMarkExtent = 72;
  static constexpr int kMarkToRingGap = 20;
  static constexpr int kRingExtent = 22;
  static constexpr qreal kRingStroke = 2.4;

  explicit AppStartupSplash(QWidget* parent = nullptr, const BrandConfig& brand = BrandConfig::current());
  Q_DISABLE_COPY_MOVE(AppStartupSplash)

  // The centred group that carries the announcement.
  QWidget* status() const { return status_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* status_;
};

}  // namespace app::core
