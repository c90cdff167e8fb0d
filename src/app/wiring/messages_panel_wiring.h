#pragma once

// Team messages in the running app: the strip's button, the panel at the end edge (its view made
// when it opens and dropped when it closes) and the control the tray and the routes open it by.

#include "app/shell/route_interfaces.h"

#include <memory>

class QObject;

namespace app::core {
class AppContainer;
}
namespace app::navigation {
class AppScaffold;
}
namespace app::messages {
class MessagesPanelNotifier;
}

namespace app::shell {

// Opens the panel through its notifier (the Support screen while messages are off).
class AppMessagesPanelControl final : public MessagesPanelControl {
 public:
  explicit AppMessagesPanelControl(messages::MessagesPanelNotifier& panel) : panel_(panel) {}
  void open() override;

 private:
  messages::MessagesPanelNotifier& panel_;
};

// Fills the scaffold's messages slots; lives as long as the scaffold.
void installMessagesPanel(core::AppContainer& container, navigation::AppScaffold& scaffold);

// Asks for the incident feed once, 30 seconds from now, while the messages flag is on.
void startMessagesFeedRefresh(core::AppContainer& container, QObject& context);

}  // namespace app::shell
