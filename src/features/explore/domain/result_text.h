#pragma once

// Result texts come from the site as they are: very long, with direction overrides, markup or
// line breaks. Rows show them as plain text on one line each, so those are taken out first.

#include <QtCore/QString>

namespace app::explore {

// Direction controls dropped, line breaks and tabs as spaces, and at most `limit` characters
// (nothing more fits two lines of a row). Markup stays as text: nothing renders it.
QString plainResultText(const QString& text, qsizetype limit = 400);

}  // namespace app::explore
