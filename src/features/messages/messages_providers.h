#pragma once

// The team messages state of the running app, one of each for the container's life: the backend's
// mark and the brand's flag, the conversation, the last read time, the panel's state and the
// unread count.

#include "core/backend/backend_records.h"
#include "core/utils/task_forward.h"

#include <functional>
#include <memory>

namespace app::core {
template <typename T>
class Result;
}
namespace app::preferences {
class PreferenceStore;
}
namespace app::support {
class SupportLocalNotifier;
}

namespace app::messages {

class ConversationNotifier;
class HasAnyConversationProvider;
class MessagesEnabledProvider;
class MessagesLastReadNotifier;
class MessagesPanelNotifier;
class MessagesServerNotifier;
class MessagesUnreadProvider;

class MessagesProviders final {
 public:
  struct Dependencies {
    std::shared_ptr<preferences::PreferenceStore> preferences;
    std::function<QCoro::Task<core::Result<QList<backend::ConversationThreadDto>>>()> loadConversation;
    support::SupportLocalNotifier* local = nullptr;
    // Shows the Support screen instead of the panel while messages are off.
    std::function<void()> toSupport;
  };

  explicit MessagesProviders(Dependencies dependencies);
  ~MessagesProviders();
  MessagesProviders(const MessagesProviders&) = delete;
  MessagesProviders& operator=(const MessagesProviders&) = delete;

  std::shared_ptr<MessagesServerNotifier> server() const { return server_; }
  MessagesEnabledProvider& enabled() const { return *enabled_; }
  ConversationNotifier& conversation() const { return *conversation_; }
  MessagesLastReadNotifier& lastRead() const { return *lastRead_; }
  MessagesPanelNotifier& panel() const { return *panel_; }
  MessagesUnreadProvider& unread() const { return *unread_; }
  HasAnyConversationProvider& hasAnyConversation() const { return *hasAnyConversation_; }

 private:
  std::shared_ptr<MessagesServerNotifier> server_;
  std::unique_ptr<MessagesEnabledProvider> enabled_;
  std::unique_ptr<ConversationNotifier> conversation_;
  std::unique_ptr<MessagesLastReadNotifier> lastRead_;
  std::unique_ptr<MessagesPanelNotifier> panel_;
  std::unique_ptr<MessagesUnreadProvider> unread_;
  std::unique_ptr<HasAnyConversationProvider> hasAnyConversation_;
};

}  // namespace app::messages
