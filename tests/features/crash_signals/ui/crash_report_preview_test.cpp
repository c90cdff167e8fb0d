/*
 * Checks that what the user sees about a crash agrees with what is stored and sent. Plain tests
 * cover the sentences of the local crash lines and the preview text, whose keys are compared with
 * the body the backend service builds. The dialog tests save a held report in the preferences,
 * build a controller over them, open the preview through it and follow a click on send to the
 * loopback backend. Language and theme are shared by the whole process, so a test that changes
 * them sets English or the light theme again.
 */
#include "features/crash_signals/public/ui/crash_report_preview_dialog.h"
#include "features/crash_signals/public/ui/crash_signal_texts.h"

#include "core/backend/backend_service.h"
#include "core/backend/backend_test_support.h"
#include "core/config/brand_config.h"
#include "core/l10n/bidi.h"
#include "core/logging/app_logger.h"
#include "core/reporting/telemetry_policy.h"
#include "core/support/support_local_store.h"
#include "features/crash_signals/public/domain/crash_signals_controller.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "widgets/controls/chip.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtCore/QHash>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace app::crash_signals {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

// The other times are offsets from this instant: the card is stamped 1 minute later, the
// controller's clock stands at 2 minutes and a local line at 1 hour.
const SignalTime kCrashAt{std::chrono::seconds(1'800'000'000)};

// The language for one test, English again after it.
struct ScopedLanguage {
  // The former language is not remembered, so one of these inside another would leave the outer
  // scope in English.
  explicit ScopedLanguage(const QString& language) { l10n::activateLanguage(language); }
  ~ScopedLanguage() { l10n::activateLanguage(QStringLiteral("en")); }
};

// A raw report, not yet scrubbed: its stack trace has three lines, one of them with a home
// directory, and the fields beside it have one line each. No diagnostic log is set, so a test that
// wants one adds it.
reporting::CrashSubmission nativeReport() {
  reporting::CrashSubmission report;
  report.localId = QStringLiteral("native-41-1");
  report.kind = QStringLiteral("native_crash");
  report.stackTrace = QStringLiteral("SIGSEGV(SEGV_MAPERR)\nlibapp.so+0x10\n/home/ada/bin/tarnu+0x20");
  report.errorMessage = QStringLiteral("SIGSEGV(SEGV_MAPERR) at 0x0");
  report.severity = QStringLiteral("critical");
  report.metadata = QStringLiteral(R"({"activity":"downloading","uptime_s":90})");
  report.appVersion = QStringLiteral("1.2.0");
  report.build = QStringLiteral("7");
  report.crashedAt = kCrashAt;
  report.nativeSignature = QStringLiteral("SIGSEGV(SEGV_MAPERR):libapp.so");
  return report;
}

// The line's own time is an hour after the crash, so a sentence that falls back to it differs from
// one that reads "at" from the arguments.
support::LocalLine lineOf(support::LocalLineKind kind, QMap<QString, QString> args) {
  return support::LocalLine{QStringLiteral("x"), kind, kCrashAt + 1h, std::move(args)};
}

TEST(CrashSignalTextsTest, EachCrashSignalLineReadsAsItsSentence) {
  ScopedLanguage english(QStringLiteral("en"));
  const QString at = reporting::crashTimeText(kCrashAt);
  const QString quit = crashQuitSentence(kCrashAt);
  const QString reported = l10n::AppLocalizations::signalsCrashReported();
  // The version is expected inside directional isolates, which keep its digits and dots in order
  // within a right-to-left sentence. The bare "2.4.0" of the arguments would not match.
  const QString version = l10n::fsiIsolate(QStringLiteral("2.4.0"));
  using Kind = support::LocalLineKind;
  struct Case {
    support::LocalLine line;
    // Empty for a kind without a crash sentence, as with the engine update that ends the list.
    std::optional<QString> text;
  };
  // Arguments are strings, so a count can be missing or unreadable: "3" gives the sentence for 3,
  // while "three" and no "n" at all both give the one for 1. A "reported" of "1" appends the note
  // after a blank, on crashSeen and crashAgain alike.
  const QList<Case> cases{
      {lineOf(Kind::crashSeen, {{"at", at}, {"local", "native-1"}}), quit},
      {lineOf(Kind::crashSeen, {{"at", at}, {"reported", "1"}}), quit + QLatin1Char(' ') + reported},
      // Without a readable "at" the line's own time stands in.
      {lineOf(Kind::crashSeen, {{"at", "yesterday"}}), crashQuitSentence(kCrashAt + 1h)},
      {lineOf(Kind::downloadsInterrupted, {{"n", "3"}}), l10n::AppLocalizations::signalsCrashInterrupted(3)},
      {lineOf(Kind::downloadsInterrupted, {{"n", "three"}}), l10n::AppLocalizations::signalsCrashInterrupted(1)},
      {lineOf(Kind::downloadsInterrupted, {}), l10n::AppLocalizations::signalsCrashInterrupted(1)},
      {lineOf(Kind::crashFixOffered, {{"at", at}, {"version", "2.4.0"}}),
       l10n::AppLocalizations::signalsCrashFixOffered(signalDate(kCrashAt), version)},
      {lineOf(Kind::crashFixHeld, {{"at", at}, {"version", "2.4.0"}}),
       l10n::AppLocalizations::signalsCrashFixHeld(signalDate(kCrashAt), version)},
      {lineOf(Kind::crashAgain, {{"at", at}, {"version", "2.4.0"}, {"reported", "1"}}),
       l10n::AppLocalizations::signalsCrashAgainWith(signalDate(kCrashAt), version) + QLatin1Char(' ') + reported},
      {lineOf(Kind::engineUpdated, {{"at", at}}), std::nullopt},
  };
  for (const Case& one : cases) {
    EXPECT_EQ(crashSignalLineText(one.line), one.text) << support::localLineKindName(one.line.kind).toStdString();
  }
  // The cases above take crashQuitSentence() itself as the expected text, so that sentence is
  // checked here on its own: it holds the date and the time, the date opens with the first strong
  // isolate U+2068, and the flag changes the wording.
  EXPECT_TRUE(quit.contains(signalDate(kCrashAt)) && quit.contains(signalTime(kCrashAt)));
  EXPECT_TRUE(signalDate(kCrashAt).startsWith(QChar(0x2068)));
  EXPECT_NE(crashQuitSentence(kCrashAt, true), quit);
}

TEST(CrashSignalTextsTest, ASentenceClosedByTheIdeographicStopTakesTheNoteWithoutABlank) {
  ScopedLanguage japanese(QStringLiteral("ja"));
  const QString quit = crashQuitSentence(kCrashAt);
  // The test stops here if the translation does not end with this full stop, as the comparison
  // below would then be about another case.
  ASSERT_TRUE(quit.endsWith(QChar(0x3002)));
  EXPECT_EQ(crashSignalLineText(lineOf(support::LocalLineKind::crashSeen, {{"reported", "1"}, {"at", reporting::crashTimeText(kCrashAt)}})),
            quit + l10n::AppLocalizations::signalsCrashReported());
}

TEST(CrashPreviewTextTest, TheFieldsAreTheRequestBodyOneALineWithLongValuesIndentedBelowTheirKey) {
  // Two lines, so the log becomes a block below its key, and a mail address, so there is something
  // in it to scrub.
  const QString text = crashPreviewText(nativeReport(), QStringLiteral("line one\nmail ada@example.org"));
  const QStringList lines = text.split(QLatin1Char('\n'));
  // Ends the test before an index below can run past a text that came out too short.
  ASSERT_GE(lines.size(), 6);
  EXPECT_EQ(lines[0], QStringLiteral("stack_trace:"));
  EXPECT_EQ(lines[1], QStringLiteral("  SIGSEGV(SEGV_MAPERR)"));
  EXPECT_EQ(lines[2], QStringLiteral("  libapp.so+0x10"));
  // The body scrubs what it sends, and so does its preview.
  EXPECT_FALSE(text.contains(QStringLiteral("/home/ada")));
  EXPECT_FALSE(text.contains(QStringLiteral("ada@example.org")));
  EXPECT_TRUE(lines.contains(QStringLiteral("error_message: SIGSEGV(SEGV_MAPERR) at 0x0")));
  EXPECT_TRUE(lines.contains(QStringLiteral("kind: native_crash")));
  EXPECT_TRUE(lines.contains(QStringLiteral("diagnostic_log:")));
  // Without a log the key itself is left out, not shown with an empty value.
  EXPECT_FALSE(crashPreviewText(nativeReport(), std::nullopt).contains(QStringLiteral("diagnostic_log")));
  // A line without a leading blank starts a field, and its key is the part before the first colon:
  // "kind: native_crash" gives "kind". Indented lines belong to the value above and are passed
  // over.
  QStringList keys;
  for (const QString& line : lines) {
    if (!line.startsWith(QLatin1Char(' '))) keys.append(line.section(QLatin1Char(':'), 0, 0));
  }
  QStringList sent;
  // Built from the same report plus a log, because the preview above had one. The log's text may
  // differ, since this comparison is about keys alone.
  const ordered_json body = backend::BackendService::crashPayload(reporting::crashPayloadInputOf([] {
    reporting::CrashSubmission report = nativeReport();
    report.diagnosticLog = QStringLiteral("line one");
    return report;
  }()));
  for (auto it = body.begin(); it != body.end(); ++it) sent.append(QString::fromStdString(it.key()));
  // Compares the order as well as the names. That works because ordered_json iterates in insertion
  // order, where plain nlohmann::json would sort the keys.
  EXPECT_EQ(keys, sent);
}

// The held report of a crash with crash reports off, sent from the preview to the loopback backend.
class CrashReportPreviewDialogTest : public backend::testing::BackendFixture {
 protected:
  // The base fixture goes first, as the later steps use its store, backend and preferences. The
  // key that is stored and the key the backend accepts must be the same text.
  void SetUp() override {
    BackendFixture::SetUp();
    finish(store_->write(QString::fromLatin1(backend::credential_keys::kApiKey), QStringLiteral("mdk_service0123456789abcdef")));
    backend_.acceptKey(QStringLiteral("mdk_service0123456789abcdef"));
    backend_.setData(QStringLiteral("/crashes"), ordered_json{{"id", "srv-1"}});
    service_ = std::make_shared<backend::BackendService>(makeClient(), policy_);
    // The state reaches the controller through the preference store, so it is saved before the
    // controller is built.
    CrashSignalsState state;
    state.card = SessionEndCard::fresh(kCrashAt + 1min);
    state.card->crashAt = kCrashAt;
    // Held as the bytes of the JSON, and already through scrubbed() before the dialog reads it.
    state.card->unsentReport = QByteArray::fromStdString(nativeReport().scrubbed().toJson().dump());
    ASSERT_TRUE(finish(CrashSignalsStore(preferences_).save(state)));
    CrashSignalsController::Dependencies deps;
    deps.appVersion = [] { return QStringLiteral("1.2.0"); };
    deps.crashReportsEnabled = [this] { return policy_->crashReportsEnabled(); };
    deps.store = std::make_shared<CrashSignalsStore>(preferences_);
    deps.clock = [] { return kCrashAt + 2min; };
    // The lambda holds its own shared pointer to the service and hands userChoice on unchanged.
    deps.submit = [service = service_](reporting::CrashSubmission submission, bool userChoice) {
      return reporting::submitCrashSubmission(service, std::move(submission), userChoice);
    };
    controller_ = std::make_unique<CrashSignalsController>(std::move(deps));
  }

  // Returns null, and leaves held_ as it was, when there is no report to show. Otherwise held_
  // takes the dialog over, so deletion on close is switched off first: a dialog that deleted
  // itself would leave held_ with a pointer to delete again. A dialog held from before is
  // destroyed here, after the new one is shown.
  CrashReportPreviewDialog* open() {
    CrashReportPreviewDialog* dialog = showCrashReportPreview(controller_.get(), &parent_);
    if (dialog == nullptr) return nullptr;
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    held_.reset(dialog);
    return dialog;
  }

  // Looks in the held dialog by object name, so held_ must be set first. An unknown name gives
  // null.
  template <typename T>
  T* part(const char* name) {
    return held_->findChild<T*>(QString::fromLatin1(name));
  }

  std::shared_ptr<core::TelemetryPolicy> policy_ = std::make_shared<core::TelemetryPolicy>(false, false);
  std::shared_ptr<backend::BackendService> service_;
  std::unique_ptr<CrashSignalsController> controller_;
  QWidget parent_;
  // Declared after parent_ and so destroyed before it. The other way round the parent would delete
  // its child dialog and held_ would delete it again.
  std::unique_ptr<CrashReportPreviewDialog> held_;
};

TEST_F(CrashReportPreviewDialogTest, ThePreviewShowsExactlyWhatSendPosts) {
  CrashReportPreviewDialog* dialog = open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), l10n::AppLocalizations::messagesWhatIsSent());
  auto* fields = part<QPlainTextEdit>("crash-report-preview-fields");
  ASSERT_NE(fields, nullptr);
  EXPECT_LE(fields->maximumHeight(), 260);
  EXPECT_FALSE(fields->toPlainText().contains(QStringLiteral("diagnostic_log")));
  // Written before the click, because the click is what loads the log. The home directory in it
  // must not reach the preview.
  core::appLogger.warning(QStringLiteral("[Test] A line for the recent log of /home/ada"));
  QTest::mouseClick(part<QPushButton>("crash-report-preview-log"), Qt::LeftButton);
  ASSERT_TRUE(testing::runUntil([&] { return dialog->logLoaded(); }, 10s));
  EXPECT_TRUE(dialog->includeLog());
  const QString previewed = fields->toPlainText();
  EXPECT_FALSE(previewed.contains(QStringLiteral("/home/ada")));
  QDir(app::testing::screenshotDirectory()).mkpath(QStringLiteral("crash_signals"));
  for (const bool dark : {false, true}) {
    theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(core::Brand::tarnu) : theme::AppTheme::lightTheme(core::Brand::tarnu));
    testing::runFor(30ms);
    dialog->grab().save(app::testing::screenshotDirectory() +
                        (dark ? QStringLiteral("/crash_signals/preview-dark.png") : QStringLiteral("/crash_signals/preview-light.png")));
  }
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu));

  QTest::mouseClick(part<QPushButton>("crash-report-preview-send"), Qt::LeftButton);
  ASSERT_TRUE(testing::runUntil([&] { return dialog->result() == QDialog::Accepted; }, 20s));
  const QList<ordered_json> bodies = backend_.bodiesOf(QStringLiteral("/crashes"));
  // One click is one request. The assertion also keeps front() below from an empty list.
  ASSERT_EQ(bodies.size(), 1);
  QStringList posted;
  for (auto it = bodies.front().begin(); it != bodies.front().end(); ++it) {
    // Strings are taken without their JSON quotes and other values as their compact dump, which is
    // the form the preview has to show them in.
    const QString value =
        it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
    posted.append(QString::fromStdString(it.key()) + QLatin1Char('=') + value);
  }
  QStringList shown;
  QString key;
  QStringList valueLines;
  // Closes the field collected so far. The key is empty on the first call, when there is no field
  // yet.
  const auto flush = [&] {
    if (!key.isEmpty()) shown.append(key + QLatin1Char('=') + valueLines.join(QLatin1Char('\n')));
  };
  // Reads the preview back into key=value pairs. "stack_trace:" has nothing after its colon and
  // gathers the indented lines, each less its two blanks; "kind: native_crash" leaves "
  // native_crash", whose leading blank is cut. Further colons stay part of the value.
  for (const QString& line : previewed.split(QLatin1Char('\n'))) {
    if (line.startsWith(QStringLiteral("  "))) {
      valueLines.append(line.mid(2));
      continue;
    }
    flush();
    key = line.section(QLatin1Char(':'), 0, 0);
    valueLines.clear();
    const QString rest = line.section(QLatin1Char(':'), 1);
    if (!rest.isEmpty()) valueLines.append(rest.mid(1));
  }
  // A field is closed by the next key, so the last one needs this call.
  flush();
  EXPECT_EQ(shown, posted);
  EXPECT_TRUE(controller_->state().card->reportSent);
  EXPECT_FALSE(controller_->unsentReport().has_value());
}

// The colour most of `picture` has and the one farthest from it: a button's face and its text.
std::pair<QRgb, QRgb> previewFaceAndInk(const QImage& picture) {
  QHash<QRgb, int> counts;
  for (int y = 0; y < picture.height(); ++y) {
    // The alpha byte is set to opaque so that pixels alike in red, green and blue count as one
    // colour.
    for (int x = 0; x < picture.width(); ++x) ++counts[picture.pixel(x, y) | 0xFF000000u];
  }
  QRgb face = 0;
  int most = -1;
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    if (it.value() > most) {
      most = it.value();
      face = it.key();
    }
  }
  QRgb ink = face;
  double farthest = 1.0;
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    const double ratio = theme::AppColors::contrastRatio(it.key(), face);
    if (ratio > farthest) {
      farthest = ratio;
      ink = it.key();
    }
  }
  return {face, ink};
}

// Runs 2 languages by 4 brands by 2 themes, 16 dialogs, and takes the saved picture and the
// contrast checks of each from a single grab, so they judge the same pixels.
TEST_F(CrashReportPreviewDialogTest, TheDialogInEveryBrandLightAndDarkAndRightToLeft) {
  QDir(app::testing::screenshotDirectory()).mkpath(QStringLiteral("crash_signals"));
  for (const QString& language : {QStringLiteral("en"), QStringLiteral("ar")}) {
    const ScopedLanguage scoped(language);
    const bool rightToLeft = language == QLatin1String("ar");
    for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
      for (const bool dark : {false, true}) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(language, core::brandName(brand), dark ? "dark" : "light").toStdString());
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        CrashReportPreviewDialog* dialog = open();
        ASSERT_NE(dialog, nullptr);
        const QImage picture = dialog->grab().toImage();
        picture.save(app::testing::screenshotDirectory() + QStringLiteral("/crash_signals/preview-%1-%2-%3.png")
                                                               .arg(core::brandName(brand).toLower(), dark ? "dark" : "light", language));
        EXPECT_EQ(dialog->isRightToLeft(), rightToLeft);
        EXPECT_GE(dialog->width(), 360);
        EXPECT_LE(dialog->width(), 560);
        auto* send = part<QPushButton>("crash-report-preview-send");
        auto* cancel = part<QPushButton>("crash-report-preview-cancel");
        auto* chip = part<QPushButton>("crash-report-preview-log");
        auto* fields = part<QPlainTextEdit>("crash-report-preview-fields");
        // Positions are mapped into the dialog, since a widget's own rectangle starts at its own
        // 0,0. A part pushed past the edge by a mirrored layout fails here.
        for (QWidget* shown : std::initializer_list<QWidget*>{send, cancel, chip, fields}) {
          const QRect placed(shown->mapTo(dialog, QPoint(0, 0)), shown->size());
          EXPECT_TRUE(dialog->rect().contains(placed)) << shown->objectName().toStdString();
        }
        for (QPushButton* button : {send, cancel}) {
          EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()) + 16) << button->text().toStdString();
          const QRect face(button->mapTo(dialog, QPoint(0, 0)), button->size());
          // Two pixels come off each side, so 100 by 32 becomes 96 by 28, to keep the button's
          // outline out of the colour count.
          const auto [background, ink] = previewFaceAndInk(picture.copy(face.adjusted(2, 2, -2, -2)));
          EXPECT_GE(theme::AppColors::contrastRatio(ink, background), 4.5)
              << button->text().toStdString() << std::hex << " " << ink << " on " << background;
        }
        // Send is the last action: on the right, and on the left in Arabic.
        EXPECT_EQ(send->mapTo(dialog, QPoint(0, 0)).x() < cancel->mapTo(dialog, QPoint(0, 0)).x(), rightToLeft);
        // The viewport leaves out the frame and the scroll bar, whose colours would distort the
        // count.
        const QRect text(fields->viewport()->mapTo(dialog, QPoint(0, 0)), fields->viewport()->size());
        const auto [paper, writing] = previewFaceAndInk(picture.copy(text));
        EXPECT_GE(theme::AppColors::contrastRatio(writing, paper), 4.5) << std::hex << writing << " on " << paper;
        // Destroys this dialog before the next theme or language is set, so each picture comes
        // from a newly built one.
        held_.reset();
      }
    }
  }
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
}

TEST_F(CrashReportPreviewDialogTest, TheLogLoadsOnceAndIsSentOnlyWhileTicked) {
  ASSERT_NE(open(), nullptr);
  int loads = 0;
  // The outer optional tells whether send ran, the inner one whether it was given a log.
  std::optional<std::optional<QString>> sentLog;
  bool answer = false;
  CrashReportPreviewActions actions;
  actions.loadLog = [&]() -> QCoro::Task<QString> {
    ++loads;
    co_return QStringLiteral("recent line");
  };
  actions.send = [&](std::optional<QString> log) -> QCoro::Task<bool> {
    sentLog = log;
    co_return answer;
  };
  held_ = std::make_unique<CrashReportPreviewDialog>(nativeReport(), std::move(actions), &parent_);
  auto* chip = part<QPushButton>("crash-report-preview-log");
  auto* send = part<QPushButton>("crash-report-preview-send");
  QTest::mouseClick(chip, Qt::LeftButton);
  ASSERT_TRUE(testing::runUntil([&] { return held_->logLoaded(); }, 10s));
  // The first click ticked the chip, and these three go off, on, off. Ticking it again must find
  // the log already loaded.
  QTest::mouseClick(chip, Qt::LeftButton);
  QTest::mouseClick(chip, Qt::LeftButton);
  QTest::mouseClick(chip, Qt::LeftButton);
  EXPECT_EQ(loads, 1);
  EXPECT_FALSE(held_->includeLog());

  // A refused send keeps the dialog, tells so, and lets the user try again.
  QTest::mouseClick(send, Qt::LeftButton);
  ASSERT_TRUE(testing::runUntil([&] { return held_->failed(); }, 10s));
  // std::in_place makes the outer optional hold an empty inner one: sent, without a log. A bare
  // std::nullopt would mean that send never ran.
  EXPECT_EQ(sentLog, std::optional<std::optional<QString>>(std::in_place, std::nullopt));
  // isVisibleTo() asks whether the label would show along with the dialog, so the dialog itself
  // need not be on screen.
  EXPECT_TRUE(part<QLabel>("crash-report-preview-failed")->isVisibleTo(held_.get()));
  EXPECT_TRUE(send->isEnabled());
  EXPECT_EQ(held_->result(), 0);

  // The action captured the answer by reference, so the next send succeeds. The fifth click ticks
  // the chip again, and the log that goes out is the one from the first load.
  answer = true;
  QTest::mouseClick(chip, Qt::LeftButton);
  QTest::keyClick(send, Qt::Key_Space);
  ASSERT_TRUE(testing::runUntil([&] { return held_->result() == QDialog::Accepted; }, 10s));
  EXPECT_EQ(sentLog, std::optional<std::optional<QString>>(QStringLiteral("recent line")));
  EXPECT_EQ(loads, 1);
}

TEST_F(CrashReportPreviewDialogTest, NoHeldReportOpensNothing) {
  // Takes the report out of the card but keeps the card, then builds a new controller over the
  // same store, since the old one started from the former state.
  CrashSignalsState state = controller_->state();
  state.card->unsentReport.reset();
  ASSERT_TRUE(finish(CrashSignalsStore(preferences_).save(state)));
  controller_.reset();
  // Only the store is set, as this test neither sends nor needs a time.
  CrashSignalsController::Dependencies deps;
  deps.store = std::make_shared<CrashSignalsStore>(preferences_);
  controller_ = std::make_unique<CrashSignalsController>(std::move(deps));
  EXPECT_EQ(open(), nullptr);
}

}  // namespace
}  // namespace app::crash_signals
