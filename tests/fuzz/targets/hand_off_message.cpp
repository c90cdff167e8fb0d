// The message a later copy of the app hands to the running one over the local socket: what
// reads is encoded again into a message that reads equal.
#include "app/host/single_instance.h"
#include "fuzz_support.h"

APP_FUZZ_TARGET(hand_off_message) {
  using app::host::HandOff;
  const std::optional<HandOff> handOff = app::host::decodeHandOff(app::fuzz::bytesOf(data, size));
  if (!handOff) return 0;
  const std::optional<QByteArray> message = app::host::encodeHandOff(*handOff);
  // A hand-off too large to carry is not sent at all.
  if (!message) return 0;
  // The message is the payload after a four-byte length.
  APP_FUZZ_PROMISE(message->size() >= 4);
  const std::optional<HandOff> again = app::host::decodeHandOff(message->mid(4));
  APP_FUZZ_PROMISE(again.has_value());
  if (again) APP_FUZZ_PROMISE(*again == *handOff);
  return 0;
}
