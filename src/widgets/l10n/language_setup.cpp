#include "widgets/l10n/language_setup.h"

#include "core/l10n/language_change.h"
#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QHash>
#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

namespace app::l10n {

namespace {

bool languageSetupIsAsciiLetter(QChar c) {
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

}  // namespace

const QStringList& supportedLanguages() {
  static const QStringList languages = {
      QStringLiteral("en"), QStringLiteral("vi"), QStringLiteral("es"), QStringLiteral("pt"), QStringLiteral("ja"),
      QStringLiteral("ar"), QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("hi"), QStringLiteral("id"),
      QStringLiteral("ko"), QStringLiteral("ru"), QStringLiteral("th"), QStringLiteral("tr"), QStringLiteral("zh")};
  return languages;
}

QString languageCodeOf(const QString& localeName) {
  qsizetype end = 0;
  while (end < localeName.size() && languageSetupIsAsciiLetter(localeName.at(end))) ++end;
  // A language subtag has two or three letters and ends the name or is followed by a separator.
  if (end < 2 || end > 3) return {};
  if (end < localeName.size()) {
    const QChar next = localeName.at(end);
    if (next != QLatin1Char('_') && next != QLatin1Char('-') && next != QLatin1Char('.') && next != QLatin1Char('@'))
      return {};
  }
  const QString code = localeName.left(end).toLower();
  static const QHash<QString, QString> retired = {
      {QStringLiteral("in"), QStringLiteral("id")}, {QStringLiteral("iw"), QStringLiteral("he")},
      {QStringLiteral("ji"), QStringLiteral("yi")}, {QStringLiteral("jw"), QStringLiteral("jv")},
      {QStringLiteral("mo"), QStringLiteral("ro")}};
  return retired.value(code, code);
}

QString startLanguage(const std::optional<QString>& saved, const QString& systemLocaleName) {
  const QString code = languageCodeOf(saved ? *saved : systemLocaleName);
  return supportedLanguages().contains(code) ? code : QStringLiteral("en");
}

QString applyStartLanguage(const preferences::PreferenceStore* preferences) {
  std::optional<QString> saved;
  if (preferences) {
    const auto stored = preferences->getString(QString::fromLatin1(kLocalePreferenceKey));
    if (stored.isSuccess()) saved = stored.dataOrThrow();
  }
  const QString code = startLanguage(saved, QLocale::system().name());
  if (activateLanguage(code)) return code;
  // A shipped resource always loads; this only guards against a damaged build.
  activateLanguage(QStringLiteral("en"));
  return QStringLiteral("en");
}

bool activateLanguage(const QString& code) {
  if (!supportedLanguages().contains(code)) return false;
  if (!LocalizationLayer::instance().loadLanguage(code)) return false;
  QLocale::setDefault(QLocale(code));
  auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!application) return true;
  QApplication::setLayoutDirection(code == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
  // A widget hands the event on to its children (windows among them), so the roots alone reach
  // every widget once; sent to each widget, a widget would hear it once per ancestor. A widget may
  // delete others while it retranslates: hold each root weakly.
  QList<QPointer<QWidget>> roots;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (!widget->parentWidget()) roots.append(widget);
  }
  for (const QPointer<QWidget>& root : roots) {
    if (root.isNull()) continue;
    QEvent event(QEvent::LanguageChange);
    QCoreApplication::sendEvent(root, &event);
  }
  Q_EMIT LanguageChange::instance().changed();
  return true;
}

QCoro::Task<bool> switchLanguage(QString code, std::shared_ptr<preferences::PreferenceStore> preferences) {
  // A request that names no shipped language gets what the same saved value would get at start.
  code = startLanguage(code, QString());
  if (!activateLanguage(code)) co_return false;
  if (!preferences) co_return false;
  QCoro::Task<bool> storing = preferences->setString(QString::fromLatin1(kLocalePreferenceKey), code);
  const bool stored = co_await storing;
  co_return stored;
}

}  // namespace app::l10n
