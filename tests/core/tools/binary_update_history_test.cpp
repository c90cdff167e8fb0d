/*
 * Checks the stored history of tool updates: how one BinaryUpdateRecord is written to and read
 * from JSON, and how BinaryUpdateHistoryService keeps a list of them. The service holds the
 * records as one JSON array in a text preference, newest first. The record tests need no store;
 * the history tests share a fixture that opens a preference file in a temporary folder and can
 * write raw text under the same key, past the service.
 */
#include "core/tools/binary_update_history.h"

#include "support/temp_dir.h"
#include "tools_test_support.h"

#include <QtCore/QUuid>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace app::core {
namespace {

using Json = nlohmann::ordered_json;

const QString kHistoryKey = QString::fromLatin1(kBinaryUpdateHistoryKey);

BinaryUpdateRecord successRecord(const QString& id, const QString& newVersion) {
  BinaryUpdateRecord record;
  record.id = id;
  record.binaryType = BinaryType::ytDlp;
  // The time goes down to milliseconds, the finest step a QDateTime holds, so a record can equal
  // itself after a round trip through text.
  record.timestamp = QDateTime(QDate(2026, 3, 10), QTime(14, 5, 9, 123), Qt::LocalTime);
  record.success = true;
  record.oldVersion = QStringLiteral("2025.01.01");
  record.newVersion = newVersion;
  return record;
}

std::string goodElement(const char* id) {
  return std::string(R"({"id":")") + id +
         R"(","binaryType":"yt-dlp","timestamp":"2026-03-10T14:05:09.123456","success":true})";
}

class BinaryUpdateHistoryTest : public testing::TempDirTest {
 protected:
  // The base SetUp runs first because tempDir() gives the path. path_ is kept so that a test can
  // open the same file a second time.
  void SetUp() override {
    TempDirTest::SetUp();
    path_ = tempDir().filePath(QStringLiteral("preferences.json"));
    preferences_ = testing::openPreferences(path_);
    service_ = std::make_unique<BinaryUpdateHistoryService>(preferences_);
  }
  // waitFor blocks until the write is done, so the next getHistory() sees this text.
  void store(const std::string& text) {
    QCoro::waitFor(preferences_->setString(kHistoryKey, QString::fromStdString(text)));
  }
  // Parsing with exceptions off turns broken text into a discarded value, and a missing preference
  // gives a null one; is_array() is false for both.
  Json storedArray() const {
    const auto text = preferences_->getString(kHistoryKey).dataOrNull();
    return text ? Json::parse(text->toStdString(), nullptr, false) : Json();
  }
  static QStringList ids(const QList<BinaryUpdateRecord>& records) {
    QStringList out;
    for (const BinaryUpdateRecord& record : records) out << record.id;
    return out;
  }

  QString path_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  std::unique_ptr<BinaryUpdateHistoryService> service_;
};

TEST(BinaryUpdateRecordTest, WritesKeysInOrderAndLocalTimeWithoutZone) {
  BinaryUpdateRecord failure = successRecord(QStringLiteral("a"), {});
  failure.success = false;
  // successRecord() stored an empty string here, which still counts as a value. reset() takes it
  // away, so that the key is left out of the JSON.
  failure.newVersion.reset();
  failure.errorCode = BinaryUpdateErrorCode::diskFull;
  failure.errorDetail = QStringLiteral("No space left on device");
  // The comparison is on the exact text, so key order counts. The 123 milliseconds are written as
  // six digits, 123000, and optional fields without a value have no key.
  EXPECT_EQ(failure.toJson().dump(),
            R"({"id":"a","binaryType":"yt-dlp","timestamp":"2026-03-10T14:05:09.123000","success":false,)"
            R"("oldVersion":"2025.01.01","errorCode":"diskFull","errorDetail":"No space left on device"})");

  BinaryUpdateRecord bare = successRecord(QStringLiteral("b"), {});
  bare.binaryType = BinaryType::galleryDl;
  bare.oldVersion.reset();
  bare.newVersion.reset();
  EXPECT_EQ(bare.toJson().dump(),
            R"({"id":"b","binaryType":"gallery-dl","timestamp":"2026-03-10T14:05:09.123000","success":true})");

  for (const BinaryUpdateRecord& record : {failure, bare}) {
    EXPECT_EQ(BinaryUpdateRecord::fromJson(record.toJson()), record);
  }
  EXPECT_NE(BinaryUpdateRecord::newId(), BinaryUpdateRecord::newId());
  EXPECT_EQ(QUuid::fromString(BinaryUpdateRecord::newId()).version(), QUuid::Random);
}

TEST(BinaryUpdateRecordTest, ReadsLenientFieldsAndRefusesBrokenOnes) {
  struct Case {
    const char* json;
    bool readable;
    BinaryType type = BinaryType::ytDlp;
    std::optional<BinaryUpdateErrorCode> code = std::nullopt;
  };
  // An unknown or missing binaryType falls back to ytDlp, and an unknown errorCode to unknown. A
  // missing or wrongly typed id, or a timestamp that cannot be read, refuses the whole record, and
  // so does a newVersion that is a number.
  const Case cases[] = {
      {R"({"id":"1","binaryType":"ffmpeg","timestamp":"2026-03-10T14:05:09","success":true})", true,
       BinaryType::ffmpeg},
      {R"({"id":"1","binaryType":"nonesuch","timestamp":"2026-03-10T14:05:09","success":true})", true},
      {R"({"id":"1","timestamp":"2026-03-10T14:05:09","success":false,"errorCode":"gremlins"})", true,
       BinaryType::ytDlp, BinaryUpdateErrorCode::unknown},
      {R"({"id":"1","timestamp":"2026-03-10T14:05:09","success":false,"errorCode":"httpError"})", true,
       BinaryType::ytDlp, BinaryUpdateErrorCode::httpError},
      {R"({"timestamp":"2026-03-10T14:05:09","success":true})", false},
      {R"({"id":7,"timestamp":"2026-03-10T14:05:09","success":true})", false},
      {R"({"id":"1","timestamp":"2026-03-10T14:05:09","success":"yes"})", false},
      {R"({"id":"1","timestamp":"yesterday","success":true})", false},
      {R"({"id":"1","success":true})", false},
      {R"({"id":"1","timestamp":"2026-03-10T14:05:09","success":true,"newVersion":2026})", false},
      {R"(["id"])", false},
  };
  for (const Case& c : cases) {
    const auto record = BinaryUpdateRecord::fromJson(Json::parse(c.json));
    ASSERT_EQ(record.has_value(), c.readable) << c.json;
    if (!record) continue;
    EXPECT_EQ(record->binaryType, c.type) << c.json;
    EXPECT_EQ(record->errorCode, c.code) << c.json;
  }
}

TEST(BinaryUpdateRecordTest, ReadsTimestampsWithAndWithoutZone) {
  const auto read = [](const char* timestamp) {
    const auto record = BinaryUpdateRecord::fromJson(
        Json{{"id", "1"}, {"timestamp", timestamp}, {"success", true}});
    return record ? record->timestamp : QDateTime();
  };
  const QDateTime local(QDate(2026, 3, 10), QTime(14, 5, 9, 123), Qt::LocalTime);
  EXPECT_EQ(read("2026-03-10T14:05:09.123456"), local);
  EXPECT_EQ(read("2026-03-10 14:05:09.123"), local);
  const QDateTime utc(QDate(2026, 3, 10), QTime(14, 5, 9, 123), Qt::UTC);
  EXPECT_EQ(read("2026-03-10T14:05:09.123456Z"), utc);
  // 16:05:09 at +02:00 is 14:05:09 UTC. QDateTime compares moments, not the way they are written,
  // so the next line checks separately that the result is in local time.
  EXPECT_EQ(read("2026-03-10T16:05:09.123+02:00"), utc);
  EXPECT_EQ(read("2026-03-10T14:05:09.123Z").timeSpec(), Qt::LocalTime);
  EXPECT_FALSE(read("2026-02-30T14:05:09").isValid());
}

TEST_F(BinaryUpdateHistoryTest, NothingOrACorruptTextReadsAsEmpty) {
  EXPECT_TRUE(service_->getHistory().isEmpty());
  for (const std::string& text : {std::string("not json"), std::string(R"({"id":"1"})"), std::string("")}) {
    store(text);
    EXPECT_TRUE(service_->getHistory().isEmpty()) << text;
  }
  // The text stored last is still unusable, and adding a record starts a new list in its place.
  service_->addRecord(successRecord(QStringLiteral("new"), QStringLiteral("2026.03.10")));
  EXPECT_EQ(ids(service_->getHistory()), QStringList{QStringLiteral("new")});
}

TEST_F(BinaryUpdateHistoryTest, AnUnreadableElementIsSkippedAloneAndTheRestSurviveAWrite) {
  // Two of the five elements are unreadable: one has no id, one is a plain number. A later write
  // stores just what could be read, so the array ends up with 1 + 3 = 4 elements.
  store("[" + goodElement("g1") + R"(,{"timestamp":"2026-03-10T14:05:09","success":true},)" + goodElement("g2") +
        R"(,42,)" + goodElement("g3") + "]");
  EXPECT_EQ(ids(service_->getHistory()), (QStringList{"g1", "g2", "g3"}));

  service_->addRecord(successRecord(QStringLiteral("new"), QStringLiteral("2026.03.10")));
  EXPECT_EQ(ids(service_->getHistory()), (QStringList{"new", "g1", "g2", "g3"}));
  EXPECT_EQ(storedArray().size(), 4u);
}

TEST_F(BinaryUpdateHistoryTest, KeepsTheNewestTwentyAndPersistsThem) {
  for (int i = 1; i <= 20; ++i) service_->addRecord(successRecord(QString::number(i), QString::number(i)));
  ASSERT_EQ(service_->getHistory().size(), 20);

  // The 21st record pushes out the oldest, id 1, which leaves 21 down to 2.
  service_->addRecord(successRecord(QStringLiteral("21"), QStringLiteral("21")));
  // The pending writes have to reach the file before a second store opens it, or that store could
  // read an older list.
  testing::settlePreferences(*preferences_);

  // What a fresh start reads from the file.
  const auto reopened = testing::openPreferences(path_);
  const QList<BinaryUpdateRecord> history = BinaryUpdateHistoryService(reopened).getHistory();
  ASSERT_EQ(history.size(), 20);
  EXPECT_EQ(history.first().id, QStringLiteral("21"));
  EXPECT_EQ(history.last().id, QStringLiteral("2"));
  EXPECT_EQ(history.first(), successRecord(QStringLiteral("21"), QStringLiteral("21")));
  EXPECT_TRUE(storedArray().is_array());
  EXPECT_EQ(storedArray().size(), 20u);
}

TEST_F(BinaryUpdateHistoryTest, HistoryForATypeKeepsStoredOrder) {
  BinaryUpdateRecord ffmpeg = successRecord(QStringLiteral("f"), QStringLiteral("7.0"));
  ffmpeg.binaryType = BinaryType::ffmpeg;
  service_->addRecord(successRecord(QStringLiteral("y1"), QStringLiteral("1")));
  service_->addRecord(ffmpeg);
  service_->addRecord(successRecord(QStringLiteral("y2"), QStringLiteral("2")));
  // The records were added as y1, f, y2 and are stored as y2, f, y1; the filter drops f and leaves
  // the order alone.
  EXPECT_EQ(ids(service_->getHistoryForType(BinaryType::ytDlp)), (QStringList{"y2", "y1"}));
  EXPECT_EQ(ids(service_->getHistoryForType(BinaryType::ffmpeg)), QStringList{QStringLiteral("f")});
  EXPECT_TRUE(service_->getHistoryForType(BinaryType::deno).isEmpty());
}

}  // namespace
}  // namespace app::core
