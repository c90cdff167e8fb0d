#include "core/backend/circuit_breaker_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace app::backend {
namespace {

using namespace std::chrono_literals;
using State = CircuitBreakerState;

// A breaker on a clock the test moves.
struct Breaker {
  std::chrono::system_clock::time_point now{std::chrono::hours(24 * 365 * 50)};
  CircuitBreakerService service{[this] { return now; }};
  const QString key = QStringLiteral("youtube");

  void at(std::chrono::microseconds sinceStart) { now = start + sinceStart; }
  void open() {
    for (int n = 0; n < 3; ++n) service.recordFailure(key);
  }
  const std::chrono::system_clock::time_point start = now;
};

TEST(CircuitBreakerServiceTest, ThreeFailuresOpenTheCircuitOnlyWithinFiveMinutesOfTheFirst) {
  struct Case {
    const char* name;
    std::vector<std::chrono::seconds> failures;
    State state;
    int count;
  };
  const std::vector<Case> cases = {
      {"0, 100 and 299 s", {0s, 100s, 299s}, State::open, 3},
      {"the third exactly 300 s after the first", {0s, 100s, 300s}, State::open, 3},
      {"the third at 301 s starts a new window", {0s, 100s, 301s}, State::closed, 1},
      {"two failures", {0s, 10s}, State::closed, 2},
  };
  for (const Case& c : cases) {
    Breaker b;
    for (const std::chrono::seconds at : c.failures) {
      b.at(at);
      b.service.recordFailure(b.key);
    }
    EXPECT_EQ(b.service.getState(b.key), c.state) << c.name;
    EXPECT_EQ(b.service.failureCount(b.key), c.count) << c.name;
  }
}

TEST(CircuitBreakerServiceTest, AKeyWithoutFailuresReadsClosedAndGetsNoCircuit) {
  Breaker b;
  EXPECT_EQ(b.service.getState(b.key), State::closed);
  EXPECT_TRUE(b.service.isRequestAllowed(b.key));
  EXPECT_EQ(b.service.getRemainingCooldownSeconds(b.key), 0);
  EXPECT_FALSE(b.service.hasHalfOpenProbeInFlight(b.key));
  b.service.recordSuccess(b.key);
  b.service.releaseProbe(b.key);
  b.service.recordParserFailure(b.key, QStringLiteral("parse"));
  EXPECT_FALSE(b.service.hasCircuit(b.key));
  // Circuits are apart: another site's failures do not touch this one.
  for (int n = 0; n < 3; ++n) b.service.recordFailure(QStringLiteral("vimeo"));
  EXPECT_EQ(b.service.getState(QStringLiteral("vimeo")), State::open);
  EXPECT_TRUE(b.service.isRequestAllowed(b.key));
}

TEST(CircuitBreakerServiceTest, AfterTheCooldownOneProbeAtATimeIsLetThroughUntilItsLeaseRunsOut) {
  Breaker b;
  b.open();
  b.at(100ms);
  EXPECT_EQ(b.service.getRemainingCooldownSeconds(b.key), 59) << "59.9 s left reads 59";
  b.at(59s + 999ms);
  EXPECT_EQ(b.service.getRemainingCooldownSeconds(b.key), 0);
  EXPECT_FALSE(b.service.isRequestAllowed(b.key)) << "still open until the full 60 s";
  EXPECT_EQ(b.service.getState(b.key), State::open);

  b.at(60s);
  EXPECT_EQ(b.service.getRemainingCooldownSeconds(b.key), 0);
  EXPECT_FALSE(b.service.hasHalfOpenProbeInFlight(b.key));
  EXPECT_TRUE(b.service.isRequestAllowed(b.key)) << "the first call after the cooldown takes the lease";
  EXPECT_TRUE(b.service.hasHalfOpenProbeInFlight(b.key));
  EXPECT_FALSE(b.service.isRequestAllowed(b.key)) << "one probe per lease";
  b.at(60s + 119s);
  EXPECT_FALSE(b.service.isRequestAllowed(b.key));
  b.at(60s + 120s);
  EXPECT_FALSE(b.service.hasHalfOpenProbeInFlight(b.key)) << "a lease that never reported runs out";
  EXPECT_TRUE(b.service.isRequestAllowed(b.key)) << "and the next caller takes a new one";
  EXPECT_FALSE(b.service.isRequestAllowed(b.key));

  // A released probe lets the next request probe; the circuit stays half-open.
  b.service.releaseProbe(b.key);
  EXPECT_EQ(b.service.getState(b.key), State::halfOpen);
  EXPECT_TRUE(b.service.isRequestAllowed(b.key));
}

TEST(CircuitBreakerServiceTest, AProbesOutcomeClosesOrReopensTheCircuit) {
  struct Case {
    const char* name;
    void (*outcome)(CircuitBreakerService&, const QString&);
    State after;
  };
  const std::vector<Case> cases = {
      {"success", [](CircuitBreakerService& s, const QString& k) { s.recordSuccess(k); }, State::closed},
      {"parser failure: the site answered",
       [](CircuitBreakerService& s, const QString& k) { s.recordParserFailure(k, QStringLiteral("login")); },
       State::closed},
      {"platform failure", [](CircuitBreakerService& s, const QString& k) { s.recordFailure(k); }, State::open},
      {"no verdict", [](CircuitBreakerService& s, const QString& k) { s.releaseProbe(k); }, State::halfOpen},
  };
  for (const Case& c : cases) {
    Breaker b;
    b.open();
    b.at(61s);
    ASSERT_TRUE(b.service.isRequestAllowed(b.key)) << c.name;
    c.outcome(b.service, b.key);
    EXPECT_EQ(b.service.getState(b.key), c.after) << c.name;
    if (c.after == State::open) {
      EXPECT_EQ(b.service.getRemainingCooldownSeconds(b.key), 60) << "a failed probe starts the cooldown again";
    }
    if (c.after == State::closed) {
      EXPECT_EQ(b.service.failureCount(b.key), 0) << c.name;
      EXPECT_TRUE(b.service.isRequestAllowed(b.key)) << c.name;
    }
  }
}

TEST(CircuitBreakerServiceTest, WhatDoesNotCountLeavesTheCircuitAsItWas) {
  Breaker b;
  b.service.recordFailure(b.key);
  b.service.recordFailure(b.key);
  b.service.recordParserFailure(b.key, QStringLiteral("parse"));
  b.service.releaseProbe(b.key);
  EXPECT_EQ(b.service.failureCount(b.key), 2) << "a parser failure in closed is not counted";
  EXPECT_EQ(b.service.getState(b.key), State::closed);

  b.service.recordFailure(b.key);
  b.at(30s);
  b.service.recordFailure(b.key);
  EXPECT_EQ(b.service.getRemainingCooldownSeconds(b.key), 30) << "a failure while open does not extend the cooldown";

  // A success while open closes at once.
  b.service.recordSuccess(b.key);
  EXPECT_EQ(b.service.getState(b.key), State::closed);
  EXPECT_EQ(b.service.failureCount(b.key), 0);
  EXPECT_EQ(toString(State::open), QStringLiteral("CircuitBreakerState.open"));
  EXPECT_EQ(name(State::halfOpen), QStringLiteral("halfOpen"));
}

}  // namespace
}  // namespace app::backend
