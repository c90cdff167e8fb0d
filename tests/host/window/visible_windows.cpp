/*
 * Finds a process's windows by walking the X window tree down from the first screen's root, asking
 * each window for its map state and its pid property. One connection, opened by the first search,
 * serves later ones too. Windows may vanish between two requests, so a missing reply counts as no
 * match or no children, not as an error.
 */
#include "host/window/visible_windows.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace app::testing {

namespace {

struct Display {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = XCB_NONE;
  xcb_atom_t pidAtom = XCB_NONE;
};

// One connection for the test process, made at the first look.
const Display* display() {
  static const Display opened = [] {
    Display d;
    d.connection = xcb_connect(nullptr, nullptr);
    // A failed connect still returns a non-null connection, so the error has to be asked for. The
    // atom is then still XCB_NONE, which display() turns into null.
    if (xcb_connection_has_error(d.connection) != 0) return d;
    d.root = xcb_setup_roots_iterator(xcb_get_setup(d.connection)).data->root;
    static constexpr char kPid[] = "_NET_WM_PID";
    // The 1 asks for the atom only if it already exists: XCB_NONE comes back when no client has
    // named it yet.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        d.connection, xcb_intern_atom(d.connection, 1, static_cast<uint16_t>(std::strlen(kPid)), kPid), nullptr);
    if (atom != nullptr) d.pidAtom = atom->atom;
    std::free(atom);
    return d;
  }();
  return opened.pidAtom == XCB_NONE ? nullptr : &opened;
}

// The children of `window`, bottom to top; none when it has gone meanwhile.
std::vector<xcb_window_t> childrenOf(const Display& d, xcb_window_t window) {
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(d.connection, xcb_query_tree(d.connection, window), nullptr);
  if (tree == nullptr) return {};
  const xcb_window_t* first = xcb_query_tree_children(tree);
  // Copied before the free, because `first` points into the reply's own memory.
  std::vector<xcb_window_t> children(first, first + xcb_query_tree_children_length(tree));
  std::free(tree);
  return children;
}

// Which of `windows` are viewable and `pid`'s: the questions for all of them go out before the
// first answer is read.
std::vector<bool> matching(const Display& d, const std::vector<xcb_window_t>& windows, qint64 pid) {
  std::vector<xcb_get_window_attributes_cookie_t> attributes;
  std::vector<xcb_get_property_cookie_t> pids;
  for (const xcb_window_t window : windows) {
    attributes.push_back(xcb_get_window_attributes(d.connection, window));
    pids.push_back(xcb_get_property(d.connection, 0, window, d.pidAtom, XCB_ATOM_CARDINAL, 0, 1));
  }
  std::vector<bool> matches(windows.size(), false);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    xcb_get_window_attributes_reply_t* shown = xcb_get_window_attributes_reply(d.connection, attributes[i], nullptr);
    xcb_get_property_reply_t* owner = xcb_get_property_reply(d.connection, pids[i], nullptr);
    // A window without the property still gets a reply, with format 0 and no value, so format and
    // length are checked before the value is read.
    matches[i] = shown != nullptr && shown->map_state == XCB_MAP_STATE_VIEWABLE && owner != nullptr &&
                 owner->format == 32 && xcb_get_property_value_length(owner) >= 4 &&
                 *static_cast<const uint32_t*>(xcb_get_property_value(owner)) == static_cast<uint32_t>(pid);
    std::free(shown);
    std::free(owner);
  }
  return matches;
}

void search(const Display& d, xcb_window_t window, qint64 pid, QStringList* found) {
  const std::vector<xcb_window_t> children = childrenOf(d, window);
  const std::vector<bool> matches = matching(d, children, pid);
  for (std::size_t i = 0; i < children.size(); ++i)
    if (matches[i]) found->push_back(QString::number(children[i]));
  // Descends into children that did not match as well, since a window manager's frame can hold
  // another process's window. With A and B under the root and C under A, all matching, the order
  // is A, B, C.
  for (const xcb_window_t child : children) search(d, child, pid, found);
}

}  // namespace

QStringList visibleWindowsOfProcess(qint64 pid) {
  const Display* d = display();
  if (d == nullptr || pid <= 0) return {};
  QStringList found;
  search(*d, d->root, pid, &found);
  return found;
}

}  // namespace app::testing
