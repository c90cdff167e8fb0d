#include "support/language_switch_check.h"

#include "support/visible_texts.h"
#include "widgets/l10n/language_setup.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QWidget>

#include <memory>

namespace app::testing {

QStringList textsBelowRoot(const QWidget* topLevel) {
  QStringList lines = visibleTexts(topLevel);
  for (QString& line : lines) {
    const qsizetype end = [&] {
      const qsizetype slash = line.indexOf(QLatin1Char('/'));
      const qsizetype space = line.indexOf(QLatin1Char(' '));
      if (slash < 0) return space;
      return space < 0 ? slash : std::min(slash, space);
    }();
    if (end > 0) line = QStringLiteral("root") + line.mid(end);
  }
  return lines;
}

namespace {

void settle(QWidget* widget) {
  (void)QTest::qWaitForWindowExposed(widget);
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(10);
  }
}

// The lines of a top-level as a live switch compares them. The focus ring's overlay follows the
// active window, which may be either of the two compared (the pointer can activate a window
// without a window manager): it is left out.
QStringList switchedTexts(const QWidget* topLevel) {
  QStringList lines = textsBelowRoot(topLevel);
  lines.removeIf([](const QString& line) { return line.contains(QLatin1String("theme_focus_ring_overlay")); });
  return lines;
}

}  // namespace

QStringList liveSwitchDifferences(const std::function<QWidget*()>& open, const QStringList& languages,
                                  const std::function<void(QWidget*)>& prepare) {
  QStringList out;
  l10n::activateLanguage(QStringLiteral("en"));
  std::unique_ptr<QWidget> live(open());
  live->show();
  settle(live.get());
  if (prepare) prepare(live.get());
  settle(live.get());
  for (const QString& language : languages) {
    l10n::activateLanguage(language);
    settle(live.get());
    const QStringList liveTexts = switchedTexts(live.get());
    // For a person to look at: the live widget after each switch, when a folder is named.
    if (const QString folder = qEnvironmentVariable("APP_LANGUAGE_SWITCH_SHOTS"); !folder.isEmpty()) {
      QDir().mkpath(folder);
      live->grab().save(QDir(folder).filePath(QStringLiteral("%1-%2.png").arg(live->objectName(), language)));
    }
    std::unique_ptr<QWidget> fresh(open());
    fresh->resize(live->size());
    fresh->show();
    settle(fresh.get());
    if (prepare) prepare(fresh.get());
    settle(fresh.get());
    for (const QString& line : differences(switchedTexts(fresh.get()), liveTexts)) out << language + QLatin1Char(' ') + line;
  }
  l10n::activateLanguage(QStringLiteral("en"));
  return out;
}

}  // namespace app::testing
