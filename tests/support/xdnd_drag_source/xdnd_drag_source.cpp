// A drag source as a file manager or a browser is one: a small window that starts a real XDND
// drag of the data it was given when the mouse is pressed on it. Window tests drive it with xdotool.
//
//   xdnd_drag_source X Y FORMAT=TEXT [FORMAT=TEXT...]
// places a 120 x 120 window at X, Y and prints "ready" once it is shown; each FORMAT=TEXT pair
// becomes one format of the drag (line breaks in TEXT are sent as CR LF, as text/uri-list
// requires). When the drag ends it prints "dropped ACTION" (copy, move, link or ignore); it stays
// 30 s longer to hand the data to the target, which asks for it after the drop.

#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtGui/QDrag>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cstdio>
#include <utility>
#include <vector>

namespace {

class XdndDragSource final : public QWidget {
 public:
  explicit XdndDragSource(std::vector<std::pair<QString, QByteArray>> formats) : formats_(std::move(formats)) {
    setWindowTitle(QStringLiteral("xdnd-drag-source"));
    setFixedSize(120, 120);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(0x20, 0x80, 0x40));
    setPalette(colours);
  }

 protected:
  void showEvent(QShowEvent*) override {
    QTimer::singleShot(200, this, [] {
      std::printf("ready\n");
      std::fflush(stdout);
    });
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    auto* data = new QMimeData;
    for (const auto& [format, bytes] : formats_) data->setData(format, bytes);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
    const char* name = action == Qt::CopyAction   ? "copy"
                       : action == Qt::MoveAction ? "move"
                       : action == Qt::LinkAction ? "link"
                                                  : "ignore";
    std::printf("dropped %s\n", name);
    std::fflush(stdout);
    // The drop returns before the target has asked for the data: stay to answer it.
    QTimer::singleShot(30000, qApp, &QApplication::quit);
  }

 private:
  std::vector<std::pair<QString, QByteArray>> formats_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const QStringList arguments = QApplication::arguments();
  if (arguments.size() < 4) {
    std::fprintf(stderr, "usage: xdnd_drag_source X Y FORMAT=TEXT...\n");
    return 2;
  }
  std::vector<std::pair<QString, QByteArray>> formats;
  for (const QString& argument : arguments.mid(3)) {
    const qsizetype equals = argument.indexOf(QLatin1Char('='));
    if (equals <= 0) return 2;
    QString text = argument.mid(equals + 1);
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    formats.emplace_back(argument.left(equals), text.toUtf8());
  }
  XdndDragSource source(std::move(formats));
  source.move(arguments.at(1).toInt(), arguments.at(2).toInt());
  source.show();
  return application.exec();
}
