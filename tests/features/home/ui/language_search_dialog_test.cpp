// The language search typed into by keyboard, in English and in a Russian interface, and the
// field's rules for answers that change nothing.

#include "features/home/ui/language_search_dialog.h"

#include "support/await_task.h"
#include "support/build_paths.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>

#include <gtest/gtest.h>

namespace app::home {
namespace {

using namespace std::chrono_literals;

// Types into a shown LanguageSearchDialog by key events and reads the result back from the
// dialog's model and its choice. Each test activates an interface language, fills a
// LanguageCatalogue for the same code, and then builds the widget on both. The last test opens no
// search: it hands answers straight to a LanguagePreferenceField and records what its callback
// receives. The active language and the theme outlive a test body, so the fixture resets them when
// it is destroyed.
class LanguageSearchDialogTest : public ::testing::Test {
 protected:
  // Runs after each test, also when an ASSERT has returned from its body early, so a test that
  // ends in Russian cannot change the texts the next one sees.
  ~LanguageSearchDialogTest() override {
    l10n::activateLanguage(QStringLiteral("en"));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu));
  }

  // QTest's key clicks know only ASCII; a Russian user's keystrokes carry their text.
  static void typeText(QWidget* target, const QString& text) {
    // One press and release per UTF-16 unit: "нем" becomes three pairs. The key code says nothing
    // here, so the field has to take the character from the event's text. sendEvent delivers at
    // once, which is why the events can live on the stack.
    for (const QChar ch : text) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
      QApplication::sendEvent(target, &press);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
      QApplication::sendEvent(target, &release);
    }
  }

  // Reads the model, not the painted view, so rows scrolled out of sight count too. The default
  // entry is a row like the others and comes back as a label.
  static QStringList shownLabels(LanguageSearchDialog& dialog) {
    QStringList labels;
    for (int row = 0; row < dialog.model()->rowCount(); ++row) {
      labels << dialog.model()->index(row).data().toString();
    }
    return labels;
  }
};

TEST_F(LanguageSearchDialogTest, TypingGerListsGermanAndEnterPicksIt) {
  l10n::activateLanguage(QStringLiteral("en"));
  LanguageCatalogue catalogue;
  catalogue.ensureFor(QStringLiteral("en"));
  LanguageSearchDialog dialog(l10n::fixedText(QStringLiteral("Subtitle language")), catalogue, QString(),
                              l10n::fixedText(QStringLiteral("Source default")));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // Activation is up to the window system and may arrive later, so the focus is waited for. The
  // wait's own result is dropped because the check after it reports the widget that has the focus
  // instead.
  dialog.activateWindow();
  (void)app::testing::runUntil([&] { return QApplication::focusWidget() == dialog.searchField(); }, 2s);
  EXPECT_EQ(QApplication::focusWidget(), dialog.searchField());
  EXPECT_TRUE(dialog.model()->showsDefaultEntry());
  QTest::keyClicks(dialog.searchField(), QStringLiteral("ger"));
  EXPECT_EQ(shownLabels(dialog), QStringList{QStringLiteral("German")});
  EXPECT_FALSE(dialog.model()->showsDefaultEntry());
  // Saving a picture does not create its directory, so it is made first.
  QDir(app::testing::screenshotDirectory()).mkpath(QStringLiteral("home"));
  dialog.grab().save(app::testing::screenshotDirectory() + QStringLiteral("/home/language-search-ger.png"));
  QTest::keyClick(dialog.searchField(), Qt::Key_Return);
  // The choice is the language code, not the label "German", and Enter takes the single row
  // without an arrow key before it.
  EXPECT_EQ(dialog.choice(), std::optional<QString>(QStringLiteral("de")));
}

TEST_F(LanguageSearchDialogTest, RussianInterfaceAndASelectedCodeThatIsNotFeatured) {
  l10n::activateLanguage(QStringLiteral("ru"));
  LanguageCatalogue catalogue;
  catalogue.ensureFor(QStringLiteral("ru"));
  LanguageSearchDialog dialog(l10n::fixedText(QStringLiteral("Язык")), catalogue, QStringLiteral("sv"),
                              l10n::fixedText(QStringLiteral("Как в источнике")));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  const QStringList blank = shownLabels(dialog);
  // Guards the two indexes read below and asks for at least one more row after the default entry
  // and the selected language.
  ASSERT_GE(blank.size(), 3);
  EXPECT_EQ(blank[0], QStringLiteral("Как в источнике"));
  EXPECT_TRUE(blank[1].startsWith(QStringLiteral("шведский"))) << blank[1].toStdString();
  // The codes leave the default entry out: Swedish is row 1 of the labels but the first of the
  // codes.
  EXPECT_EQ(dialog.model()->codes().first(), QStringLiteral("sv"));
  typeText(dialog.searchField(), QStringLiteral("нем"));
  EXPECT_EQ(shownLabels(dialog), QStringList{QStringLiteral("немецкий")});
  // Three presses take away the three letters of "нем"; otherwise the next search would be
  // "немqqqq".
  QTest::keyClick(dialog.searchField(), Qt::Key_Backspace);
  QTest::keyClick(dialog.searchField(), Qt::Key_Backspace);
  QTest::keyClick(dialog.searchField(), Qt::Key_Backspace);
  QTest::keyClicks(dialog.searchField(), QStringLiteral("qqqq"));
  EXPECT_EQ(dialog.model()->rowCount(), 0);
  QTest::keyClick(dialog.searchField(), Qt::Key_Return);
  EXPECT_FALSE(dialog.choice().has_value()) << "Enter on an empty list chooses nothing";
  dialog.grab().save(app::testing::screenshotDirectory() + QStringLiteral("/home/language-search-empty-ru.png"));
}

TEST_F(LanguageSearchDialogTest, FieldIgnoresAnswersThatChangeNothing) {
  l10n::activateLanguage(QStringLiteral("en"));
  LanguageCatalogue catalogue;
  catalogue.ensureFor(QStringLiteral("en"));
  QList<std::optional<QString>> calls;
  LanguagePreferenceField field(l10n::fixedText(QStringLiteral("Audio")), catalogue,
                                l10n::fixedText(QStringLiteral("Source default")),
                                l10n::fixedText(QStringLiteral("if available")), [&](std::optional<QString> code) { calls << code; });
  // The code "vi" is passed along with the default policy, and the text still shows the default:
  // the policy decides, not the code.
  field.setValue(settings::LanguagePreferencePolicy::sourceDefault, QStringLiteral("vi"));
  EXPECT_EQ(field.fieldText(), QStringLiteral("Source default"));
  field.applyAnswer(QString());  // default entry while already default
  field.applyAnswer(std::nullopt);  // closed without a choice
  EXPECT_TRUE(calls.isEmpty());
  // Counts as a change although "vi" is already the field's code, because the policy was the
  // source default. This is the first recorded call.
  field.applyAnswer(QStringLiteral("vi"));
  field.setValue(settings::LanguagePreferencePolicy::preferredIfAvailable, QStringLiteral("ja"));
  EXPECT_EQ(field.fieldText(), QStringLiteral("Japanese · if available"));
  field.applyAnswer(QStringLiteral("ja"));  // the selected one again
  // An empty string picks the default entry. With "ja" preferred that is a change, and the
  // callback gets it as nullopt, the second recorded call.
  field.applyAnswer(QString());
  EXPECT_EQ(calls, (QList<std::optional<QString>>{QStringLiteral("vi"), std::nullopt}));
  field.setEnabled(false);
  field.click();
  // Gives a dialog that opens through the event loop time to appear before its absence is checked.
  app::testing::runFor(30ms);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a disabled field opens nothing";
}

}  // namespace
}  // namespace app::home
