#pragma once

// Stand-ins for what the banners use of services that are not built yet: a link opener that
// records instead of starting the browser, and an analytics service that records (or refuses)
// events. Also a window that holds one banner at the top, full width, and a sample offer.

#include "core/backend/analytics_service.h"
#include "core/desktop/external_link_opener.h"
#include "core/update/update_check_response.h"
#include "support/await_task.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QList>
#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace app::home::testing {

class RecordingLinkOpener final : public desktop::ExternalLinkOpener {
 public:
  void open(const QUrl& url) override { opened << url; }
  QList<QUrl> opened;
};

class RecordingAnalytics final : public backend::AnalyticsService {
 public:
  void track(const QString& event, const backend::AnalyticsProperties& properties) override {
    if (refuse) throw std::runtime_error("analytics queue full");
    events << std::make_pair(event, properties);
  }
  int count(const QString& event) const {
    int n = 0;
    for (const auto& [name, properties] : events) n += name == event ? 1 : 0;
    return n;
  }
  QList<std::pair<QString, backend::AnalyticsProperties>> events;
  bool refuse = false;
};

// The banner spans the window's width, so the window's width is the banner's.
template <typename Banner>
class BannerWindow final : public QWidget {
 public:
  template <typename Services>
  explicit BannerWindow(Services services, int width = 900) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    banner = new Banner(std::move(services), this);
    column->addWidget(banner);
    column->addStretch();
    resize(width, 240);
  }
  Banner* banner;
};

// The strongest contrast any pixel of `part` (in `strip`'s coordinates) makes with the strip's own
// colour, read near its top edge: the ink of the text or icon drawn there.
inline double strongestBannerInkContrast(QWidget& strip, const QRect& part) {
  const QImage whole = strip.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const qreal ratio = whole.devicePixelRatio();
  const QRgb background = whole.pixel(static_cast<int>(strip.width() / 2 * ratio), static_cast<int>(4 * ratio));
  double strongest = 1.0;
  const QRect scaled(part.topLeft() * ratio, part.size() * ratio);
  for (int y = std::max(0, scaled.top()); y <= std::min(whole.height() - 1, scaled.bottom()); ++y) {
    for (int x = std::max(0, scaled.left()); x <= std::min(whole.width() - 1, scaled.right()); ++x) {
      strongest = std::max(strongest, theme::AppColors::contrastRatio(whole.pixel(x, y), background));
    }
  }
  return strongest;
}

inline void showBannerWindow(QWidget& window) {
  using namespace std::chrono_literals;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.activateWindow();
  (void)QTest::qWaitForWindowActive(&window);
  app::testing::runFor(30ms);
}

// Version 3.1.0 with an installer at an https address, its checksum and size.
inline core::UpdateCheckResponse sampleUpdateOffer(bool mandatory = false, QString checksum = QStringLiteral("c0ffee"),
                                                   QString url = QStringLiteral("https://dl.test/app-3.1.0.AppImage")) {
  core::UpdateCheckResponse offer;
  offer.update_available = true;
  offer.is_mandatory = mandatory;
  offer.version = QStringLiteral("3.1.0");
  offer.checksum = std::move(checksum);
  offer.download_url = std::move(url);
  offer.file_size = 30'408'704;
  return offer;
}

}  // namespace app::home::testing
