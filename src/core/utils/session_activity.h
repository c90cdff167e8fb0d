#pragma once

// What the application is doing, as the session record stores it. Here in the foundation so that
// the features that derive it and the start-up that stores it share one type.

#include <QtCore/QString>

namespace app::core {

// The stored texts are fixed.
enum class SessionActivity { idle, downloading, postProcessing, converting, playing };

// "idle", "downloading", "post_processing", "converting", "playing".
QString sessionActivityWire(SessionActivity activity);
// The value with that stored text; idle for anything else.
SessionActivity sessionActivityFromWire(const QString& text);

}  // namespace app::core
