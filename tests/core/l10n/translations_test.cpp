// The shipped text resources of every language, read through the generated accessors.
#include "core/l10n/language_setup.h"
#include "core/l10n/localization_layer.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_samples.h"
#include "support/build_paths.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace app::l10n {
namespace {

using L = AppLocalizations;

class TranslationsTest : public ::testing::Test {
 protected:
  void TearDown() override { ASSERT_TRUE(LocalizationLayer::instance().loadLanguage(QStringLiteral("en"))); }

  static void use(const QString& language) {
    ASSERT_TRUE(LocalizationLayer::instance().loadLanguage(language)) << language.toStdString();
  }

  // The source file of a language, to name the member a count must pick.
  static nlohmann::json source(const QString& language) {
    QFile file(testing::sourcePath(QStringLiteral("resources/translations/%1.json").arg(language)));
    if (!file.open(QIODevice::ReadOnly)) return nlohmann::json::object();
    return nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
  }

  static QString member(const nlohmann::json& root, const std::string& path, const std::string& category) {
    const nlohmann::json* node = &root;
    for (const QString& segment : QString::fromStdString(path).split(QLatin1Char('.')))
      node = &node->at(segment.toStdString());
    return QString::fromStdString(node->at(category).get<std::string>());
  }
};

TEST_F(TranslationsTest, PluralsTakeTheMemberOfTheLanguagesCategory) {
  const struct {
    const char* language;
    qint64 count;
    const char* countCategory;   // home.deleted: a count plural with a "zero" member
    const char* localeCategory;  // signals.stall.line: a locale plural without one
  } cases[] = {
      {"en", 0, "zero", "other"}, {"en", 1, "one", "one"},     {"en", 2, "other", "other"},
      {"ru", 0, "zero", "many"},  {"ru", 1, "one", "one"},     {"ru", 2, "few", "few"},
      {"ru", 5, "many", "many"},  {"ru", 21, "one", "one"},    {"ar", 0, "zero", "zero"},
      {"ar", 1, "one", "one"},    {"ar", 2, "two", "two"},     {"ar", 3, "few", "few"},
      {"ar", 11, "many", "many"}, {"ar", 100, "other", "other"}, {"fr", 0, "zero", "one"},
      {"fr", 1, "one", "one"},    {"ja", 1, "other", "other"}, {"ja", 2, "other", "other"},
  };
  for (const auto& c : cases) {
    const QString language = QString::fromUtf8(c.language);
    use(language);
    const nlohmann::json root = source(language);
    const QString digits = QString::number(c.count);
    QString deleted = member(root, "home.deleted", c.countCategory);
    deleted.replace(QStringLiteral("{count}"), digits);
    EXPECT_EQ(L::homeDeleted(c.count), deleted) << c.language << " " << c.count;
    QString stalled = member(root, "signals.stall.line", c.localeCategory);
    stalled.replace(QStringLiteral("{minutes}"), digits);
    EXPECT_EQ(L::signalsStallLine(c.count), stalled) << c.language << " " << c.count;
  }
}

TEST_F(TranslationsTest, FallbackAccessorsShowTheLanguagesOwnText) {
  const std::pair<QString (*)(), const char*> fallbacks[] = {
      {&L::downloadsCookieRefreshTimedOut, "downloads.cookieRefreshTimedOut"},
      {&L::downloadsSavedPlanIncompatible, "downloads.savedPlanIncompatible"},
      {&L::downloadsMoveNotRecorded, "downloads.moveNotRecorded"},
  };
  use(QStringLiteral("en"));
  QStringList english;
  for (const auto& [call, key] : fallbacks) english.append(call());
  for (const QString& language : supportedLanguages()) {
    use(language);
    for (qsizetype i = 0; i < english.size(); ++i) {
      const QString text = fallbacks[i].first();
      EXPECT_EQ(text, translate(QString::fromUtf8(fallbacks[i].second))) << language.toStdString();
      if (language != QLatin1String("en")) EXPECT_NE(text, english.at(i)) << language.toStdString();
    }
  }
}

TEST_F(TranslationsTest, EveryAccessorGivesAFilledTextInEveryLanguage) {
  static const QRegularExpression unfilled(QStringLiteral(R"(\{[A-Za-z_][A-Za-z0-9_]*\}|\{\})"));
  for (const QString& language : supportedLanguages()) {
    use(language);
    for (const auto& sample : samples::kSampleCalls) {
      const QString text = sample.call();
      const QString key = QString::fromUtf8(sample.key);
      EXPECT_FALSE(text.isEmpty()) << language.toStdString() << " " << sample.key;
      EXPECT_NE(text, key) << language.toStdString();
      EXPECT_FALSE(text.startsWith(key + QLatin1Char('.'))) << language.toStdString() << " " << sample.key;
      EXPECT_FALSE(unfilled.match(text).hasMatch()) << language.toStdString() << " " << sample.key << ": "
                                                    << text.toStdString();
    }
  }
}

TEST_F(TranslationsTest, RunTimeIdsHaveTextsInEveryLanguage) {
  const QStringList errorNames = {
      QStringLiteral("networkOffline"),     QStringLiteral("networkTimeout"),
      QStringLiteral("serverError"),        QStringLiteral("connectionRefused"),
      QStringLiteral("sslError"),           QStringLiteral("videoNotFound"),
      QStringLiteral("extractorOutdated"),  QStringLiteral("geoRestricted"),
      QStringLiteral("loginRequired"),      QStringLiteral("membershipRequired"),
      QStringLiteral("ageRestricted"),      QStringLiteral("formatUnavailable"),
      QStringLiteral("rateLimited"),        QStringLiteral("circuitBreakerOpen"),
      QStringLiteral("botWall"),            QStringLiteral("accessDenied"),
      QStringLiteral("contentUnavailable"), QStringLiteral("ytdlpBinaryMissing"),
      QStringLiteral("binaryNotAvailable"), QStringLiteral("ffmpegError"),
      QStringLiteral("jsRuntimeUnavailable"), QStringLiteral("cookieDbLocked"),
      QStringLiteral("diskFull"),           QStringLiteral("permissionDenied"),
      QStringLiteral("pathNotFound"),       QStringLiteral("unknown")};
  for (const QString& language : supportedLanguages()) {
    use(language);
    for (const QString& name : errorNames) {
      EXPECT_TRUE(exists(QStringLiteral("errorFeedback.title.") + name)) << language.toStdString() << " " << name.toStdString();
      EXPECT_TRUE(exists(QStringLiteral("errorFeedback.hint.") + name)) << language.toStdString() << " " << name.toStdString();
    }
    EXPECT_NE(L::contextMenuLabel(QStringLiteral("copyFilePath")), QStringLiteral("contextMenu.copyFilePath"));
  }
}

TEST_F(TranslationsTest, ArgumentValuesComeOutVerbatim) {
  const QString huge = QString(100 * 1024, QLatin1Char('x')) + QStringLiteral("{count}");
  const QString values[] = {
      QStringLiteral("{count} {appName} {}"),
      QStringLiteral("@:common.close and @.upper:common.copy"),
      QChar(0x2067) + QStringLiteral("rtl") + QChar(0x2069) + QChar(0x200F),
      huge,
  };
  for (const QString& language : {QStringLiteral("en"), QStringLiteral("ar"), QStringLiteral("ru")}) {
    use(language);
    for (const QString& value : values) {
      EXPECT_TRUE(L::homeImportedPresetName(value).contains(value)) << language.toStdString();
      EXPECT_TRUE(L::binaryMissing(value).contains(value)) << language.toStdString();
    }
  }
}

}  // namespace
}  // namespace app::l10n
