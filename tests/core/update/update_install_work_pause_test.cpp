/*
 * Checks how sets of paused execution and download ids are written as JSON text, read back and
 * merged. Encoding must give one fixed text for equal sets, and decoding must accept that text as
 * well as damaged input, from which it keeps what is still usable. The tests need no files or
 * event loop.
 */
#include "core/update/update_install_work_pause.h"

#include <QtCore/QList>

#include <gtest/gtest.h>

#include <optional>

namespace app::core {
namespace {

// The sets have no order of their own, so encode() has to sort them. Download ids are sorted as
// numbers: 12, 3, 7 become 3, 7, 12, where a sort as text would leave 12 in front.
TEST(UpdateInstallWorkPauseTest, EncodesSortedIdsInOneFixedForm) {
  UpdateInstallWorkPause pause;
  pause.executionIds = {QStringLiteral("run-b"), QStringLiteral("run-a")};
  pause.downloadIds = {12, 3, 7};
  EXPECT_EQ(pause.encode(), QStringLiteral(R"({"execution_ids":["run-a","run-b"],"download_ids":[3,7,12]})"));
  EXPECT_EQ(UpdateInstallWorkPause{}.encode(), QStringLiteral(R"({"execution_ids":[],"download_ids":[]})"));
  EXPECT_EQ(UpdateInstallWorkPause::decode(pause.encode()), pause);
  // The argument becomes part of the key, so different arguments keep separate records.
  EXPECT_EQ(UpdateInstallWorkPause::prefsKey(QStringLiteral("dorvick")),
            QStringLiteral("app_update_install_paused_work_dorvick_v1"));
}

TEST(UpdateInstallWorkPauseTest, MergingUnitesBothSets) {
  UpdateInstallWorkPause first;
  first.executionIds = {QStringLiteral("a")};
  first.downloadIds = {1, 2};
  UpdateInstallWorkPause second;
  second.executionIds = {QStringLiteral("a"), QStringLiteral("b")};
  second.downloadIds = {2, 3};
  const UpdateInstallWorkPause merged = first.merge(second);
  EXPECT_EQ(merged.executionIds, (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ(merged.downloadIds, (QSet<qint64>{1, 2, 3}));
  EXPECT_TRUE(UpdateInstallWorkPause{}.isEmpty());
  EXPECT_FALSE(merged.isEmpty());
}

// Two outcomes must be told apart: text that is not a JSON object gives no value, while an object
// without usable members gives a pause that is present but empty.
TEST(UpdateInstallWorkPauseTest, DamagedTextKeepsOnlyTheValidIds) {
  struct Case {
    const char* name;
    std::optional<QString> text;
    std::optional<UpdateInstallWorkPause> expected;
  };
  UpdateInstallWorkPause valid;
  valid.executionIds = {QStringLiteral("e1")};
  valid.downloadIds = {4, 9};
  // In the mixed list only 4, 9.0 and 9 count, and the last two are the same id, which leaves 4
  // and 9. Texts, fractions, zero, negative numbers and a number beyond the range of qint64 are
  // dropped one by one without losing the rest.
  const QList<Case> cases{
      {"absent", std::nullopt, std::nullopt},
      {"blank", QStringLiteral("  \n"), std::nullopt},
      {"not JSON", QStringLiteral(R"({"execution_ids": [)"), std::nullopt},
      {"an array", QStringLiteral("[1, 2]"), std::nullopt},
      {"a text", QStringLiteral(R"("x")"), std::nullopt},
      {"members of the wrong kind", QStringLiteral(R"({"execution_ids": "e1", "download_ids": 4})"),
       UpdateInstallWorkPause{}},
      {"entries of the wrong kind",
       QStringLiteral(R"({"execution_ids": [1, "e1", null, "", ["e2"]],
                          "download_ids": ["3", 4, 2.5, -1, 0, 9.0, 9, true, 18446744073709551615, {"id": 5}]})"),
       valid},
      {"repeated ids", QStringLiteral(R"({"execution_ids": ["e1", "e1"], "download_ids": [9, 4, 9, 4]})"), valid},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpdateInstallWorkPause::decode(c.text), c.expected) << c.name;
  }
}

TEST(UpdateInstallWorkPauseTest, AHundredThousandIdsAreReadAsTheSetTheyName) {
  QString text = QStringLiteral(R"({"execution_ids": [], "download_ids": [)");
  for (int id = 1; id <= 100000; ++id) {
    if (id > 1) text += QLatin1Char(',');
    // Every id twice and every tenth one as a text.
    text += id % 10 == 0 ? QStringLiteral("\"%1\",%1").arg(id) : QStringLiteral("%1,%1").arg(id);
  }
  text += QStringLiteral("]}");
  const std::optional<UpdateInstallWorkPause> read = UpdateInstallWorkPause::decode(text);
  ASSERT_TRUE(read.has_value());
  // Of the 200000 entries 10000 are texts and are dropped. The same ids also appear as numbers, so
  // each of the 100000 ids is found once.
  EXPECT_EQ(read->downloadIds.size(), 100000);
  EXPECT_TRUE(read->downloadIds.contains(1));
  EXPECT_TRUE(read->downloadIds.contains(100000));
}

}  // namespace
}  // namespace app::core
