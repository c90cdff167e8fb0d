#pragma once

// Stand-ins for what the banners use of services that are not built yet: a link opener that
// records instead of starting the browser, and an analytics service that records (or refuses)
// events. Also a window that holds one banner at the top, full width, and a sample offer.

#include "core/backend/analytics_service.h"
#include "core/desktop/external_link_opener.h"
#include "core/update/update_check_response.h"
#include "support/await_task.h"

#include <QtCore/QList>
#include <QtCore/QUrl>
#include <QtTest/QTest>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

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
