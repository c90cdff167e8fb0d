/*
 * Builds the messages objects in dependency order and owns them until the container is destroyed.
 */
#include "features/messages/messages_providers.h"

#include "features/messages/domain/messages_state.h"

namespace app::messages {

MessagesProviders::MessagesProviders(Dependencies dependencies) {
  server_ = std::make_shared<MessagesServerNotifier>(dependencies.preferences);
  enabled_ = std::make_unique<MessagesEnabledProvider>(server_, messagesFlagKey());
  conversation_ = std::make_unique<ConversationNotifier>(std::move(dependencies.loadConversation));
  lastRead_ = std::make_unique<MessagesLastReadNotifier>(dependencies.preferences);
  // The lambda holds a raw pointer to enabled_, and unread_ takes references to three members, so
  // those must be built first; reverse destruction order then releases the users before what they
  // use.
  panel_ = std::make_unique<MessagesPanelNotifier>([enabled = enabled_.get()] { return enabled->messagesEnabled(); },
                                                   std::move(dependencies.toSupport));
  unread_ = std::make_unique<MessagesUnreadProvider>(*panel_, *lastRead_, *conversation_);
  if (dependencies.local)
    hasAnyConversation_ = std::make_unique<HasAnyConversationProvider>(*dependencies.local, dependencies.preferences);
}

MessagesProviders::~MessagesProviders() = default;

}  // namespace app::messages
