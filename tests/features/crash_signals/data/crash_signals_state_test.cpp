/*
 * Checks the saved crash signals state: how it is read from JSON, written back, capped in size and
 * kept in the preference store. Reading is lenient, since broken input gives an empty state or
 * loses single elements. Saving passes through the same limits as capped(), so what loads again
 * can be smaller than what was saved. The time rules for the session card and for a fix that has
 * held are tested at their exact boundaries.
 */
#include "features/crash_signals/data/crash_signals_state.h"

#include "core/preferences/preference_store.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace app::crash_signals {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

const SignalTime kNow{std::chrono::seconds(1'800'000'000)};

// Json::parse throws on malformed text, so the texts given here must be valid JSON; broken text is
// tested through the store below.
CrashSignalsState parse(const char* text) { return CrashSignalsState::fromJson(Json::parse(text)); }

// A larger n gives a newer receipt, so ids and times sort the same way and the capping tests can
// name the survivors.
CrashReceipt receipt(int n, bool closed) {
  CrashReceipt one;
  one.crashId = QStringLiteral("c%1").arg(n);
  one.at = kNow + std::chrono::minutes(n);
  if (closed) one.finalReason = ReceiptFinal::held;
  return one;
}

TEST(CrashSignalsStateTest, UnreadableValuesAreTheEmptyStateAndBadElementsAreSkippedAlone) {
  // The first three are not objects and the others hold a value of the wrong type. A session whose
  // outcome is a number empties the whole state, while an unknown outcome word, tested below,
  // costs just that session.
  for (const char* text : {"[]", "3", "null", R"({"receipts": {}})", R"({"sessions": "x"})",
                           R"({"sessions": [{"at": "2027-01-01T00:00:00Z", "outcome": 3}]})",
                           R"({"card": {"shown_at": "2027-01-01T00:00:00Z", "interrupted": 4}})",
                           R"({"card": {"shown_at": "2027-01-01T00:00:00Z", "line": 7}})"}) {
    EXPECT_EQ(parse(text), CrashSignalsState{}) << text;
  }
  // Receipts without an id or with an unreadable time are dropped, which leaves b and c. Elsewhere
  // values are converted or ignored: group 12 becomes text, 2.7 becomes 2, 5.0 becomes 5, and the
  // strings "3" and "4" do not count as numbers. An unknown final reason leaves the receipt open.
  const CrashSignalsState state = parse(R"({"v": 1,
    "receipts": [{"at": "2027-01-01T00:00:00Z"},
                 {"crash_id": "a", "at": "soon"},
                 {"crash_id": "b", "group_id": 12, "at": "2027-01-01T00:00:00.000001Z", "final": "nonsense"},
                 {"crash_id": "c", "at": "2027-01-01T00:00:00Z", "state": "fix_out", "fixed_in": "1.3.0", "final": "held",
                  "final_at": "2027-01-02T00:00:00Z"}],
    "sessions": [{"at": "2027-01-01T00:00:00Z", "outcome": "crash"},
                 {"at": "2027-01-01T00:00:00Z"},
                 {"at": "2027-01-01T00:00:00Z", "outcome": "ended_badly", "version": "1.2.0"}],
    "completions": {"1.2.0": 2.7, "1.1.0": "3"},
    "first_seen": {"1.2.0": "2027-01-01T00:00:00Z", "1.1.0": "yesterday"},
    "card": {"shown_at": "2027-01-01T00:00:00Z", "again": "true", "interrupted": [3, "4", 5.0], "unsent": [], "line": "l"}})");
  ASSERT_EQ(state.receipts.size(), 2);
  EXPECT_EQ(state.receipts.at(0).crashId, QStringLiteral("b"));
  EXPECT_EQ(state.receipts.at(0).groupId, QStringLiteral("12"));
  EXPECT_EQ(state.receipts.at(0).state, QStringLiteral("open"));
  EXPECT_FALSE(state.receipts.at(0).finalReason.has_value());
  // 1798761600 is midnight UTC on 1 January 2027; the extra microsecond shows that fractions of a
  // second survive parsing.
  EXPECT_EQ(state.receipts.at(0).at, SignalTime(std::chrono::seconds(1798761600)) + 1us);
  EXPECT_TRUE(state.receipts.at(1).fixOut());
  EXPECT_EQ(state.receipts.at(1).finalReason, ReceiptFinal::held);
  ASSERT_EQ(state.sessions.size(), 1);
  EXPECT_EQ(state.sessions.front().outcome, SessionOutcome::endedBadly);
  EXPECT_EQ(state.completions, (QList<std::pair<QString, int>>{{"1.2.0", 2}}));
  ASSERT_EQ(state.firstSeen.size(), 1);
  ASSERT_TRUE(state.card.has_value());
  EXPECT_FALSE(state.card->again);
  EXPECT_EQ(state.card->interruptedIds, (QList<qint64>{3, 5}));
  EXPECT_FALSE(state.card->unsentReport.has_value());
  EXPECT_EQ(state.card->lineId, QStringLiteral("l"));
  // A card whose shown time does not parse is no card; the rest stays.
  const CrashSignalsState noCard =
      parse(R"({"sessions": [{"at": "2027-01-01T00:00:00Z", "outcome": "normal"}], "card": {"shown_at": "then"}})");
  EXPECT_FALSE(noCard.card.has_value());
  EXPECT_EQ(noCard.sessions.size(), 1);
}

TEST(CrashSignalsStateTest, TheJsonFormRoundTripsInItsKeyOrder) {
  CrashSignalsState state;
  CrashReceipt open = receipt(1, false);
  state.receipts = {open, receipt(2, true)};
  state.sessions = {SessionHistoryEntry{"1.2.0", "7", kNow, SessionOutcome::crashed}};
  state.completions = {{"1.2.0", 3}};
  state.firstSeen = {{"1.2.0", kNow}};
  SessionEndCard card = SessionEndCard::fresh(kNow);
  card.crashAt = kNow - 1min;
  card.interruptedIds = {4, 9};
  card.unsentReport = QByteArray(R"({"kind":"native_crash"})");
  state.card = card;
  const Json json = state.toJson();
  // The comparison of raw text works because ordered_json keeps insertion order; a plain json
  // object would sort its keys.
  EXPECT_TRUE(json.dump().starts_with(R"({"v":1,"receipts":[{"crash_id":"c1","group_id":"","at":"2027-)")) << json.dump();
  // An empty fixed-in version is left out and reads back empty.
  EXPECT_FALSE(json["receipts"][0].contains("fixed_in"));
  EXPECT_FALSE(json["card"].contains("again"));
  EXPECT_EQ(json["card"]["interrupted"], Json::parse("[4, 9]"));
  EXPECT_EQ(CrashSignalsState::fromJson(json), state);
  EXPECT_FALSE(CrashSignalsState::fromJson(json).receipts.front().fixOut());
}

TEST(CrashSignalsStateTest, CappingDropsClosedAndOldReceiptsFirstAndTheOldestVersions) {
  CrashSignalsState many;
  for (int i = 0; i < 51; ++i) many.receipts.append(receipt(i, false));
  // The swap puts c30 first and the oldest, c0, in the middle. Capping must therefore go by time:
  // c0 is dropped, and c1 at the front shows that the result is also sorted oldest first.
  std::swap(many.receipts[0], many.receipts[30]);
  const CrashSignalsState fiftyOne = many.capped();
  ASSERT_EQ(fiftyOne.receipts.size(), 50);
  EXPECT_EQ(fiftyOne.receipts.front().crashId, QStringLiteral("c1"));
  EXPECT_EQ(fiftyOne.receipts.back().crashId, QStringLiteral("c50"));

  CrashSignalsState mixed;
  for (int i = 0; i < 20; ++i) mixed.receipts.append(receipt(100 + i, false));
  for (int i = 0; i < 40; ++i) mixed.receipts.append(receipt(i, true));
  // Sixty receipts are ten too many, and the ten oldest closed ones, c0 to c9, go. That leaves 30
  // closed at positions 0 to 29, followed by the 20 open ones.
  const CrashSignalsState kept = mixed.capped();
  ASSERT_EQ(kept.receipts.size(), 50);
  EXPECT_EQ(kept.receipts.front().crashId, QStringLiteral("c10"));
  EXPECT_TRUE(kept.receipts.at(29).closed());
  EXPECT_FALSE(kept.receipts.at(30).closed());
  // Fifty or fewer keep their order.
  CrashSignalsState few;
  few.receipts = {receipt(2, false), receipt(1, true)};
  EXPECT_EQ(few.capped(), few);

  CrashSignalsState versions;
  for (int i = 0; i < 31; ++i) {
    const QString version = QStringLiteral("1.%1.0").arg(i);
    // Version 1.5.0 is sixth in the list but has the earliest time, so it must be the one dropped
    // from 31.
    versions.firstSeen.append({version, kNow + std::chrono::hours(i == 5 ? -1 : i)});
    versions.completions.append({version, i});
  }
  // With this version, which has no first-seen time, 32 counts go in and 30 come out; 1.5.0 is one
  // of the two that go.
  versions.completions.append({QStringLiteral("0.9.0"), 4});
  for (int i = 0; i < 105; ++i) versions.sessions.append(SessionHistoryEntry{"v", "b", kNow + std::chrono::seconds(i), SessionOutcome::normal});
  const CrashSignalsState trimmed = versions.capped();
  EXPECT_EQ(trimmed.firstSeen.size(), 30);
  EXPECT_FALSE(trimmed.firstSeenOf(QStringLiteral("1.5.0")).has_value());
  EXPECT_EQ(trimmed.firstSeen.front().first, QStringLiteral("1.0.0"));
  EXPECT_EQ(trimmed.completions.size(), 30);
  for (const auto& [version, count] : trimmed.completions) EXPECT_NE(version, QStringLiteral("1.5.0"));
  EXPECT_EQ(trimmed.sessions.size(), 100);
  EXPECT_EQ(trimmed.sessions.front().at, kNow + 5s);
}

TEST(CrashSignalsStateTest, TheCardShowsForADayAndHeldNeedsEveryCondition) {
  SessionEndCard card = SessionEndCard::fresh(kNow);
  EXPECT_FALSE(card.visibleAt(kNow));
  card.interruptedIds = {1};
  EXPECT_TRUE(card.visibleAt(kNow + 86399s));
  // The day is half-open: visible up to 86399 seconds, gone at 86400. A fresh card without content
  // is not visible at all.
  EXPECT_FALSE(card.visibleAt(kNow + 86400s));
  card.dismissed = true;
  EXPECT_FALSE(card.visibleAt(kNow));

  const HeldProgress held{kNow, QStringLiteral("1.3.0"), 5, true, 3};
  EXPECT_TRUE(held.heldAt(kNow + 604800s));
  EXPECT_FALSE(held.heldAt(kNow + 604799s));
  // Each entry misses one condition: sessions, clean endings, completions or a first-seen time.
  // Thirty days is well past the required week, so time alone cannot explain the refusal.
  for (HeldProgress short_ : {HeldProgress{kNow, {}, 4, true, 3}, HeldProgress{kNow, {}, 5, false, 3},
                              HeldProgress{kNow, {}, 5, true, 2}, HeldProgress{std::nullopt, {}, 5, true, 3}}) {
    EXPECT_FALSE(short_.heldAt(kNow + 30 * 86400s));
  }
}

TEST(CrashSignalsStoreTest, WhatIsSavedLoadsAgainAndAnUnreadableTextLoadsEmpty) {
  testing::TempDir dir;
  auto opened = testing::awaitTask(preferences::PreferenceStore::open({dir.filePath(QStringLiteral("preferences.json"))}));
  ASSERT_TRUE(opened.isSuccess());
  const std::shared_ptr<preferences::PreferenceStore> preferences = opened.dataOrThrow();
  const CrashSignalsStore store(preferences);
  EXPECT_EQ(store.load(), CrashSignalsState{});
  CrashSignalsState state;
  for (int i = 0; i < 60; ++i) state.receipts.append(receipt(i, false));
  ASSERT_TRUE(testing::awaitTask(store.save(state)));
  EXPECT_EQ(store.load(), state.capped());
  // The second text is five mebibytes of opening brackets, both invalid and nested extremely deep;
  // loading must still end in an empty state.
  for (const QByteArray& text : {QByteArray("not json"), QByteArray(5 * 1024 * 1024, '['), QByteArray()}) {
    ASSERT_TRUE(testing::awaitTask(preferences->setString(QLatin1String(kCrashSignalsKey), QString::fromUtf8(text))));
    EXPECT_EQ(store.load(), CrashSignalsState{});
  }
  ASSERT_TRUE(testing::awaitTask(preferences->setInt(QLatin1String(kCrashSignalsKey), 1)));
  EXPECT_EQ(store.load(), CrashSignalsState{});
}

}  // namespace
}  // namespace app::crash_signals
