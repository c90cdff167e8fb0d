/*
 * Runs the sorting rules notifier over a real preference file to check loading, editing and
 * saving. Each test opens a store with `openStore`, edits through the notifier and awaits the
 * tasks, then compares the rules in memory and, where it matters, the text on disk. Rules are
 * compared as short "id@order" strings, so one comparison covers both which rules exist and how
 * they are numbered. A shared flag makes writes fail on demand while the store stays open.
 */
#include "features/downloads/public/queue/sorting_rules_notifier.h"

#include "core/preferences/preference_store.h"
#include "features/downloads/data/sorting_rule_repository.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <atomic>

namespace app::downloads {
namespace {

using testing::awaitTask;

// The default order 999 is deliberately far from a real position: a test that then sees a@0 knows
// the notifier assigned the number.
SortingRule notifierTestRule(const QString& id, qint64 order = 999) {
  SortingRule rule;
  rule.id = id;
  rule.name = QStringLiteral("Rule ") + id;
  rule.destFolder = QStringLiteral("/videos/") + id;
  rule.order = order;
  return rule;
}

QStringList notifierTestIds(const QList<SortingRule>& rules) {
  QStringList ids;
  for (const SortingRule& rule : rules) ids.append(rule.id + QLatin1Char('@') + QString::number(rule.order));
  return ids;
}

class SortingRulesNotifierTest : public testing::TempDirTest {
protected:
  // The store over a real file; `writable` false makes every persist fail.
  void openStore(std::optional<QString> storedText = std::nullopt) {
    // The path is the same for each call within a test. Without `storedText` nothing is written,
    // so a file left by an earlier call would be loaded again.
    const QString path = tempDir().filePath(QStringLiteral("prefs.json"));
    if (storedText) {
      nlohmann::ordered_json file = nlohmann::ordered_json::object();
      // The rule list is stored as text inside the JSON file, so a broken list can sit in a file
      // that itself parses well.
      file[PreferenceSortingRuleRepository::kKey] = storedText->toStdString();
      // `out` closes at the end of this block, before the store opens the same path.
      QFile out(path);
      ASSERT_TRUE(out.open(QIODevice::WriteOnly));
      out.write(QByteArray::fromStdString(file.dump()));
    }
    preferences::PreferenceStore::Options options;
    options.filePath = path;
    // The callback holds its own reference to the flag, so it doesn't depend on the fixture, and a
    // later change reaches the store already open.
    std::shared_ptr<std::atomic<bool>> writable = writable_;
    options.persist = [writable](const QString& filePath, const QByteArray& contents) {
      // With the flag off the write is not attempted, so the file keeps its former contents.
      return writable->load() && preferences::PreferenceStore::atomicWrite(filePath, contents);
    };
    auto opened = awaitTask(preferences::PreferenceStore::open(options));
    ASSERT_TRUE(opened.isSuccess());
    store_ = opened.dataOrThrow();
    notifier_ = std::make_unique<SortingRulesNotifier>(std::make_shared<PreferenceSortingRuleRepository>(store_));
  }

  // Reads the file itself, not the store, to show what was really persisted. A missing file, bad
  // JSON or an absent key gives a null string; a value under the key must be a string.
  QString storedText() {
    QFile in(tempDir().filePath(QStringLiteral("prefs.json")));
    if (!in.open(QIODevice::ReadOnly)) return {};
    // The last argument turns parse exceptions off; bad input gives a discarded value, which the
    // object check below rejects.
    const auto file = nlohmann::ordered_json::parse(in.readAll().toStdString(), nullptr, false);
    if (!file.is_object() || !file.contains(PreferenceSortingRuleRepository::kKey)) return {};
    return QString::fromStdString(file[PreferenceSortingRuleRepository::kKey].get<std::string>());
  }

  std::shared_ptr<std::atomic<bool>> writable_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<preferences::PreferenceStore> store_;
  std::unique_ptr<SortingRulesNotifier> notifier_;
};

TEST_F(SortingRulesNotifierTest, StoredTextsThatLoad) {
  // The case without a file must stay first, because the later ones leave a file behind. In the
  // last case a rule with no order loads as 0 and a given order of 4 is kept, not renumbered to 1.
  const std::pair<std::optional<QString>, QStringList> cases[] = {
      {std::nullopt, {}},
      {QString(), {}},
      {QStringLiteral("[]"), {}},
      {QStringLiteral(R"([{"id":"a","name":"A","condition":{}},{"id":"b","name":"B","condition":{"platform":null},"order":4}])"),
       {QStringLiteral("a@0"), QStringLiteral("b@4")}},
  };
  for (const auto& [text, ids] : cases) {
    openStore(text);
    EXPECT_TRUE(awaitTask(notifier_->loadFuture()));
    EXPECT_EQ(notifierTestIds(notifier_->state()), ids);
    // None of the texts says whether a rule is enabled, so this checks the default.
    for (const SortingRule& rule : notifier_->state()) EXPECT_TRUE(rule.isEnabled);
  }
}

TEST_F(SortingRulesNotifierTest, ABadStoredListFailsTheLoadAndEveryEditWithoutTouchingTheText) {
  // The last two lists begin with a valid rule, followed by one without a name, or hold an order
  // given as a string. One bad value fails the whole list; the good rules are not loaded on their
  // own.
  const QString cases[] = {
      QStringLiteral("not json"),
      QStringLiteral(R"({"id":"a"})"),
      QStringLiteral(R"([{"id":"a","name":"A","condition":{}},{"id":"b","condition":{}}])"),
      QStringLiteral(R"([{"id":"a","name":"A","condition":{},"order":"1"}])"),
  };
  for (const QString& text : cases) {
    openStore(text);
    EXPECT_FALSE(awaitTask(notifier_->loadFuture())) << text.toStdString();
    ASSERT_TRUE(notifier_->loadError());
    EXPECT_TRUE(notifier_->state().isEmpty());
    const core::Result<void> added = awaitTask(notifier_->addRule(notifierTestRule(QStringLiteral("new"))));
    ASSERT_TRUE(added.isFailure());
    EXPECT_TRUE(added.exceptionOrNull()->toString().contains(QLatin1String(SortingRulesNotifier::kNotLoaded)));
    // The stored text must survive unchanged: saving the new rule over it would lose the rules
    // that could not be read.
    EXPECT_EQ(storedText(), text);
  }
}

TEST_F(SortingRulesNotifierTest, EditsApplyInTheOrderTheyWereMadeAndAreStored) {
  openStore();
  // Queued at once, without waiting: each edit sees the list the previous one left.
  auto a = notifier_->addRule(notifierTestRule(QStringLiteral("a")));
  auto b = notifier_->addRule(notifierTestRule(QStringLiteral("b")));
  auto c = notifier_->addRule(notifierTestRule(QStringLiteral("c")));
  auto d = notifier_->addRule(notifierTestRule(QStringLiteral("d")));
  auto toggle = notifier_->toggleEnabled(QStringLiteral("b"));
  // The target counts positions before the rule is taken out, so 4 means behind the last of four
  // rules: a, b, c, d becomes b, c, d, a.
  auto reorder = notifier_->reorder(0, 4);
  for (auto* task : {&a, &b, &c, &d, &toggle, &reorder}) EXPECT_TRUE(awaitTask(std::move(*task)).isSuccess());
  EXPECT_EQ(notifierTestIds(notifier_->state()),
            (QStringList{QStringLiteral("b@0"), QStringLiteral("c@1"), QStringLiteral("d@2"), QStringLiteral("a@3")}));
  EXPECT_FALSE(notifier_->state()[0].isEnabled);

  // Index 1 is c by now. Deleting d leaves b, c, a, and moving index 2 to 0 gives a, b, c,
  // renumbered from 0 without a gap.
  SortingRule edited = notifier_->state()[1];
  edited.name = QStringLiteral("Renamed");
  ASSERT_TRUE(awaitTask(notifier_->updateRule(edited)).isSuccess());
  ASSERT_TRUE(awaitTask(notifier_->deleteRule(QStringLiteral("d"))).isSuccess());
  ASSERT_TRUE(awaitTask(notifier_->reorder(2, 0)).isSuccess());
  EXPECT_EQ(notifierTestIds(notifier_->state()),
            (QStringList{QStringLiteral("a@0"), QStringLiteral("b@1"), QStringLiteral("c@2")}));

  // A fresh notifier over the same file reads exactly what the screen showed.
  const QList<SortingRule> shown = notifier_->state();
  ASSERT_TRUE(awaitTask(store_->reload()).isSuccess());
  // This destroys the old notifier and its list, which is why `shown` was copied beforehand.
  notifier_ = std::make_unique<SortingRulesNotifier>(std::make_shared<PreferenceSortingRuleRepository>(store_));
  ASSERT_TRUE(awaitTask(notifier_->loadFuture()));
  EXPECT_EQ(notifier_->state(), shown);
  EXPECT_EQ(notifier_->state()[2].name, QStringLiteral("Renamed"));
}

TEST_F(SortingRulesNotifierTest, ARefusedWriteKeepsThePreviousList) {
  openStore();
  ASSERT_TRUE(awaitTask(notifier_->addRule(notifierTestRule(QStringLiteral("a")))).isSuccess());
  // Turned off after the first rule is saved, so there is a previous list to fall back to.
  writable_->store(false);
  const core::Result<void> failed = awaitTask(notifier_->addRule(notifierTestRule(QStringLiteral("b"))));
  ASSERT_TRUE(failed.isFailure());
  EXPECT_TRUE(failed.exceptionOrNull()->toString().contains(QLatin1String(PreferenceSortingRuleRepository::kPersistFailed)));
  // The refused rule must not show in memory either, or the screen would differ from the file.
  EXPECT_EQ(notifierTestIds(notifier_->state()), QStringList{QStringLiteral("a@0")});
  // The queue goes on after a failure.
  writable_->store(true);
  EXPECT_TRUE(awaitTask(notifier_->toggleEnabled(QStringLiteral("a"))).isSuccess());
  EXPECT_FALSE(notifier_->state()[0].isEnabled);
}

}  // namespace
}  // namespace app::downloads
