/*
 * Forwards the circuit questions and reports of both the analysis and the queue to one shared
 * breaker service, so the two sides deal with the same object. It keeps no circuit state of its
 * own, and the service must not be null because the calls dereference it unchecked.
 */
#include "features/downloads/queue/platform_circuits.h"

#include "core/backend/circuit_breaker_service.h"

namespace app::downloads {

PlatformCircuits::PlatformCircuits(std::shared_ptr<backend::CircuitBreakerService> service)
    : service_(std::move(service)) {}

bool PlatformCircuits::isRequestAllowed(const QString& key) { return service_->isRequestAllowed(key); }

QString PlatformCircuits::stateName(const QString& key) { return backend::name(service_->getState(key)); }

int PlatformCircuits::remainingCooldownSeconds(const QString& key) { return service_->getRemainingCooldownSeconds(key); }

bool PlatformCircuits::hasHalfOpenProbeInFlight(const QString& key) { return service_->hasHalfOpenProbeInFlight(key); }

void PlatformCircuits::recordSuccess(const QString& key) { service_->recordSuccess(key); }

void PlatformCircuits::recordFailure(const QString& key) { service_->recordFailure(key); }

void PlatformCircuits::recordParserFailure(const QString& key, const QString& reason) {
  service_->recordParserFailure(key, reason);
}

void PlatformCircuits::releaseProbe(const QString& key) { service_->releaseProbe(key); }

CircuitState PlatformCircuits::state(const QString& key) const { return service_->getState(key); }

// This const overload belongs to the queue's interface and the non-const one to the analysis; both
// must keep asking the same service, since the constness of the caller's object picks between
// them.
int PlatformCircuits::remainingCooldownSeconds(const QString& key) const {
  return service_->getRemainingCooldownSeconds(key);
}

bool PlatformCircuits::hasHalfOpenProbeInFlight(const QString& key) const {
  return service_->hasHalfOpenProbeInFlight(key);
}

}  // namespace app::downloads
