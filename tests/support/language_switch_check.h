#pragma once

// Holds a window that lived through live language switches against the same window opened fresh
// in each language, text by text and direction by direction.

#include <QtCore/QStringList>

#include <functional>

class QWidget;

namespace app::testing {

// Opens `open()`'s widget in English, then for each of `languages` switches the language live and
// compares the widget's visible texts with a second `open()` made in that language (the same
// size). `prepare`, when given, runs on each widget once it shows (to bring both into one state).
// Returns "<language> + line" / "<language> - line" for every difference; empty when none. Ends in
// English.
QStringList liveSwitchDifferences(const std::function<QWidget*()>& open,
                                  const QStringList& languages = {QStringLiteral("ar"), QStringLiteral("de")},
                                  const std::function<void(QWidget*)>& prepare = {});

// The texts of a walk with the top-level's own name left out, so two instances compare alike.
QStringList textsBelowRoot(const QWidget* topLevel);

}  // namespace app::testing
