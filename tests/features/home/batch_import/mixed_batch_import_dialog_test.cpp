// The mixed batch import in a real window over a draft session whose probes are held or answered
// by input: pasting (repeats, words, unsafe links), the row states and actions, source selection
// with its starting choice, library organisation and renames, the computer folder and its checks
// at start, the skipped-links and discard questions, the single-flight start, and what happens to
// answers that come back after the window went.

#include "features/home/batch_import/mixed_batch_entries.h"
#include "features/home/batch_import/mixed_batch_import_dialog.h"
#include "features/home/batch_import/mixed_batch_rules.h"
#include "features/home/source_dialog/source_dialog_controller.h"
#include "features/library/public/ui/library_destination_popover.h"
#include "../batch/batch_test_support.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QPaintEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace app::home {
namespace {

using namespace batchtest;
using namespace std::chrono_literals;
using app::testing::awaitTask;
using app::testing::runFor;
using app::testing::runUntil;

// Answers by input: "fail" cannot be loaded, "single" is one video ("notitle" without a title),
// "unsupported" no adapter takes, anything else a playlist of three. While `hold` is set every
// probe waits until the test releases it.
class ScriptedAdapter final : public browse::SourceBrowseAdapter {
 public:
  // A refused input never reaches probe, so such a link ends as unsupported and not as failed.
  bool supports(const browse::SourceInputHint& hint) const override {
    return !hint.input.contains(QStringLiteral("unsupported"));
  }
  QString adapterName() const override { return QStringLiteral("scripted"); }

  QCoro::Task<core::Result<browse::SourceBrowseResult>> probe(browse::SourceBrowseRequest request) override {
    using R = core::Result<browse::SourceBrowseResult>;
    // Tickets count from zero in the order the probes start. A held probe goes on once
    // releasedUpTo is greater than its ticket, so a value of 1 frees ticket 0 alone. The waiting
    // loop reads hold and the limit again every two milliseconds, so a test can change either
    // while probes are waiting.
    const int ticket = started++;
    ++inFlight;
    // Keeps the highest number of probes that ran at the same moment, which later shows the limit
    // on parallel work.
    maxInFlight = std::max(maxInFlight, inFlight);
    while (hold && releasedUpTo <= ticket) co_await QCoro::sleepFor(2ms);
    --inFlight;
    ++finished;
    const QString input = request.hint.input;
    // The words are looked for anywhere in the link and in this order, so a link with both "fail"
    // and "single" would fail.
    if (input.contains(QStringLiteral("fail"))) {
      co_return R::failure(
          browse::SourceBrowseException(browse::SourceBrowseFailureKind::sourceUnavailable, QStringLiteral("gone")));
    }
    if (input.contains(QStringLiteral("single"))) {
      browse::SourceBrowseResult one;
      one.platform = core::VideoPlatform::youtube;
      one.kind = browse::SourceKind::singleMedia;
      one.rawInput = input;
      one.title = QStringLiteral("One");
      // The id comes from a hash of the link, so the same link gets the same id in each probe. It
      // is "s" and ten digits, for example s0000001234 for a remainder of 1234, which makes eleven
      // characters like a YouTube video id.
      browse::SourceBrowseEntry entry = mediaEntry(
          QStringLiteral("s") + QString::number(qHash(input) % 100000000).rightJustified(10, QLatin1Char('0')));
      entry.rawUrl = input;
      entry.canonicalUrl = input;
      // A missing title makes the row fall back to the link, which the row test checks.
      if (input.contains(QStringLiteral("notitle"))) entry.title.clear();
      one.page.entries = {entry};
      co_return R::success(one);
    }
    // The playlist is named after the ticket, so the first probe of a test gives PL0 and its title
    // "List PL0". A test that expects that name relies on its playlist link being probed first.
    co_return R::success(playlistResult(QStringLiteral("PL") + QString::number(ticket), 3));
  }

  bool hold = false;
  int started = 0;
  int finished = 0;
  int inFlight = 0;
  int maxInFlight = 0;
  int releasedUpTo = 0;
};

// Serves both as the draft's classifier and as the coordinator's. It calls each input a probeable
// collection, so what an entry turns out to be depends on the adapter's answer and not on the look
// of the link.
browse::SourceInputHint collectionHint(const QString& input) {
  browse::SourceInputHint hint;
  hint.input = input;
  hint.inputKind = browse::SourceInputKind::collection;
  hint.sourceKind = browse::SourceKind::fixedCollection;
  hint.platform = core::VideoPlatform::youtube;
  hint.isProbeable = true;
  return hint;
}

// What the stand-in source picker was asked and how it answers: `pick` items of the result, with
// `change` applied to the starting choice.
struct PickerScript {
  // The requests are kept as the dialog sent them, before pick and change alter the copy, so a
  // test can check the starting choice separately from the answer. The answers hold what the
  // dialog replied to each submission, where false means that it was refused.
  QList<SourceDialogRequest> requests;
  QList<bool> answers;
  int pick = 2;
  std::function<void(SourceBrowseDownloadSubmission&)> change;
};

// Opens the real dialog over a draft session with the scripted adapter behind it. The services
// read the members of the fixture when they are called, so a test can change the next folder,
// choice or acceptance answer while the window is open. Windows are parented to one host widget
// that the whole suite shares, while adapter, factory and library folder are made new for each
// test.
class MixedBatchImportDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    l10n::activateLanguage(QStringLiteral("en"));
    host_ = new QWidget;
    host_->resize(1200, 980);
    host_->show();
    (void)QTest::qWaitForWindowExposed(host_);
  }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }

  // A new adapter for each test starts the tickets from zero again and clears a hold left by the
  // test before.
  void SetUp() override {
    adapter_ = std::make_shared<ScriptedAdapter>();
    factory_ = std::make_shared<browse::SourceProbeCoordinatorFactory>(&collectionHint,
                                                                       browse::SourceBrowseAdapters{adapter_});
    root_ = temp_.filePath(QStringLiteral("Library"));
    // The folder has to exist on disk, because the start checks the destination for real.
    QDir().mkpath(root_);
  }

  // A window may already be gone, in which case its QPointer is null and the delete does nothing.
  // The short run of the event loop afterwards lets coroutines that were still waiting come to
  // their end before the fixture's members go.
  void TearDown() override {
    for (const QPointer<MixedBatchImportDialog>& old : opened_) delete old.data();
    runFor(5ms);
  }

  MixedBatchImportServices services() {
    MixedBatchImportServices s;
    // The factory is copied into the lambda when the window is opened, so a test that puts a new
    // one into factory_ affects only windows opened later.
    s.analysis.probeCoordinatorFactory =
        [factory = factory_]() -> QCoro::Task<core::Result<MixedBatchImportServices::Factory>> {
      co_return core::Result<MixedBatchImportServices::Factory>::success(factory);
    };
    s.analysis.classify = &collectionHint;
    s.destination.downloadCollection = [this] { return collection_; };
    s.destination.destinationLabel = [] { return QStringLiteral("Library"); };
    s.destination.libraryRoot = [this] { return root_; };
    s.destination.resolveCollectionPath = [this](QString id) -> QCoro::Task<core::Result<QString>> {
      co_return core::Result<QString>::success(root_ + QStringLiteral("/") + id);
    };
    // Answers with whatever nextChoice_ holds at that moment; no value stands for a chooser that
    // was closed without a choice.
    s.destination.chooseDestination = [this](QWidget*, std::optional<QString>,
                                             bool) -> QCoro::Task<std::optional<library::LibraryDestinationChoice>> {
      ++destinationAsked_;
      co_return nextChoice_;
    };
    s.destination.commitDestination = [this](std::optional<QString> id) -> QCoro::Task<core::Result<void>> {
      collection_ = id;
      co_return core::Result<void>::success();
    };
    // Remembers the folder the chooser would start in and answers with nextFolder_, where an empty
    // path plays the part of a cancelled chooser.
    s.destination.pickFolder = [this](QWidget*, QString, QString start) -> QCoro::Task<core::Result<QString>> {
      pickerStarts_.append(start);
      co_return core::Result<QString>::success(nextFolder_);
    };
    s.sources.showSourcePicker = [this](QWidget*, browse::SourceKind,
                                        SourceDialogRequest request) -> QCoro::Task<void> {
      // Plays a whole visit to the picker in one step: it takes the starting submission, puts the
      // first few items of the probed result in as the selection, lets the test alter the copy,
      // and submits it through the dialog's own callback. The starting submission is dereferenced
      // without a test, so the dialog has to send one.
      picker_.requests.append(request);
      SourceBrowseDownloadSubmission answer = *request.initialSubmission;
      if (request.initialResult) answer.selection = pick(*request.initialResult, picker_.pick);
      if (picker_.change) picker_.change(answer);
      picker_.answers.append(co_await request.onSubmit(answer));
    };
    s.appName = [] { return QStringLiteral("Pelmor"); };
    return s;
  }

  // Opens a window and waits until it reports ready, which is needed before links can be added.
  // Only the latest window is reachable through dialog_; earlier ones stay in opened_ for
  // TearDown.
  MixedBatchImportDialog* open(const QString& initialText = {}) {
    dialog_ = new MixedBatchImportDialog(
        initialText,
        [this](MixedBatchDownloadSubmission submission) -> QCoro::Task<MixedBatchAcceptanceResult> {
          submissions_.append(submission);
          // The count is read now because the dialog closes the submitted copy after a refusal,
          // and the test looks at it later. A submission without a controller is noted as -1.
          submittedCounts_.append(submission.controller ? submission.controller->snapshot().selectedItemCount : -1);
          // Thrown after the submission was recorded, so an acceptance that breaks still counts as
          // a call.
          if (acceptThrows_) throw std::runtime_error("acceptance broke");
          co_return MixedBatchAcceptanceResult{acceptAnswer_};
        },
        [this](QString text) { published_.append(text); }, services(), host_);
    dialog_->show();
    opened_.append(dialog_);
    (void)QTest::qWaitForWindowExposed(dialog_);
    EXPECT_TRUE(runUntil([this] { return dialog_ && dialog_->ready(); }, 10s));
    return dialog_;
  }

  // Replaces the text and presses the real button, so a disabled button leaves the links in the
  // field and adds nothing.
  void paste(const QString& text) {
    dialog_->input()->setPlainText(text);
    QTest::mouseClick(dialog_->addButton(), Qt::LeftButton);
  }

  // Also answers false when the window has been destroyed, since the QPointer is then null and the
  // wait runs out.
  bool settled() {
    return runUntil([this] { return dialog_ && !dialog_->busy(); }, 30s);
  }

  // Gives a pointer into the model's own rows, or null for an unknown id. It should be fetched
  // again after anything that changes the rows.
  const MixedBatchRow* row(const QString& id) const {
    const int at = dialog_->entriesModel()->indexOf(id);
    return at < 0 ? nullptr : &dialog_->entriesModel()->row(at);
  }

  // Questions appear as top-level windows only once the event loop has run, hence the wait of up
  // to five seconds; null means that none came. Visibility is part of the test because an answered
  // question can still exist, hidden, under the same name.
  static QDialog* question(const QString& identifier) {
    QDialog* found = nullptr;
    (void)runUntil(
        [&] {
          for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == identifier && widget->isVisible()) found = qobject_cast<QDialog*>(widget);
          }
          return found != nullptr;
        },
        5s);
    return found;
  }

  // A missing button ends this helper alone, not the test that called it; the test is still marked
  // as failed.
  static void answer(QDialog* dialog, const QString& button) {
    auto* pressed = dialog->findChild<QPushButton*>(button);
    ASSERT_NE(pressed, nullptr) << button.toStdString();
    QTest::mouseClick(pressed, Qt::LeftButton);
  }

  // No message on show and an empty message look the same to the caller, so the tests compare with
  // the full text.
  QString toast() const {
    controls::SnackToast* shown = controls::AppSnackBar::current(dialog_);
    return shown ? shown->message() : QString();
  }

  // The limit is set far beyond the probes started so far, while hold stays on. With 2 started,
  // tickets up to 1001 pass, which is enough for the whole queue of the largest test.
  void release() { adapter_->releasedUpTo = adapter_->started + 1000; }

  static QWidget* host_;
  app::testing::TempDir temp_;
  std::shared_ptr<ScriptedAdapter> adapter_;
  std::shared_ptr<browse::SourceProbeCoordinatorFactory> factory_;
  QPointer<MixedBatchImportDialog> dialog_;
  QList<QPointer<MixedBatchImportDialog>> opened_;
  QString root_;
  std::optional<QString> collection_;
  std::optional<library::LibraryDestinationChoice> nextChoice_;
  QString nextFolder_;
  QStringList pickerStarts_;
  int destinationAsked_ = 0;
  PickerScript picker_;
  QList<MixedBatchDownloadSubmission> submissions_;
  QList<int> submittedCounts_;
  QStringList published_;
  // Acceptance is refused unless a test says otherwise, so by default the window stays open after
  // a start and can still be inspected.
  bool acceptAnswer_ = false;
  bool acceptThrows_ = false;
};

QWidget* MixedBatchImportDialogTest::host_ = nullptr;

TEST(MixedBatchRules, FooterCountsAndStartReasons) {
  BatchDraftSessionSnapshot snapshot;
  BatchSourceEntry picked = sourceEntry(QStringLiteral("picked"), QStringLiteral("https://a.test/list"));
  // Two of the playlist's three items are chosen, which makes this source ready and keeps it out
  // of the counts of what is left behind.
  picked = picked.resolve(resolution(playlistResult(QStringLiteral("PLa"), 3), 2));
  BatchSourceEntry waiting = sourceEntry(QStringLiteral("waiting"), QStringLiteral("https://a.test/w"));
  BatchSourceEntry direct = sourceEntry(QStringLiteral("named"), QStringLiteral("https://a.test/v"));
  direct.directMedia = directEntry(QStringLiteral("named"), QStringLiteral("vid00000001"));
  snapshot.entries = {directEntry(QStringLiteral("ok"), QStringLiteral("vid00000002")),
                      directEntry(QStringLiteral("probing"), std::nullopt),
                      directEntry(QStringLiteral("nostate"), std::nullopt),
                      directEntry(QStringLiteral("failed"), std::nullopt),
                      directEntry(QStringLiteral("ready-no-id"), std::nullopt),
                      directEntry(QStringLiteral("unsupported"), std::nullopt),
                      picked,
                      waiting,
                      direct};
  snapshot.states = {{QStringLiteral("ok"), {BatchDraftEntryStatus::directReady, nullptr}},
                     {QStringLiteral("probing"), {BatchDraftEntryStatus::probing, nullptr}},
                     {QStringLiteral("failed"), {BatchDraftEntryStatus::failed, nullptr}},
                     {QStringLiteral("ready-no-id"), {BatchDraftEntryStatus::directReady, nullptr}},
                     {QStringLiteral("unsupported"), {BatchDraftEntryStatus::unsupported, nullptr}},
                     {QStringLiteral("picked"), {BatchDraftEntryStatus::selected, nullptr}},
                     {QStringLiteral("waiting"), {BatchDraftEntryStatus::requiresSelection, nullptr}},
                     {QStringLiteral("named"), {BatchDraftEntryStatus::requiresSelection, nullptr}}};
  snapshot.duplicateCount = 2;
  // Of nine entries six stay behind. "probing" and "nostate" count as analysing, since an entry
  // without a state is taken as not analysed yet. "ready-no-id" joins "unsupported" among those
  // that can't be downloaded, because it is ready but has no media id. "failed" and "waiting" make
  // one each, and "ok", "picked" and "named" can start.
  const MixedBatchLeftBehind left = MixedBatchRules::leftBehindFor(&snapshot);
  // A source standing for its one named item counts as that item, which can start.
  EXPECT_EQ(left,
            (MixedBatchLeftBehind{.analysisFailed = 1, .analyzing = 2, .cannotDownload = 2, .needsSelection = 1}));
  // No draft yet is a normal case and counts as nothing left behind.
  EXPECT_EQ(MixedBatchRules::leftBehindFor(nullptr), MixedBatchLeftBehind{});
  // The number of ready items comes first and the duplicates last; they are passed in separately
  // because they have no entry of their own.
  EXPECT_EQ(MixedBatchRules::footerSummaryFor(4, left, 2),
            QStringLiteral(
                "4 items ready  \u00B7  2 analysing  \u00B7  1 source needs a selection  \u00B7  1 failed  \u00B7  "
                "2 can't be downloaded  \u00B7  2 duplicates skipped"));
  // Parts that are zero are left out, except the ready count, so the footer never becomes empty.
  EXPECT_EQ(MixedBatchRules::footerSummaryFor(0, {}, 0), QStringLiteral("0 items ready"));
  // The list follows the order of the entries and has one line for each that stays behind: 1 + 2 +
  // 2 + 1 = 6. Equal links aren't merged, so the list keeps step with the counts. The five direct
  // entries share one address because they have no media id.
  EXPECT_EQ(MixedBatchRules::skippedLinks(snapshot),
            (QStringList{QStringLiteral("https://youtu.be/unknown"), QStringLiteral("https://youtu.be/unknown"),
                         QStringLiteral("https://youtu.be/unknown"), QStringLiteral("https://youtu.be/unknown"),
                         QStringLiteral("https://youtu.be/unknown"), QStringLiteral("https://a.test/w")}));

  struct Case {
    bool starting, canStart;
    int entries;
    bool hasSnapshot, busy;
    std::optional<QString> reason;
  };
  // The rows show which reason wins. A start that is running or possible has no reason at all,
  // even while links are analysed. After that a running analysis is named before the lack of
  // anything ready, and an empty batch asks for links whether or not a draft exists.
  const Case cases[] = {
      {true, false, 3, true, true, std::nullopt},
      {false, true, 3, true, true, std::nullopt},
      {false, false, 3, true, true, QStringLiteral("Wait until the links are analysed.")},
      {false, false, 3, true, false,
       QStringLiteral("Nothing is ready to download yet. Choose media from a source or remove the failed links.")},
      {false, false, 0, true, false, QStringLiteral("Add links to start a batch.")},
      {false, false, 0, false, false, QStringLiteral("Add links to start a batch.")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MixedBatchRules::startBlockedReasonFor(c.starting, c.canStart, c.entries, c.hasSnapshot, c.busy),
              c.reason);
  }
}

TEST(MixedBatchRules, StatusTextsNamesAndFolders) {
  const auto failure = std::make_shared<browse::SourceBrowseException>(
      browse::SourceBrowseFailureKind::sourceUnavailable, QStringLiteral("gone"));
  EXPECT_EQ(MixedBatchRules::stateLabel(false, BatchDraftEntryStatus::pending, nullptr, core::VideoPlatform::youtube),
            QStringLiteral("Waiting"));
  EXPECT_EQ(MixedBatchRules::stateLabel(true, BatchDraftEntryStatus::probing, nullptr, core::VideoPlatform::youtube),
            QStringLiteral("Analysing…"));
  // The same status gives two texts: with the failure at hand it names the platform and what to
  // do, without it only the general words remain.
  EXPECT_EQ(MixedBatchRules::stateLabel(true, BatchDraftEntryStatus::failed, failure, core::VideoPlatform::youtube),
            QStringLiteral("This YouTube source can't be loaded. Check the link, or try again later."));
  EXPECT_EQ(MixedBatchRules::stateLabel(true, BatchDraftEntryStatus::failed, nullptr, core::VideoPlatform::youtube),
            QStringLiteral("Analysis failed"));

  // Names are trimmed first, so " .. " is refused just like "..". Only these exact names are
  // barred, so "...x" stays. Both slashes and control characters, a line break among them, refuse
  // the whole name instead of being taken out of it.
  const std::pair<QString, std::optional<QString>> names[] = {
      {QStringLiteral("  Trip  "), QStringLiteral("Trip")},
      {QStringLiteral("   "), std::nullopt},
      {QStringLiteral("."), std::nullopt},
      {QStringLiteral(" .. "), std::nullopt},
      {QStringLiteral("a/b"), std::nullopt},
      {QStringLiteral("a\\b"), std::nullopt},
      {QStringLiteral("a\nb"), std::nullopt},
      {QStringLiteral("a\u0007b"), std::nullopt},
      {QStringLiteral("...x"), QStringLiteral("...x")},
  };
  for (const auto& [typed, kept] : names)
    EXPECT_EQ(MixedBatchRules::acceptableOrganizationName(typed), kept) << typed.toStdString();
  // A blank name of the user's own gives way to the source's, which is trimmed in the same way.
  EXPECT_EQ(MixedBatchRules::organizationName(QStringLiteral("  "), QStringLiteral(" Source ")),
            QStringLiteral("Source"));

  app::testing::TempDir temp;
  const QString folder = temp.filePath(QStringLiteral("out"));
  QDir().mkpath(folder);
  QFile file(temp.filePath(QStringLiteral("file")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  EXPECT_TRUE(MixedBatchRules::checkComputerFolder(folder + QStringLiteral("/")).isSuccess());
  // The check gives back the path to use from then on, without the spaces typed before it, so
  // callers should take the result and not their input.
  EXPECT_EQ(MixedBatchRules::checkComputerFolder(QStringLiteral("  ") + folder).dataOrNull(), folder);
  // A relative path, an empty one, a folder that doesn't exist and a plain file are all refused.
  for (const QString& bad : {QStringLiteral("relative/out"), QString(), temp.filePath(QStringLiteral("missing")),
                             temp.filePath(QStringLiteral("file"))}) {
    EXPECT_TRUE(MixedBatchRules::checkComputerFolder(bad).isFailure()) << bad.toStdString();
  }
  // Root may write whatever the permission bits say, so the read-only case can be tested only as
  // an ordinary user. The bits are put back afterwards so that the temporary folder can be cleaned
  // up.
  if (::geteuid() != 0) {
    ::chmod(QFile::encodeName(folder).constData(), 0555);
    EXPECT_TRUE(MixedBatchRules::checkComputerFolder(folder).isFailure());
    ::chmod(QFile::encodeName(folder).constData(), 0755);
  }
}

TEST_F(MixedBatchImportDialogTest, APasteOfRepeatsWordsAndUnsafeLinksAddsEachLinkOnceAndProbesTwoAtATime) {
  open();
  EXPECT_EQ(dialog_->entriesView()->isVisible(), false);
  // Blank and wordy pastes keep the field and add nothing.
  paste(QStringLiteral("\n   \n"));
  EXPECT_EQ(dialog_->inputMessage()->text(), QStringLiteral("Paste at least one link."));
  paste(QStringLiteral("hello there\nfile:///etc/passwd\njavascript:alert(1)"));
  EXPECT_EQ(dialog_->inputMessage()->text(), QStringLiteral("None of these lines is a link that can be downloaded."));
  EXPECT_FALSE(dialog_->input()->toPlainText().isEmpty());
  // With nothing to add no draft is created at all, and the text stays in the field for the user
  // to correct.
  EXPECT_FALSE(dialog_->draft().snapshot().has_value());

  // 1,000 lines: 250 links and 50 failing ones, 300 repeats among them, 200 words, 100 script and
  // 100 file links, interleaved. The parser drops the repeats of one paste.
  QStringList lines;
  // Each of the 100 rounds adds four link lines and four that aren't links, which gives the 400
  // skipped lines of the message. The links are single/0 to 199 and, through the remainder, fail/0
  // to 49 twice.
  for (int at = 0; at < 100; ++at) {
    lines << QStringLiteral("https://a.test/single/%1").arg(at) << QStringLiteral("word%1").arg(at)
          << QStringLiteral("javascript:void(%1)").arg(at) << QStringLiteral("https://a.test/single/%1").arg(at)
          << QStringLiteral("file:///tmp/%1").arg(at) << QStringLiteral("https://a.test/fail/%1").arg(at % 50)
          << QStringLiteral("https://a.test/single/%1").arg(100 + at) << QStringLiteral("WORD %1").arg(at);
  }
  // These rounds add 200 link lines, of which only single/200 to 249 are new. Together 600 link
  // lines name 250 + 50 = 300 different links.
  for (int at = 0; at < 50; ++at) {
    lines << QStringLiteral("https://a.test/single/%1").arg(200 + at)
          << QStringLiteral("https://a.test/single/%1").arg(200 + at)
          << QStringLiteral("https://a.test/single/%1").arg(100 + at)
          << QStringLiteral("https://a.test/single/%1").arg(150 + at);
  }
  // Held before the paste, because the probes start with it and the busy state couldn't be checked
  // reliably otherwise.
  adapter_->hold = true;
  paste(lines.join(QLatin1Char('\n')));
  ASSERT_TRUE(dialog_->draft().snapshot().has_value());
  EXPECT_TRUE(dialog_->input()->toPlainText().isEmpty());
  // The cleared field is also reported to the owner of the text, so a pasted text that was taken
  // over doesn't come back later.
  EXPECT_EQ(published_.last(), QString());
  EXPECT_EQ(dialog_->inputMessage()->text(), QStringLiteral("400 lines aren't links and were skipped."));
  const qsizetype entries = dialog_->draft().snapshot()->entries.size();
  EXPECT_EQ(lines.size(), 1000);
  EXPECT_EQ(entries, 300);
  EXPECT_FALSE(dialog_->addButton()->isEnabled());
  EXPECT_EQ(dialog_->probeStatus()->text(), QStringLiteral("Fetching the page…"));
  EXPECT_EQ(dialog_->startButton()->toolTip(), QStringLiteral("Wait until the links are analysed."));
  release();
  ASSERT_TRUE(settled());
  // Three hundred entries were queued, yet never more than two probes ran together; reaching two
  // also shows that they don't run one by one.
  EXPECT_EQ(adapter_->maxInFlight, 2);
  // Each single link holds exactly one item, so the selected items equal the 250 working links,
  // and the 50 failing ones add nothing.
  EXPECT_EQ(dialog_->draft().snapshot()->selectedItemCount, 250);
  EXPECT_TRUE(dialog_->startButton()->isEnabled());
  EXPECT_EQ(dialog_->footer()->text(), QStringLiteral("250 items ready  \u00B7  50 failed"));

  // The same links again only count as duplicates.
  paste(QStringLiteral("https://a.test/single/1\nhttps://a.test/fail/1"));
  ASSERT_TRUE(settled());
  EXPECT_EQ(dialog_->draft().snapshot()->entries.size(), entries);
  EXPECT_TRUE(dialog_->footer()->text().endsWith(QStringLiteral("  \u00B7  2 duplicates skipped")));
}

TEST_F(MixedBatchImportDialogTest, RowsFollowEachEntrysAnalysisAndOnlyChangedRowsAreRedrawn) {
  // A window opened with text adds its links by itself, so the hold has to be set before open.
  adapter_->hold = true;
  open(QStringLiteral(
      "https://a.test/single/notitle\nhttps://a.test/list\nhttps://a.test/fail\nhttps://a.test/unsupported"));
  ASSERT_TRUE(runUntil([this] { return dialog_->draft().snapshot().has_value(); }, 5s));
  EXPECT_TRUE(dialog_->input()->toPlainText().isEmpty());
  ASSERT_EQ(dialog_->entriesModel()->rowCount(), 4);
  for (const MixedBatchRow& shown : dialog_->entriesModel()->rows()) {
    EXPECT_TRUE(shown.status.endsWith(QStringLiteral("Analysing…")) || shown.status == QStringLiteral("Waiting"))
        << shown.status.toStdString();
    // Nothing can be removed while links are analysed.
    EXPECT_FALSE(shown.buttons.last().enabled);
  }
  // What the list paints meanwhile.
  struct PaintSpy final : QObject {
    using QObject::QObject;
    // Collects the painted area over several events and returns false, so the view still gets each
    // event and paints as usual.
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
      return false;
    }
    QRegion painted;
  };
  // Lets the painting that belongs to opening the window finish first, so the spy sees only what
  // the released probe causes.
  runFor(50ms);
  PaintSpy spy;
  dialog_->entriesView()->viewport()->installEventFilter(&spy);
  // Frees ticket 0, the probe of the first link, and leaves the other one that is running held.
  adapter_->releasedUpTo = 1;
  ASSERT_TRUE(runUntil([this] { return adapter_->finished >= 1; }, 5s));
  runFor(20ms);
  dialog_->entriesView()->viewport()->removeEventFilter(&spy);
  // One finished analysis changes its own row only, and only that row is painted again.
  EXPECT_EQ(dialog_->entriesModel()->lastChangedRows(), 1);
  const QRect finished = dialog_->entriesView()->visualRect(dialog_->entriesModel()->index(0));
  EXPECT_TRUE(spy.painted.intersects(finished));
  for (int at = 1; at < dialog_->entriesModel()->rowCount(); ++at) {
    // The rectangle is made two pixels smaller on each side, so a repaint that only touches the
    // border of the neighbouring row isn't taken for a repaint of this one.
    const QRect unchanged =
        dialog_->entriesView()->visualRect(dialog_->entriesModel()->index(at)).adjusted(2, 2, -2, -2);
    EXPECT_FALSE(spy.painted.intersects(unchanged)) << "row " << at << " painted again";
  }
  release();
  ASSERT_TRUE(settled());
  const MixedBatchRow* direct = row(QStringLiteral("batch-entry-1"));
  ASSERT_NE(direct, nullptr);
  EXPECT_FALSE(direct->source);
  EXPECT_EQ(direct->identifier, QStringLiteral("mixed-batch-direct-batch-entry-1"));
  // The probed video has no title, so the row shows the link as it was typed.
  EXPECT_EQ(direct->title, std::get<BatchDirectMediaEntry>(dialog_->draft().snapshot()->entries.at(0)).rawUrl);
  EXPECT_EQ(direct->status, QStringLiteral("Media link  \u00B7  Ready"));
  EXPECT_EQ(direct->buttons.size(), 1);
  const MixedBatchRow* list = row(QStringLiteral("batch-entry-2"));
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->source);
  EXPECT_EQ(list->status, QStringLiteral("Choose what to download"));
  EXPECT_EQ(list->buttons.first().action, MixedBatchRowAction::choose);
  // Without a choice the row keeps its low form; once items are picked the library folder and
  // playlist lines make it 126 high.
  EXPECT_EQ(list->height, 74);
  const MixedBatchRow* failed = row(QStringLiteral("batch-entry-3"));
  // No probed result: the platform comes from the link itself.
  EXPECT_EQ(failed->status, localizedSourceBrowseFailure(
                                browse::SourceBrowseException(browse::SourceBrowseFailureKind::sourceUnavailable, {}),
                                core::VideoPlatform::unknown));
  EXPECT_EQ(failed->buttons.first().action, MixedBatchRowAction::retry);
  EXPECT_TRUE(failed->buttons.first().enabled);
  const MixedBatchRow* unsupported = row(QStringLiteral("batch-entry-4"));
  EXPECT_EQ(unsupported->status, QStringLiteral("This link can't be downloaded"));

  // A re-analysis probes that one entry again.
  const int before = adapter_->started;
  // The hold is still on, but the earlier release raised the limit far enough for this new ticket
  // to pass at once. Exactly one more probe shows that the other entries aren't analysed again.
  awaitTask(dialog_->draft().retry(QStringLiteral("batch-entry-3")));
  EXPECT_EQ(adapter_->started, before + 1);

  // Removing marks the draft changed; closing then asks.
  dialog_->entriesView()->press(dialog_->entriesModel()->indexOf(QStringLiteral("batch-entry-4")),
                                MixedBatchRowAction::remove);
  EXPECT_EQ(dialog_->entriesModel()->rowCount(), 3);
  EXPECT_TRUE(dialog_->draft().snapshot()->isDirty);
}

TEST_F(MixedBatchImportDialogTest, ClosingAsksOnlyWithChangesAndDropsEveryLateAnswer) {
  open(QStringLiteral("https://a.test/single/1"));
  ASSERT_TRUE(settled());
  // One analysed paste and an empty field: no question.
  dialog_->requestClose();
  // The window may be destroyed or just hidden by closing, and the condition accepts both.
  ASSERT_TRUE(runUntil([this] { return !dialog_ || !dialog_->isVisible(); }, 5s));

  open();
  paste(QStringLiteral("https://a.test/single/1"));
  ASSERT_TRUE(settled());
  // Set only after the first paste was analysed, so exactly one item is selected while two more
  // links are in flight.
  adapter_->hold = true;
  paste(QStringLiteral("https://a.test/list\nhttps://a.test/single/2"));
  ASSERT_TRUE(runUntil([this] { return adapter_->inFlight == 2; }, 5s));
  QTest::keyClick(dialog_, Qt::Key_Escape);
  QDialog* asked = question(QStringLiteral("mixed-batch-discard-confirmation"));
  ASSERT_NE(asked, nullptr);
  // A second request while the question shows is ignored.
  dialog_->requestClose();
  // The name is compared on visible windows only, and each match adds one, so a second question
  // lying over the first would be found.
  int shownQuestions = 0;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    shownQuestions += widget->objectName() == QLatin1String("mixed-batch-discard-confirmation") && widget->isVisible();
  }
  EXPECT_EQ(shownQuestions, 1);
  answer(asked, QStringLiteral("mixed-batch-discard-confirmation-no"));
  runFor(20ms);
  ASSERT_TRUE(dialog_ && dialog_->isVisible());

  // The answer ends its step on the next turn of the event loop; until then a request is ignored,
  // so the request is made again until the question is back.
  // The answered question is hidden and gone by now, so a visible one is the new question.
  asked = nullptr;
  ASSERT_TRUE(runUntil(
      [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
          if (widget->objectName() == QLatin1String("mixed-batch-discard-confirmation") && widget->isVisible()) {
            asked = qobject_cast<QDialog*>(widget);
          }
        }
        if (!asked) dialog_->requestClose();
        return asked != nullptr;
      },
      5s));
  // The one item is the link analysed before the hold; the two links still being probed have no
  // items to lose yet.
  EXPECT_EQ(asked->findChildren<QLabel*>().at(1)->text(),
            QStringLiteral("The links you added and 1 selected item will be lost."));
  answer(asked, QStringLiteral("mixed-batch-discard-confirmation-yes"));
  ASSERT_TRUE(runUntil([this] { return !dialog_->isVisible(); }, 5s));
  EXPECT_FALSE(dialog_->draft().session()->isOpen());
  // The held probes answer after the window closed: nothing more starts and nothing is applied.
  const int started = adapter_->started;
  // A copy of the snapshot, taken after closing, to compare with the draft once the late answers
  // are in.
  const auto shown = dialog_->draft().snapshot();
  release();
  ASSERT_TRUE(runUntil([this] { return adapter_->inFlight == 0; }, 5s));
  runFor(50ms);
  // Free places for probes don't lead to new ones after the session is closed; the number started
  // stays as it was.
  EXPECT_EQ(adapter_->started, started);
  EXPECT_EQ(dialog_->draft().snapshot()->states, shown->states);
}

TEST_F(MixedBatchImportDialogTest, ASourceIsPickedWithItsStartingChoiceAndReopensWithTheStoredAnswer) {
  open(QStringLiteral("https://a.test/list\nhttps://a.test/single/1"));
  ASSERT_TRUE(settled());
  awaitTask(dialog_->sources().open(QStringLiteral("batch-entry-1")));
  ASSERT_EQ(picker_.requests.size(), 1);
  const SourceDialogRequest& first = picker_.requests.first();
  EXPECT_EQ(first.mode, browse::SourcePickerMode::batchDraft);
  ASSERT_TRUE(first.initialSubmission);
  EXPECT_TRUE(first.initialSubmission->createFolder);
  EXPECT_TRUE(first.initialSubmission->createPlayerPlaylist);
  // The playlist link comes first in the text, so its probe has ticket 0 and the proposed folder
  // bears that playlist's title.
  EXPECT_EQ(first.initialSubmission->folderName, QStringLiteral("List PL0"));
  EXPECT_TRUE(first.initialSubmission->selection.isEmpty());
  EXPECT_EQ(picker_.answers, QList<bool>{true});
  const MixedBatchRow* list = row(QStringLiteral("batch-entry-1"));
  EXPECT_EQ(list->status, QStringLiteral("2 items selected"));
  EXPECT_EQ(list->height, 126);
  EXPECT_EQ(list->buttons.first().action, MixedBatchRowAction::edit);
  ASSERT_TRUE(list->folder && list->playlist);
  EXPECT_EQ(list->playlist->label, QStringLiteral("Playlist in Pelmor"));
  // Two items from the playlist and one from the direct link.
  EXPECT_EQ(dialog_->draft().snapshot()->selectedItemCount, 3);
  const auto* resolved = std::get_if<BatchSourceEntry>(&dialog_->draft().snapshot()->entries.first());
  ASSERT_TRUE(resolved && resolved->resolution);
  // No library folder was chosen as destination, so the item goes to the library's root; the
  // folder to create is kept apart as a requested name and isn't yet part of the path.
  EXPECT_EQ(resolved->resolution->organization.destinationPath, root_);
  EXPECT_EQ(resolved->resolution->organization.requestedCollectionName, QStringLiteral("List PL0"));

  // Turning the playlist off, then opening again: the picker starts from the stored answer.
  awaitTask(dialog_->sources().toggleOrganization(QStringLiteral("batch-entry-1"), false, false));
  EXPECT_FALSE(row(QStringLiteral("batch-entry-1"))->playlist->checked);
  // One item is picked this time, but the recorded request must still show the two from before,
  // which proves that the picker starts from the stored answer.
  picker_.pick = 1;
  awaitTask(dialog_->sources().open(QStringLiteral("batch-entry-1")));
  ASSERT_EQ(picker_.requests.size(), 2);
  EXPECT_FALSE(picker_.requests.last().initialSubmission->createPlayerPlaylist);
  EXPECT_EQ(picker_.requests.last().initialSubmission->selection.entries().size(), 2);

  // An empty selection is refused by the draft and the previous choice stays.
  picker_.pick = 0;
  awaitTask(dialog_->sources().open(QStringLiteral("batch-entry-1")));
  // The callback's false is what keeps the picker's side from taking the choice as stored; the row
  // goes on showing the single item of the second visit.
  EXPECT_FALSE(picker_.answers.last());
  EXPECT_EQ(toast(), QStringLiteral("The selection couldn't be loaded."));
  EXPECT_EQ(row(QStringLiteral("batch-entry-1"))->status, QStringLiteral("1 item selected"));
}

TEST_F(MixedBatchImportDialogTest, RenamesAreTrimmedAndUnsafeNamesRefused) {
  open(QStringLiteral("https://a.test/list"));
  ASSERT_TRUE(settled());
  awaitTask(dialog_->sources().open(QStringLiteral("batch-entry-1")));
  // The edit is started without waiting for it, because it pauses on its question; awaiting it
  // first would block before anyone could answer. Only after the answer is the task awaited to its
  // end.
  const auto rename = [this](const QString& typed, bool save) {
    auto task = dialog_->sources().editOrganizationName(QStringLiteral("batch-entry-1"), true);
    QDialog* asked = question(QStringLiteral("mixed-batch-rename"));
    ASSERT_NE(asked, nullptr);
    auto* field = asked->findChild<QLineEdit*>(QStringLiteral("mixed-batch-rename-field"));
    EXPECT_EQ(field->maxLength(), 120);
    field->setText(typed);
    // Both ways out are used: the Return key in the field saves, and the cancel button leaves the
    // name alone.
    if (save) {
      QTest::keyClick(field, Qt::Key_Return);
    } else {
      answer(asked, QStringLiteral("mixed-batch-rename-cancel"));
    }
    awaitTask(std::move(task));
  };
  const auto requested = [this] {
    const auto* source = std::get_if<BatchSourceEntry>(&dialog_->draft().snapshot()->entries.first());
    return source->resolution->organization.requestedCollectionName.value_or(QString());
  };
  rename(QStringLiteral("  Holiday  "), true);
  // The name is held twice, in the stored picker answer and in the draft's organisation, and both
  // must change together or the picker would reopen with the old name.
  EXPECT_EQ(dialog_->sources().submissions().value(QStringLiteral("batch-entry-1")).folderName,
            QStringLiteral("Holiday"));
  EXPECT_EQ(requested(), QStringLiteral("Holiday"));
  rename(QStringLiteral("   "), true);
  EXPECT_EQ(requested(), QStringLiteral("Holiday"));
  rename(QStringLiteral("../up"), true);
  EXPECT_EQ(requested(), QStringLiteral("Holiday"));
  EXPECT_EQ(toast(), QStringLiteral("A name can't be empty, \".\" or \"..\", or contain / or \\."));
  // The typed name is valid, so only the cancelling can be the reason that it isn't taken.
  rename(QStringLiteral("Other"), false);
  EXPECT_EQ(requested(), QStringLiteral("Holiday"));
}

TEST_F(MixedBatchImportDialogTest, AComputerFolderTurnsLibraryFoldersOffAfterOneQuestionAndIsCheckedAgainAtStart) {
  open(QStringLiteral("https://a.test/list\nhttps://a.test/list2\nhttps://a.test/single/1\nhttps://a.test/fail"));
  ASSERT_TRUE(settled());
  awaitTask(dialog_->sources().open(QStringLiteral("batch-entry-1")));
  awaitTask(dialog_->sources().open(QStringLiteral("batch-entry-2")));
  const QString folder = temp_.filePath(QStringLiteral("Elsewhere"));
  QDir().mkpath(folder);

  // Cancelling the chooser, then answering no, changes nothing.
  nextChoice_ = library::LibraryDestinationChoice{library::LibraryDestinationChoiceType::computerFolder, std::nullopt};
  // An empty path from the folder chooser ends the step at once, without a question.
  nextFolder_.clear();
  awaitTask(dialog_->optionsCard().chooseDestination());
  EXPECT_FALSE(dialog_->optionsCard().customFolder());
  nextFolder_ = folder;
  // Kept as a running task, since it stops at the confirmation until the test has pressed a
  // button.
  auto choosing = dialog_->optionsCard().chooseDestination();
  QDialog* asked = question(QStringLiteral("mixed-batch-external-folder-confirmation"));
  ASSERT_NE(asked, nullptr);
  answer(asked, QStringLiteral("mixed-batch-external-folder-confirmation-no"));
  awaitTask(std::move(choosing));
  EXPECT_FALSE(dialog_->optionsCard().customFolder());
  // With no folder of the user's own chosen yet, the chooser starts in the library's root.
  EXPECT_EQ(pickerStarts_.last(), root_);

  choosing = dialog_->optionsCard().chooseDestination();
  asked = question(QStringLiteral("mixed-batch-external-folder-confirmation"));
  ASSERT_NE(asked, nullptr);
  answer(asked, QStringLiteral("mixed-batch-external-folder-confirmation-yes"));
  awaitTask(std::move(choosing));
  EXPECT_EQ(dialog_->optionsCard().customFolder(), folder);
  EXPECT_EQ(dialog_->optionsCard().destinationButton()->text(), QStringLiteral("Elsewhere"));
  // Both picked sources must follow the change, not just the first. The library folder line is
  // switched off and locked and shows the source's title again, and the draft drops the requested
  // folder name, while the playlist line stays usable because it doesn't depend on where files are
  // saved.
  for (const QString& id : {QStringLiteral("batch-entry-1"), QStringLiteral("batch-entry-2")}) {
    const MixedBatchRow* shown = row(id);
    EXPECT_FALSE(shown->folder->checked);
    EXPECT_FALSE(shown->folder->enabled);
    EXPECT_EQ(shown->folder->name, shown->title);
    EXPECT_TRUE(shown->playlist->enabled);
    const auto* source =
        std::get_if<BatchSourceEntry>(&dialog_->draft().snapshot()->entries.at(dialog_->entriesModel()->indexOf(id)));
    EXPECT_EQ(source->resolution->organization.destinationPath, folder);
    EXPECT_FALSE(source->resolution->organization.requestedCollectionName);
  }
  // A picker answer that asks for a library folder is refused now.
  picker_.change = [](SourceBrowseDownloadSubmission& s) { s.createFolder = true; };
  awaitTask(dialog_->sources().open(QStringLiteral("batch-entry-1")));
  EXPECT_FALSE(picker_.answers.last());
  EXPECT_EQ(toast(),
            QStringLiteral("A folder of your own can't hold library folders. Turn the library folder off first."));

  // The folder goes away between the choice and the start: nothing is submitted.
  ASSERT_TRUE(QDir(folder).removeRecursively());
  QTest::mouseClick(dialog_->startButton(), Qt::LeftButton);
  asked = question(QStringLiteral("mixed-batch-skip-confirmation"));
  ASSERT_NE(asked, nullptr);
  answer(asked, QStringLiteral("mixed-batch-skip-confirm"));
  // The question about skipped links comes first and the folder is checked after it, so a folder
  // that vanishes while the question is open is caught too. The start must end by itself, or the
  // button would stay blocked.
  ASSERT_TRUE(runUntil([this] { return !dialog_->starting(); }, 5s));
  EXPECT_TRUE(submissions_.isEmpty());
  EXPECT_EQ(toast(), QStringLiteral("The chosen folder can't be used. Choose another folder."));

  // Back again: the start lists the failed link and submits a frozen copy.
  QDir().mkpath(folder);
  QTest::mouseClick(dialog_->startButton(), Qt::LeftButton);
  asked = question(QStringLiteral("mixed-batch-skip-confirmation"));
  ASSERT_NE(asked, nullptr);
  QStringList lines;
  for (QLabel* label : asked->findChildren<QLabel*>()) lines << label->text();
  EXPECT_TRUE(lines.contains(QStringLiteral("\u2022  https://a.test/fail")));
  // A second press while the question shows starts nothing more.
  dialog_->startButton()->click();
  answer(asked, QStringLiteral("mixed-batch-skip-confirm"));
  ASSERT_TRUE(runUntil([this] { return !submissions_.isEmpty() && !dialog_->starting(); }, 5s));
  ASSERT_EQ(submissions_.size(), 1);
  EXPECT_EQ(submissions_.first().destinationPath, folder);
  EXPECT_TRUE(submissions_.first().hasCustomFolder);
  // Two items from each of the two playlists and the single video make 5; the failed link is left
  // out.
  EXPECT_EQ(submittedCounts_.first(), 5);
  // Refused: the window stays with its draft, preset and folder; the copy is closed.
  EXPECT_FALSE(submissions_.first().controller->isOpen());
  EXPECT_TRUE(dialog_->isVisible());
  // Acceptance worked on a copy, so the refusal closes that copy while the window's own session
  // stays open with its selection for another attempt.
  EXPECT_TRUE(dialog_->draft().session()->isOpen());
  EXPECT_EQ(dialog_->draft().snapshot()->selectedItemCount, 5);
  EXPECT_EQ(dialog_->optionsCard().customFolder(), folder);
  EXPECT_TRUE(dialog_->startButton()->isEnabled());
}

TEST_F(MixedBatchImportDialogTest, AThrowingAcceptanceResetsTheStartAndAnAcceptedOneCloses) {
  open(QStringLiteral("https://a.test/single/1"));
  ASSERT_TRUE(settled());
  acceptThrows_ = true;
  bool threw = false;
  // The exception has to be caught inside a coroutine around the call, so the test can go on
  // afterwards. The window and the flag are passed as parameters, which the coroutine's frame
  // keeps itself, and nothing is captured.
  awaitTask([](MixedBatchImportDialog* dialog, bool& caught) -> QCoro::Task<> {
    try {
      co_await dialog->startBatch();
    } catch (const std::runtime_error&) {
      caught = true;
    }
  }(dialog_, threw));
  EXPECT_TRUE(threw);
  // Only one start may run at a time, so a flag left set by the exception would make the next
  // start do nothing.
  EXPECT_FALSE(dialog_->starting());
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_TRUE(dialog_->startButton()->isEnabled());
  acceptThrows_ = false;
  acceptAnswer_ = true;
  awaitTask(dialog_->startBatch());
  ASSERT_TRUE(runUntil([this] { return !dialog_->isVisible(); }, 5s));
  EXPECT_FALSE(dialog_->draft().session()->isOpen());
  // The attempt that threw is counted as well, because its submission was recorded before the
  // exception.
  EXPECT_EQ(submissions_.size(), 2);
}

TEST_F(MixedBatchImportDialogTest, TheKeyboardWalksTheRowsActionsAndEscapeAsksOnce) {
  open(QStringLiteral("https://a.test/fail\nhttps://a.test/single/1"));
  ASSERT_TRUE(settled());
  dialog_->activateWindow();
  // Key events and focus are dependable only in the active window, so the test stops here if it
  // doesn't become active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_));
  dialog_->input()->setFocus();
  // Tab from the field: add, options, (advanced hidden), destination, then the first row's actions.
  MixedBatchEntriesView* view = dialog_->entriesView();
  // The loop is bounded, so a focus chain that never reaches the list fails the assertion below
  // instead of running forever. It also ends when no widget has the focus, since there would be
  // nothing to send the key to.
  for (int step = 0; step < 8 && !view->hasFocus() && QApplication::focusWidget(); ++step) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  ASSERT_TRUE(view->hasFocus());
  EXPECT_EQ(view->currentIndex().row(), 0);
  EXPECT_EQ(view->focusedAction(), 0);
  // The failed row has two actions, retry and then remove, so one more Tab stays in the row and
  // moves on to the second.
  QTest::keyClick(view, Qt::Key_Tab);
  EXPECT_EQ(view->focusedAction(), 1);
  // Space on the failed row's remove button.
  QTest::keyClick(view, Qt::Key_Space);
  ASSERT_EQ(dialog_->entriesModel()->rowCount(), 1);
  // The other row moves up and keeps its own id; ids aren't handed out again by position. The
  // focus stays in the list, and as a direct link has only one action, the next Tab leaves it.
  EXPECT_EQ(dialog_->entriesModel()->row(0).id, QStringLiteral("batch-entry-2"));
  // Past the last action the focus leaves the list for the footer.
  QTest::keyClick(view, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), dialog_->cancelButton());
  QTest::keyClick(dialog_->cancelButton(), Qt::Key_Escape);
  QDialog* asked = question(QStringLiteral("mixed-batch-discard-confirmation"));
  ASSERT_NE(asked, nullptr);
  // Escape on the question counts as a no, so only the question goes away and the window keeps its
  // draft.
  QTest::keyClick(asked, Qt::Key_Escape);
  ASSERT_TRUE(runUntil([asked] { return !asked->isVisible(); }, 5s));
  EXPECT_TRUE(dialog_->isVisible());
}

// Pictures of the window for a person to look at (build/test/screenshots/home/mixed_batch): light,
// dark and right to left, with rows analysing, ready, needing a selection, picked with their
// organisation lines and failed, and the skipped-links question. The test checks only that the
// rows and the question showed.
TEST_F(MixedBatchImportDialogTest, Screens) {
  const QString folder = app::testing::screenshotDirectory() + QStringLiteral("/home/mixed_batch");
  QDir().mkpath(folder);
  struct Look {
    QString name;
    bool dark;
    QString language;
  };
  const Look looks[] = {{QStringLiteral("light"), false, QStringLiteral("en")},
                        {QStringLiteral("dark"), true, QStringLiteral("en")},
                        {QStringLiteral("rtl"), false, QStringLiteral("ar")}};
  for (const Look& look : looks) {
    // Theme and language are set before the window is created, so it is built with them from the
    // start.
    theme::AppTheme::apply(
        look.dark ? theme::AppTheme::darkTheme(core::Brand::pelmor) : theme::AppTheme::lightTheme(core::Brand::pelmor),
        false);
    l10n::activateLanguage(look.language);
    // The adapter of the look before still has its hold set, so each look gets a new one along
    // with a factory that uses it.
    adapter_ = std::make_shared<ScriptedAdapter>();
    factory_ = std::make_shared<browse::SourceProbeCoordinatorFactory>(&collectionHint,
                                                                       browse::SourceBrowseAdapters{adapter_});
    open(QStringLiteral("https://a.test/single/1\nhttps://a.test/list\nhttps://a.test/list2\nhttps://a.test/fail"));
    ASSERT_TRUE(settled());
    // Only the second link is picked; the third stays without a choice, so both kinds of source
    // row are in the picture.
    awaitTask(dialog_->sources().open(QStringLiteral("batch-entry-2")));
    adapter_->hold = true;
    paste(QStringLiteral("https://a.test/single/2"));
    ASSERT_TRUE(runUntil([this] { return adapter_->inFlight == 1; }, 5s));
    runFor(50ms);
    // Four settled links and one held in its probe, so the picture also has a row that is still
    // being analysed.
    EXPECT_EQ(dialog_->entriesModel()->rowCount(), 5);
    dialog_->grab().save(folder + QStringLiteral("/dialog-") + look.name + QStringLiteral(".png"));
    release();
    ASSERT_TRUE(settled());
    // The focus is given as if by Tab and set on the first action of the second row, so the
    // picture shows the keyboard focus as well.
    dialog_->entriesView()->setFocus(Qt::TabFocusReason);
    dialog_->entriesView()->setFocusedAction(1, 0);
    runFor(20ms);
    dialog_->grab().save(folder + QStringLiteral("/rows-") + look.name + QStringLiteral(".png"));
    // The failed link and the source without a choice make the start ask first. The question is
    // cancelled after its picture is taken, so nothing is submitted, and the wait makes sure the
    // start has ended before the next look.
    QTest::mouseClick(dialog_->startButton(), Qt::LeftButton);
    QDialog* asked = question(QStringLiteral("mixed-batch-skip-confirmation"));
    ASSERT_NE(asked, nullptr);
    runFor(50ms);
    asked->grab().save(folder + QStringLiteral("/skip-") + look.name + QStringLiteral(".png"));
    answer(asked, QStringLiteral("mixed-batch-skip-cancel"));
    ASSERT_TRUE(runUntil([this] { return !dialog_->starting(); }, 5s));
  }
  // The last look leaves the application in Arabic. Language and theme hold for the whole process,
  // so without this the tests that run later would compare English texts with translated ones.
  l10n::activateLanguage(QStringLiteral("en"));
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
}

}  // namespace
}  // namespace app::home
