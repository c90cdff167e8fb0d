/*
 * Opens the two support dialogs with their errors showing and checks that no named control leaves
 * the dialog and no one-line label is cut off. Both first go through live language switches, then
 * each is drawn in light and dark and in both layout directions, with a picture saved for each
 * combination. Theme and direction are set before a dialog is made, so it is built under them from
 * the start.
 */
#include "features/support/ui/contact_support_dialog.h"
#include "features/support/ui/create_ticket_dialog.h"

#include "core/config/brand_config.h"
#include "support/build_paths.h"
#include "support/language_switch_check.h"
#include "widgets/theme/app_theme_controller.h"

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace app::support {
namespace {

// Fixed values keep the pictures independent of the machine the test runs on. One tool has a
// version and one is MISSING, so both kinds of line are drawn.
SupportReport lookReport() {
  SupportReport report;
  report.appVersion = QStringLiteral("2.4.1");
  report.osDescription = QStringLiteral("linux Debian GNU/Linux 12 (bookworm)");
  report.localeKey = QStringLiteral("en_US");
  report.toolVersions = {{QStringLiteral("yt-dlp"), QStringLiteral("2024.12.13")}, {QStringLiteral("ffmpeg"), QStringLiteral("MISSING")}};
  report.engine = QStringLiteral("ytdlpOnly");
  report.maxConcurrentDownloads = 3;
  report.recentFailures = {QStringLiteral("youtube · networkTimeout · Read timed out")};
  return report;
}

// Both hooks report failure, which brings up the send error without touching the desktop's mail
// program or clipboard. The caller owns the dialog.
QWidget* openContact() {
  ContactSupportDialog::Hooks hooks;
  hooks.openUrl = [](const QUrl&) { return false; };
  hooks.copy = [](const QString&) { return false; };
  return new ContactSupportDialog(lookReport(), QStringLiteral("Downloads stop"), QStringLiteral("https://x.example/watch?v=1"),
                                  std::move(hooks));
}

// The subject and the category are filled in and the message is left out, so a click on submit
// runs into the message error. The caller owns the dialog.
QWidget* openCreate() {
  return new CreateTicketDialog({}, [] {}, {QStringLiteral("youtube · networkTimeout"), std::nullopt, QStringLiteral("technical")});
}

// Every shown control lies inside the dialog, none with a cut-off text line.
void expectLaidOut(QWidget* dialog, const std::string& name) {
  for (QWidget* child : dialog->findChildren<QWidget*>()) {
    // A control is only checked if it has an object name, so a new one without a name goes
    // unnoticed here.
    if (!child->isVisible() || child->objectName().isEmpty() || child->objectName().startsWith(QLatin1String("qt_"))) continue;
    // What scrolls may lie beyond the visible part.
    bool scrolled = false;
    // The scroll area may be several levels up, so the walk covers the ancestors up to the dialog,
    // not just the direct parent.
    for (QWidget* up = child->parentWidget(); up && up != dialog; up = up->parentWidget()) scrolled |= up->inherits("QAbstractScrollArea");
    if (scrolled) continue;
    // A child's own position is relative to its direct parent; mapTo gives its place in the dialog
    // however deep it sits.
    const QRect inside(child->mapTo(dialog, QPoint(0, 0)), child->size());
    EXPECT_TRUE(dialog->rect().contains(inside)) << name << " " << child->objectName().toStdString();
    // A wrapping label breaks its text over more lines, so its full advance may well exceed its
    // width; only the others are measured.
    if (auto* label = qobject_cast<QLabel*>(child); label && !label->wordWrap()) {
      EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << name << " " << child->objectName().toStdString();
    }
  }
}

TEST(SupportDialogsLookTest, BothDialogsSwitchLanguageLiveAndDrawInBothThemesAndDirections) {
  for (const auto& open : {std::function<QWidget*()>(openContact), std::function<QWidget*()>(openCreate)}) {
    const QStringList differences = app::testing::liveSwitchDifferences(open);
    EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
  }

  theme::AppThemeController controller(core::BrandConfig::current().brand(), nullptr);
  const QString folder = QDir(app::testing::screenshotDirectory()).filePath(QStringLiteral("support"));
  QDir().mkpath(folder);
  for (const theme::ThemeModeChoice mode : {theme::ThemeModeChoice::light, theme::ThemeModeChoice::dark}) {
    controller.setThemeMode(mode);
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
      QApplication::setLayoutDirection(direction);
      // Gives light, light-rtl, dark and dark-rtl, which name both the picture and the failing
      // case.
      const QString look = QString::fromLatin1(mode == theme::ThemeModeChoice::dark ? "dark" : "light") +
                           QString::fromLatin1(direction == Qt::RightToLeft ? "-rtl" : "");
      {
        // The enclosing block frees this dialog before the next one opens.
        std::unique_ptr<QWidget> contact(openContact());
        contact->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(contact.get()));
        // The failure states: a blank description, then no mail program and no clipboard.
        auto* send = contact->findChild<QPushButton*>(QStringLiteral("contact-support-open-mail"));
        QTest::mouseClick(send, Qt::LeftButton);
        contact->findChild<QPlainTextEdit*>(QStringLiteral("contact-support-description"))->setPlainText(QStringLiteral("It stops"));
        QTest::mouseClick(send, Qt::LeftButton);
        QTest::mouseClick(contact->findChild<QWidget*>(QStringLiteral("contact-support-details-toggle")), Qt::LeftButton);
        EXPECT_TRUE(contact->findChild<QLabel*>(QStringLiteral("contact-support-send-error"))->isVisible());
        // The clicks have just changed what is shown; the pending layout has to run first, or the
        // check would measure the old positions.
        QApplication::processEvents();
        expectLaidOut(contact.get(), ("contact " + look).toStdString());
        EXPECT_TRUE(contact->grab().save(QDir(folder).filePath(QStringLiteral("contact-") + look + QStringLiteral(".png"))));
      }
      {
        std::unique_ptr<QWidget> create(openCreate());
        create->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(create.get()));
        QTest::mouseClick(create->findChild<QPushButton*>(QStringLiteral("create-ticket-submit")), Qt::LeftButton);
        EXPECT_TRUE(create->findChild<QLabel*>(QStringLiteral("create-ticket-message-error"))->isVisible());
        QApplication::processEvents();
        expectLaidOut(create.get(), ("create " + look).toStdString());
        EXPECT_TRUE(create->grab().save(QDir(folder).filePath(QStringLiteral("create-ticket-") + look + QStringLiteral(".png"))));
      }
    }
  }
  // The loops end in dark and right-to-left, and the direction holds for the whole process, so
  // later tests would inherit it.
  QApplication::setLayoutDirection(Qt::LeftToRight);
  controller.setThemeMode(theme::ThemeModeChoice::light);
}

}  // namespace
}  // namespace app::support
