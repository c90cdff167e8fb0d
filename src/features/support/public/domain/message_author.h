#pragma once

// Who wrote a support message, and the form of its text the user reads: the backend's tokens for
// removed personal data in the user's words, and an automatic answer without its standard footer.

#include <QtCore/QString>

namespace app::support {

enum class MessageAuthor { you, team, automatic, system, diagnosticLog };

// By the backend's sender type; an unknown or empty type is a system line. A system message that
// carries an attached log tail is never shown.
MessageAuthor messageAuthorOf(const QString& senderType, const QString& content);

// Each of the backend's placeholders for removed personal data replaced by `maskedText`.
QString localizeMaskTokens(QString text, const QString& maskedText);

// The masked form of the content; an automatic answer also loses the standard footers it ends with.
QString visibleMessageText(MessageAuthor author, const QString& content, const QString& maskedText);

// The label shown above a message of `author`.
QString messageAuthorLabel(MessageAuthor author);

}  // namespace app::support
