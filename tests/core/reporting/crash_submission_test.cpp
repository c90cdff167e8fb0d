/*
 * Checks how a crash submission is turned into JSON, read back, named as a file and scrubbed of
 * private text. Every test begins with sample(), a fully filled submission at a fixed time, and
 * changes only what it is about. Writing and reading are held against each other by comparing the
 * JSON of both sides, while reading is also fed malformed and sparse input to fix which keys are
 * required and which fall back to defaults.
 */
#include "core/reporting/crash_submission.h"

#include <nlohmann/json.hpp>

#include <QtCore/QDir>

#include <gtest/gtest.h>

namespace app::reporting {
namespace {

using nlohmann::ordered_json;
using std::chrono::microseconds;

// The time is 1767182400 seconds plus 123456 microseconds, so a loss of precision below a
// millisecond shows up. The native signature is assigned separately because it is not among the
// arguments passed to current().
CrashSubmission sample() {
  CrashSubmission submission = CrashSubmission::current(CrashTime(microseconds(1767182400123456)), QStringLiteral("log"),
                                                        QStringLiteral("boom"), QStringLiteral("{\"context\":\"x\"}"),
                                                        QStringLiteral("high"), QStringLiteral("#0 main"));
  submission.nativeSignature = QStringLiteral("SIGSEGV@lib+0x10");
  return submission;
}

TEST(CrashSubmissionTest, TheJsonFormRoundTripsWithMicroseconds) {
  const CrashSubmission submission = sample();
  EXPECT_EQ(submission.kind, QStringLiteral("app_code"));
  const ordered_json json = submission.toJson();
  // ordered_json keeps insertion order, so this comparison fixes the order of the keys as well as
  // their names.
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"local_id", "kind", "stack_trace", "error_message", "severity", "metadata",
                                            "diagnostic_log", "app_version", "build", "crashed_at", "native_signature"}));
  EXPECT_EQ(json["crashed_at"], "2025-12-31T12:00:00.123456Z");
  const auto back = CrashSubmission::fromJson(ordered_json::parse(json.dump()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->toJson(), json);
  EXPECT_EQ(back->crashedAt, submission.crashedAt);

  // Whole milliseconds are written without microseconds; a zone offset is read as UTC.
  EXPECT_EQ(crashTimeText(CrashTime(microseconds(1767182400123000))), QStringLiteral("2025-12-31T12:00:00.123Z"));
  // 14:00:00.5 at +02:00 is 12:00:00.5 UTC, and the single fraction digit means 500000
  // microseconds, not 5.
  EXPECT_EQ(parseCrashTime(QStringLiteral("2025-12-31T14:00:00.5+02:00")), CrashTime(microseconds(1767182400500000)));
  EXPECT_FALSE(parseCrashTime(QStringLiteral("yesterday")));
  EXPECT_FALSE(parseCrashTime(QStringLiteral("2025-13-31T12:00:00Z")));
}

TEST(CrashSubmissionTest, ReadingBackIsStrict) {
  const ordered_json good = sample().toJson();
  // Both helpers work on a copy of the good JSON, so each refused case differs from it in one key
  // only.
  const auto with = [&](const char* key, ordered_json value) {
    ordered_json changed = good;
    changed[key] = std::move(value);
    return changed;
  };
  const auto without = [&](const char* key) {
    ordered_json changed = good;
    changed.erase(key);
    return changed;
  };
  struct Case {
    const char* name;
    ordered_json value;
  };
  const std::vector<Case> refused = {
      {"a list", ordered_json::array({good})},
      {"a text", "crash"},
      {"no crashed_at", without("crashed_at")},
      {"no kind", without("kind")},
      {"a number as kind", with("kind", 3)},
      {"a bad time", with("crashed_at", "not a time")},
      {"an object as message", with("error_message", ordered_json::object())},
      {"a number as build", with("build", 12)},
  };
  for (const Case& c : refused) EXPECT_FALSE(CrashSubmission::fromJson(c.value)) << c.name;

  // A missing severity becomes medium, and the unknown key attempts does not make the reading
  // fail.
  ordered_json counted = without("severity");
  counted["attempts"] = 3;
  const auto plain = CrashSubmission::fromJson(counted);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->severity, QStringLiteral("medium"));
  // Only kind and crashed_at are needed here. A null app_version reads as an empty text, and an
  // absent error message stays unset, so writing leaves its key out instead of storing null.
  const auto sparse = CrashSubmission::fromJson(ordered_json{{"kind", "native_panic"}, {"crashed_at", "2025-12-31T12:00:00Z"},
                                                             {"app_version", nullptr}, {"attempts", 2}});
  ASSERT_TRUE(sparse);
  EXPECT_EQ(sparse->localId, QString());
  EXPECT_EQ(sparse->appVersion, QString());
  EXPECT_FALSE(sparse->errorMessage);
  EXPECT_FALSE(sparse->toJson().contains("error_message"));
}

TEST(CrashSubmissionTest, FileNamesSortByCrashTimeAndKeepOnlySafeCharacters) {
  CrashSubmission submission = sample();
  submission.localId = QStringLiteral("../a/b:c d_e-f");
  // The two dots and the slash become three underscores after the one that follows the time, which
  // makes four. Slash, colon and space are replaced too, while the hyphen stays.
  EXPECT_EQ(submission.fileName(), QStringLiteral("1767182400123456____a_b_c_d_e-f.json"));
  EXPECT_FALSE(submission.fileName().contains(QLatin1Char('/')));
  const QString first = newCrashLocalId();
  const QString second = newCrashLocalId();
  EXPECT_NE(first, second);
  // Everything after the first hyphen must be a plain counter. The two ids are made back to back,
  // since another one made in between would break the step of one.
  EXPECT_EQ(first.section(QLatin1Char('-'), 1).toLongLong() + 1, second.section(QLatin1Char('-'), 1).toLongLong());
}

TEST(CrashSubmissionTest, ScrubbingCoversEveryText) {
  const QString home = QDir::homePath();
  CrashSubmission submission = sample();
  submission.stackTrace = QStringLiteral("#0 ") + home + QStringLiteral("/x.cpp");
  submission.errorMessage = QStringLiteral("mail someone@example.org");
  submission.metadata = QStringLiteral("{\"file\":\"") + home + QStringLiteral("/a.mp4\"}");
  submission.diagnosticLog = QStringLiteral("opened ") + home + QStringLiteral("/b.mp4");
  // Searching the whole dump catches a field that scrubbing forgot, whichever one it is.
  const std::string text = submission.scrubbed().toJson().dump();
  EXPECT_EQ(text.find(home.toStdString()), std::string::npos) << text;
  EXPECT_EQ(text.find("someone@example.org"), std::string::npos) << text;
  EXPECT_EQ(submission.scrubbed().localId, submission.localId);
}

}  // namespace
}  // namespace app::reporting
