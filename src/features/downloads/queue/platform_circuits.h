#pragma once

// The application's one circuit breaker as the analysis and the queue see it.

#include "features/downloads/public/domain/usecases/extraction_ports.h"
#include "features/downloads/public/queue/queue_ports.h"

#include <memory>

namespace app::backend {
class CircuitBreakerService;
}

namespace app::downloads {

class PlatformCircuits final : public ports::ExtractionCircuitBreaker, public DownloadCircuitBreaker {
 public:
  explicit PlatformCircuits(std::shared_ptr<backend::CircuitBreakerService> service);

  // What the analysis asks and reports.
  bool isRequestAllowed(const QString& key) override;
  QString stateName(const QString& key) override;
  int remainingCooldownSeconds(const QString& key) override;
  bool hasHalfOpenProbeInFlight(const QString& key) override;
  void recordSuccess(const QString& key) override;
  void recordFailure(const QString& key) override;
  void recordParserFailure(const QString& key, const QString& reason) override;
  void releaseProbe(const QString& key) override;

  // What the queue reads before it starts or retries.
  CircuitState state(const QString& key) const override;
  int remainingCooldownSeconds(const QString& key) const override;
  bool hasHalfOpenProbeInFlight(const QString& key) const override;

 private:
  std::shared_ptr<backend::CircuitBreakerService> service_;
};

}  // namespace app::downloads
