#include "app/host/desktop/x11_selection_reader.h"

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace app::desktop {

namespace {

using Clock = std::chrono::steady_clock;

template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
XcbReply<T> owned(T* reply) {
  return XcbReply<T>(reply, &std::free);
}

xcb_atom_t atomOf(xcb_connection_t* connection, const char* name) {
  auto reply = owned(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(qstrlen(name)), name), nullptr));
  return reply ? reply->atom : XCB_ATOM_NONE;
}

class SelectionSession {
 public:
  SelectionSession(xcb_connection_t* connection, int screenNumber, Clock::time_point deadline, qsizetype maxBytes)
      : connection_(connection), deadline_(deadline), maxBytes_(maxBytes) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem <= 0) return;
    const xcb_screen_t* screen = screens.data;
    window_ = xcb_generate_id(connection_);
    const uint32_t events[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, events);
    clipboard_ = atomOf(connection_, "CLIPBOARD");
    utf8_ = atomOf(connection_, "UTF8_STRING");
    utf8Mime_ = atomOf(connection_, "text/plain;charset=utf-8");
    targets_ = atomOf(connection_, "TARGETS");
    incr_ = atomOf(connection_, "INCR");
    property_ = atomOf(connection_, "APP_CLIPBOARD_READ");
  }

  X11SelectionRead read() {
    X11SelectionRead result;
    if (window_ == 0 || clipboard_ == XCB_ATOM_NONE || targets_ == XCB_ATOM_NONE || property_ == XCB_ATOM_NONE) return result;
    auto owner = owned(xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, clipboard_), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE) return result;
    // What the owner offers first, as every client asks: some owners answer any target with
    // their data, a picture as well.
    xcb_convert_selection(connection_, window_, clipboard_, targets_, property_, XCB_CURRENT_TIME);
    xcb_flush(connection_);
    const std::optional<bool> listed = awaitSelectionNotify();
    if (!listed) return X11SelectionRead{X11SelectionRead::Outcome::timedOut, {}};
    if (!*listed) return result;
    const Chunk offered = takeChunk();
    if (!offered.read || offered.tooLarge || offered.type != XCB_ATOM_ATOM) return result;
    const auto* atoms = reinterpret_cast<const xcb_atom_t*>(offered.bytes.constData());
    const qsizetype count = offered.bytes.size() / qsizetype(sizeof(xcb_atom_t));
    auto offers = [&](xcb_atom_t target) {
      return target != XCB_ATOM_NONE && std::find(atoms, atoms + count, target) != atoms + count;
    };
    // UTF-8 first; an owner that offers only Latin-1 text gives that.
    for (const xcb_atom_t target : {utf8_, utf8Mime_, xcb_atom_t(XCB_ATOM_STRING)}) {
      if (!offers(target)) continue;
      xcb_convert_selection(connection_, window_, clipboard_, target, property_, XCB_CURRENT_TIME);
      xcb_flush(connection_);
      const std::optional<bool> answered = awaitSelectionNotify();
      if (!answered) return X11SelectionRead{X11SelectionRead::Outcome::timedOut, {}};
      if (!*answered) continue;
      X11SelectionRead taken = takeProperty(target);
      if (taken.outcome == X11SelectionRead::Outcome::noText) continue;
      return taken;
    }
    return result;
  }

  ~SelectionSession() {
    if (window_ != 0) xcb_destroy_window(connection_, window_);
    xcb_flush(connection_);
  }

 private:
  // The next event of the connection, or nothing when the deadline passed first.
  XcbReply<xcb_generic_event_t> nextEvent() {
    for (;;) {
      if (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) return owned(event);
      if (xcb_connection_has_error(connection_)) return owned<xcb_generic_event_t>(nullptr);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return owned<xcb_generic_event_t>(nullptr);
      pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
      ::poll(&descriptor, 1, static_cast<int>(left));
    }
  }

  // true: the owner stored its answer; false: it refused the target; nothing: no answer in time.
  std::optional<bool> awaitSelectionNotify() {
    while (auto event = nextEvent()) {
      if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) continue;
      const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
      if (notify->requestor != window_) continue;
      return notify->property != XCB_ATOM_NONE;
    }
    return std::nullopt;
  }

  struct Chunk {
    bool read = false;      // false: the property could not be read
    bool tooLarge = false;  // more than the limit is stored; nothing was taken
    xcb_atom_t type = XCB_ATOM_NONE;
    QByteArray bytes;
  };

  // Reads the property and deletes it (the server deletes it only when it was read whole).
  Chunk takeChunk() {
    Chunk chunk;
    const uint32_t words = static_cast<uint32_t>(std::min<qsizetype>(maxBytes_ / 4 + 1, 0x3fffffff));
    auto reply = owned(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, words), nullptr));
    if (!reply) return chunk;
    chunk.read = true;
    chunk.type = reply->type;
    const int length = xcb_get_property_value_length(reply.get());
    chunk.tooLarge = reply->bytes_after > 0 || length > maxBytes_;
    if (!chunk.tooLarge) chunk.bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
    return chunk;
  }

  X11SelectionRead takeProperty(xcb_atom_t target) {
    const X11SelectionRead tooLarge{X11SelectionRead::Outcome::tooLarge, {}};
    const Chunk first = takeChunk();
    if (!first.read) return {};
    if (first.tooLarge) return tooLarge;
    QByteArray bytes;
    if (first.type == incr_) {
      // Sent in pieces: each new value of the property is the next one, an empty one the end.
      for (;;) {
        auto event = nextEvent();
        if (!event) return X11SelectionRead{X11SelectionRead::Outcome::timedOut, {}};
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
        if (notify->window != window_ || notify->atom != property_ || notify->state != XCB_PROPERTY_NEW_VALUE) continue;
        const Chunk piece = takeChunk();
        if (!piece.read) return {};
        if (piece.tooLarge || bytes.size() + piece.bytes.size() > maxBytes_) return tooLarge;
        if (piece.bytes.isEmpty()) break;
        bytes += piece.bytes;
      }
    } else {
      bytes = first.bytes;
    }
    X11SelectionRead result;
    result.outcome = X11SelectionRead::Outcome::text;
    result.text = target == XCB_ATOM_STRING ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
    return result;
  }

  xcb_connection_t* connection_;
  Clock::time_point deadline_;
  qsizetype maxBytes_;
  xcb_window_t window_ = 0;
  xcb_atom_t clipboard_ = XCB_ATOM_NONE;
  xcb_atom_t utf8_ = XCB_ATOM_NONE;
  xcb_atom_t utf8Mime_ = XCB_ATOM_NONE;
  xcb_atom_t targets_ = XCB_ATOM_NONE;
  xcb_atom_t incr_ = XCB_ATOM_NONE;
  xcb_atom_t property_ = XCB_ATOM_NONE;
};

}  // namespace

X11SelectionRead readX11ClipboardText(const QByteArray& display, std::chrono::milliseconds limit, qsizetype maxBytes) {
  const Clock::time_point deadline = Clock::now() + limit;
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screen);
  if (connection == nullptr || xcb_connection_has_error(connection)) {
    if (connection) xcb_disconnect(connection);
    return X11SelectionRead{X11SelectionRead::Outcome::noDisplay, {}};
  }
  X11SelectionRead result;
  {
    SelectionSession session(connection, screen, deadline, maxBytes);
    result = session.read();
  }
  xcb_disconnect(connection);
  return result;
}

}  // namespace app::desktop
