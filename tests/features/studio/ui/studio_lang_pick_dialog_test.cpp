/*
 * Checks the language picker from its search rule up to the finished dialog. The first tests call
 * langPickKeys through keysFor to check which keys a query finds and in what order, without a
 * window. The dialog tests then type into the search field, which narrows the list, and pick by
 * keyboard or mouse, reading the choice from result(). The last test compares the dialog after a
 * live language switch and saves pictures of each look.
 */
#include "features/studio/ui/studio_lang_pick_dialog.h"

#include "core/l10n/localization_layer.h"
#include "features/studio/domain/studio_formatters.h"
#include "features/studio/domain/studio_subtitles.h"
#include "features/studio/studio_picture_language.h"
#include "widgets/theme/app_theme.h"
#include "support/build_paths.h"
#include "support/language_switch_check.h"

#include <QtCore/QCollator>
#include <QtCore/QDir>
#include <QtCore/QLocale>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>

#include <gtest/gtest.h>

namespace app::studio {
namespace {

// The label function is bound to the same language that is passed for ordering, so the labels
// searched and the order of the rows belong to one reader.
QStringList keysFor(const QString& query, const QString& language = QStringLiteral("en")) {
  return langPickKeys(query, [&language](const QString& key) { return subLangLabelIn(key, language); }, language);
}

TEST(StudioLangPickTest, TheSearchNarrowsByNamesLabelsKeysAndCodes) {
  // Spaces alone count as an empty search and give the full list, with "und" at its end.
  const QStringList all = keysFor(QStringLiteral("   "));
  ASSERT_EQ(all.size(), 91);
  EXPECT_EQ(all.last(), QStringLiteral("und"));
  struct Case {
    QString query;
    QStringList includes;
  };
  // Queries ignore case and outer spaces, so "ZH " finds "chi". A query may match inside a name:
  // "de" is found in both Deutsch and Nederlands. Only the listed keys are required, so further
  // matches don't fail a case.
  const Case cases[] = {
      {QStringLiteral("ZH "), {QStringLiteral("chi")}},
      {QStringLiteral("sub"), {QStringLiteral("und")}},
      {QStringLiteral("other"), {QStringLiteral("und")}},
      {QStringLiteral("fil"), {QStringLiteral("fil")}},
      {QStringLiteral("de"), {QStringLiteral("dut"), QStringLiteral("ger")}},
      {QStringLiteral("Deutsch"), {QStringLiteral("ger")}},
      {QStringLiteral("german"), {QStringLiteral("ger")}},
  };
  for (const Case& c : cases)
    for (const QString& key : c.includes) EXPECT_TRUE(keysFor(c.query).contains(key)) << c.query.toStdString();
  // "und" gets no special treatment here: when nothing matches, it is dropped as well.
  EXPECT_TRUE(keysFor(QStringLiteral("qqqq")).isEmpty());
}

TEST(StudioLangPickTest, RowsFollowTheReadersAlphabetAndOtherComesLast) {
  // In French "Écossais"-like labels starting with an accent sort among the E's, not after Z.
  for (const QString& language : {QStringLiteral("en"), QStringLiteral("fr"), QStringLiteral("de")}) {
    const QStringList keys = keysFor(QString(), language);
    EXPECT_EQ(keys.last(), QStringLiteral("und")) << language.toStdString();
    QStringList labels;
    // The last key is left out because "und" keeps its place whatever its label is, which could
    // break the alphabetical order.
    for (const QString& key : keys.mid(0, keys.size() - 1)) labels << subLangLabelIn(key, language).toLower();
    QCollator collator{QLocale(language)};
    // The order is judged by the collator of the reader's language, not by character codes.
    // Comparing with < 0 lets equal labels stand side by side.
    EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end(),
                               [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; }))
        << language.toStdString();
    // Nothing that starts with a letter with an accent is pushed past the plain letters.
    EXPECT_FALSE(labels[labels.size() - 1].startsWith(u'é')) << language.toStdString();
  }
}

TEST(StudioLangPickDialogTest, KeyboardFindsGermanByItsOwnNameAndByItsEnglishName) {
  for (const QString& typed : {QStringLiteral("Deutsch"), QStringLiteral("German")}) {
    LangPickDialog dialog(QStringLiteral("eng"));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Typing must work without a click first. This needs its own check, since QTest sends keys
    // straight to the widget it is given, focused or not.
    ASSERT_TRUE(dialog.search()->hasFocus());
    QTest::keyClicks(dialog.search(), typed);
    ASSERT_FALSE(dialog.shownKeys().isEmpty()) << typed.toStdString();
    const int row = static_cast<int>(dialog.shownKeys().indexOf(QStringLiteral("ger")));
    ASSERT_GE(row, 0) << typed.toStdString();
    // The first Down only moves the focus from the search to the list and leaves row 0 current.
    // That is why the loop below presses Down exactly row times, and not at all when German is the
    // first row.
    QTest::keyClick(dialog.search(), Qt::Key_Down);
    ASSERT_TRUE(dialog.view()->hasFocus());
    for (int i = 0; i < row; ++i) QTest::keyClick(dialog.view(), Qt::Key_Down);
    QTest::keyClick(dialog.view(), Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QStringLiteral("ger")) << typed.toStdString();
    EXPECT_FALSE(dialog.isVisible());
  }
}

TEST(StudioLangPickDialogTest, NoMatchQuotesTheSearchAsTypedAndEscapeGivesNothing) {
  LangPickDialog dialog(QStringLiteral("xyz"));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QTest::keyClicks(dialog.search(), QStringLiteral(" QQ "));
  EXPECT_TRUE(dialog.shownKeys().isEmpty());
  EXPECT_FALSE(dialog.view()->isVisible());
  // The message keeps the outer spaces of the query, although matching ignores them.
  EXPECT_TRUE(dialog.noMatchText().contains(QStringLiteral(" QQ ")));
  dialog.search()->clear();
  // Clearing the search brings back the same 91 keys as a blank query, so opening with "xyz" adds
  // no row of its own.
  EXPECT_EQ(dialog.shownKeys().size(), 91);
  QTest::keyClick(&dialog, Qt::Key_Escape);
  // Closing with Escape leaves the result empty, which is different from returning the key the
  // dialog was opened with.
  EXPECT_FALSE(dialog.result());
  // A click picks as well.
  LangPickDialog clicked(QStringLiteral("eng"));
  clicked.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&clicked));
  QTest::keyClicks(clicked.search(), QStringLiteral("spa"));
  const QRect first = clicked.view()->visualRect(clicked.view()->model()->index(0, 0));
  // visualRect() is given in viewport coordinates, so the click goes to the viewport and not to
  // the view itself. Spanish has to be the first row for "spa".
  QTest::mouseClick(clicked.view()->viewport(), Qt::LeftButton, {}, first.center());
  EXPECT_EQ(clicked.result(), QStringLiteral("spa"));
}

TEST(StudioLangPickDialogTest, ALiveLanguageSwitchLeavesNoOldTextAndPicturesOfEachLook) {
  // The dialog is handed over as a function that builds it, so the helper can create one whenever
  // it needs to.
  const QStringList differences = testing::liveSwitchDifferences([]() -> QWidget* {
    auto* dialog = new LangPickDialog(QStringLiteral("ger"));
    return dialog;
  });
  EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();

  const QString folder = testing::screenshotDirectory();
  for (const bool rtl : {false, true}) {
    for (const bool dark : {false, true}) {
      for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        showStudioPictureLanguage(rtl);
        const QString look = QStringLiteral("%1_%2%3").arg(core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                                          rtl ? QStringLiteral("_rtl") : QString());
        LangPickDialog dialog(QStringLiteral("ger"), nullptr, brand);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QTest::keyClicks(dialog.search(), QStringLiteral("e"));
        EXPECT_TRUE(dialog.grab().save(QDir(folder).filePath(QStringLiteral("studio_lang_pick_%1.png").arg(look))));
        // setText() replaces the "e" typed before, where keyClicks() would add to it. Each look
        // therefore gives two pictures, one with matches and one without, or 32 files in all.
        dialog.search()->setText(QStringLiteral("zzz"));
        EXPECT_TRUE(dialog.grab().save(QDir(folder).filePath(QStringLiteral("studio_lang_pick_none_%1.png").arg(look))));
      }
    }
  }
  showStudioPictureLanguage(false);
  // The theme and the picture language are shared by the whole process, so both are put back for
  // the tests that run afterwards.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
}

}  // namespace
}  // namespace app::studio
