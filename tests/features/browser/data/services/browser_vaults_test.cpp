// The two browser vaults over secrets held in memory: what they refuse, what a stored entry must
// look like to be read back, the index, eviction, the one-shot POST, the memory fallback, the
// upkeep, and the order of changes across vault objects.

#include "features/browser/data/services/browser_direct_request_vault.h"
#include "features/browser/data/services/browser_request_context_record.h"
#include "features/browser/data/services/browser_secret_storage.h"
#include "features/browser/data/services/browser_session_cookie_vault.h"
#include "features/browser/data/services/browser_vault_repository_ports.h"

#include "core/credentials/in_memory_secure_storage.h"
#include "core/errors/app_exception.h"
#include "core/preferences/preference_store.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>

namespace app::browser::vault_tests {
namespace {

using core::InMemorySecureStorage;
using core::Result;
using ::app::testing::awaitTask;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The fixed present of these tests, in milliseconds. Ages are written as offsets from it, so
// limits can be hit to the millisecond without waiting: kNow - kDay is exactly 24 × 60 × 60 × 1000
// = 86,400,000 ms old.
constexpr qint64 kNow = 1'767'000'000'000;
constexpr qint64 kDay = 86'400'000;
// An id in the accepted form: the prefix and 24 hex digits in lower case. The refusal test spoils
// one property of it at a time, the case of the letters or the number of digits.
const QString kIntent = QStringLiteral("intent_0123456789abcdef01234567");
// The smallest useful cookie file: the first line, without which a write is refused, and one
// cookie in seven tab-separated fields. An expiry of 0 marks a session cookie, so the date the
// tests pretend to have does not matter to it.
const QString kJar = QStringLiteral("# Netscape HTTP Cookie File\n.example.test\tTRUE\t/\tFALSE\t0\tsid\tabc\n");

// Pads n to 24 lower-case hex digits, so the result passes the id check: 7 ends in ...007 and 256
// in ...100. Different numbers give different ids, which the tests that fill the index rely on.
QString intentNumber(int n) { return QStringLiteral("intent_%1").arg(n, 24, 16, QLatin1Char('0')); }

// Secrets in memory whose every answer comes on a later turn of the event loop, as the Secret
// Service's do; it can refuse everything, or keep items it was told to delete.
class SlowSecrets final : public BrowserSecretStorage {
 public:
  // The wait comes before the flags and the map are looked at, so what counts is their state when
  // the answer is given, not when the question was put. It also lets other vault operations run
  // between a question and its answer, which brings out orderings that an immediate answer would
  // hide.
  QCoro::Task<Result<std::optional<QString>>> read(QString key) override {
    co_await QCoro::sleepFor(1ms);
    ++reads;
    ++calls;
    if (failing) co_return Result<std::optional<QString>>::failure(core::AppException::storage(QStringLiteral("locked")));
    co_return Result<std::optional<QString>>::success(items.contains(key) ? std::optional(items.value(key)) : std::nullopt);
  }
  QCoro::Task<Result<void>> write(QString key, QString value) override {
    co_await QCoro::sleepFor(1ms);
    ++calls;
    // Runs before the refusal check and before the insert. A test can therefore see what else had
    // already happened when the write arrived, and it is told of writes that are then refused as
    // well.
    if (onWrite) onWrite(key);
    // Refusal goes by the exact key, so a test can let an entry through and stop the index alone,
    // leaving a change half done.
    if (failing || refuseWrites.contains(key)) {
      co_return Result<void>::failure(core::AppException::storage(QStringLiteral("locked")));
    }
    items.insert(key, value);
    co_return Result<void>::success();
  }
  QCoro::Task<Result<void>> remove(QString key) override {
    co_await QCoro::sleepFor(1ms);
    ++calls;
    if (failing) co_return Result<void>::failure(core::AppException::storage(QStringLiteral("locked")));
    // With keepOnDelete the item stays but the call still reports success. Success from here is
    // thus no proof that something is gone; one has to look again.
    if (!keepOnDelete) items.remove(key);
    co_return Result<void>::success();
  }
  QCoro::Task<Result<QStringList>> keysWithPrefix(QString prefix) override {
    co_await QCoro::sleepFor(1ms);
    ++calls;
    if (failing) co_return Result<QStringList>::failure(core::AppException::storage(QStringLiteral("locked")));
    QStringList keys;
    // QMap iterates in key order, so the keys come back sorted as text, whatever order they were
    // stored in. Being text, a direct key ending in 10 comes before one ending in 2.
    for (auto it = items.cbegin(); it != items.cend(); ++it) {
      if (it.key().startsWith(prefix)) keys.append(it.key());
    }
    co_return Result<QStringList>::success(keys);
  }
  // Follows the failing flag, without the wait and without raising calls. A test that expects zero
  // calls therefore says nothing about whether this question was put.
  QCoro::Task<bool> mayHoldItems() override { co_return !failing; }

  // Public so that tests can plant damaged or unlisted items and inspect the stored text without
  // going through a vault. Changing it directly raises neither counter and does not run onWrite.
  QMap<QString, QString> items;
  QStringList refuseWrites;
  std::function<void(const QString& key)> onWrite;
  bool failing = false;
  bool keepOnDelete = false;
  // Counts failed reads too, since it is raised before the failing check. Listing keys counts
  // towards calls but not here.
  int reads = 0;
  // Every call of any kind.
  int calls = 0;
};

QString cookieKey(const QString& id) { return BrowserSessionCookieVault::entryPrefix() + id; }
QString directKey(qint64 id) { return BrowserDirectRequestVault::entryPrefix() + QString::number(id); }

// A missing index gives a JSON null, which dumps as "null". A test that expects "{}" therefore
// also proves that the index was written back empty and not deleted. Text that is no JSON makes
// parse throw, so this is for indexes expected to be sound.
Json indexOf(const SlowSecrets& secrets, const QString& key) {
  if (!secrets.items.contains(key)) return Json();
  return Json::parse(secrets.items.value(key).toStdString());
}

// Shared ground of the vault tests: one secret store and one clock, handed to every vault a test
// builds. Whatever passes from one vault object to the next goes through these or through state
// the vault classes share, as the cookie helpers build a new object for each call.
class BrowserVaultsTest : public ::testing::Test {
 protected:
  std::shared_ptr<SlowSecrets> secrets_ = std::make_shared<SlowSecrets>();
  qint64 now_ = kNow;
  // Captures the fixture and not the value, so assigning now_ moves the time for vaults that were
  // built earlier too. The fixture has to outlive the vaults that call it.
  BrowserVaultClock clock_ = [this] { return now_; };

  // A new vault each time over the same secrets. In the helpers the temporary lives until the end
  // of the full expression, which is after awaitTask has returned.
  BrowserSessionCookieVault cookies() { return BrowserSessionCookieVault(secrets_, clock_); }

  bool writeCookies(const QString& id, std::optional<QString> jar = kJar, BrowserHeaderScopes scopes = {},
                    BrowserHeaderList headers = {}) {
    return awaitTask(cookies().write(id, std::move(jar), std::move(scopes), std::move(headers)));
  }
  std::optional<BrowserSessionCredentials> readCookies(const QString& id) {
    return awaitTask(cookies().readCredentials(id));
  }
  Json cookieIndex() const { return indexOf(*secrets_, BrowserSessionCookieVault::indexKey()); }
  Json directIndex() const { return indexOf(*secrets_, BrowserDirectRequestVault::indexKey()); }
};

TEST_F(BrowserVaultsTest, CookieWritesRefuseMalformedOrIncompleteInputAndStoreNothing) {
  struct Case {
    const char* name;
    QString id;
    std::optional<QString> jar;
    BrowserHeaderScopes scopes;
    BrowserHeaderList headers;
  };
  // Each case is sound but for the point it names. The last one carries a valid cookie file and is
  // still refused: one bad scope fails the whole write, rather than being dropped while the rest
  // is stored.
  const QList<Case> cases{
      {"an id in upper-case hex", QStringLiteral("intent_0123456789ABCDEF01234567"), kJar, {}, {}},
      {"an id one digit short", QStringLiteral("intent_0123456789abcdef0123456"), kJar, {}, {}},
      {"a cookie file without its first line", kIntent, QStringLiteral("sid=1\n"), {}, {}},
      {"nothing to keep", kIntent, std::nullopt, {}, {}},
      {"one header the rules drop refuses the others too",
       kIntent,
       std::nullopt,
       {},
       {{QStringLiteral("authorization"), QStringLiteral("Bearer t")}, {QStringLiteral("Host"), QStringLiteral("x")}}},
      {"a scope in capitals empties the scopes",
       kIntent,
       kJar,
       {{QStringLiteral("HTTPS://example.test"), {{QStringLiteral("x-a"), QStringLiteral("1")}}}},
       {}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(writeCookies(c.id, c.jar, c.scopes, c.headers)) << c.name;
    // The map has to stay empty from case to case, so nothing is cleared in between. It covers the
    // index as well as the entry: a refused write may not even leave an empty index.
    EXPECT_TRUE(secrets_->items.isEmpty()) << c.name;
  }
  EXPECT_FALSE(awaitTask(cookies().readCredentials(QStringLiteral("intent_0123456789ABCDEF01234567"))).has_value());
}

TEST_F(BrowserVaultsTest, ACookieEntryReadsBackInTheStoredShape) {
  const BrowserHeaderList headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer t")}};
  const BrowserHeaderScopes scopes{{QStringLiteral("https://cdn.example.test"), {{QStringLiteral("x-sig"), QStringLiteral("s")}}}};
  ASSERT_TRUE(writeCookies(kIntent, kJar, scopes, headers));

  const Json entry = Json::parse(secrets_->items.value(cookieKey(kIntent)).toStdString());
  std::vector<std::string> members;
  // ordered_json keeps members in the order of the text, so the comparison below checks their
  // order as well as their names.
  for (auto it = entry.begin(); it != entry.end(); ++it) members.push_back(it.key());
  EXPECT_EQ(members, (std::vector<std::string>{"createdAt", "cookies", "sensitiveHeaders", "requestHeaderScopes"}));
  EXPECT_EQ(entry["createdAt"], kNow);
  EXPECT_EQ(entry["cookies"], kJar.toStdString());
  // The nested braces make an object and not an array, because nlohmann turns a list of pairs that
  // start with a string into one: {"intent_...": 1767000000000}. The index thus maps an id to the
  // createdAt of its entry.
  EXPECT_EQ(cookieIndex().dump(), Json({{kIntent.toStdString(), kNow}}).dump());

  const std::optional<BrowserSessionCredentials> read = readCookies(kIntent);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->cookies, kJar);
  // The name was written as "Authorization" and comes back in lower case, while the value keeps
  // its capitals. Code that looks up a header from here has to use the lower-case name.
  EXPECT_EQ(read->sensitiveHeaders, (BrowserHeaderList{{QStringLiteral("authorization"), QStringLiteral("Bearer t")}}));
  EXPECT_EQ(read->requestHeaderScopes, scopes);

  awaitTask(cookies().remove(kIntent));
  EXPECT_FALSE(secrets_->items.contains(cookieKey(kIntent)));
  // Removing the last id leaves an empty object in the keychain, not a missing index.
  EXPECT_EQ(cookieIndex().dump(), "{}");
  EXPECT_FALSE(readCookies(kIntent).has_value());
}

// Entries as another version, a clock far off or a damaged keychain could leave them.
TEST_F(BrowserVaultsTest, StoredCookieEntriesThatBreakTheRulesAreDeletedOnRead) {
  // Builds the text of a valid entry around createdAt. It is a raw string, so \n stays a JSON
  // escape and becomes a line break when parsed. The extra text goes in before the closing brace
  // and must bring its own leading comma.
  const auto entry = [](qint64 createdAt, const std::string& extra = {}) {
    return QString::fromStdString(R"({"createdAt":)" + std::to_string(createdAt) +
                                  R"(,"cookies":"# Netscape HTTP Cookie File\n","sensitiveHeaders":{},"requestHeaderScopes":null)" +
                                  extra + "}");
  };
  struct Case {
    const char* name;
    QString text;
    bool valid;
  };
  // Its createdAt is current and its cookie file starts with the right line, so length is what
  // remains to refuse it.
  QString oversized = QStringLiteral(R"({"createdAt":%1,"cookies":"# Netscape HTTP Cookie File\n#%2\n"})")
                          .arg(kNow)
                          .arg(QString(401'408, QLatin1Char('c')));
  // The limits in numbers: an age of 86,400,000 ms is still accepted and 86,400,001 is not; a
  // createdAt 300,000 ms ahead is accepted and 301,000 is not. The fractional createdAt has the
  // same value as kNow, so it fails for its number type and not for its age.
  const QList<Case> cases{
      {"as written", entry(kNow), true},
      {"exactly a day old", entry(kNow - kDay), true},
      {"a day and a millisecond old", entry(kNow - kDay - 1), false},
      {"300 s ahead", entry(kNow + 300'000), true},
      {"301 s ahead", entry(kNow + 301'000), false},
      {"an extra member", entry(kNow, R"(,"version":2)"), false},
      {"createdAt as a fraction", QStringLiteral(R"({"createdAt":1767000000000.0,"cookies":"# Netscape HTTP Cookie File\n"})"), false},
      {"a header that is no text",
       QStringLiteral(R"({"createdAt":%1,"sensitiveHeaders":{"x-a":1}})").arg(kNow), false},
      {"a header the rules drop", QStringLiteral(R"({"createdAt":%1,"sensitiveHeaders":{"host":"h"}})").arg(kNow), false},
      {"nothing kept", QStringLiteral(R"({"createdAt":%1,"cookies":null})").arg(kNow), false},
      {"not an object", QStringLiteral("[1]"), false},
      {"401,409 bytes", oversized, false},
  };
  for (const Case& c : cases) {
    // Planted without an index, so the valid cases also show that a read does not need the id to
    // be listed. The insert replaces what the case before may have left.
    secrets_->items.insert(cookieKey(kIntent), c.text);
    EXPECT_EQ(readCookies(kIntent).has_value(), c.valid) << c.name;
    // Looks after the read has finished: a refused entry must be gone by the time the caller gets
    // its answer, and an accepted one must survive being read.
    EXPECT_EQ(secrets_->items.contains(cookieKey(kIntent)), c.valid) << c.name;
  }

  // Text that is no JSON at all cannot be judged: it stays for the purge.
  secrets_->items.insert(cookieKey(kIntent), QStringLiteral("{not json"));
  EXPECT_FALSE(readCookies(kIntent).has_value());
  EXPECT_TRUE(secrets_->items.contains(cookieKey(kIntent)));
}

TEST_F(BrowserVaultsTest, AnIndexTooLargeOrOfTheWrongTypeReadsEmptyAndOneThatIsNoJsonFailsTheWrite) {
  struct Case {
    const char* name;
    QString index;
    bool written;
  };
  Json large = Json::object();
  // Grows the index until its text passes 32,768 bytes. An id takes 48 bytes with quotes, colon,
  // number and comma, so 682 ids give 32,737 bytes and the 683rd brings it to 32,785. Numbering
  // from 1000 keeps kIntent out of it.
  for (int i = 0; large.dump().size() <= 32768; ++i) large[intentNumber(1000 + i).toStdString()] = kNow;
  const QList<Case> cases{
      {"over 32 KiB", QString::fromStdString(large.dump()), true},
      {"an array", QStringLiteral("[\"intent_0123456789abcdef01234567\"]"), true},
      {"a number", QStringLiteral("7"), true},
      {"no JSON", QStringLiteral("{\"intent_"), false},
  };
  for (const Case& c : cases) {
    secrets_->items.clear();
    secrets_->items.insert(BrowserSessionCookieVault::indexKey(), c.index);
    // An index that parses but is unusable counts as empty and is replaced. One that does not
    // parse makes the write fail, and the next line checks that no entry was left behind by that
    // failure.
    EXPECT_EQ(writeCookies(kIntent), c.written) << c.name;
    EXPECT_EQ(secrets_->items.contains(cookieKey(kIntent)), c.written) << c.name;
    // The new index lists the new id alone, so nothing of the unusable one was carried over, not
    // even the id that the array case names.
    if (c.written) EXPECT_EQ(cookieIndex().dump(), Json({{kIntent.toStdString(), kNow}}).dump()) << c.name;
  }
}

TEST_F(BrowserVaultsTest, AFullCookieIndexEvictsTheOldestForANewIdOnly) {
  for (int i = 0; i < 256; ++i) {
    // Number 7 gets kNow - 5 while number 0 gets kNow. The oldest is therefore neither the first
    // written nor the lowest id, so evicting by insertion order or by id would remove the wrong
    // entry and fail below.
    now_ = kNow + (i == 7 ? -5 : i);  // the eighth is the oldest
    ASSERT_TRUE(writeCookies(intentNumber(i)));
  }
  now_ = kNow + 1000;
  // Rewriting a stored id makes no room.
  ASSERT_TRUE(writeCookies(intentNumber(3)));
  // The index is at its limit of 256, and number 3 is already in it. Had the rewrite been counted
  // as a new id, number 7 would have been evicted here.
  EXPECT_EQ(cookieIndex().size(), 256u);
  EXPECT_TRUE(secrets_->items.contains(cookieKey(intentNumber(7))));

  // The 257th id. Making room takes out number 7 from both the entries and the index, and the size
  // stays at 256.
  ASSERT_TRUE(writeCookies(intentNumber(256)));
  EXPECT_EQ(cookieIndex().size(), 256u);
  EXPECT_FALSE(secrets_->items.contains(cookieKey(intentNumber(7))));
  EXPECT_FALSE(cookieIndex().contains(intentNumber(7).toStdString()));
  EXPECT_TRUE(secrets_->items.contains(cookieKey(intentNumber(0))));
  EXPECT_TRUE(secrets_->items.contains(cookieKey(intentNumber(256))));
}

// Many writes from several vault objects at once: without one chain for the class, each would
// read the index before the others wrote theirs, and all but one id would be lost from it.
TEST_F(BrowserVaultsTest, ConcurrentChangesOfSeveralVaultObjectsRunOneAfterAnother) {
  // QCoro tasks start running when they are created, so the twelve writes and the removal are all
  // under way before the first is awaited. Awaiting each inside the loop would run them one by one
  // and prove nothing.
  std::vector<QCoro::Task<bool>> writes;
  for (int i = 0; i < 12; ++i) {
    // The vault object is a temporary that is gone at the end of this statement, while its write
    // may still be waiting. The write must therefore not depend on the object being alive.
    writes.push_back(BrowserSessionCookieVault(secrets_, clock_).write(intentNumber(i), kJar, {}));
  }
  // Started after the write of number 4, so in a chain that keeps the order it finds that entry
  // and removes it: 12 - 1 = 11 ids. Run earlier, it would find nothing and number 4 would stay.
  QCoro::Task<void> removal = BrowserSessionCookieVault(secrets_, clock_).remove(intentNumber(4));
  for (QCoro::Task<bool>& write : writes) EXPECT_TRUE(awaitTask(std::move(write)));
  awaitTask(std::move(removal));
  EXPECT_EQ(cookieIndex().size(), 11u);
  EXPECT_FALSE(cookieIndex().contains(intentNumber(4).toStdString()));

  // A failed change never holds up the next one.
  secrets_->failing = true;
  EXPECT_FALSE(writeCookies(intentNumber(20)));
  secrets_->failing = false;
  EXPECT_TRUE(writeCookies(intentNumber(21)));
}

TEST_F(BrowserVaultsTest, AStorageFailureGivesFalseAndLeavesNoEntryTheIndexDoesNotList) {
  // Refuses the index key alone, so the entry itself could be stored. An entry without a listing
  // would be missed by whatever goes by the index, hence the check that none remains.
  secrets_->refuseWrites.append(BrowserSessionCookieVault::indexKey());
  EXPECT_FALSE(writeCookies(kIntent));
  EXPECT_FALSE(secrets_->items.contains(cookieKey(kIntent)));
  secrets_->refuseWrites.clear();
  secrets_->failing = true;
  EXPECT_FALSE(writeCookies(kIntent));
  EXPECT_FALSE(readCookies(kIntent).has_value());
  // Neither call has a result to report a failure with. With the keychain refusing everything, the
  // test asks no more than that they come to an end.
  awaitTask(cookies().remove(kIntent));
  awaitTask(cookies().purgeExpired());
}

TEST_F(BrowserVaultsTest, TheCookiePurgeRemovesExpiredEntriesAndUnlistedOldOnes) {
  // The two listed entries sit on either side of the limit: the first is one millisecond over a
  // day old when the purge runs, the second exactly a day, which still counts as valid.
  now_ = kNow - kDay - 1;
  ASSERT_TRUE(writeCookies(intentNumber(1)));
  now_ = kNow - kDay;
  ASSERT_TRUE(writeCookies(intentNumber(2)));
  now_ = kNow;
  // Left behind by a lost index: one a day old, one fresh, one unreadable.
  secrets_->items.insert(cookieKey(intentNumber(3)), QStringLiteral(R"({"createdAt":%1})").arg(kNow - kDay - 1));
  // A read would refuse and delete this entry, since it keeps nothing. The purge leaves it,
  // because it judges an unlisted entry by its createdAt and not by the rest of its content.
  secrets_->items.insert(cookieKey(intentNumber(4)), QStringLiteral(R"({"createdAt":%1,"cookies":null})").arg(kNow));
  secrets_->items.insert(cookieKey(intentNumber(5)), QStringLiteral("garbage"));
  // Not an entry of this vault.
  secrets_->items.insert(cookieKey(QStringLiteral("notes")), QStringLiteral("garbage"));

  awaitTask(cookies().purgeExpired());
  EXPECT_FALSE(secrets_->items.contains(cookieKey(intentNumber(1))));
  EXPECT_TRUE(secrets_->items.contains(cookieKey(intentNumber(2))));
  EXPECT_FALSE(secrets_->items.contains(cookieKey(intentNumber(3))));
  EXPECT_TRUE(secrets_->items.contains(cookieKey(intentNumber(4))));
  EXPECT_FALSE(secrets_->items.contains(cookieKey(intentNumber(5))));
  // The key has the prefix of an entry, but what follows is no valid id. Its content is the same
  // garbage as that of number 5, so the key alone decides that it stays.
  EXPECT_TRUE(secrets_->items.contains(cookieKey(QStringLiteral("notes"))));
  // Number 4 survives but is not added to the index: the purge removes what is old and does not
  // rebuild a lost listing.
  EXPECT_EQ(cookieIndex().dump(), Json({{intentNumber(2).toStdString(), kNow - kDay}}).dump());
}

TEST_F(BrowserVaultsTest, ResetDeletionsSayWhetherTheCredentialsAreGone) {
  // False stands for "not known to be gone", and a malformed id gets it too. The direct vault does
  // the same for download id 0.
  EXPECT_FALSE(awaitTask(cookies().deleteForVaultReset(QStringLiteral("intent_0123"))));
  BrowserDirectRequestVault direct(secrets_, clock_);
  EXPECT_FALSE(awaitTask(direct.deleteForVaultReset(0)));
  // Both refusals came from the id alone, before the keychain was read.
  EXPECT_EQ(secrets_->reads, 0);

  // Nothing stored: nothing left.
  EXPECT_TRUE(awaitTask(cookies().deleteForVaultReset(kIntent)));
  EXPECT_TRUE(awaitTask(direct.deleteForVaultReset(5)));

  ASSERT_TRUE(writeCookies(kIntent));
  ASSERT_TRUE(awaitTask(direct.write(kJar, 5, {}, {}, QStringLiteral("https://example.test/f.bin"))));
  EXPECT_TRUE(awaitTask(cookies().deleteForVaultReset(kIntent)));
  EXPECT_TRUE(awaitTask(direct.deleteForVaultReset(5)));
  EXPECT_EQ(cookieIndex().dump(), "{}");
  EXPECT_EQ(directIndex().dump(), "{}");
  EXPECT_FALSE(secrets_->items.contains(directKey(5)));

  // A keychain that keeps what it was told to delete.
  ASSERT_TRUE(writeCookies(kIntent));
  ASSERT_TRUE(awaitTask(direct.write(kJar, 5, {}, {}, QStringLiteral("https://example.test/f.bin"))));
  // Set after the writes, so the entries and the listings are in place. The deletion now reports
  // success and removes nothing, and false can only come from finding the credentials still there.
  secrets_->keepOnDelete = true;
  EXPECT_FALSE(awaitTask(cookies().deleteForVaultReset(kIntent)));
  EXPECT_FALSE(awaitTask(direct.deleteForVaultReset(5)));
  // The listing has to outlast a deletion that did not work. With the id gone from the index, a
  // later clean-up that goes by the index would no longer know of the credentials still stored.
  EXPECT_TRUE(cookieIndex().contains(kIntent.toStdString()));
  EXPECT_TRUE(directIndex().contains("5"));
}

TEST(BrowserCookieScopes, CookieHeadersFoldIntoTheCookieFileExceptOnExactUrlScopes) {
  // No cookie file is set here, so the result below has to begin one, with its required first
  // line, before it can add the cookies taken from the headers.
  BrowserSessionCredentials credentials;
  credentials.sensitiveHeaders = {{QStringLiteral("cookie"), QStringLiteral("sid=1; theme=dark")},
                                  {QStringLiteral("authorization"), QStringLiteral("Bearer t")}};
  credentials.requestHeaderScopes = {
      {QStringLiteral("https://cdn.example.test"), {{QStringLiteral("cookie"), QStringLiteral("edge=2")}}},
      {QStringLiteral("https://example.test/exact"), {{QStringLiteral("cookie"), QStringLiteral("one=3")}}}};
  const Result<BrowserSessionCredentials> scoped =
      BrowserSessionCookieVault::scopeCookieHeaderForYtDlp(credentials, QStringLiteral("https://www.example.test/v"));
  ASSERT_TRUE(scoped.isSuccess()) << scoped.toString().toStdString();
  const BrowserSessionCredentials& out = scoped.dataOrThrow();
  // "sid=1; theme=dark" becomes two lines for the host of the URL, and the scope's cookie one line
  // for the host of its own origin. In each, FALSE keeps the cookie to that exact host, "/" covers
  // every path, TRUE limits it to HTTPS and 0 makes it a session cookie.
  EXPECT_EQ(out.cookies, QStringLiteral("# Netscape HTTP Cookie File\n"
                                        "www.example.test\tFALSE\t/\tTRUE\t0\tsid\t1\n"
                                        "www.example.test\tFALSE\t/\tTRUE\t0\ttheme\tdark\n"
                                        "cdn.example.test\tFALSE\t/\tTRUE\t0\tedge\t2\n"));
  EXPECT_EQ(out.sensitiveHeaders, (BrowserHeaderList{{QStringLiteral("authorization"), QStringLiteral("Bearer t")}}));
  // The origin scope loses its cookie but keeps its place with an empty list, so positions in the
  // result match those in the input. The exact URL at position 1 keeps its header, as a line in a
  // cookie file for its host would reach further than that one URL.
  EXPECT_TRUE(out.requestHeaderScopes.at(0).second.isEmpty());
  EXPECT_EQ(out.requestHeaderScopes.at(1).second,
            (BrowserHeaderList{{QStringLiteral("cookie"), QStringLiteral("one=3")}}));

  // The semicolon at the end leaves an empty part after it. That fails the whole call with a named
  // error, rather than returning the one cookie that could be read.
  credentials.sensitiveHeaders = {{QStringLiteral("cookie"), QStringLiteral("sid=1;")}};
  const Result<BrowserSessionCredentials> refused =
      BrowserSessionCookieVault::scopeCookieHeaderForYtDlp(credentials, QStringLiteral("https://example.test/"));
  ASSERT_TRUE(refused.isFailure());
  EXPECT_TRUE(refused.exceptionOrNull()->toString().contains(QStringLiteral("cookie_header_invalid")));
}

// ---- the direct request vault ----

const QString kFile = QStringLiteral("https://files.example.test/dl/report.pdf");
const QString kBody = QStringLiteral("YT1iJmM9ZA==");

TEST_F(BrowserVaultsTest, DirectWritesRefuseContextsThatCannotBeReplayedAsGiven) {
  BrowserDirectRequestVault vault(secrets_, clock_);
  const BrowserHeaderList referer{{QStringLiteral("referer"), QStringLiteral("https://example.test/")}};
  struct Case {
    const char* name;
    qint64 id;
    QString url;
    BrowserHeaderList headers;
    BrowserHeaderScopes scopes;
    BrowserDirectRequestWriteOptions options;
  };
  // A POST that has what it needs. The variants below copy it and change one thing, so a refusal
  // can be put down to that change.
  BrowserDirectRequestWriteOptions post;
  post.requestMethod = QStringLiteral("POST");
  post.bodyBase64 = kBody;
  BrowserDirectRequestWriteOptions unpadded = post;
  // The body of kBody without the two "=" at its end. The vault wants the padding and does not add
  // it.
  unpadded.bodyBase64 = QStringLiteral("YT1iJmM9ZA");
  BrowserDirectRequestWriteOptions getWithBody;
  getWithBody.bodyBase64 = kBody;
  BrowserDirectRequestWriteOptions put;
  put.requestMethod = QStringLiteral("PUT");
  BrowserDirectRequestWriteOptions originOnly;
  originOnly.originScopedHeaders = true;
  BrowserDirectRequestWriteOptions badCookie;
  // Sent as it stands, the line break would end the Cookie header and make "x: y" a header of its
  // own.
  badCookie.cookiesString = QStringLiteral("a=1\r\nx: y");
  // The cdn host belongs to the same site as kFile but is another origin. None of its headers
  // would apply to the file's URL, and the write is refused rather than storing a context that
  // does nothing.
  const BrowserHeaderScopes otherOrigin{{QStringLiteral("https://cdn.example.test"), referer}};
  const QList<Case> cases{
      {"download id 0", 0, kFile, referer, {}, {}},
      {"a URL with user info", 1, QStringLiteral("https://u:p@files.example.test/f"), referer, {}, {}},
      {"a URL with a fragment", 1, kFile + QStringLiteral("#x"), referer, {}, {}},
      {"a file: URL", 1, QStringLiteral("file:///etc/passwd"), referer, {}, {}},
      {"a dropped header", 1, kFile, {{QStringLiteral("host"), QStringLiteral("x")}}, {}, {}},
      {"scopes only of another origin of the site", 1, kFile, {}, otherOrigin, {}},
      {"a POST with scopes", 1, kFile, {}, {{QStringLiteral("https://files.example.test"), referer}}, post},
      {"a POST in unpadded Base64", 1, kFile, referer, {}, unpadded},
      {"a GET with a body", 1, kFile, referer, {}, getWithBody},
      {"a PUT", 1, kFile, referer, {}, put},
      {"origin-scoped without headers", 1, kFile, {}, {}, originOnly},
      {"a Cookie header with a line break", 1, kFile, {}, {}, badCookie},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(awaitTask(vault.write(std::nullopt, c.id, c.headers, c.scopes, c.url, c.options))) << c.name;
    EXPECT_TRUE(secrets_->items.isEmpty()) << c.name;
  }
  // A POST body of 1 MiB and one byte.
  BrowserDirectRequestWriteOptions huge = post;
  // Base64 turns 3 bytes into 4 characters, so 1,048,577 bytes become 1,398,104 characters. The
  // size this case is named after is that of the decoded body, not of the text.
  huge.bodyBase64 = QString::fromLatin1(QByteArray(1'048'577, 'x').toBase64());
  EXPECT_FALSE(awaitTask(vault.write(std::nullopt, 1, {}, {}, kFile, huge)));

  // A plain GET needs nothing: true, and nothing stored or found.
  EXPECT_TRUE(awaitTask(vault.write(std::nullopt, 1, {}, {}, kFile)));
  EXPECT_TRUE(secrets_->items.isEmpty());
  EXPECT_FALSE(awaitTask(vault.read(1, kFile)).has_value());
}

TEST_F(BrowserVaultsTest, ADirectContextIsBoundToItsUrlAndAPostIsHandedOutOnce) {
  BrowserDirectRequestVault vault(secrets_, clock_);
  BrowserDirectRequestWriteOptions get;
  // Written together with kJar, so the context has two sources of cookies. They are stored apart,
  // this one as "cookies" and the file as "netscapeCookies", and neither replaces the other.
  get.cookiesString = QStringLiteral("sid=abc");
  const BrowserHeaderList headers{{QStringLiteral("Referer"), QStringLiteral("https://example.test/page")}};
  const BrowserHeaderScopes scopes{
      {QStringLiteral("https://files.example.test"), {{QStringLiteral("x-token"), QStringLiteral("t")}}}};
  ASSERT_TRUE(awaitTask(vault.write(kJar, 1, headers, scopes, kFile, get)));

  const Json entry = Json::parse(secrets_->items.value(directKey(1)).toStdString());
  std::vector<std::string> members;
  for (auto it = entry.begin(); it != entry.end(); ++it) members.push_back(it.key());
  EXPECT_EQ(members, (std::vector<std::string>{"createdAt", "url", "headers", "requestHeaderScopes", "cookies",
                                               "netscapeCookies", "method", "bodyBase64", "originScopedHeaders"}));
  // The options leave this flag alone. The vault turns it on itself for a context written like
  // this one, with headers scoped to an origin.
  EXPECT_EQ(entry["originScopedHeaders"], true);

  // Both sides compare the safe form: a capitalised scheme finds the entry.
  const std::optional<BrowserDirectRequestContext> read =
      awaitTask(vault.read(1, QStringLiteral("HTTPS://files.example.test/dl/report.pdf")));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->cookies, QStringLiteral("sid=abc"));
  // For the file's URL the general headers come first and those of the matching origin scope
  // follow. Names are in lower case: "Referer" went in and "referer" comes out.
  EXPECT_EQ(read->headersForUrl(kFile),
            (BrowserHeaderList{{QStringLiteral("referer"), QStringLiteral("https://example.test/page")},
                               {QStringLiteral("x-token"), QStringLiteral("t")}}));
  // A GET is not consumed.
  EXPECT_FALSE(awaitTask(vault.consumeOneShotPost(1, kFile)).has_value());
  EXPECT_TRUE(awaitTask(vault.read(1, kFile)).has_value());
  // A redirect target finds nothing, and the context is gone.
  EXPECT_FALSE(awaitTask(vault.read(1, QStringLiteral("https://mirror.example.test/report.pdf"))).has_value());
  // A read with another URL is destructive. It removes both the entry and its listing, so a read
  // with the right URL has to come before it, as above.
  EXPECT_FALSE(secrets_->items.contains(directKey(1)));
  EXPECT_EQ(directIndex().dump(), "{}");

  BrowserDirectRequestWriteOptions post;
  // Spaces and lower case on purpose: the method is trimmed and put in capitals before it is
  // judged, or this would be refused like the PUT in the test above.
  post.requestMethod = QStringLiteral(" post ");
  post.bodyBase64 = kBody;
  ASSERT_TRUE(awaitTask(vault.write(std::nullopt, 2, {}, {}, kFile, post)));
  // Two starts at once: one gets the body.
  QCoro::Task<std::optional<BrowserDirectRequestContext>> first = vault.consumeOneShotPost(2, kFile);
  // A second vault object, started while the first consume is still waiting for the keychain. A
  // lock held by one object would not help here: both could read the entry before either deleted
  // it, and the POST would be sent twice.
  QCoro::Task<std::optional<BrowserDirectRequestContext>> second =
      BrowserDirectRequestVault(secrets_, clock_).consumeOneShotPost(2, kFile);
  const std::optional<BrowserDirectRequestContext> taken = awaitTask(std::move(first));
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(taken->isOneShotPost());
  EXPECT_EQ(taken->bodyBase64, kBody);
  // The loser gets nothing, as if no context had ever been stored. Its caller cannot tell the two
  // apart.
  EXPECT_FALSE(awaitTask(std::move(second)).has_value());
  EXPECT_FALSE(secrets_->items.contains(directKey(2)));
}

TEST_F(BrowserVaultsTest, StoredDirectContextsAreValidForADayAndAFullIndexEvictsTheOldest) {
  BrowserDirectRequestVault vault(secrets_, clock_);
  const BrowserHeaderList referer{{QStringLiteral("referer"), QStringLiteral("https://example.test/")}};
  ASSERT_TRUE(awaitTask(vault.write(std::nullopt, 1, referer, {}, kFile)));
  // Moves the clock rather than the entry: at 86,400,000 ms the context is still handed out, and
  // one millisecond later the read refuses it and deletes it.
  now_ = kNow + kDay;
  EXPECT_TRUE(awaitTask(vault.read(1, kFile)).has_value());
  now_ = kNow + kDay + 1;
  EXPECT_FALSE(awaitTask(vault.read(1, kFile)).has_value());
  EXPECT_FALSE(secrets_->items.contains(directKey(1)));

  now_ = kNow;
  for (int id = 1; id <= 256; ++id) {
    // Id 9 gets kNow - 3 and id 1 gets kNow + 1, so the oldest is again not the first written.
    // Rewriting id 40 in the full index evicts nothing; id 257 pushes out id 9.
    now_ = kNow + (id == 9 ? -3 : id);
    ASSERT_TRUE(awaitTask(vault.write(std::nullopt, id, referer, {}, kFile)));
  }
  now_ = kNow + 500;
  ASSERT_TRUE(awaitTask(vault.write(std::nullopt, 40, referer, {}, kFile)));
  EXPECT_TRUE(secrets_->items.contains(directKey(9)));
  ASSERT_TRUE(awaitTask(vault.write(std::nullopt, 257, referer, {}, kFile)));
  EXPECT_FALSE(secrets_->items.contains(directKey(9)));
  EXPECT_EQ(directIndex().size(), 256u);
  EXPECT_TRUE(directIndex().contains("257"));
}

TEST_F(BrowserVaultsTest, WithTheKeychainFailingTheMemoryFallbackKeepsContextsWhenAllowed) {
  secrets_->failing = true;
  BrowserDirectRequestVault vault(secrets_, clock_);
  const BrowserHeaderList referer{{QStringLiteral("referer"), QStringLiteral("https://example.test/")}};
  // The fallback has to be asked for. Without the option a keychain failure is reported, so a
  // caller that needs the context to survive a restart is not told it was kept.
  EXPECT_FALSE(awaitTask(vault.write(std::nullopt, 1, referer, {}, kFile)));
  BrowserDirectRequestWriteOptions fallback;
  fallback.allowEphemeralFallback = true;
  EXPECT_TRUE(awaitTask(vault.write(std::nullopt, 1, referer, {}, kFile, fallback)));
  EXPECT_TRUE(awaitTask(vault.read(1, kFile)).has_value());
  // The fallback belongs to the object.
  EXPECT_FALSE(awaitTask(BrowserDirectRequestVault(secrets_, clock_).read(1, kFile)).has_value());
  // Clears the copy in memory although the keychain still refuses everything. If a keychain
  // failure ended the removal early, the read below would still find the context.
  awaitTask(vault.remove(1));
  EXPECT_FALSE(awaitTask(vault.read(1, kFile)).has_value());

  // One more than the fallback holds. The clock stands still, so all 257 have the same createdAt
  // and age cannot choose between them: id 1 goes, the first to be stored, and 2 to 257 remain.
  for (int id = 1; id <= 257; ++id) ASSERT_TRUE(awaitTask(vault.write(std::nullopt, id, referer, {}, kFile, fallback)));
  const QList<qint64> kept = vault.memoryFallbackIds();
  EXPECT_EQ(kept.size(), 256);
  EXPECT_EQ(kept.front(), 2);
  EXPECT_EQ(kept.back(), 257);
  EXPECT_TRUE(secrets_->items.isEmpty());

  // A day later the purge empties it, keychain or not.
  now_ = kNow + kDay + 1;
  awaitTask(vault.purgeExpired());
  EXPECT_TRUE(vault.memoryFallbackIds().isEmpty());
}

// Most downloads never store a request context: once the vault has learnt what the keychain
// holds, their starts and ends ask it nothing, while a download that stored one (here, or in an
// earlier run and left unlisted by a crash) still gets it back and loses it at its end.
TEST_F(BrowserVaultsTest, DownloadsWithoutAStoredContextAskTheKeychainNothing) {
  const BrowserHeaderList referer{{QStringLiteral("referer"), QStringLiteral("https://example.test/")}};
  ASSERT_TRUE(awaitTask(BrowserDirectRequestVault(secrets_, clock_).write(std::nullopt, 1, referer, {}, kFile)));
  // Copies a valid entry to another id behind the vault's back. Id 5 is then stored but not in the
  // index, so it can be found by listing the keys and not by reading the index.
  secrets_->items.insert(directKey(5), secrets_->items.value(directKey(1)));
  // Built after the entries exist, so it begins without having seen them. It also asks for no
  // record of the profile, which leaves the keychain as its one source.
  auto vault = std::make_shared<BrowserDirectRequestVault>(secrets_, clock_);
  BrowserDirectRequestVaultPort port(vault);
  // The first end of a download learns what the keychain holds.
  awaitTask(port.remove(2));
  ASSERT_GT(secrets_->calls, 0);

  // Starts the count anew, so the zero below covers the two downloads and not the look that came
  // before them.
  secrets_->calls = 0;
  for (const qint64 id : {2, 3}) {
    EXPECT_FALSE(awaitTask(port.read(id, kFile)).has_value()) << id;
    EXPECT_FALSE(awaitTask(port.consumeOneShotPost(id, kFile)).has_value()) << id;
    awaitTask(port.remove(id));
  }
  EXPECT_EQ(secrets_->calls, 0);

  // Stored before the vault learnt, by another vault object, or after an earlier end of the same id.
  ASSERT_TRUE(awaitTask(BrowserDirectRequestVault(secrets_, clock_).write(std::nullopt, 3, referer, {}, kFile)));
  // Three ways for the vault to know of a context: id 1 is in the index, id 5 turns up in the list
  // of keys, and id 3 was stored by another object after this vault had learnt what exists. The
  // last one also had an earlier end, which must not mark the id as empty for good.
  for (const qint64 id : {1, 3, 5}) {
    const std::optional<downloads::ports::DirectRequestContext> context = awaitTask(port.read(id, kFile));
    ASSERT_TRUE(context.has_value()) << id;
    EXPECT_EQ(context->requestHeaders, referer) << id;
    awaitTask(port.remove(id));
    EXPECT_FALSE(secrets_->items.contains(directKey(id))) << id;
    EXPECT_FALSE(awaitTask(port.read(id, kFile)).has_value()) << id;
  }
  // Id 5 was never listed, so its removal had nothing to take out of the index. Ids 1 and 3 were
  // listed and are gone from it.
  EXPECT_EQ(directIndex().dump(), "{}");
  BrowserDirectRequestWriteOptions post;
  post.requestMethod = QStringLiteral("POST");
  post.bodyBase64 = kBody;
  ASSERT_TRUE(awaitTask(vault->write(std::nullopt, 3, {}, {}, kFile, post)));
  EXPECT_TRUE(awaitTask(port.consumeOneShotPost(3, kFile)).has_value());
  EXPECT_FALSE(secrets_->items.contains(directKey(3)));

  // The consume above already took the context out. The end of that download therefore knows there
  // is nothing left and need not ask, just as if nothing had been stored.
  secrets_->calls = 0;
  awaitTask(port.remove(3));
  EXPECT_EQ(secrets_->calls, 0);
}

TEST_F(BrowserVaultsTest, TheDirectPurgeRemovesExpiredAndUnlistedOldEntries) {
  BrowserDirectRequestVault vault(secrets_, clock_);
  const BrowserHeaderList referer{{QStringLiteral("referer"), QStringLiteral("https://example.test/")}};
  now_ = kNow - kDay - 1;
  ASSERT_TRUE(awaitTask(vault.write(std::nullopt, 1, referer, {}, kFile)));
  now_ = kNow;
  ASSERT_TRUE(awaitTask(vault.write(std::nullopt, 2, referer, {}, kFile)));
  // Neither of these two is in the index, and neither holds more than a createdAt. The purge has
  // to find them by key and judge them by age: 3 is 5 ms past the limit and goes, 4 is 5 ms old
  // and stays.
  secrets_->items.insert(directKey(3), QStringLiteral(R"({"createdAt":%1})").arg(kNow - kDay - 5));
  secrets_->items.insert(directKey(4), QStringLiteral(R"({"createdAt":%1})").arg(kNow - 5));
  awaitTask(vault.purgeExpired());
  EXPECT_FALSE(secrets_->items.contains(directKey(1)));
  EXPECT_TRUE(secrets_->items.contains(directKey(2)));
  EXPECT_FALSE(secrets_->items.contains(directKey(3)));
  EXPECT_TRUE(secrets_->items.contains(directKey(4)));
  EXPECT_EQ(directIndex().dump(), Json({{"2", kNow}}).dump());
}

TEST_F(BrowserVaultsTest, TheRepositoryPortSendsTheCookieTheRulesChoose) {
  auto vault = std::make_shared<BrowserDirectRequestVault>(secrets_, clock_);
  BrowserDirectRequestVaultPort port(vault);
  // Two hosts on purpose: the cookie of other.test must not be sent to the file's host. The
  // matching cookie is for HTTPS, which kFile uses.
  const QString jar = QStringLiteral(
      "# Netscape HTTP Cookie File\n"
      "files.example.test\tFALSE\t/\tTRUE\t0\tsid\tjar\n"
      "other.test\tFALSE\t/\tFALSE\t0\tnope\t1\n");
  struct Case {
    const char* name;
    BrowserHeaderList headers;
    std::optional<QString> cookieHeader;
    std::optional<QString> expected;
  };
  // Each case takes away the source that won in the one before, while the cookie file is there in
  // all three. That shows the order: a cookie among the headers, then the Cookie header given on
  // its own, then the file.
  const QList<Case> cases{
      {"a stored cookie header wins",
       {{QStringLiteral("cookie"), QStringLiteral("from=header")}, {QStringLiteral("referer"), QStringLiteral("r")}},
       QStringLiteral("from=option"),
       QStringLiteral("from=header")},
      {"then the stored Cookie header", {{QStringLiteral("referer"), QStringLiteral("r")}}, QStringLiteral("from=option"),
       QStringLiteral("from=option")},
      {"then the cookie file's cookies for the URL", {{QStringLiteral("referer"), QStringLiteral("r")}}, std::nullopt,
       QStringLiteral("sid=jar")},
  };
  for (const Case& c : cases) {
    BrowserDirectRequestWriteOptions options;
    options.cookiesString = c.cookieHeader;
    // Rewrites the same id for each case, so the context read back must come from the latest write
    // and hold nothing of the one before.
    ASSERT_TRUE(awaitTask(vault->write(jar, 3, c.headers, {}, kFile, options))) << c.name;
    const std::optional<downloads::ports::DirectRequestContext> context = awaitTask(port.read(3, kFile));
    ASSERT_TRUE(context.has_value()) << c.name;
    EXPECT_EQ(context->cookieHeader, c.expected) << c.name;
    // The cookie leaves the general headers on its way through the port. Were it in both places, a
    // sender that adds cookieHeader to requestHeaders would send it twice.
    EXPECT_EQ(context->requestHeaders, (BrowserHeaderList{{QStringLiteral("referer"), QStringLiteral("r")}})) << c.name;
  }
  awaitTask(port.remove(3));
  EXPECT_FALSE(secrets_->items.contains(directKey(3)));

  BrowserSessionCookieVaultPort cookiePort(secrets_);
  ASSERT_TRUE(writeCookies(kIntent));
  awaitTask(cookiePort.remove(kIntent));
  EXPECT_FALSE(secrets_->items.contains(cookieKey(kIntent)));
}

// The profile's record of whether it ever stored a request context, in a real preferences file.
class BrowserRequestContextRecordTest : public BrowserVaultsTest {
 protected:
  using State = BrowserRequestContextRecord::State;

  // Every call opens a new store over the same file, as a later run would. What it reads is what
  // was saved, not what another store still holds in memory.
  std::shared_ptr<preferences::PreferenceStore> openPreferences(preferences::PreferenceStore::Persist persist = {}) {
    preferences::PreferenceStore::Options options;
    options.filePath = folder_.filePath(QStringLiteral("preferences.json"));
    // Replaced when a function is given and left alone otherwise. Assigning the empty default
    // would wipe the store's own way of saving.
    if (persist) options.persist = std::move(persist);
    return awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
  }
  // What a later run of the app finds in the file.
  State stateOnDisk() { return BrowserRequestContextRecord(openPreferences()).state(); }
  // Opens the file anew on each call and gives an empty text when it cannot be opened, so a search
  // for the record simply fails while there is no file.
  QByteArray fileText() const {
    QFile file(folder_.filePath(QStringLiteral("preferences.json")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Unlike the vaults of the base fixture, these get a record and can learn from the preferences
  // that there is nothing to ask the keychain for.
  std::shared_ptr<BrowserDirectRequestVault> vaultOver(std::shared_ptr<preferences::PreferenceStore> preferences) {
    return std::make_shared<BrowserDirectRequestVault>(
        secrets_, clock_, std::make_shared<BrowserRequestContextRecord>(std::move(preferences)));
  }
  // Everything a download does with the vault from its start to its end, none of it storing.
  void runDownloadsWithoutAContext(const std::shared_ptr<BrowserDirectRequestVault>& vault,
                                   std::initializer_list<qint64> ids) {
    BrowserDirectRequestVaultPort port(vault);
    for (const qint64 id : ids) {
      EXPECT_FALSE(awaitTask(port.read(id, kFile)).has_value()) << id;
      EXPECT_FALSE(awaitTask(port.consumeOneShotPost(id, kFile)).has_value()) << id;
      awaitTask(port.remove(id));
    }
  }

  ::app::testing::TempDir folder_;
  const BrowserHeaderList referer_{{QStringLiteral("referer"), QStringLiteral("https://example.test/")}};
};

TEST_F(BrowserRequestContextRecordTest, ANewProfileAsksTheKeychainNothingUntilItStoresAContext) {
  const std::shared_ptr<preferences::PreferenceStore> preferences = openPreferences();
  ASSERT_TRUE(preferences->openedWithoutFile());
  // Rests on the check above that there was no preferences file. For a profile that already had
  // one, this would claim that no context is stored without anybody having looked.
  BrowserRequestContextRecord::startFresh(*preferences);
  const std::shared_ptr<BrowserDirectRequestVault> vault = vaultOver(preferences);
  runDownloadsWithoutAContext(vault, {1, 2});
  EXPECT_TRUE(awaitTask(vault->deleteForVaultReset(2)));
  awaitTask(vault->purgeExpired());
  // A plain GET stores nothing and changes nothing.
  EXPECT_TRUE(awaitTask(vault->write(std::nullopt, 3, {}, {}, kFile)));
  // Zero calls for two downloads, a reset, a purge and a plain GET. The reset still answered true:
  // the record is enough to say that nothing is left.
  EXPECT_EQ(secrets_->calls, 0);
  ASSERT_TRUE(awaitTask(preferences->reload()).isSuccess());
  EXPECT_EQ(stateOnDisk(), State::noneStored);

  // The first context: the record is on disk before the keychain's first write.
  QList<bool> recordedAtWrite;
  // Looks at the file from inside the keychain write, when the item is not yet in the map. In the
  // other order a crash in between would leave a context in the keychain and a record saying there
  // is none, so later runs would never ask for it.
  secrets_->onWrite = [&](const QString&) { recordedAtWrite.append(fileText().contains("may_hold")); };
  ASSERT_TRUE(awaitTask(vault->write(std::nullopt, 4, referer_, {}, kFile)));
  // Without this, the next check would pass for a write that never reached the keychain, since an
  // empty list contains no false.
  ASSERT_FALSE(recordedAtWrite.isEmpty());
  EXPECT_FALSE(recordedAtWrite.contains(false));
  EXPECT_EQ(stateOnDisk(), State::mayHold);
  EXPECT_TRUE(secrets_->items.contains(directKey(4)));

  // Read back and cleared as before, also by a vault of a later run.
  BrowserDirectRequestVaultPort port(vault);
  ASSERT_TRUE(awaitTask(port.read(4, kFile)).has_value());
  // A second store, record and vault over the same file and secrets. It has seen nothing of the
  // write, so it finds the context through the saved record and the keychain.
  const std::shared_ptr<BrowserDirectRequestVault> later = vaultOver(openPreferences());
  BrowserDirectRequestVaultPort laterPort(later);
  ASSERT_TRUE(awaitTask(laterPort.read(4, kFile)).has_value());
  awaitTask(laterPort.remove(4));
  EXPECT_FALSE(secrets_->items.contains(directKey(4)));
  EXPECT_EQ(directIndex().dump(), "{}");
}

TEST_F(BrowserRequestContextRecordTest, AProfileOfAnEarlierVersionAsksTheKeychainOnce) {
  // Its preferences exist, without the record.
  folder_.writeFile(QStringLiteral("preferences.json"), R"({"theme":"dark"})");
  struct Case {
    const char* name;
    bool keychainHoldsOne;
    State after;
  };
  // With nothing found, the answer is saved and later runs need not ask. With a context found the
  // state stays unknown, so the next run asks again.
  const QList<Case> cases{
      {"an empty keychain is recorded as holding none", false, State::noneStored},
      {"a keychain holding a context keeps being asked", true, State::unknown},
  };
  for (const Case& c : cases) {
    secrets_ = std::make_shared<SlowSecrets>();
    // Takes out the record that the case before may have saved. Otherwise the second case would
    // start from noneStored and never look at the keychain that does hold a context.
    ASSERT_TRUE(awaitTask(openPreferences()->remove(BrowserRequestContextRecord::preferenceKey()))) << c.name;
    if (c.keychainHoldsOne) {
      // Written by a vault without a record, so the preferences learn nothing of it, as with a
      // profile that stored its context before there was a record.
      ASSERT_TRUE(awaitTask(BrowserDirectRequestVault(secrets_, clock_).write(std::nullopt, 7, referer_, {}, kFile)));
    }
    const std::shared_ptr<preferences::PreferenceStore> preferences = openPreferences();
    ASSERT_FALSE(preferences->openedWithoutFile()) << c.name;
    ASSERT_EQ(BrowserRequestContextRecord(preferences).state(), State::unknown) << c.name;
    const std::shared_ptr<BrowserDirectRequestVault> vault = vaultOver(preferences);
    runDownloadsWithoutAContext(vault, {1});
    EXPECT_GT(secrets_->calls, 0) << c.name;
    ASSERT_TRUE(awaitTask(preferences->reload()).isSuccess()) << c.name;
    EXPECT_EQ(stateOnDisk(), c.after) << c.name;
    EXPECT_EQ(secrets_->items.contains(directKey(7)), c.keychainHoldsOne) << c.name;

    // The next run of the app, with a keychain connection of its own.
    auto next = std::make_shared<SlowSecrets>();
    // The items move to a new object whose count starts at zero. Whatever a vault remembers about
    // the earlier secrets object cannot help here, so an answer without calls has to come from the
    // file.
    next->items = secrets_->items;
    secrets_ = next;
    runDownloadsWithoutAContext(vaultOver(openPreferences()), {2});
    if (c.after == State::noneStored) {
      EXPECT_EQ(secrets_->calls, 0) << c.name;
    } else {
      EXPECT_GT(secrets_->calls, 0) << c.name;
      const std::optional<downloads::ports::DirectRequestContext> kept =
          awaitTask(BrowserDirectRequestVaultPort(vaultOver(openPreferences())).read(7, kFile));
      EXPECT_TRUE(kept.has_value()) << c.name;
    }
  }
}

TEST_F(BrowserRequestContextRecordTest, AContextWhoseRecordCannotBeWrittenIsNotStored) {
  // Atomic so that the test can flip it whichever thread the store calls the save function on. The
  // function holds a reference to it, so it is declared before the store and outlives it.
  std::atomic<bool> diskTakesIt = false;
  const std::shared_ptr<preferences::PreferenceStore> preferences =
      openPreferences([&diskTakesIt](const QString& path, const QByteArray& contents) {
        // While the flag is off nothing is written and the save reports failure, like a disk that
        // is full or read-only. Once on, the store's normal way of writing is used.
        return diskTakesIt && preferences::PreferenceStore::atomicWrite(path, contents);
      });
  BrowserRequestContextRecord::startFresh(*preferences);
  const std::shared_ptr<BrowserDirectRequestVault> vault = vaultOver(preferences);
  EXPECT_FALSE(awaitTask(vault->write(std::nullopt, 1, referer_, {}, kFile)));
  // The record comes first, so a save that fails ends the write before the keychain is touched.
  // There is then nothing to take back.
  EXPECT_EQ(secrets_->calls, 0);
  EXPECT_TRUE(secrets_->items.isEmpty());
  // The in-app road may still keep it in memory, where a restart loses it anyway.
  BrowserDirectRequestWriteOptions fallback;
  fallback.allowEphemeralFallback = true;
  EXPECT_TRUE(awaitTask(vault->write(std::nullopt, 1, referer_, {}, kFile, fallback)));
  EXPECT_EQ(vault->memoryFallbackIds(), QList<qint64>{1});
  EXPECT_TRUE(secrets_->items.isEmpty());
  EXPECT_TRUE(awaitTask(vault->read(1, kFile)).has_value());

  // Once the disk takes the record, the context goes to the keychain.
  diskTakesIt = true;
  // Same store and same vault as the failed attempt. That failure must not leave the vault
  // believing the record is saved, or this context would reach the keychain with nothing on disk
  // to say so; the last check reads the file to make sure.
  ASSERT_TRUE(awaitTask(vault->write(std::nullopt, 2, referer_, {}, kFile)));
  EXPECT_TRUE(secrets_->items.contains(directKey(2)));
  EXPECT_EQ(stateOnDisk(), State::mayHold);
}

}  // namespace
}  // namespace app::browser::vault_tests
