// The live-offer dialog in a real window: the offer, a download from the loopback release host
// watched to its end, failures with their hints and the retry, the website launch and the ways it
// closes. Mouse and keyboard drive it.

#include "widgets/dialogs/update_dialog.h"

#include "update_window_fixture.h"

#include "core/preferences/preference_store.h"
#include "core/update/update_install_failure.h"
#include "features/crash_signals/public/domain/crash_signals_controller.h"
#include "features/crash_signals/public/ui/crash_signal_texts.h"
#include "features/crash_signals/public/ui/update_fix_block.h"
#include "support/language_switch_check.h"
#include "widgets/dialogs/dialog_barrier.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QFile>
#include <QtGui/QTextLayout>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

namespace app::core {
namespace {

using namespace std::chrono_literals;
using l10n::AppLocalizations;
using Action = UpdateDialogAction;

// Each test puts an offer in offers_, opens the dialog through open() and then moves updates_ on,
// either by a real download from host_ or by setting its state directly. Expectations read labels
// by object name with text() and look buttons up by action with shown(), whose null result means
// that the action is not offered at that moment.
class UpdateDialogTest : public UpdateWindowFixture {
 protected:
  // The dialog goes away by itself when it closes, so the tests hold a QPointer and wait for it to
  // turn null. The checks here are EXPECT because a gtest ASSERT needs a function that returns
  // void; callers assert the result themselves. An offer has to be set first, since without one
  // showFromProvider returns null.
  QPointer<UpdateDialog> open() {
    QPointer<UpdateDialog> dialog = UpdateDialog::showFromProvider(services(), window_.get());
    EXPECT_TRUE(dialog);
    if (dialog) EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.data()));
    return dialog;
  }
  // The file the finished download leaves in folder_. The version is part of the name, so this
  // path fits only the 2.0 offer.
  QString image() const { return folder_ + QStringLiteral("/tarnu_update_2.0.tar.zst"); }
};

TEST_F(UpdateDialogTest, AnOfferIsDownloadedWithProgressUntilItIsReadyToRestart) {
  // Set before the click: the wait further down has to catch a percent from 11 to 89, which a
  // transfer at full speed could jump past between two polls.
  throttle();
  offers_.setAnswer(offer(false));
  QPointer<UpdateDialog> dialog = open();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(text(dialog, "update-dialog-title"), AppLocalizations::updateAvailable());
  EXPECT_EQ(text(dialog, "update-dialog-current"), QStringLiteral("v1.4.2"));
  EXPECT_EQ(text(dialog, "update-dialog-latest"), QStringLiteral("v2.0"));
  // The notes are trimmed plain text in a box of at most 160 px with its scroll bar always there.
  QPlainTextEdit* notes = dialog->notesBox();
  ASSERT_TRUE(notes->isVisible());
  // The tags have to survive as typed. Had the notes been read as rich text, the plain text would
  // come back without them.
  EXPECT_EQ(notes->toPlainText(), QStringLiteral("Faster starts.\n<b>Shown as typed</b>\nA calmer download list."));
  // The limit grows with the font that is really in use: 160 px up to a 14 px font, 240 px at 21
  // px. qMax keeps a smaller font from lowering it below 160.
  EXPECT_LE(notes->height(), 160 * qMax(1.0, QFontInfo(notes->font()).pixelSize() / 14.0));
  EXPECT_EQ(notes->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_GE(dialog->width(), 360);
  EXPECT_LE(dialog->width(), 540);
  dialog->grab().save(shotPath(QStringLiteral("update-dialog-idle")));

  ASSERT_TRUE(shown(dialog, Action::close));
  QTest::mouseClick(shown(dialog, Action::startDownload), Qt::LeftButton);
  EXPECT_EQ(actions_, QStringList{QStringLiteral("update_now")});
  // Part way: the bar and the whole percent follow the bytes; only Dismiss is offered.
  ASSERT_TRUE(testing::runUntil([&] { return dialog->view().percent > 10 && dialog->view().percent < 90; }, 30s));
  EXPECT_EQ(text(dialog, "update-dialog-title"), AppLocalizations::autoUpdateDownloading());
  EXPECT_TRUE(dialog->progressBar()->isVisible());
  // The bar and the label are both compared with the view as it is now, not with a fixed number,
  // because where the wait above stops depends on the transfer.
  EXPECT_EQ(dialog->progressBar()->value(), dialog->view().percent);
  EXPECT_EQ(text(dialog, "update-dialog-percent"), QString::number(dialog->view().percent) + QLatin1Char('%'));
  EXPECT_FALSE(notes->isVisible());
  EXPECT_TRUE(shown(dialog, Action::close));
  EXPECT_FALSE(shown(dialog, Action::startDownload));
  // The source tells a download the user started from one that began by itself, which the
  // mandatory gate records as mandatory_auto.
  EXPECT_EQ(updates_->state().source, QStringLiteral("dialog_click"));
  dialog->grab().save(shotPath(QStringLiteral("update-dialog-downloading")));

  ASSERT_TRUE(waitForStatus(UpdateStatus::readyToInstall)) << updates_->state().error.toStdString();
  ASSERT_TRUE(testing::runUntil([&] { return shown(dialog, Action::restart) != nullptr; }, 5s));
  EXPECT_EQ(text(dialog, "update-dialog-title"), AppLocalizations::autoUpdateReadyToInstall());
  EXPECT_EQ(text(dialog, "update-dialog-status"), AppLocalizations::autoUpdateDownloadComplete());
  EXPECT_EQ(shown(dialog, Action::restart)->text(), AppLocalizations::updateRestartApp());
  EXPECT_FALSE(dialog->progressBar()->isVisible());
  EXPECT_TRUE(QFile::exists(image()));
  dialog->grab().save(shotPath(QStringLiteral("update-dialog-ready")));
}

TEST_F(UpdateDialogTest, AFailedDownloadShowsItsHintAndRetryFetchesItAgain) {
  // Each case breaks one thing on a host that was just restored, and names the hint and the
  // buttons that must follow from it. The functions run later, inside the loop, so the table
  // itself changes nothing on the host.
  const struct {
    const char* name;
    std::function<void()> breakHost;
    QString hint;
    // A refused artifact also offers the website.
    bool websiteButton;
  } cases[] = {
      {"missing artifact",
       [this] { host_->setStatus(QString::fromLatin1(kPath), 404); },
       AppLocalizations::updatePrepareFailedHint(), false},
      {"refused signature",
       [this] {
         QByteArray other = artifact_;
         // XOR with a non-zero value changes the byte whatever it was, so the copy is sure to
         // differ from the artifact. The signature made over it comes from the right key and is
         // well formed, yet does not match the bytes the host serves.
         other[7] = static_cast<char>(other[7] ^ 0x5a);
         host_->addBody(QString::fromLatin1(kPath) + ".minisig", key_->sign(other, QStringLiteral("release")));
       },
       AppLocalizations::updateFailureIntegrityHint(), true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // The round before ends with the state ready to install and with its actions recorded. Without
    // the two resets the dialog would not open on the download button and the exact action list
    // below would not match.
    updates_->setState({});
    actions_.clear();
    publish(artifact_, key_->sign(artifact_, QStringLiteral("release")));
    host_->setBehavior(QString::fromLatin1(kPath), testing::HttpBehavior{.body = artifact_});
    // Has to come after the two restoring calls above, which would otherwise undo the fault before
    // the download meets it.
    test.breakHost();
    offers_.setAnswer(offer(false));
    QPointer<UpdateDialog> dialog = open();
    ASSERT_TRUE(dialog);
    // By keyboard: the primary button is the default one.
    shown(dialog, Action::startDownload)->setFocus();
    QTest::keyClick(shown(dialog, Action::startDownload), Qt::Key_Space);
    ASSERT_TRUE(waitForStatus(UpdateStatus::failed));
    // The state turns to failed first and the buttons are waited for on their own, so the lookups
    // below do not run against a dialog that still shows the download.
    ASSERT_TRUE(testing::runUntil([&] { return shown(dialog, Action::retryDownload) != nullptr; }, 5s));
    EXPECT_EQ(text(dialog, "update-dialog-title"), AppLocalizations::autoUpdateFailed());
    EXPECT_EQ(text(dialog, "update-dialog-status"), test.hint);
    EXPECT_EQ(shown(dialog, Action::openWebsite) != nullptr, test.websiteButton);
    EXPECT_TRUE(shown(dialog, Action::retryDownload)->hasFocus());
    // Nothing that failed its check stays behind.
    EXPECT_FALSE(QFile::exists(image()));
    dialog->grab().save(shotPath(QStringLiteral("update-dialog-failed-") + QString::fromLatin1(test.name).replace(QLatin1Char(' '), QLatin1Char('-'))));

    // Mended host: Retry (Enter on the focused button) downloads it again to the end.
    publish(artifact_, key_->sign(artifact_, QStringLiteral("release")));
    // Both halves are restored whichever case is running: the signature may have been replaced, or
    // the artifact's path may still answer 404.
    host_->setBehavior(QString::fromLatin1(kPath), testing::HttpBehavior{.body = artifact_});
    QTest::keyClick(shown(dialog, Action::retryDownload), Qt::Key_Return);
    ASSERT_TRUE(waitForStatus(UpdateStatus::readyToInstall)) << updates_->state().error.toStdString();
    EXPECT_EQ(actions_, (QStringList{QStringLiteral("update_now"), QStringLiteral("retry")}));
    // Later on a failure resets the state; here the state is ready, so Later just closes.
    QTest::mouseClick(shown(dialog, Action::close), Qt::LeftButton);
    ASSERT_TRUE(testing::runUntil([&] { return dialog.isNull(); }, 5s));
    // The next round expects no image after its failure, so the one this round downloaded has to
    // go first.
    QFile::remove(image());
  }
}

// An install that did not go through says so in two wrapped lines; the window has room for all of
// it, so none of it waits behind a scroll bar.
TEST_F(UpdateDialogTest, AnInstallThatFailedShowsItsWholeText) {
  UpdateState failed;
  // A failed install keeps the status readyToInstall; it is the error together with the install
  // failure kind that makes the dialog show the failed title and the not-applied text instead of
  // the restart offer.
  failed.status = UpdateStatus::readyToInstall;
  failed.version = QStringLiteral("2.0");
  failed.error = QString::fromLatin1(kUpdateInstallNotVerified);
  failed.failureKind = UpdateFailureKind::install;
  updates_->setState(failed);
  offers_.setAnswer(offer(false));
  QPointer<UpdateDialog> dialog = open();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(text(dialog, "update-dialog-title"), AppLocalizations::autoUpdateFailed());
  EXPECT_EQ(text(dialog, "update-dialog-status"), AppLocalizations::updateNotAppliedBody(QStringLiteral("2.0")));
  auto* scroll = dialog->findChild<QScrollArea*>(QStringLiteral("update-dialog-scroll"));
  ASSERT_TRUE(scroll);
  // A scroll bar whose maximum is 0 has nothing to scroll, so the whole content fits the viewport.
  // It is polled because the window may take its final height only after further layout passes.
  EXPECT_TRUE(testing::runUntil([&] { return scroll->verticalScrollBar()->maximum() == 0; }, 2s))
      << "the text is cut at " << scroll->height() << " px of " << scroll->widget()->height();
  // And the dialog follows its content's height, with no room left under the text.
  EXPECT_TRUE(testing::runUntil([&] { return dialog->height() == dialog->sizeHint().height(); }, 2s))
      << dialog->height() << " px high for " << dialog->sizeHint().height();
  dialog->grab().save(shotPath(QStringLiteral("update-dialog-install-failed")));
}

TEST_F(UpdateDialogTest, LaterOnAFailureResetsTheUpdate) {
  host_->setStatus(QString::fromLatin1(kPath), 404);
  offers_.setAnswer(offer(false));
  QPointer<UpdateDialog> dialog = open();
  ASSERT_TRUE(dialog);
  QTest::mouseClick(shown(dialog, Action::startDownload), Qt::LeftButton);
  ASSERT_TRUE(waitForStatus(UpdateStatus::failed));
  // On a failure the closing button carries resetAndClose, not the plain close used when an update
  // is ready. The plain one leaves the state alone, while this one has to bring it back to idle,
  // as checked at the end.
  ASSERT_TRUE(testing::runUntil([&] { return shown(dialog, Action::resetAndClose) != nullptr; }, 5s));
  QTest::mouseClick(shown(dialog, Action::resetAndClose), Qt::LeftButton);
  ASSERT_TRUE(testing::runUntil([&] { return dialog.isNull(); }, 5s));
  EXPECT_EQ(updates_->state().status, UpdateStatus::idle);
}

TEST_F(UpdateDialogTest, TheWebsiteButtonWaitsForItsLaunchAndSaysWhenItFailed) {
  websiteOpens_ = false;
  // The second argument leaves the offer without a download address, so there is no download
  // button and the website takes its place.
  offers_.setAnswer(offer(false, false));
  QPointer<UpdateDialog> dialog = open();
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(shown(dialog, Action::startDownload));
  QPushButton* website = shown(dialog, Action::openWebsite);
  ASSERT_TRUE(website);
  EXPECT_EQ(website->text(), AppLocalizations::updateDownloadUpdate());
  QTest::mouseClick(website, Qt::LeftButton);
  // Under way: every website button is disabled until the launch answers.
  ASSERT_TRUE(shown(dialog, Action::openWebsite));
  // Looked up again instead of using the earlier pointer, so the check holds for the button shown
  // now, even if the dialog has replaced it since the click.
  EXPECT_FALSE(shown(dialog, Action::openWebsite)->isEnabled());
  // The click has only begun the launch. It is recorded once the event loop runs again, in the
  // wait below, which is what makes the disabled button observable here.
  EXPECT_TRUE(opened_.isEmpty());
  ASSERT_TRUE(testing::runUntil([&] { return !text(dialog, "update-dialog-website-failed").isEmpty(); }, 5s));
  // A launch that fails is recorded too, so the second attempt further down brings the list to two
  // entries.
  EXPECT_EQ(opened_, QList<QUrl>{website_});
  EXPECT_EQ(text(dialog, "update-dialog-website-failed"), AppLocalizations::updateWebsiteOpenFailed());
  EXPECT_TRUE(shown(dialog, Action::openWebsite)->isEnabled());
  EXPECT_EQ(actions_, QStringList{QStringLiteral("website")});
  EXPECT_EQ(updates_->state().status, UpdateStatus::idle);

  // A launch that works clears the notice.
  websiteOpens_ = true;
  QTest::keyClick(shown(dialog, Action::openWebsite), Qt::Key_Space);
  // Both conditions are needed: the address may already be recorded while the launch is still
  // under way, and the notice is checked only after the dialog has taken in the answer.
  ASSERT_TRUE(testing::runUntil([&] { return opened_.size() == 2 && dialog->flags().openingWebsite == false; }, 5s));
  EXPECT_TRUE(text(dialog, "update-dialog-website-failed").isEmpty());
}

TEST_F(UpdateDialogTest, EscapeAPressOutsideAndAWithdrawnOfferCloseIt) {
  offers_.setAnswer(offer(false));
  QPointer<UpdateDialog> dialog = open();
  ASSERT_TRUE(dialog);
  QTest::keyClick(dialog.data(), Qt::Key_Escape);
  ASSERT_TRUE(testing::runUntil([&] { return dialog.isNull(); }, 5s));

  dialog = open();
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(dialogs::dialogBarrier(window_.get()));
  // The point is near the barrier's top left corner, clear of the dialog, so the press lands on
  // the barrier itself.
  QTest::mouseClick(dialogs::dialogBarrier(window_.get()), Qt::LeftButton, {}, QPoint(8, 8));
  ASSERT_TRUE(testing::runUntil([&] { return dialog.isNull(); }, 5s));

  dialog = open();
  ASSERT_TRUE(dialog);
  // A changed offer is followed in place, a withdrawn one closes the dialog.
  UpdateCheckResponse newer = offer(false);
  newer.version = QStringLiteral("2.1");
  offers_.setAnswer(newer);
  // Read without a wait: the dialog has to take over a new offer within setAnswer itself.
  EXPECT_EQ(text(dialog, "update-dialog-latest"), QStringLiteral("v2.1"));
  offers_.setAnswer(std::nullopt);
  ASSERT_TRUE(testing::runUntil([&] { return dialog.isNull(); }, 5s));
  // No offer: nothing opens.
  EXPECT_EQ(UpdateDialog::showFromProvider(services(), window_.get()), nullptr);
}

TEST_F(UpdateDialogTest, PicturesInEveryBrandLightAndDarkInBothDirections) {
  offers_.setAnswer(offer(false));
  for (const Brand brand : {Brand::tarnu, Brand::brantiko, Brand::dorvick, Brand::pelmor}) {
    for (const bool dark : {false, true}) {
      for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        const QString name = brandName(brand) + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")) +
                             (direction == Qt::RightToLeft ? QStringLiteral("-rtl") : QString());
        SCOPED_TRACE(name.toStdString());
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        QApplication::setLayoutDirection(direction);
        updates_->setState({});
        QPointer<UpdateDialog> dialog = open();
        ASSERT_TRUE(dialog);
        // The keyboard reaches the primary button from the notes box.
        dialog->notesBox()->setFocus();
        // Two Tabs lead from the notes to the primary button, the first to whatever stands between
        // them. This fails if the notes box keeps Tab for itself.
        QTest::keyClick(dialog->notesBox(), Qt::Key_Tab);
        ASSERT_TRUE(dialog->focusWidget());
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(dialog->focusWidget(), shown(dialog, Action::startDownload));
        EXPECT_EQ(dialog->layoutDirection(), direction);
        dialog->grab().save(shotPath(name + QStringLiteral("-update-dialog-idle")));

        UpdateState state;
        // The state is written by hand and nothing is fetched, so the picture stays at the same
        // point: a progress of 0.42 must read 42%.
        state.status = UpdateStatus::downloading;
        state.progress = 0.42;
        updates_->setState(state);
        EXPECT_EQ(text(dialog, "update-dialog-percent"), QStringLiteral("42%"));
        dialog->grab().save(shotPath(name + QStringLiteral("-update-dialog-downloading")));
        state.status = UpdateStatus::failed;
        // The hint follows the failure kind; the raw error text set below is not what the status
        // line shows.
        state.failureKind = UpdateFailureKind::diskFull;
        state.error = QStringLiteral("No space left on device");
        updates_->setState(state);
        ASSERT_TRUE(testing::runUntil([&] { return shown(dialog, Action::retryDownload) != nullptr; }, 5s));
        EXPECT_EQ(text(dialog, "update-dialog-status"), AppLocalizations::updateFailureDiskFullHint());
        dialog->grab().save(shotPath(name + QStringLiteral("-update-dialog-failed")));
        QTest::mouseClick(shown(dialog, Action::resetAndClose), Qt::LeftButton);
        ASSERT_TRUE(testing::runUntil([&] { return dialog.isNull(); }, 5s));
      }
    }
  }
}

// The block naming the crashes the offered version fixes, as the app places it under the versions:
// in every brand, light and dark, in English, in German (long words) and right to left. Every
// line is shown whole inside the dialog, and the bullets are indented from the reading start.
TEST_F(UpdateDialogTest, TheCrashFixBlockInEveryBrandLightAndDarkInGermanAndRightToLeft) {
  // Declared first so that it is destroyed last: the preferences file of the store lies in this
  // folder.
  QTemporaryDir profile;
  auto opened = testing::awaitTask(preferences::PreferenceStore::open({profile.filePath(QStringLiteral("preferences.json"))}));
  ASSERT_TRUE(opened.isSuccess());
  const crash_signals::SignalTime now{std::chrono::seconds(1'800'000'000)};
  crash_signals::CrashSignalsState state;
  // Five receipts, 30, 60, 90, 120 and 150 hours old, all fixed in the offered 2.0. The block
  // names three of them and sums up the other two, giving five lines: heading, three bullets and
  // the line for 2 more. The newest comes first, and the date check below relies on bullet i
  // belonging to receipt i.
  for (int i = 0; i < 5; ++i) {
    crash_signals::CrashReceipt receipt;
    receipt.crashId = QStringLiteral("crash-%1").arg(i);
    receipt.at = now - std::chrono::hours(30 * (i + 1));
    receipt.version = QStringLiteral("1.4.2");
    receipt.state = QStringLiteral("fix_out");
    receipt.fixedIn = QStringLiteral("2.0");
    state.receipts.append(receipt);
  }
  const auto store = std::make_shared<crash_signals::CrashSignalsStore>(opened.dataOrThrow());
  ASSERT_TRUE(testing::awaitTask(store->save(state)));
  crash_signals::CrashSignalsController::Dependencies deps;
  deps.appVersion = [] { return QStringLiteral("1.4.2"); };
  deps.store = store;
  // A fixed clock keeps the ages of the receipts, and so the dates in the pictures, the same on
  // every run.
  deps.clock = [now] { return now; };
  crash_signals::CrashSignalsController signals(std::move(deps));
  // As the app container makes it.
  UpdateDialog::setFixBlock([held = QPointer<crash_signals::CrashSignalsController>(&signals)](const QString& version, QWidget* parent) {
    return new crash_signals::UpdateFixBlock(held, version, QMargins(0, 8, 0, 0), false, parent);
  });
  offers_.setAnswer(offer(false));
  for (const QString& language : {QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("ar")}) {
    const bool rightToLeft = language == QLatin1String("ar");
    ASSERT_TRUE(l10n::activateLanguage(language));
    QApplication::setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    for (const Brand brand : {Brand::tarnu, Brand::brantiko, Brand::dorvick, Brand::pelmor}) {
      for (const bool dark : {false, true}) {
        const QString name = brandName(brand) + (dark ? QStringLiteral("-dark-") : QStringLiteral("-light-")) + language;
        SCOPED_TRACE(name.toStdString());
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        updates_->setState({});
        QPointer<UpdateDialog> dialog = open();
        ASSERT_TRUE(dialog);
        QApplication::processEvents();
        auto* block = dialog->findChild<crash_signals::UpdateFixBlock*>(QStringLiteral("update-fix-block"));
        ASSERT_NE(block, nullptr);
        ASSERT_TRUE(block->isVisible());
        const QStringList lines = block->lineTexts();
        ASSERT_EQ(lines.size(), 5);
        EXPECT_EQ(lines[4], AppLocalizations::signalsUpdateMore(2));
        const auto* scroll = dialog->findChild<QScrollArea*>(QStringLiteral("update-dialog-scroll"));
        ASSERT_NE(scroll, nullptr);
        // The viewport and the labels are all mapped into the dialog's coordinates, so their edges
        // can be compared directly and also serve as pixel positions in the picture taken below.
        const QRect viewport(scroll->viewport()->mapTo(dialog, QPoint(0, 0)), scroll->viewport()->size());
        const auto placeOf = [&](const QWidget* part) { return QRect(part->mapTo(dialog, QPoint(0, 0)), part->size()); };
        const QLabel* heading = nullptr;
        const QLabel* more = nullptr;
        for (QLabel* label : block->findChildren<QLabel*>()) {
          SCOPED_TRACE(label->text().toStdString());
          const QRect shownAt = placeOf(label);
          // Inside the dialog's visible width, tall enough for its wrapped text.
          EXPECT_GE(shownAt.left(), viewport.left());
          EXPECT_LE(shownAt.right(), viewport.right());
          // A wrapped label that is lower than the height its text needs at its current width
          // would have its last line cut off.
          if (label->wordWrap()) EXPECT_GE(label->height(), label->heightForWidth(label->width()));
          if (label->text() == AppLocalizations::signalsUpdateHeading()) heading = label;
          if (label->text() == lines[4]) more = label;
        }
        ASSERT_NE(heading, nullptr);
        ASSERT_NE(more, nullptr);
        const QRect headingAt = placeOf(heading);
        // The contents rectangle leaves out the label's own margins, so the indent is measured to
        // where the text may begin and not to the widget's edge.
        const QRect moreText = more->contentsRect().translated(placeOf(more).topLeft());
        // The indent is measured from the reading start: with the heading's left edge at 20 the
        // text begins at 28, and right to left the same 8 px are counted back from the heading's
        // right edge.
        EXPECT_EQ(rightToLeft ? headingAt.right() - moreText.right() : moreText.left() - headingAt.left(), 8);
        // Bullets sit 8 px in from where the heading starts, and a date that wraps goes on under
        // its text: the bullets' own column holds the three bullets and nothing else.
        const QImage picture = dialog->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // The positions below are widget coordinates used as pixel indexes, which holds only while
        // one logical pixel is one image pixel.
        ASSERT_EQ(picture.devicePixelRatio(), 1.0);
        // One pixel less than the advance of the bullet and its space, so that the scanned column
        // stops short of the text beside it.
        const int bulletWidth = block->fontMetrics().horizontalAdvance(QStringLiteral("• ")) - 1;
        // Right to left the column ends 8 px before the heading's right edge. With that edge at
        // 499 and a width of 10, it starts at 482 and its last pixel is 491.
        const int columnStart = rightToLeft ? headingAt.right() - 8 - bulletWidth + 1 : headingAt.left() + 8;
        int bands = 0;
        bool inBand = false;
        // The ink range starts out empty, with each end just past the opposite side of the column,
        // so the first inked pixel replaces both through min and max.
        int inkStart = columnStart + bulletWidth;
        int inkEnd = columnStart - 1;
        for (int y = headingAt.bottom() + 1; y < moreText.top(); ++y) {
          // The background is sampled anew for each row, 4 px inside the viewport on the reading
          // side, which lies outside the indented column.
          const QRgb background = picture.pixel(rightToLeft ? viewport.right() - 4 : viewport.left() + 4, y);
          bool ink = false;
          for (int x = columnStart; x < columnStart + bulletWidth; ++x) {
            // A ratio of 1 means equal colours. Up to 1.6 a pixel still counts as background, so
            // faint edge smoothing neither makes a band nor widens the ink range.
            if (theme::AppColors::contrastRatio(picture.pixel(x, y), background) <= 1.6) continue;
            ink = true;
            inkStart = std::min(inkStart, x);
            inkEnd = std::max(inkEnd, x);
          }
          // A band is counted when ink begins after an empty row, so a bullet several rows high
          // counts once. A wrapped line that ran back under its bullet would add a fourth band.
          if (ink && !inBand) ++bands;
          inBand = ink;
        }
        EXPECT_EQ(bands, 3);
        // A date that does not fit on the line moves whole to the next one.
        const QList<QLabel*> bulletTexts = block->findChildren<QLabel*>(QStringLiteral("update-fix-bullet-text"));
        ASSERT_EQ(bulletTexts.size(), 3);
        for (int i = 0; i < 3; ++i) {
          const QString date = crash_signals::signalDate(state.receipts[i].at);
          QString words = bulletTexts[i]->text();
          // The date is searched for with ordinary spaces, but the label may hold no-break ones.
          // One character replaces one character, so the position found is also valid in the
          // unchanged text laid out below.
          words.replace(QChar(QChar::Nbsp), QLatin1Char(' '));
          const int dateAt = words.indexOf(date);
          ASSERT_GE(dateAt, 0) << words.toStdString();
          // QLabel does not tell where it breaks its lines, so the text is laid out again with the
          // label's font, alignment, width and word wrapping. The original text is used because
          // the no-break spaces are what keeps a date together.
          QTextLayout layout(bulletTexts[i]->text(), bulletTexts[i]->font());
          QTextOption wrapping(bulletTexts[i]->alignment());
          wrapping.setWrapMode(QTextOption::WordWrap);
          layout.setTextOption(wrapping);
          layout.beginLayout();
          for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
            line.setLineWidth(bulletTexts[i]->contentsRect().width());
          layout.endLayout();
          // The first and the last character of the date must be on the same line: for a date of 6
          // characters at position 20 these are positions 20 and 25.
          EXPECT_EQ(layout.lineForTextPosition(dateAt).lineNumber(), layout.lineForTextPosition(dateAt + date.size() - 1).lineNumber())
              << words.toStdString();
        }
        // Each bullet at the reading start of its column, the space after it toward its text.
        EXPECT_LE(rightToLeft ? columnStart + bulletWidth - 1 - inkEnd : inkStart - columnStart, 2);
        dialog->grab().save(shotPath(name + QStringLiteral("-update-dialog-fix-block")));
        QTest::keyClick(dialog, Qt::Key_Escape);
        ASSERT_TRUE(testing::runUntil([&] { return dialog.isNull(); }, 5s));
      }
    }
  }
  // The factory is set on the class and not on one dialog, so it would stay in place for the tests
  // that follow; the language is put back below for the same reason.
  UpdateDialog::setFixBlock({});
  ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("en")));
}

TEST_F(UpdateDialogTest, ALiveLanguageSwitchLeavesNoOldText) {
  offers_.setAnswer(offer(false));
  const QStringList differences = testing::liveSwitchDifferences([this]() -> QWidget* {
    // Built directly from the offer, without the provider or a parent window. The offer has to be
    // set beforehand, since the state is dereferenced here.
    auto* dialog = new UpdateDialog(UpdateDialogInputs::fromOffer(*offers_.state(), QStringLiteral("en")), services());
    // The same size for each dialog the check asks for, so a difference cannot come from the
    // window's size.
    dialog->resize(480, 420);
    return dialog;
  });
  EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace app::core
