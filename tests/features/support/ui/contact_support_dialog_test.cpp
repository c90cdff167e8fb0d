/*
 * Checks how a support request becomes a mailto link and how the contact dialog hands it over.
 * Plain tests cover the functions that build subject, body and link, and read the link back with a
 * small decoder. The dialog tests then click through a real window, first with a recording mail
 * handler and the system clipboard, later with hooks that replace opening and copying to force
 * failures or capture the values. The same decoder and sample report supply the expected text, so
 * a change in the mail format shows up in both groups.
 */
#include "features/support/ui/contact_support_dialog.h"

#include "core/config/brand_config.h"
#include "features/support/domain/support_mail.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/desktop_applications.h"

#include <QtCore/QProcess>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

namespace app::support {
namespace {

using namespace std::chrono_literals;

struct DecodedMail {
  QString address;
  QString subject;
  QString body;
};

// The parts of a mailto link as a mail program reads them.
DecodedMail decode(const QByteArray& link) {
  // Splits the link while it is still encoded and decodes each value afterwards. The other way
  // round, an ampersand typed by the user, sent as %26, would look like the start of a new field.
  DecodedMail mail;
  const qsizetype query = link.indexOf('?');
  // 7 is the length of "mailto:". In "mailto:a@b?subject=x" the question mark is at 10, so three
  // characters from 7 on give "a@b".
  mail.address = QString::fromUtf8(link.mid(7, query - 7));
  for (const QByteArray& pair : link.mid(query + 1).split('&')) {
    const qsizetype equals = pair.indexOf('=');
    // Percent decoding leaves a plus sign alone, so a link that wrote spaces as "+" would fail the
    // comparisons instead of passing unnoticed.
    const QString value = QUrl::fromPercentEncoding(pair.mid(equals + 1));
    if (pair.startsWith("subject=")) mail.subject = value;
    if (pair.startsWith("body=")) mail.body = value;
  }
  return mail;
}

// Fixed values make the report text repeatable, so a test can build the expected mail body from a
// second, equal report.
SupportReport sampleReport() {
  SupportReport report;
  report.appVersion = QStringLiteral("2.4.1");
  report.osDescription = QStringLiteral("linux Test");
  report.localeKey = QStringLiteral("en_US");
  report.toolVersions = {{QStringLiteral("yt-dlp"), QStringLiteral("2024.1")}};
  report.engine = QStringLiteral("ytdlpOnly");
  report.maxConcurrentDownloads = 3;
  return report;
}

TEST(SupportMailTest, SubjectBodyAndLinkCarryTheTextAsTyped) {
  // A subject of nothing but spaces counts as missing and falls back to the app name with
  // "support"; a real one is trimmed and follows a colon.
  EXPECT_EQ(supportMailSubject("Tarnu", "   "), QStringLiteral("Tarnu support"));
  EXPECT_EQ(supportMailSubject("Tarnu", ""), QStringLiteral("Tarnu support"));
  EXPECT_EQ(supportMailSubject("Tarnu", " It stops "), QStringLiteral("Tarnu: It stops"));
  // The message is trimmed, then the address and the report follow, each after a blank line. With
  // no address its whole paragraph goes, so no empty "URL:" line remains.
  EXPECT_EQ(supportMailBody("  hi\n", "https://x.example/v?a=1", "REPORT"), QStringLiteral("hi\n\nURL: https://x.example/v?a=1\n\nREPORT"));
  EXPECT_EQ(supportMailBody("hi", "", "REPORT"), QStringLiteral("hi\n\nREPORT"));
  EXPECT_EQ(supportMailAttachment("", "REPORT"), QStringLiteral("REPORT"));
  // The attachment text is the body without the user's message, under the same rule for a missing
  // address.
  EXPECT_EQ(supportMailAttachment("https://x", "REPORT"), QStringLiteral("URL: https://x\n\nREPORT"));
  // A space must become %20, and é becomes two escapes because it is two bytes in UTF-8. The marks
  // from the hyphen to the closing bracket stay as they are.
  EXPECT_EQ(encodeUriComponent("a b\n&?=é-_.!~*'()"), QByteArray("a%20b%0A%26%3F%3D%C3%A9-_.!~*'()"));

  // Holds the characters that could damage a link: a line break, the separators & and =, a bare
  // percent sign, direction controls and an emoji that needs a surrogate pair.
  const QString body = QStringLiteral("line one\nR&D? yes = 100%\n\u202Eevil\u202C 😀");
  const SupportMailLink mail = supportMailLink("support@tarnu.app", "Tarnu: a&b?c", body);
  EXPECT_FALSE(mail.cut);
  const DecodedMail decoded = decode(mail.link.toEncoded());
  EXPECT_EQ(decoded.address, QStringLiteral("support@tarnu.app"));
  EXPECT_EQ(decoded.subject, QStringLiteral("Tarnu: a&b?c"));
  EXPECT_EQ(decoded.body, body);
}

TEST(SupportMailTest, ALongBodyIsCutBetweenCharactersToFitTheLink) {
  // A megabyte of text with characters of every width.
  QString body;
  while (body.size() < 1024 * 1024) body += QStringLiteral("ab é 😀 \n");
  const SupportMailLink mail = supportMailLink("support@tarnu.app", "s", body);
  EXPECT_TRUE(mail.cut);
  const QByteArray encoded = mail.link.toEncoded();
  // Skips the six characters of "&body=" and takes the rest, which relies on the body being the
  // last field of the link.
  const QByteArray encodedBody = encoded.mid(encoded.indexOf("&body=") + 6);
  EXPECT_LE(encodedBody.size(), kMailLinkBodyBytes);
  // The cut may waste only the room of one character that no longer fits. The widest here is the
  // emoji, four bytes or twelve once escaped, so at most 11 bytes stay unused.
  EXPECT_GT(encodedBody.size(), kMailLinkBodyBytes - 16);
  const QString kept = decode(encoded).body;
  EXPECT_TRUE(body.startsWith(kept));
  // Ending on a high surrogate would mean that the cut went through the middle of an emoji.
  EXPECT_FALSE(kept.back().isHighSurrogate());
  const SupportMailLink small = supportMailLink("support@tarnu.app", "s", body.left(100));
  EXPECT_FALSE(small.cut);
}

// The dialog in a real window, with a desktop of the test's own whose mail handler records the
// link it is started with, the real xdg-email and the real clipboard.
class ContactSupportDialogTest : public ::testing::Test {
 protected:
  // The handler is registered and made the default before apply(), and all of it before a dialog
  // exists, so that a mailto link opened by a test lands in the recorder.
  void SetUp() override {
    desktop_.addHandler(QStringLiteral("mail-recorder.desktop"), {QStringLiteral("x-scheme-handler/mailto")});
    desktop_.setDefault(QStringLiteral("x-scheme-handler/mailto"), QStringLiteral("mail-recorder.desktop"));
    desktop_.apply();
  }

  // Finds a child by object name and type. A miss is recorded with the name but doesn't end the
  // test, and the null pointer goes back to the caller.
  template <typename T>
  T* part(ContactSupportDialog& dialog, const char* name) {
    T* found = dialog.findChild<T*>(QString::fromLatin1(name));
    EXPECT_TRUE(found) << name;
    return found;
  }

  app::testing::DesktopApplications desktop_;
};

TEST_F(ContactSupportDialogTest, TheMailProgramGetsSubjectAndBodyAsTypedAndTheClipboardTheSameBody) {
  QStringList notices;
  ContactSupportDialog::Hooks hooks;
  // Only the notice is hooked; opening and copying keep the dialog's own behaviour, so this test
  // goes through the desktop and the system clipboard. The list is declared before the dialog and
  // so outlives the reference held here.
  hooks.notify = [&](const QString& text) { notices.append(text); };
  ContactSupportDialog dialog(sampleReport(), QStringLiteral("Stops & starts?"), QStringLiteral("https://x.example/v?a=1&b=2"),
                              std::move(hooks));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  auto* send = part<QPushButton>(dialog, "contact-support-open-mail");
  auto* error = part<QLabel>(dialog, "contact-support-description-error");

  // A blank description blocks sending until text is typed.
  QTest::mouseClick(send, Qt::LeftButton);
  EXPECT_TRUE(error->isVisible());
  EXPECT_TRUE(dialog.isVisible());
  auto* message = part<QPlainTextEdit>(dialog, "contact-support-description");
  message->setFocus();
  QTest::keyClicks(message, QStringLiteral("It stopped at 50%"));
  // The line break is sent as a key of its own, between the two runs of typed text.
  QTest::keyClick(message, Qt::Key_Return);
  QTest::keyClicks(message, QStringLiteral("then R&D? said <b>no</b>"));
  EXPECT_FALSE(error->isVisible());

  // What will be sent holds the link and the report, not the user's words.
  auto* toggle = part<QToolButton>(dialog, "contact-support-details-toggle");
  QTest::mouseClick(toggle, Qt::LeftButton);
  auto* details = part<QPlainTextEdit>(dialog, "contact-support-details");
  EXPECT_TRUE(details->isVisible());
  EXPECT_TRUE(details->toPlainText().startsWith(QStringLiteral("URL: https://x.example/v?a=1&b=2\n\n--- ")));
  EXPECT_FALSE(details->toPlainText().contains(QStringLiteral("stopped")));

  // Two quick presses open one mail.
  QTest::mouseClick(send, Qt::LeftButton);
  QTest::mouseClick(send, Qt::LeftButton);
  // The mail handler is a separate program, so its record appears some time after the click.
  ASSERT_TRUE(app::testing::runUntil([&] { return !desktop_.opened("mail-recorder.desktop").isEmpty(); }, 20s));
  // Gives a second mail time to show up; without this pause the count of one could be read too
  // early.
  app::testing::runFor(300ms);
  const QStringList opened = desktop_.opened("mail-recorder.desktop");
  ASSERT_EQ(opened.size(), 1) << opened.join('\n').toStdString();
  const DecodedMail mail = decode(opened.front().toUtf8());
  EXPECT_EQ(mail.address, core::BrandConfig::current().supportEmail());
  EXPECT_EQ(mail.subject, l10n::AppLocalizations::appName() + QStringLiteral(": Stops & starts?"));
  // The message comes first, then the address with its & and = intact, then the report, with blank
  // lines between them.
  const QString expectedBody = QStringLiteral("It stopped at 50%\nthen R&D? said <b>no</b>\n\nURL: https://x.example/v?a=1&b=2\n\n") +
                               sampleReport().toPlainText();
  EXPECT_EQ(mail.body, expectedBody);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(notices, QStringList{l10n::AppLocalizations::supportMailOpened()});

  // Another program reads the same body from the clipboard.
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
  ASSERT_TRUE(xclip.waitForStarted());
  QByteArray read;
  // The event loop has to keep running here: under X11 the program that owns the clipboard answers
  // each request for its contents. Blocking until xclip finished would leave it waiting for this
  // very process.
  ASSERT_TRUE(app::testing::runUntil([&] {
    read += xclip.readAllStandardOutput();
    return xclip.state() == QProcess::NotRunning;
  }, 10s));
  // Picks up output that arrived between the last read in the loop and the end of the process.
  read += xclip.readAllStandardOutput();
  EXPECT_EQ(QString::fromUtf8(read), expectedBody);
}

TEST_F(ContactSupportDialogTest, WithoutAMailProgramTheClipboardHoldsTheTextAndWithoutEitherTheDialogStays) {
  // The first two fields are what the hooks return, the last two what the dialog must do in
  // response.
  struct Case {
    bool opens;
    bool copies;
    bool staysOpen;
    bool sayNoClient;
  };
  // Opening fails both times. If the copy works, the dialog closes and a notice names the address
  // to write to; if that fails too, it stays open with an error so that the text isn't lost.
  for (const Case one : {Case{false, true, false, true}, Case{false, false, true, false}}) {
    QStringList notices;
    int opens = 0;
    ContactSupportDialog::Hooks hooks;
    // The comma operator counts the attempt and then returns the result of the case.
    hooks.openUrl = [&](const QUrl&) { return ++opens, one.opens; };
    hooks.copy = [&](const QString&) { return one.copies; };
    hooks.notify = [&](const QString& text) { notices.append(text); };
    ContactSupportDialog dialog(sampleReport(), {}, {}, std::move(hooks));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    part<QPlainTextEdit>(dialog, "contact-support-description")->setPlainText(QStringLiteral("help"));
    QTest::mouseClick(part<QPushButton>(dialog, "contact-support-open-mail"), Qt::LeftButton);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(dialog.isVisible(), one.staysOpen);
    EXPECT_EQ(part<QLabel>(dialog, "contact-support-send-error")->isVisible(), one.staysOpen);
    EXPECT_EQ(notices.contains(l10n::AppLocalizations::supportMailNoClient(dialog.address())), one.sayNoClient);
    EXPECT_EQ(dialog.subjectLine(), l10n::AppLocalizations::appName() + QStringLiteral(" support"));
  }
}

TEST_F(ContactSupportDialogTest, ABodyTooLongForTheLinkIsCutAndTheDialogSaysTheWholeTextIsOnTheClipboard) {
  QUrl sent;
  QString copied;
  ContactSupportDialog::Hooks hooks;
  // Stores the link and reports success, so only its length can make the dialog treat this mail
  // differently.
  hooks.openUrl = [&](const QUrl& link) { return sent = link, true; };
  hooks.copy = [&](const QString& text) { return copied = text, true; };
  ContactSupportDialog dialog(sampleReport(), {}, {}, std::move(hooks));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  part<QPlainTextEdit>(dialog, "contact-support-description")->setPlainText(QString(100'000, QLatin1Char('x')));
  QTest::mouseClick(part<QPushButton>(dialog, "contact-support-open-mail"), Qt::LeftButton);
  EXPECT_TRUE(dialog.mailWasCut());
  // Opening succeeded, yet the dialog stays, because the note about the shortened text has to
  // remain readable.
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(part<QLabel>(dialog, "contact-support-cut-note")->isVisible());
  // The clipboard gets the full body even though the link carries only its beginning.
  EXPECT_EQ(copied, dialog.body());
  // The limit applies to the encoded body alone; the extra 200 bytes leave room for the address,
  // the subject and the field names.
  EXPECT_LE(sent.toEncoded().size(), kMailLinkBodyBytes + 200);
}

}  // namespace
}  // namespace app::support
