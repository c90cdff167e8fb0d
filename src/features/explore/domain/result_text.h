#pragma once

// Result texts come from the site as they are: very long, with direction overrides, markup or
// line breaks. Rows show them as plain text on one line each, so those are taken out first.

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

namespace app::explore {

// Direction controls dropped, line breaks and tabs as spaces, and at most `limit` characters
// (nothing more fits two lines of a row). Markup stays as text: nothing renders it.
QString plainResultText(const QString& text, qsizetype limit = 400);

// A result's link as the system browser may open it: http or https with a host; none for
// javascript:, file:, data: and anything else.
std::optional<QUrl> browserLinkOfResult(const QString& link);

}  // namespace app::explore
