// The build's check of the text resources, run as the build runs it: l10n_gen over a folder.
#include "support/build_paths.h"
#include "support/temp_dir.h"
#include "widgets/l10n/language_setup.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <gtest/gtest.h>

#include <map>

namespace app::l10n {
namespace {

// For a host at build/bin/host this gives build/bin/../tools/l10n_gen/l10n_gen; the ".." stays in
// the path and is resolved when the program starts.
QString checkerExecutable() {
  // The build puts its tools beside the folder of the host executable.
  const QDir bin = QFileInfo(testing::hostExecutable()).absoluteDir();
  return bin.absoluteFilePath(QStringLiteral("../tools/l10n_gen/l10n_gen"));
}

// The -1 stands for a run without a usable result: not started, timed out or crashed. It differs
// from the 0 and 1 that the tests expect, so such a run cannot pass for a found fault.
struct CheckRun {
  int exitCode = -1;
  QString messages;
};

// Runs the tool to its end and keeps its exit code and error output. The languages go over as one
// argument joined by commas, such as "en,ja,ru,de".
CheckRun runChecker(const QString& folder, const QStringList& languages) {
  QProcess process;
  process.start(checkerExecutable(), {QStringLiteral("--translations"), folder, QStringLiteral("--languages"),
                                      languages.join(QLatin1Char(','))});
  CheckRun run;
  // Also false when the program could not be started. The messages are then empty, and a tool
  // still running is killed when the QProcess is destroyed.
  if (!process.waitForFinished(60000)) return run;
  // After a crash the exit code means nothing, so it is replaced by -1.
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  // Just the error stream is kept; what the tool prints to standard output does not reach the
  // tests.
  run.messages = QString::fromUtf8(process.readAllStandardError());
  return run;
}

// A small but complete set of resources: a named text, a count plural with "zero", a link and a
// positional text, in English, Japanese, Russian and German.
const std::map<QString, QByteArray>& goodFixture() {
  // Plural members differ by language: Japanese has just "other" beside "zero", while Russian
  // needs "one" for 1, "few" for 2, "many" for 5 and "other" for fractions. The German "brand"
  // equals the English one and passes because same_as_english.json lists it with a reason. "brand"
  // and "seeAlso" take no parameters and have no entry in accessors.json. Rows of the fault table
  // build on these texts, so a change here can alter what they report.
  static const std::map<QString, QByteArray> files = {
      {QStringLiteral("accessors.json"), R"({"keys": {
         "home.greeting": {"params": ["name"]},
         "home.deleted": {"kind": "plural", "params": ["count:int"]},
         "home.missing": {"positional": ["tools"]}}})"},
      {QStringLiteral("same_as_english.json"), R"({"de": {"home.brand": "name of a site"}})"},
      {QStringLiteral("en.json"), R"({"home": {
         "greeting": "Hello {name}",
         "deleted": {"zero": "Nothing deleted", "one": "Deleted {count} download", "other": "Deleted {count} downloads"},
         "brand": "YouTube",
         "seeAlso": "See @:home.brand",
         "missing": "Missing: {}"}})"},
      {QStringLiteral("ja.json"), R"({"home": {
         "greeting": "こんにちは、{name}",
         "deleted": {"zero": "削除したものはありません", "other": "{count} 件を削除しました"},
         "brand": "ユーチューブ",
         "seeAlso": "@:home.brand を参照",
         "missing": "不足: {}"}})"},
      {QStringLiteral("ru.json"), R"({"home": {
         "greeting": "Привет, {name}",
         "deleted": {"zero": "Ничего не удалено", "one": "Удалена {count} загрузка", "few": "Удалены {count} загрузки",
                     "many": "Удалено {count} загрузок", "other": "Удалено {count} загрузки"},
         "brand": "Ютуб",
         "seeAlso": "См. @:home.brand",
         "missing": "Не хватает: {}"}})"},
      {QStringLiteral("de.json"), R"({"home": {
         "greeting": "Hallo {name}",
         "deleted": {"zero": "Nichts gelöscht", "one": "{count} Download gelöscht", "other": "{count} Downloads gelöscht"},
         "brand": "YouTube",
         "seeAlso": "Siehe @:home.brand",
         "missing": "Es fehlt: {}"}})"},
  };
  return files;
}

// Has to match the language files in goodFixture(): a code listed here without its file would make
// the complete set fail.
const QStringList kFixtureLanguages = {QStringLiteral("en"), QStringLiteral("ja"), QStringLiteral("ru"),
                                       QStringLiteral("de")};

class ResourceCheckTest : public testing::TempDirTest {
 protected:
  // Puts the files into the test's folder under their map names, replacing what an earlier call
  // left there.
  void write(const std::map<QString, QByteArray>& files) {
    for (const auto& [name, content] : files) tempDir().writeFile(name, content);
  }
};

TEST_F(ResourceCheckTest, CompleteResourcesPass) {
  write(goodFixture());
  const CheckRun run = runChecker(tempDir().path(), kFixtureLanguages);
  EXPECT_EQ(run.exitCode, 0) << run.messages.toStdString();
  // A good set must also be silent, so a mere warning on the error stream fails this test.
  EXPECT_TRUE(run.messages.isEmpty()) << run.messages.toStdString();
}

TEST_F(ResourceCheckTest, EachFaultStopsTheCheckWithFileKeyAndDifference) {
  // Each row replaces one file of the good set with a version holding a single fault, and names
  // the message expected for it. In the renamed placeholder row, {имя} is not counted as a
  // placeholder at all, hence "none" in the message. The repeated member row matters because many
  // JSON readers keep one of the two values without a word. The last row puts the fault into
  // English itself, and its message starts with the key instead of a file name.
  const struct {
    // Serves as the label in a failure report; the checker never sees it.
    const char* fault;
    const char* file;
    QByteArray content;
    const char* message;
  } cases[] = {
      {"missing key in ja", "ja.json",
       R"({"home": {"greeting": "こんにちは、{name}", "deleted": {"zero": "なし", "other": "{count} 件"},
                    "brand": "ユーチューブ", "missing": "不足: {}"}})",
       "ja.json: home.seeAlso: missing"},
      {"renamed placeholder in ru", "ru.json",
       R"({"home": {"greeting": "Привет, {имя}", "deleted": {"zero": "Ничего", "one": "{count} загрузка",
         "few": "{count} загрузки", "many": "{count} загрузок", "other": "{count} загрузки"},
         "brand": "Ютуб", "seeAlso": "См. @:home.brand", "missing": "Не хватает: {}"}})",
       "ru.json: home.greeting: placeholders none where English has {name}"},
      {"Russian plural without few", "ru.json",
       R"({"home": {"greeting": "Привет, {name}", "deleted": {"zero": "Ничего", "one": "{count} загрузка",
         "many": "{count} загрузок", "other": "{count} загрузки"},
         "brand": "Ютуб", "seeAlso": "См. @:home.brand", "missing": "Не хватает: {}"}})",
       "ru.json: home.deleted: lacks the \"few\" member this language needs"},
      {"Russian one without the count", "ru.json",
       R"({"home": {"greeting": "Привет, {name}", "deleted": {"zero": "Ничего", "one": "Одна загрузка",
         "few": "{count} загрузки", "many": "{count} загрузок", "other": "{count} загрузки"},
         "brand": "Ютуб", "seeAlso": "См. @:home.brand", "missing": "Не хватает: {}"}})",
       "ru.json: home.deleted.one: must show the count"},
      {"extra key in de", "de.json",
       R"({"home": {"greeting": "Hallo {name}", "deleted": {"zero": "Nichts", "one": "{count} Download",
         "other": "{count} Downloads"}, "brand": "YouTube", "seeAlso": "Siehe @:home.brand",
         "missing": "Es fehlt: {}", "bonus": "Extra"}})",
       "de.json: home.bonus: extra key, not in English"},
      {"a plural category German does not have", "de.json",
       R"({"home": {"greeting": "Hallo {name}", "deleted": {"zero": "Nichts", "one": "{count} Download",
         "two": "Zwei Downloads", "other": "{count} Downloads"}, "brand": "YouTube",
         "seeAlso": "Siehe @:home.brand", "missing": "Es fehlt: {}"}})",
       "de.json: home.deleted: holds \"two\""},
      {"repeated member", "de.json",
       R"({"home": {"greeting": "Hallo {name}", "greeting": "Hi {name}", "deleted": {"zero": "Nichts",
         "one": "{count} Download", "other": "{count} Downloads"}, "brand": "YouTube",
         "seeAlso": "Siehe @:home.brand", "missing": "Es fehlt: {}"}})",
       "de.json: home.greeting: repeated member"},
      {"untranslated text", "ja.json",
       R"({"home": {"greeting": "Hello {name}", "deleted": {"zero": "なし", "other": "{count} 件"},
         "brand": "ユーチューブ", "seeAlso": "@:home.brand を参照", "missing": "不足: {}"}})",
       "ja.json: home.greeting: same text as English"},
      {"one \"{}\" too many", "de.json",
       R"({"home": {"greeting": "Hallo {name}", "deleted": {"zero": "Nichts", "one": "{count} Download",
         "other": "{count} Downloads"}, "brand": "YouTube", "seeAlso": "Siehe @:home.brand",
         "missing": "Es fehlt: {} {}"}})",
       "de.json: home.missing: 2 \"{}\" where English has 1"},
      {"link to a missing key", "de.json",
       R"({"home": {"greeting": "Hallo {name}", "deleted": {"zero": "Nichts", "one": "{count} Download",
         "other": "{count} Downloads"}, "brand": "YouTube", "seeAlso": "Siehe @:home.brnad",
         "missing": "Es fehlt: {}"}})",
       "de.json: home.seeAlso: links to \"home.brnad\", which has no text"},
      {"JSON that does not parse", "ja.json", R"({"home": {"greeting": "こんにちは、{name}",})",
       "ja.json: not valid JSON"},
      {"English placeholder the description does not declare", "en.json",
       R"({"home": {"greeting": "Hello {name} from {place}", "deleted": {"zero": "Nothing deleted",
         "one": "Deleted {count} download", "other": "Deleted {count} downloads"}, "brand": "YouTube",
         "seeAlso": "See @:home.brand", "missing": "Missing: {}"}})",
       "\"home.greeting\": the English text has {place}, which accessors.json does not declare"},
  };
  for (const auto& c : cases) {
    // Restores the whole set for each row. Otherwise the ja.json broken by the first row would
    // still be there when the second one tests ru.json, and its fault would add to the result.
    write(goodFixture());
    tempDir().writeFile(QString::fromUtf8(c.file), c.content);
    const CheckRun run = runChecker(tempDir().path(), kFixtureLanguages);
    // Exactly 1, not just nonzero: a checker that is missing or crashes gives -1 and must fail the
    // row.
    EXPECT_EQ(run.exitCode, 1) << c.fault;
    // Looks for the message within the output, so further messages beside it do not fail the row.
    EXPECT_TRUE(run.messages.contains(QString::fromUtf8(c.message))) << c.fault << "\n" << run.messages.toStdString();
  }
}

TEST_F(ResourceCheckTest, AMissingLanguageFileFails) {
  write(goodFixture());
  // The four good files stay in place, so the absent ko.json is the one thing wrong. The requested
  // list decides which files must exist, not what the folder happens to hold.
  const CheckRun run = runChecker(tempDir().path(), kFixtureLanguages + QStringList{QStringLiteral("ko")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.messages.contains(QStringLiteral("ko.json: cannot be read"))) << run.messages.toStdString();
}

TEST(ResourceCheck, ShippedResourcesPass) {
  // Reads the translations in the source tree and asks for the app's own language list, so a
  // language added to supportedLanguages() without a complete file fails here. No temporary folder
  // is needed, hence a plain TEST.
  const CheckRun run = runChecker(testing::sourcePath(QStringLiteral("resources/translations")), supportedLanguages());
  // Unlike the small set, the shipped one may print messages as long as the exit code is 0.
  EXPECT_EQ(run.exitCode, 0) << run.messages.toStdString();
}

}  // namespace
}  // namespace app::l10n
