#pragma once

// One small state machine per site: repeated failures of the site itself open its circuit, an
// open circuit refuses analyses until its cooldown is over, and then one probe is let through
// whose outcome closes the circuit or opens it again. Failures that are the user's or the link's
// fault never count. Keys are opaque texts (the callers pass PlatformDetector::circuitKey).
// Everything runs on the UI thread; state lives for the run only.

#include <QtCore/QHash>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <optional>

namespace app::backend {

enum class CircuitBreakerState { closed, open, halfOpen };

// "closed", "open" or "halfOpen": what error details carry.
QString name(CircuitBreakerState state);
// "CircuitBreakerState.open" and so on: what the log lines show.
QString toString(CircuitBreakerState state);

class CircuitBreakerService final {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  static constexpr int failureThreshold = 3;
  static constexpr std::chrono::seconds failureWindow{300};
  static constexpr std::chrono::seconds openCooldown{60};
  static constexpr std::chrono::seconds probeLease{120};

  // Without a clock, the wall clock.
  explicit CircuitBreakerService(Clock clock = {});

  // May a request for the site run now; in half-open this takes the one probe lease.
  bool isRequestAllowed(const QString& key);
  // Moves an open circuit whose cooldown is over to half-open.
  CircuitBreakerState getState(const QString& key);
  // Whole seconds of cooldown left while open, truncated; 0 otherwise. Does not move the state.
  int getRemainingCooldownSeconds(const QString& key) const;
  bool hasHalfOpenProbeInFlight(const QString& key);

  void recordSuccess(const QString& key);
  // A failure of the site itself.
  void recordFailure(const QString& key);
  // The site answered, but the answer could not be read or asked for a login: not counted, and a
  // half-open probe that got it closes the circuit.
  void recordParserFailure(const QString& key, const QString& reason);
  // Gives the probe lease back without a verdict.
  void releaseProbe(const QString& key);

  // Whether a key has a circuit at all (keys are created by their first failure).
  bool hasCircuit(const QString& key) const { return circuits_.contains(key); }
  int failureCount(const QString& key) const;

 private:
  using TimePoint = std::chrono::system_clock::time_point;
  struct Circuit {
    CircuitBreakerState state = CircuitBreakerState::closed;
    int failures = 0;
    std::optional<TimePoint> windowStart;
    std::optional<TimePoint> openedAt;
    bool probeInFlight = false;
    std::optional<TimePoint> probeStartedAt;

    void clearProbe();
    void reset();
  };

  bool probeLeaseLive(const QString& key, Circuit& circuit);

  Clock clock_;
  QHash<QString, Circuit> circuits_;
};

}  // namespace app::backend
