#pragma once

// Header lists as the hand-offs merge them: a later list wins, names compare without case.

#include "features/browser/data/services/browser_session_cookie_vault.h"

#include <optional>

namespace app::browser {

void overlayHeaders(BrowserHeaderList& into, const BrowserHeaderList& from);
std::optional<QString> headerValue(const BrowserHeaderList& headers, const QString& name);

}  // namespace app::browser
