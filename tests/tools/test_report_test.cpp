/*
 * Runs the tools/test_report script through bash on results folders built in a temporary directory
 * and compares what it prints. reportOf() turns a list of skips into the script's two inputs, a
 * ctest log and a gtest JSON file per area, runs it and returns its standard output, in which the
 * skip tests look for lines. The last test writes its own JSON files and passes --failed-last.
 * Both paths expect exit code 0, even when the results hold failed tests.
 */
#include <QtCore/QFile>
#include <QtCore/QMap>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include "support/build_paths.h"
#include "support/temp_dir.h"

namespace app::testing {
namespace {

// One skipped test as gtest prints it and as its shard's JSON records it.
struct Skip {
  // Becomes both the ctest name, as in "downloads.1of2", and the JSON file name, as in
  // "downloads.0.json", so it has to be fit for a file name.
  const char* area;
  const char* test;
  const char* reason;  // the message lines after "Skipped"
  bool shown;          // the report names the reason
};

// The report of a results folder shaped as ctest and the test shards leave it.
QString reportOf(const TempDir& dir, const std::vector<Skip>& skips) {
  QByteArray log = "Start testing: Dec 31 06:00 UTC\n";
  QMap<QString, QByteArray> rows;
  // Counts through the whole list, not per area: with twelve skips the third one reads "3/12
  // Testing: library.1of2".
  int shard = 0;
  for (const Skip& skip : skips) {
    const QByteArray area(skip.area);
    const QByteArray test(skip.test);
    log += QByteArray::number(++shard) + "/" + QByteArray::number(skips.size()) + " Testing: " + area + ".1of2\n";
    log += "Output:\n----------------------------------------------------------\n";
    // A passing test comes first, so the output also holds a RUN block that has no reason to
    // report.
    log += "[ RUN      ] Suite.Passes\n[       OK ] Suite.Passes (3 ms)\n";
    // The reason is written to the log alone. The JSON rows below say SKIPPED without a text, so
    // the report has to join the two inputs by area and test name.
    log += "[ RUN      ] Suite." + test + "\n/src/tests/suite_test.cpp:12: Skipped\n" + QByteArray(skip.reason) + "\n";
    log += "[  SKIPPED ] Suite." + test + " (0 ms)\n";
    // gtest names skipped tests again in its closing list, so a test name follows "[  SKIPPED ]"
    // twice in one output. Counting those lines would double the numbers.
    log += "[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] Suite." + test + "\n<end of output>\n";
    // operator[] inserts an empty row for a new area, which is what the comma check on the next
    // line relies on.
    QByteArray& row = rows[QString::fromLatin1(area)];
    row += QByteArray(row.isEmpty() ? "" : ",") + R"({"name":")" + test +
           R"(","status":"RUN","result":"SKIPPED","time":"0s","classname":"Suite"})";
  }
  dir.writeFile(QStringLiteral("Testing/Temporary/LastTest.log"), log);
  // An area where everything ran.
  dir.writeFile(QStringLiteral("test-results/idle.0.json"),
                R"({"testsuites":[{"name":"Suite","testsuite":[{"name":"Passes","status":"RUN","result":"COMPLETED","time":"0.003s","classname":"Suite"}]}]})");
  // A row exists only where an area had a skip, so its value is never empty and the comma before
  // the added "Passes" entry keeps the JSON valid.
  for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
    dir.writeFile(QStringLiteral("test-results/%1.0.json").arg(it.key()),
                  R"({"testsuites":[{"name":"Suite","testsuite":[)" + it.value() +
                      R"(,{"name":"Passes","status":"RUN","result":"COMPLETED","time":"0.003s","classname":"Suite"}]}]})");
  }
  QProcess process;
  // The script is handed test-results alone, while the log lies beside that folder under
  // Testing/Temporary.
  process.start(QStringLiteral("bash"), {sourcePath(QStringLiteral("tools/test_report")), dir.filePath(QStringLiteral("test-results"))});
  // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
  // returning QString can't do.
  EXPECT_TRUE(process.waitForFinished(30000));
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  return QString::fromUtf8(process.readAllStandardOutput());
}

TEST(TestReportTest, SkipsAreCountedPerAreaAndTheUnexpectedOnesSayWhy) {
  const std::vector<Skip> skips{
      {"downloads", "NeedsYtDlp", "yt-dlp is not installed", true},
      {"downloads", "Bare", "", true},
      {"library", "Mounts", "mounting is refused: unshare: Operation not permitted", true},
      {"library", "Resolver", "no private network namespace here: an unknown host would be asked of the real resolver",
       true},
      {"library", "KillChild", "runs only as the child of LibraryCrashTest", false},
      {"library", "AChild", "only as a child", false},
      {"library", "Dialogs", "the child runs the dialogs", false},
      {"library", "Inside", "this is the run inside the namespace", false},
      {"library", "Mounted", "runs only inside its mount namespace", false},
      {"home", "Pictures", "set BROWSER_PAGE_SHOTS to a folder to write the pictures", false},
      {"home", "Shots", "APP_SHOT_DIR is not set", false},
      {"home", "Manager", "MANAGER_SCREENSHOTS not set", false},
  };
  TempDir dir;
  const QString report = reportOf(dir, skips);
  // The counts take in the skips whose reason is left out, so library has 7 though two of them are
  // explained. Areas come in alphabetical order, not in the order of the list.
  EXPECT_TRUE(report.contains(QStringLiteral("[dev] skipped tests: downloads 2, home 3, library 7\n"))) << report.toStdString();
  for (const Skip& skip : skips) {
    // An empty reason still counts as unexpected and is reported with a placeholder.
    const QString reason = *skip.reason ? QString::fromUtf8(skip.reason) : QStringLiteral("(no reason given)");
    // The arg() call with three strings fills the places in one pass, so a percent sign inside a
    // reason would not be taken for a place.
    const QString line = QStringLiteral("  %1: %2 (1: Suite.%3)\n").arg(QString::fromLatin1(skip.area), reason,
                                                                        QString::fromLatin1(skip.test));
    EXPECT_EQ(report.contains(line), skip.shown) << skip.test << "\n" << report.toStdString();
    // The line above could be missing just because its shape differs. This looks for the bare
    // reason anywhere in the report.
    if (!skip.shown) EXPECT_FALSE(report.contains(reason)) << skip.test;
  }
}

TEST(TestReportTest, OneReasonOfManyTestsIsOneLineNamingTheFirstThree) {
  std::vector<Skip> skips;
  // Two more than the report names, so D and E must turn into "..." while the count stays 5.
  const char* names[] = {"A", "B", "C", "D", "E"};
  for (const char* name : names) skips.push_back({"tools", name, "ffmpeg is not installed", true});
  TempDir dir;
  const QString report = reportOf(dir, skips);
  EXPECT_TRUE(report.contains(QStringLiteral("[dev] skipped tests: tools 5\n"))) << report.toStdString();
  EXPECT_TRUE(report.contains(
      QStringLiteral("[dev] why tests were skipped:\n  tools: ffmpeg is not installed (5: Suite.A, Suite.B, Suite.C, ...)\n")))
      << report.toStdString();
}

TEST(TestReportTest, WithoutSkipsNothingIsSaidOfThem) {
  TempDir dir;
  // With no skips the log is its start line alone and idle.0.json the one result, so not even a
  // count of zero may be printed.
  const QString report = reportOf(dir, {});
  EXPECT_FALSE(report.contains(QStringLiteral("skipped"))) << report.toStdString();
}

// A run's output is kept by its start and its end; the failed tests close it, each with the place
// and the first lines of its first failure, and a run where everything passed adds nothing.
TEST(TestReportTest, TheFailedTestsAreNamedLastWithTheirFirstFailure) {
  TempDir dir;
  // The first failure has three lines: the place and the next line are reported, joined by a bar,
  // while "Actual: false" and the second failure are dropped. These rows carry no classname, so
  // "Warm" has to come from the suite's name.
  dir.writeFile(QStringLiteral("test-results/downloads.0.json"),
                R"({"testsuites":[{"name":"Warm","testsuite":[)"
                R"({"name":"Ends","result":"COMPLETED","time":"1.2s","failures":[{"failure":"/src/warm_test.cpp:255\nValue of: waitForImports(2)\n  Actual: false\n"},{"failure":"second"}]},)"
                R"({"name":"Passes","result":"COMPLETED","time":"0.1s"}]}]})");
  dir.writeFile(QStringLiteral("test-results/idle.0.json"),
                R"({"testsuites":[{"name":"Suite","testsuite":[{"name":"Passes","result":"COMPLETED","time":"0.003s"}]}]})");
  const auto last = [](const QString& results) {
    QProcess process;
    process.start(QStringLiteral("bash"), {sourcePath(QStringLiteral("tools/test_report")), results, QStringLiteral("--failed-last")});
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
  };
  // Compares the whole output, which also proves that the passed tests and the idle area add
  // nothing.
  EXPECT_EQ(last(dir.filePath(QStringLiteral("test-results"))),
            QStringLiteral("[dev] failed (first failure of each):\n"
                           "  downloads.Warm.Ends: /src/warm_test.cpp:255 | Value of: waitForImports(2)\n"));
  // Leaves just the passing area, for which even the heading must be absent.
  QFile::remove(dir.filePath(QStringLiteral("test-results/downloads.0.json")));
  EXPECT_EQ(last(dir.filePath(QStringLiteral("test-results"))), QString());
}

}  // namespace
}  // namespace app::testing
