/*
 * Decides who a support message comes from and prepares its text and name for display.
 * messageAuthorOf maps the stored sender type to a MessageAuthor; that value then steers the other
 * two steps. visibleMessageText replaces the mask tokens for every author and removes the closing
 * notice for automatic answers only.
 */
#include "features/support/public/domain/message_author.h"

#include "l10n/app_localizations.h"

namespace app::support {

MessageAuthor messageAuthorOf(const QString& senderType, const QString& content) {
  // The comparison is exact and case-sensitive. A sender type named nowhere here ends as system,
  // as does a "system" message without the log prefix.
  if (senderType == QLatin1String("device")) return MessageAuthor::you;
  if (senderType == QLatin1String("admin")) return MessageAuthor::team;
  if (senderType == QLatin1String("ai_agent")) return MessageAuthor::automatic;
  if (senderType == QLatin1String("system") && content.startsWith(QLatin1String("Diagnostic log tail:"))) {
    return MessageAuthor::diagnosticLog;
  }
  return MessageAuthor::system;
}

QString localizeMaskTokens(QString text, const QString& maskedText) {
  for (const char* token : {"[token removed]", "[key removed]", "[email removed]"}) {
    text.replace(QLatin1String(token), maskedText);
  }
  return text;
}

QString visibleMessageText(MessageAuthor author, const QString& content, const QString& maskedText) {
  QString text = localizeMaskTokens(content, maskedText);
  if (author != MessageAuthor::automatic) return text;
  // Both wordings the automatic answers have used; each is cut only where the text ends with it.
  for (const char* sentence : {"_This is an automatic answer written by AI. A person on the team will read your ticket._",
                               "_This is an automated AI response. A human agent will review your ticket shortly._"}) {
    // The rule line belongs to the footer, so "Hi" followed by it leaves just "Hi". Any character
    // after the sentence, even a line break, keeps the footer.
    const QString footer = QStringLiteral("\n\n---\n") + QLatin1String(sentence);
    if (text.endsWith(footer)) text.chop(footer.size());
  }
  return text;
}

QString messageAuthorLabel(MessageAuthor author) {
  using L = l10n::AppLocalizations;
  switch (author) {
    case MessageAuthor::you:
      return L::messagesAuthorYou();
    case MessageAuthor::automatic:
      return L::messagesAuthorAutomatic();
    // System messages and diagnostic logs carry the team's label.
    case MessageAuthor::team:
    case MessageAuthor::system:
    case MessageAuthor::diagnosticLog:
      break;
  }
  return L::messagesAuthorTeam();
}

}  // namespace app::support
