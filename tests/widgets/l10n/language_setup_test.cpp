/*
 * Checks how a language is chosen, applied to live widgets and kept across restarts. The choice
 * itself is tested as a plain table; the switching tests work on a preferences file in a temporary
 * folder, which openStore() opens and storedFile() reads back from disk without going through the
 * store. Active language, default locale and layout direction are shared by the whole process. The
 * switching tests therefore set a known language before they compare, and TearDown returns to
 * English.
 */
#include "widgets/l10n/language_setup.h"

#include "core/l10n/bidi.h"
#include "core/l10n/language_change.h"
#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QtCore/QFile>
#include <QtCore/QLocale>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace app::l10n {
namespace {

TEST(LanguageSetup, StartLanguageFollowsTheSavedCodeElseTheSystem) {
  // No saved value lets the system name decide; any saved value here, even an empty one, shuts it
  // out: "" with "de_DE" gives "en", not "de". Region, script and encoding are dropped, so
  // "zh_Hant_TW" gives "zh" and "ko-KR" gives "ko". A path is not cut down to its first part:
  // "ja/../en" gives "en", not "ja".
  const struct {
    std::optional<QString> saved;
    const char* system;
    const char* expected;
  } cases[] = {
      {QStringLiteral("ar"), "de_DE", "ar"},
      {std::nullopt, "de_DE", "de"},
      {std::nullopt, "pt_BR", "pt"},
      {std::nullopt, "zh_Hant_TW", "zh"},
      {std::nullopt, "fr_FR.UTF-8", "fr"},
      {std::nullopt, "C", "en"},
      {std::nullopt, "sv_SE", "en"},
      {std::nullopt, "", "en"},
      {QStringLiteral("in"), "de_DE", "id"},  // retired code
      {QStringLiteral("IN"), "de_DE", "id"},
      {QStringLiteral("iw"), "de_DE", "en"},  // Hebrew is not shipped
      {QStringLiteral("sv"), "de_DE", "en"},  // a saved language wins over the system even when unsupported
      {QStringLiteral(""), "de_DE", "en"},
      {QStringLiteral("../../etc/passwd"), "de_DE", "en"},
      {QStringLiteral("ja/../en"), "de_DE", "en"},
      {QStringLiteral("ko-KR"), "de_DE", "ko"},
      {QStringLiteral("english"), "de_DE", "en"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(startLanguage(c.saved, QString::fromUtf8(c.system)), QString::fromUtf8(c.expected))
        << (c.saved ? c.saved->toStdString() : "(none)") << " / " << c.system;
}

TEST(LanguageSetup, EverySupportedLanguageHasItsResource) {
  // Fixing the count keeps the loop from passing on an empty or shortened list. A newly supported
  // language has to change this number.
  ASSERT_EQ(supportedLanguages().size(), 15);
  for (const QString& code : supportedLanguages())
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/assets/translations/%1.json").arg(code))) << code.toStdString();
}

// A label that shows one text and takes it again when the language changes, as screens do.
class LanguageSetupLabel final : public QLabel {
 public:
  // No change event comes for the language already active, so the first text is set here.
  LanguageSetupLabel() { retranslate(); }

 protected:
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QLabel::changeEvent(event);
  }

 private:
  void retranslate() { setText(AppLocalizations::commonClose()); }
};

class LanguageSwitchTest : public testing::TempDirTest {
 protected:
  // Runs after each switching test, so a test that ends in Arabic does not leave its texts and
  // right-to-left layout to the next one.
  void TearDown() override {
    ASSERT_TRUE(activateLanguage(QStringLiteral("en")));
    QLocale::setDefault(QLocale(QLocale::English));
  }

  // Uses the same path each time, so opening again after releasing the first store stands for a
  // restart. A failed open is recorded and gives null, which callers must check before going on.
  std::shared_ptr<preferences::PreferenceStore> openStore() {
    preferences::PreferenceStore::Options options;
    options.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    auto opened = testing::awaitTask(preferences::PreferenceStore::open(options));
    EXPECT_TRUE(opened.isSuccess());
    return opened.isSuccess() ? opened.dataOrThrow() : nullptr;
  }

  // A file that cannot be opened gives a JSON null, and bad JSON gives a discarded value instead
  // of an exception. Neither is an object, so value() on them throws rather than returning its
  // default.
  nlohmann::json storedFile() {
    QFile file(tempDir().filePath(QStringLiteral("preferences.json")));
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    return nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
  }
};

TEST_F(LanguageSwitchTest, SwitchingToArabicStoresItTurnsLiveWidgetsAndSurvivesARestart) {
  auto store = openStore();
  ASSERT_TRUE(store);
  ASSERT_TRUE(activateLanguage(QStringLiteral("en")));
  LanguageSetupLabel label;
  const QString english = label.text();
  EXPECT_EQ(english, QStringLiteral("Close"));
  EXPECT_EQ(label.layoutDirection(), Qt::LeftToRight);

  // Awaiting the task matters: the next line reads the file from disk and needs the finished
  // write.
  ASSERT_TRUE(testing::awaitTask(switchLanguage(QStringLiteral("ar"), store)));
  EXPECT_EQ(storedFile().value("locale", ""), "ar");
  EXPECT_EQ(activeLocaleTag(), QStringLiteral("ar"));
  EXPECT_EQ(QLocale().language(), QLocale::Arabic);
  EXPECT_NE(label.text(), english);
  // A different text alone could be any other language; a right-to-left start shows that the
  // Arabic one arrived.
  EXPECT_TRUE(Bidi::startsWithRtl(label.text())) << label.text().toStdString();
  EXPECT_EQ(QApplication::layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(label.layoutDirection(), Qt::RightToLeft);

  // The next start reads the same file.
  ASSERT_TRUE(activateLanguage(QStringLiteral("en")));
  // English is active again and the first store is released, so the Arabic below has to come from
  // the saved file.
  store.reset();
  auto restarted = openStore();
  ASSERT_TRUE(restarted);
  EXPECT_EQ(applyStartLanguage(restarted.get()), QStringLiteral("ar"));
  EXPECT_EQ(activeLocaleTag(), QStringLiteral("ar"));
  EXPECT_EQ(label.text(), AppLocalizations::commonClose());
  EXPECT_EQ(QApplication::layoutDirection(), Qt::RightToLeft);

  // Going on to German shows that the direction is also turned back, not just set for Arabic.
  ASSERT_TRUE(testing::awaitTask(switchLanguage(QStringLiteral("de"), restarted)));
  EXPECT_EQ(storedFile().value("locale", ""), "de");
  EXPECT_EQ(QApplication::layoutDirection(), Qt::LeftToRight);
  EXPECT_EQ(label.layoutDirection(), Qt::LeftToRight);
}

// Each widget takes the new texts once per switch, whether shown or hidden, a child, a window of
// its own over a parent or a parentless menu kept for later; what is not a widget hears the signal.
TEST_F(LanguageSwitchTest, EveryWidgetHearsTheSwitchOnceAndTheSignalFollows) {
  class Counting final : public QWidget {
   public:
    using QWidget::QWidget;
    int heard = 0;

   protected:
    void changeEvent(QEvent* event) override {
      if (event->type() == QEvent::LanguageChange) ++heard;
      QWidget::changeEvent(event);
    }
  };
  // Done before the widgets exist, so that their counters see the switch to German alone.
  ASSERT_TRUE(activateLanguage(QStringLiteral("en")));
  Counting window;
  auto* child = new Counting(&window);
  auto* grandchild = new Counting(child);
  auto* deep = new Counting(grandchild);
  auto* hidden = new Counting(child);
  // Hidden explicitly, so that showing the window does not show it as well.
  hidden->hide();
  auto* dialog = new Counting(&window);
  // The flag makes it a window of its own that keeps its parent. It could be reached both as a
  // window and as a child, which is why a count of exactly one is worth checking.
  dialog->setWindowFlag(Qt::Dialog);
  auto* insideDialog = new Counting(dialog);
  Counting keptMenu;
  window.show();
  dialog->show();
  int notices = 0;
  const QMetaObject::Connection connection =
      QObject::connect(&LanguageChange::instance(), &LanguageChange::changed, [&] {
        ++notices;
        // The deepest widget is checked inside the handler, because after the switch the order
        // could no longer be seen.
        EXPECT_EQ(deep->heard, 1) << "widgets have their texts before the signal";
      });
  ASSERT_TRUE(activateLanguage(QStringLiteral("de")));
  // The handler refers to locals of this test, while TearDown switches the language once more.
  // Left connected, it would run then with references to variables that are gone.
  QObject::disconnect(connection);
  const std::pair<const char*, Counting*> widgets[] = {
      {"window", &window}, {"child", child},   {"grandchild", grandchild},     {"deep", deep},
      {"hidden", hidden},  {"dialog", dialog}, {"inside dialog", insideDialog}, {"kept menu", &keptMenu}};
  for (const auto& [name, widget] : widgets) EXPECT_EQ(widget->heard, 1) << name;
  EXPECT_EQ(notices, 1);
}

TEST_F(LanguageSwitchTest, SavedValuesStartInTheirLanguageOrInEnglish) {
  const struct {
    const char* file;
    const char* expected;
  } cases[] = {
      {R"({"locale": "in"})", "id"},
      {R"({"locale": "sv"})", "en"},
      {R"({"locale": "../../../../etc/passwd"})", "en"},
      {R"({"locale": 7})", "en"},  // not a text: the system language, which is English here
      {R"({"locale": "ja_JP"})", "ja"},
  };
  const QLocale system = QLocale::system();
  for (const auto& c : cases) {
    // Written before the store opens, since the store is to find the value as a start of the app
    // would.
    tempDir().writeFile(QStringLiteral("preferences.json"), QByteArray(c.file));
    auto store = openStore();
    ASSERT_TRUE(store);
    const QString expected = QString::fromUtf8(c.expected);
    // The digit picks out the row whose value is a number. Its result is worked out from the real
    // system language, not from the table, so the row does not depend on the machine's settings.
    if (QString::fromUtf8(c.file).contains(QLatin1Char('7')))
      EXPECT_EQ(applyStartLanguage(store.get()), startLanguage(std::nullopt, system.name())) << c.file;
    else
      EXPECT_EQ(applyStartLanguage(store.get()), expected) << c.file;
    // Applies the start language a second time, which must give the same tag again.
    EXPECT_EQ(activeLocaleTag(), applyStartLanguage(store.get())) << c.file;
  }
}

TEST_F(LanguageSwitchTest, AnUnsupportedRequestSwitchesToEnglish) {
  auto store = openStore();
  ASSERT_TRUE(store);
  // French tells the two outcomes apart: a refused activateLanguage() leaves "fr" in place, while
  // a fallback would show "en".
  ASSERT_TRUE(activateLanguage(QStringLiteral("fr")));
  EXPECT_FALSE(activateLanguage(QStringLiteral("sv")));
  EXPECT_FALSE(activateLanguage(QStringLiteral("../en")));
  EXPECT_EQ(activeLocaleTag(), QStringLiteral("fr"));
  // Unlike activateLanguage(), switchLanguage() accepts an unsupported code and falls back. The
  // file gets the language really used, "en", not the requested "sv_SE".
  ASSERT_TRUE(testing::awaitTask(switchLanguage(QStringLiteral("sv_SE"), store)));
  EXPECT_EQ(activeLocaleTag(), QStringLiteral("en"));
  EXPECT_EQ(storedFile().value("locale", ""), "en");
  ASSERT_TRUE(testing::awaitTask(switchLanguage(QStringLiteral("pt_BR"), store)));
  EXPECT_EQ(activeLocaleTag(), QStringLiteral("pt"));
  EXPECT_EQ(storedFile().value("locale", ""), "pt");
}

}  // namespace
}  // namespace app::l10n
