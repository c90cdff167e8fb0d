#pragma once

// Stand-ins for what the banners use of services that are not built yet: a link opener that
// records instead of starting the browser, and an analytics service that records (or refuses)
// events. Both live only in tests.

#include "core/backend/analytics_service.h"
#include "core/desktop/external_link_opener.h"

#include <QtCore/QList>
#include <QtCore/QUrl>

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

}  // namespace app::home::testing
