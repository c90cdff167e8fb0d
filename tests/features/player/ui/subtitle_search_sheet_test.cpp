// The subtitle search panel over a page, against a loopback stand-in of the service: the key row,
// searches (the newest answer wins), a download saved beside the video under a free name and
// handed back, failures shown in the panel's words, and a panel closed while its download runs.

#include "core/credentials/in_memory_secure_storage.h"
#include "core/credentials/keychain_secure_storage.h"
#include "core/desktop/secure_credential_store.h"
#include "core/l10n/localization_layer.h"
#include "core/network/http_client.h"
#include "core/preferences/preference_store.h"
#include "features/player/ui/subtitle_search_sheet.h"
#include "l10n/app_localizations.h"
#include "features/settings/settings_test_support.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/loopback_http_server.h"
#include "support/secret_service.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace app::player {
namespace {

using app::testing::HttpBehavior;
using app::testing::LoopbackHttpServer;
using app::testing::runUntil;
using l10n::AppLocalizations;
using namespace std::chrono_literals;

// Builds a search answer holding one result with one file, so answerWith("en", 2, "New.en.srt")
// lists a single row with file id 2. The values are pasted into the JSON unescaped, so a name with
// a quote or backslash would break the body.
QByteArray answerWith(const char* language, qint64 id, const char* name) {
  return QStringLiteral(R"({"data": [{"attributes": {"language": "%1", "download_count": 321, "files": [{"file_id": %2, "file_name": "%3"}]}}]})")
      .arg(QLatin1String(language))
      .arg(id)
      .arg(QLatin1String(name))
      .toUtf8();
}

class SubtitleSearchSheetTest : public ::testing::Test {
 protected:
  // The order matters: the preferences file must hold the loopback address before the store is
  // opened on it, and the store must exist before the credential store that takes it.
  void SetUp() override {
    preferencesFile_ = dir_.filePath(QStringLiteral("preferences.json"));
    // The raw literal stops just after the opening quote of the value, and the last piece closes
    // both the quote and the object.
    settings::testing::writeFile(preferencesFile_, QByteArray(R"({"opensubtitles_api_origin": ")") + api_.baseUrl().toUtf8() + "\"}");
    preferences_ = settings::testing::openStore(preferencesFile_);
    desktop::SecureCredentialStore::Options options;
    options.memory = std::make_shared<desktop::SecureCredentialStore::MemoryFallback>();
    credentials_ = std::make_shared<desktop::SecureCredentialStore>(preferences_, keychain_, options);
    video_ = dir_.filePath(QStringLiteral("Night Train.mkv"));
    // Opening for writing creates an empty file, and the temporary QFile closes it at the end of
    // the statement. The panel gets only the path; its base name, "Night Train", is the query the
    // first test expects.
    QFile(video_).open(QIODevice::WriteOnly);
    page_.resize(900, 640);
    page_.show();
  }

  // Uses credentials_ as it stands at the call, so a test that swaps the store, makes the keychain
  // fail or stores a key beforehand must do so first. The check is EXPECT because ASSERT returns
  // without a value, which a function returning a pointer can't do.
  SubtitleSearchSheet* openSheet() {
    SubtitleSearchSheetDependencies deps{preferences_, credentials_, std::make_shared<core::HttpClient>()};
    auto* sheet = new SubtitleSearchSheet(deps, video_, [this](const QString& path) { saved_.append(path); }, &page_);
    EXPECT_TRUE(runUntil([sheet] { return !sheet->isLoading(); }, 5s));
    return sheet;
  }

  // Clicks through the results viewport, because the button is known only as a rectangle within
  // it. An ASSERT that fails here leaves just this helper; the calling test runs on.
  static void clickDownload(SubtitleSearchSheet* sheet, int row) {
    const QRect button = sheet->downloadButtonRect(row);
    ASSERT_FALSE(button.isEmpty());
    QTest::mouseClick(sheet->resultsViewport(), Qt::LeftButton, {}, button.center());
  }

  // Members are destroyed in reverse order, so the directory, declared first, outlives the server,
  // the stores and the page.
  QTemporaryDir dir_;
  LoopbackHttpServer api_;
  QString preferencesFile_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  std::shared_ptr<core::InMemorySecureStorage> keychain_ = std::make_shared<core::InMemorySecureStorage>();
  std::shared_ptr<desktop::SecureCredentialStore> credentials_;
  QString video_;
  QWidget page_;
  // Paths the panel handed back through its callback; still empty means nothing was handed back.
  QStringList saved_;
};

TEST_F(SubtitleSearchSheetTest, TheKeyRowSearchesAndTheNewestAnswerIsListed) {
  SubtitleSearchSheet* sheet = openSheet();
  EXPECT_EQ(sheet->queryField()->text(), QStringLiteral("Night Train"));
  EXPECT_EQ(sheet->languageField()->text(), QStringLiteral("en"));
  EXPECT_FALSE(sheet->hasSavedKey());

  sheet->search();
  EXPECT_EQ(sheet->errorText(), AppLocalizations::subtitleSearchApiKeyRequired());
  sheet->keyField()->setText(QStringLiteral("   "));
  sheet->saveApiKey();
  // A save that must not happen gives nothing to wait for, so a fixed pause lets a wrong one show
  // itself.
  QTest::qWait(50);
  EXPECT_FALSE(sheet->hasSavedKey());

  // The keys are typed into a field that was just given blanks, yet the stored value must be
  // exactly "my-key".
  QTest::keyClicks(sheet->keyField(), QStringLiteral("my-key"));
  QTest::keyClick(sheet->keyField(), Qt::Key_Return);
  ASSERT_TRUE(runUntil([sheet] { return sheet->hasSavedKey(); }, 5s));
  EXPECT_EQ(keychain_->entries().value(QString::fromLatin1(kOpenSubtitlesApiKeyName)), QStringLiteral("my-key"));
  // Other text in the hidden field does not replace the saved key.
  sheet->keyField()->setText(QStringLiteral("typed-over"));

  // Two searches overlap: the older, slower answer never replaces the newer one.
  api_.queueBehavior(QStringLiteral("/api/v1/subtitles"),
                     {.body = answerWith("de", 1, "Old.de.srt"), .contentType = "application/json", .delay = 1200ms});
  // Queued answers are used up in the order requests arrive: the first search gets "de" after 1200
  // ms, the second gets "en" at once.
  api_.queueBehavior(QStringLiteral("/api/v1/subtitles"), {.body = answerWith("en", 2, "New.en.srt"), .contentType = "application/json"});
  // With the language left empty the search still has to go out as "en", which the request check
  // and the remembered language below confirm.
  sheet->languageField()->clear();
  sheet->search();
  // The first request must have reached the server before the second search starts; otherwise the
  // two could arrive swapped and take each other's answers.
  ASSERT_TRUE(runUntil([this] { return api_.requestCount(QStringLiteral("/api/v1/subtitles")) == 1; }, 5s));
  sheet->search();
  ASSERT_TRUE(runUntil([sheet] { return !sheet->isSearching(); }, 5s));
  // Must be an ASSERT, since first() on an empty list is not allowed.
  ASSERT_EQ(sheet->results().size(), 1);
  EXPECT_EQ(sheet->results().first().fileName, QStringLiteral("New.en.srt"));
  // Waits longer than the 1200 ms delay, so the older answer has had time to arrive and be
  // ignored.
  QTest::qWait(1500);
  EXPECT_EQ(sheet->results().first().fileName, QStringLiteral("New.en.srt"));
  for (const app::testing::RecordedRequest& request : api_.requestsFor(QStringLiteral("/api/v1/subtitles"))) {
    EXPECT_EQ(request.header("Api-Key"), "my-key");
    EXPECT_TRUE(request.target.contains("&languages=en&"));
  }
  EXPECT_EQ(preferences_->getString(QString::fromLatin1(kOpenSubtitlesLastLanguageKey)).dataOrThrow(), QStringLiteral("en"));

  // Nothing found, and a failed search in the panel's own words.
  api_.setBehavior(QStringLiteral("/api/v1/subtitles"), {.body = QByteArray(R"({"data": []})"), .contentType = "application/json"});
  // Return in the query field starts a search just as search() does. The wait below relies on
  // isSearching() turning true at once, or it would end before the answer came.
  QTest::keyClick(sheet->queryField(), Qt::Key_Return);
  ASSERT_TRUE(runUntil([sheet] { return !sheet->isSearching(); }, 5s));
  EXPECT_EQ(sheet->errorText(), AppLocalizations::subtitleSearchNoResults());
  api_.setBehavior(QStringLiteral("/api/v1/subtitles"), {.body = QByteArray("busy"), .status = 503});
  sheet->search();
  ASSERT_TRUE(runUntil([sheet] { return !sheet->isSearching(); }, 5s));
  EXPECT_EQ(sheet->errorText(), AppLocalizations::subtitleSearchError());
  // A failed search empties the list, unlike a failed download, which keeps it.
  EXPECT_TRUE(sheet->results().isEmpty());

  // Change shows the field again; the stored key stays until a new one is saved.
  sheet->changeApiKey();
  // hasSavedKey() follows the panel's state, not the keychain, which still holds the key.
  EXPECT_FALSE(sheet->hasSavedKey());
  EXPECT_EQ(keychain_->entries().value(QString::fromLatin1(kOpenSubtitlesApiKeyName)), QStringLiteral("my-key"));
  sheet->close();
  EXPECT_FALSE(settings::testing::fileBytes(preferencesFile_).contains("my-key"));
}

TEST_F(SubtitleSearchSheetTest, ADownloadIsSavedBesideTheVideoUnderAFreeNameAndHandedBack) {
  // Every keychain access now fails, yet saving must still leave the panel with a usable key. The
  // last check of this test makes sure that key did not end up in the preferences file instead.
  keychain_->setFailing(true);
  SubtitleSearchSheet* sheet = openSheet();
  sheet->keyField()->setText(QStringLiteral("session-key"));
  sheet->saveApiKey();
  ASSERT_TRUE(runUntil([sheet] { return sheet->hasSavedKey(); }, 5s));

  api_.setBehavior(QStringLiteral("/api/v1/subtitles"), {.body = answerWith("en", 77, "Night.Train.en.srt"), .contentType = "application/json"});
  // A download takes two steps: this request answers with a link, here back to the same loopback
  // server, and the subtitle itself is then fetched from that link.
  api_.addBody(QStringLiteral("/api/v1/download"), QByteArray(R"({"link": ")") + api_.url(QStringLiteral("/dl/77")).toUtf8() + "\"}",
               "application/json");
  // The byte e9 is "é" in ISO-8859-1 but not valid UTF-8 on its own. The saved file is read back
  // as UTF-8 below, so the text must have been converted using the charset in the header.
  api_.addBody(QStringLiteral("/dl/77"), "1\n00:00:00,000 --> 00:00:01,500\nCaf\xe9\n", "text/plain; charset=ISO-8859-1");
  QFile(dir_.filePath(QStringLiteral("Night Train.en.srt"))).open(QIODevice::WriteOnly);  // already there
  sheet->search();
  ASSERT_TRUE(runUntil([sheet] { return !sheet->isSearching() && sheet->downloadOffered(0); }, 5s));

  // A failed download keeps the list and says so; the next one is saved and handed back.
  api_.queueBehavior(QStringLiteral("/dl/77"), {.body = QByteArray(600 * 1024, 'x'), .contentType = "text/plain"});
  clickDownload(sheet, 0);
  ASSERT_TRUE(runUntil([sheet] { return !sheet->downloadingFileId(); }, 5s));
  EXPECT_EQ(sheet->errorText(), AppLocalizations::subtitleSearchError());
  EXPECT_EQ(sheet->results().size(), 1);

  // The panel deletes itself after a saved download, so from the next click on only this guarded
  // pointer may be asked about it; the wait watches saved_ instead of the panel.
  QPointer<SubtitleSearchSheet> alive(sheet);
  clickDownload(sheet, 0);
  ASSERT_TRUE(runUntil([&] { return !saved_.isEmpty(); }, 5s));
  // The name is built from the video's base name and the result's language, not from the file name
  // in the answer. "Night Train.en.srt" is taken, so " (1)" goes before the extension.
  EXPECT_EQ(saved_, QStringList{dir_.filePath(QStringLiteral("Night Train.en (1).srt"))});
  QFile written(saved_.first());
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(written.readAll()), QStringLiteral("1\n00:00:00,000 --> 00:00:01,500\nCafé\n"));
  EXPECT_TRUE(runUntil([&] { return !alive; }, 2s)) << "the panel closes after a saved download";
  EXPECT_EQ(QFileInfo(dir_.filePath(QStringLiteral("Night Train.en.srt"))).size(), 0) << "the older file is untouched";
  EXPECT_FALSE(settings::testing::fileBytes(preferencesFile_).contains("session-key"));
}

TEST_F(SubtitleSearchSheetTest, APanelClosedDuringItsDownloadLeavesTheFileButHandsNothingBack) {
  // Awaited before the panel opens, so the key is already there when the panel loads it.
  app::testing::awaitTask(credentials_->write(QString::fromLatin1(kOpenSubtitlesApiKeyName), QStringLiteral("stored-key")));
  SubtitleSearchSheet* sheet = openSheet();
  EXPECT_TRUE(sheet->hasSavedKey());
  api_.setBehavior(QStringLiteral("/api/v1/subtitles"), {.body = answerWith("pt-BR", 9, "Trem.srt"), .contentType = "application/json"});
  api_.addBody(QStringLiteral("/api/v1/download"), QByteArray(R"({"link": ")") + api_.url(QStringLiteral("/dl/9")).toUtf8() + "\"}",
               "application/json");
  // The 800 ms delay keeps the download running while the row is checked and the panel is closed.
  api_.setBehavior(QStringLiteral("/dl/9"), {.body = QByteArray("1\n00:00:00,000 --> 00:00:01,000\nOi\n"), .contentType = "text/plain",
                                              .delay = 800ms});
  sheet->search();
  ASSERT_TRUE(runUntil([sheet] { return !sheet->isSearching() && sheet->downloadOffered(0); }, 5s));

  // Pictures of the listed results, light and right to left.
  const QDir shots(QDir(app::testing::screenshotDirectory()).filePath(QStringLiteral("subtitle_search")));
  shots.mkpath(QStringLiteral("."));
  EXPECT_TRUE(page_.grab().toImage().save(shots.filePath(QStringLiteral("results.png"))));

  sheet->download(0);
  EXPECT_FALSE(sheet->downloadOffered(0));
  EXPECT_TRUE(sheet->downloadButtonRect(0).isEmpty()) << "the row being downloaded shows progress instead";
  sheet->close();
  const QString expected = dir_.filePath(QStringLiteral("Night Train.pt-BR.srt"));
  // The file must still appear after close(), so the download may not depend on the panel staying
  // open.
  ASSERT_TRUE(runUntil([&] { return QFileInfo::exists(expected); }, 5s));
  // The file can exist slightly before a callback would run, so a wrong hand-back gets 100 ms to
  // show up.
  QTest::qWait(100);
  EXPECT_TRUE(saved_.isEmpty());
}

// The key through the desktop's real Secret Service (a gnome-keyring of the test's own): saved,
// read back by a panel opened afresh over a new store, sent with the search, never in the file.
TEST_F(SubtitleSearchSheetTest, TheKeyGoesToGnomeKeyringAndComesBackInALaterPanel) {
  testing::KeyringDaemon keyring;
  const QString refused = keyring.start(dir_.filePath(QStringLiteral("home")), QByteArray("keyring-password"));
  // A non-empty string is the reason the daemon could not start; the test is then skipped rather
  // than failed.
  if (!refused.isEmpty()) GTEST_SKIP() << refused.toStdString();
  // Replaces the fixture's store with one over the real keyring and returns its fresh memory
  // fallback, so the test can see whether a key landed there. It must run before openSheet().
  const auto overKeyring = [this] {
    desktop::SecureCredentialStore::Options options;
    options.memory = std::make_shared<desktop::SecureCredentialStore::MemoryFallback>();
    credentials_ = std::make_shared<desktop::SecureCredentialStore>(
        preferences_, std::make_shared<core::KeychainSecureStorage>(QStringLiteral("com.example.player-tests"), 20s), options);
    return options.memory;
  };
  const auto memory = overKeyring();
  SubtitleSearchSheet* sheet = openSheet();
  EXPECT_FALSE(sheet->hasSavedKey());
  sheet->keyField()->setText(QStringLiteral("keyring-key"));
  sheet->saveApiKey();
  ASSERT_TRUE(runUntil([sheet] { return sheet->hasSavedKey(); }, 60s));
  EXPECT_NE(sheet->errorText(), AppLocalizations::subtitleSearchApiKeySessionOnly());
  EXPECT_TRUE(memory->isEmpty()) << "the key went to the keyring, not to the session's memory";
  sheet->close();

  // The second store starts with an empty memory of its own, so the later panel can get the key
  // only from the keyring.
  const auto later = overKeyring();
  SubtitleSearchSheet* again = openSheet();
  ASSERT_TRUE(runUntil([again] { return again->hasSavedKey(); }, 60s));
  EXPECT_TRUE(later->isEmpty());
  api_.setBehavior(QStringLiteral("/api/v1/subtitles"), {.body = answerWith("en", 5, "Night.Train.en.srt"), .contentType = "application/json"});
  again->search();
  ASSERT_TRUE(runUntil([again] { return !again->isSearching(); }, 10s));
  ASSERT_EQ(again->results().size(), 1);
  // Guards the next line, as last() needs a list that is not empty.
  ASSERT_FALSE(api_.requestsFor(QStringLiteral("/api/v1/subtitles")).isEmpty());
  EXPECT_EQ(api_.requestsFor(QStringLiteral("/api/v1/subtitles")).last().header("Api-Key"), "keyring-key");
  again->close();
  QTest::qWait(100);
  EXPECT_FALSE(settings::testing::fileBytes(preferencesFile_).contains("keyring-key"));
}

}  // namespace
}  // namespace app::player
