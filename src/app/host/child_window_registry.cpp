/*
 * Keeps a table from id to window, messenger and argument text, which every lookup by id goes
 * through. An id whose window is gone is answered with false or null, so callers may hold ids
 * longer than windows live. Entries leave the table either through an explicit destroy or when Qt
 * reports the widget destroyed.
 */
#include "app/host/child_window_registry.h"

#include "app/host/main_window.h"
#include "core/desktop/host_channel.h"

#include <QtWidgets/QWidget>

#include <algorithm>
#include <stdexcept>

namespace app::host {

ChildWindowRegistry::ChildWindowRegistry(MainWindow* mainWindow, QObject* parent)
    : QObject(parent), mainWindow_(mainWindow) {}

ChildWindowRegistry::~ChildWindowRegistry() {
  for (const Entry& entry : std::as_const(entries_)) delete entry.window.data();
}

// The pointer leads into the hash, so it is good only until an entry is added or removed.
const ChildWindowRegistry::Entry* ChildWindowRegistry::live(qint64 id) const {
  const auto it = entries_.constFind(id);
  if (it == entries_.constEnd() || it->window.isNull()) return nullptr;
  return &*it;
}

QList<capture::MultiWindowFacility::WindowInfo> ChildWindowRegistry::windows() const {
  QList<WindowInfo> list;
  for (auto it = entries_.constBegin(); it != entries_.constEnd(); ++it) {
    if (!it->window.isNull()) list.append({it.key(), it->arguments});
  }
  // QHash has no fixed order; ids only grow, so sorting by them gives creation order.
  std::sort(list.begin(), list.end(), [](const WindowInfo& a, const WindowInfo& b) { return a.id < b.id; });
  return list;
}

qint64 ChildWindowRegistry::createWindow(const QString& arguments, bool hiddenAtLaunch, const QString& windowType) {
  // A tool window above the others that does not take the focus from the window the user is in.
  auto* window = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  window->setAttribute(Qt::WA_ShowWithoutActivating);
  window->setObjectName(windowType);
  window->resize(300, 420);
  desktop::HostMessenger* messenger = mainWindow_ ? &mainWindow_->createChildMessenger(*window, windowType) : new desktop::HostMessenger(window);
  // Ids are not reused: after 1, 2 and 3, destroying 2 leaves 1 and 3, and the next window gets 4.
  const qint64 id = nextId_++;
  entries_.insert(id, Entry{window, messenger, arguments});
  connect(window, &QObject::destroyed, this, [this, id] { entries_.remove(id); });
  // Emitted before the window is shown, so directly connected content is attached by the first
  // show.
  Q_EMIT windowCreated(id, window, windowType);
  if (!hiddenAtLaunch) window->show();
  return id;
}

bool ChildWindowRegistry::showWindow(qint64 id) {
  const Entry* entry = live(id);
  if (!entry) return false;
  entry->window->show();
  entry->window->raise();
  return true;
}

bool ChildWindowRegistry::hideWindow(qint64 id) {
  const Entry* entry = live(id);
  if (!entry) return false;
  entry->window->hide();
  return true;
}

bool ChildWindowRegistry::destroyWindow(qint64 id) {
  const Entry* entry = live(id);
  if (!entry) return false;
  entry->window->hide();
  // Deletion waits for the event loop, but the entry goes now, so a second call with this id
  // returns false.
  entry->window->deleteLater();
  entries_.remove(id);
  return true;
}

desktop::MethodChannel* ChildWindowRegistry::channel(qint64 id, const QString& name) {
  const Entry* entry = live(id);
  if (!entry || entry->messenger.isNull()) return nullptr;
  return &entry->messenger->channel(name);
}

QWidget* ChildWindowRegistry::window(qint64 id) const {
  const Entry* entry = live(id);
  return entry ? entry->window.data() : nullptr;
}

desktop::HostMessenger* ChildWindowRegistry::messenger(qint64 id) const {
  const Entry* entry = live(id);
  return entry ? entry->messenger.data() : nullptr;
}

}  // namespace app::host
