#include "core/backend/circuit_breaker_service.h"

#include <QtCore/QDebug>

namespace app::backend {

namespace {

// The breaker speaks to the debug console only: its lines would flood the log file of a run that
// meets a failing site.
void say(const QString& line) { qDebug().noquote() << line; }

}  // namespace

QString name(CircuitBreakerState state) {
  switch (state) {
    case CircuitBreakerState::closed:
      return QStringLiteral("closed");
    case CircuitBreakerState::open:
      return QStringLiteral("open");
    case CircuitBreakerState::halfOpen:
      return QStringLiteral("halfOpen");
  }
  return QStringLiteral("closed");
}

QString toString(CircuitBreakerState state) { return QStringLiteral("CircuitBreakerState.") + name(state); }

void CircuitBreakerService::Circuit::clearProbe() {
  probeInFlight = false;
  probeStartedAt.reset();
}

void CircuitBreakerService::Circuit::reset() {
  state = CircuitBreakerState::closed;
  failures = 0;
  windowStart.reset();
  openedAt.reset();
  clearProbe();
}

CircuitBreakerService::CircuitBreakerService(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

CircuitBreakerState CircuitBreakerService::getState(const QString& key) {
  const auto found = circuits_.find(key);
  if (found == circuits_.end()) return CircuitBreakerState::closed;
  Circuit& circuit = *found;
  if (circuit.state == CircuitBreakerState::open && circuit.openedAt && clock_() - *circuit.openedAt >= openCooldown) {
    circuit.state = CircuitBreakerState::halfOpen;
    circuit.clearProbe();
    say(QStringLiteral("⚡ [CircuitBreaker] %1: Open → HalfOpen (cooldown 60s expired)").arg(key));
  }
  return circuit.state;
}

bool CircuitBreakerService::probeLeaseLive(const QString& key, Circuit& circuit) {
  if (!circuit.probeInFlight) return false;
  if (circuit.probeStartedAt && clock_() - *circuit.probeStartedAt < probeLease) return true;
  circuit.clearProbe();
  say(QStringLiteral("⚠️ [CircuitBreaker] %1: half-open probe never reported; lease released after 120s").arg(key));
  return false;
}

bool CircuitBreakerService::isRequestAllowed(const QString& key) {
  switch (getState(key)) {
    case CircuitBreakerState::closed:
      return true;
    case CircuitBreakerState::open:
      return false;
    case CircuitBreakerState::halfOpen: {
      Circuit& circuit = circuits_[key];
      if (probeLeaseLive(key, circuit)) return false;
      circuit.probeInFlight = true;
      circuit.probeStartedAt = clock_();
      return true;
    }
  }
  return true;
}

bool CircuitBreakerService::hasHalfOpenProbeInFlight(const QString& key) {
  if (!circuits_.contains(key)) return false;
  if (getState(key) != CircuitBreakerState::halfOpen) return false;
  return probeLeaseLive(key, circuits_[key]);
}

int CircuitBreakerService::getRemainingCooldownSeconds(const QString& key) const {
  const auto found = circuits_.constFind(key);
  if (found == circuits_.constEnd() || found->state != CircuitBreakerState::open || !found->openedAt) return 0;
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(openCooldown) -
                    std::chrono::duration_cast<std::chrono::microseconds>(clock_() - *found->openedAt);
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(left).count());
}

int CircuitBreakerService::failureCount(const QString& key) const {
  const auto found = circuits_.constFind(key);
  return found == circuits_.constEnd() ? 0 : found->failures;
}

void CircuitBreakerService::recordSuccess(const QString& key) {
  const auto found = circuits_.find(key);
  if (found == circuits_.end()) return;
  const CircuitBreakerState previous = found->state;
  found->reset();
  if (previous != CircuitBreakerState::closed) {
    say(QStringLiteral("✅ [CircuitBreaker] %1: %2 → Closed (success)").arg(key, toString(previous)));
  }
}

void CircuitBreakerService::recordFailure(const QString& key) {
  Circuit& circuit = circuits_[key];
  const TimePoint now = clock_();
  switch (circuit.state) {
    case CircuitBreakerState::open:
      say(QStringLiteral("⚠️ [CircuitBreaker] %1: failure ignored (already open, cooldown 60s)").arg(key));
      return;
    case CircuitBreakerState::halfOpen:
      circuit.state = CircuitBreakerState::open;
      circuit.openedAt = now;
      circuit.clearProbe();
      say(QStringLiteral("🔴 [CircuitBreaker] %1: HalfOpen → Open (probe failed, cooldown 60s)").arg(key));
      return;
    case CircuitBreakerState::closed:
      break;
  }
  // A fixed window from its first failure: one exactly 300 s later still counts in it.
  if (circuit.windowStart && now - *circuit.windowStart > failureWindow) {
    circuit.failures = 0;
    circuit.windowStart.reset();
  }
  ++circuit.failures;
  if (!circuit.windowStart) circuit.windowStart = now;
  say(QStringLiteral("⚠️ [CircuitBreaker] %1: failure %2/%3")
          .arg(key, QString::number(circuit.failures), QString::number(failureThreshold)));
  if (circuit.failures >= failureThreshold) {
    circuit.state = CircuitBreakerState::open;
    circuit.openedAt = now;
    circuit.clearProbe();
    say(QStringLiteral("🔴 [CircuitBreaker] %1: Closed → Open (%2 failures in 5min, cooldown 60s)")
            .arg(key, QString::number(circuit.failures)));
  }
}

void CircuitBreakerService::recordParserFailure(const QString& key, const QString& reason) {
  const auto found = circuits_.find(key);
  if (found != circuits_.end() && found->state == CircuitBreakerState::halfOpen) found->reset();
  say(QStringLiteral("⚠️ [CircuitBreaker] %1: parser/auth failure ignored (not counted toward circuit: %2)").arg(key, reason));
}

void CircuitBreakerService::releaseProbe(const QString& key) {
  const auto found = circuits_.find(key);
  if (found == circuits_.end() || !found->probeInFlight) return;
  found->clearProbe();
  say(QStringLiteral("⚪ [CircuitBreaker] %1: probe ended without a platform verdict; lease released").arg(key));
}

}  // namespace app::backend
