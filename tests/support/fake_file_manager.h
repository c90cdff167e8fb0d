#pragma once

// A stand-in org.freedesktop.FileManager1 on the session bus, on a connection of its own, that
// records the items of every ShowItems call and the folders of every ShowFolders call. It answers,
// refuses with an error, or never answers (a peer that hangs), as the test sets it.
//
//   testing::FakeFileManager files;
//   ASSERT_TRUE(files.start());
//   ... reveal ...
//   EXPECT_EQ(files.shownItems, (QList<QStringList>{{"file:///…/clip.mp4"}}));

#include <QtCore/QList>
#include <QtCore/QStringList>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusVirtualObject>

namespace app::testing {

class FakeFileManager final : public QDBusVirtualObject {
 public:
  enum class Answer { reply, error, silent };

  FakeFileManager();
  ~FakeFileManager() override;
  Q_DISABLE_COPY_MOVE(FakeFileManager)

  bool start();
  void stop();

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

  Answer answer = Answer::reply;
  // The item lists of the ShowItems calls, in order.
  QList<QStringList> shownItems;
  // The folder lists of the ShowFolders calls, in order.
  QList<QStringList> shownFolders;

 private:
  QDBusConnection connection_;
};

}  // namespace app::testing
