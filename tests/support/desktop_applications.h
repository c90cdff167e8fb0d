#pragma once

// A desktop's applications of the test's own: XDG data and configuration folders that hold only
// the desktop entries and association lists a test writes (the system's MIME database and icons
// are linked in, no system application is). A handler is a script that records each file it is
// asked to open, one line per call, so a test sees what the desktop really started.
//
//   testing::DesktopApplications desktop;
//   desktop.addHandler("recorder.desktop", {"video/mp4"});
//   desktop.setDefault("video/mp4", "recorder.desktop");
//   desktop.apply();  // this process's variables, put back when `desktop` goes
//   ... open clip.mp4 ...
//   EXPECT_EQ(desktop.opened("recorder.desktop"), QStringList{clip});

#include "support/temp_dir.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::testing {

class DesktopApplications final {
 public:
  DesktopApplications();
  ~DesktopApplications();
  Q_DISABLE_COPY_MOVE(DesktopApplications)

  QString dataFolder() const;
  QString configFolder() const;

  // A desktop entry in the data folder's applications (or under `program`, when given, in place
  // of the recording script); `extra` lines go into its [Desktop Entry] group.
  void addHandler(const QString& id, const QStringList& mimeTypes, const QString& extra = {},
                  const QString& program = {});
  // A line of a mimeapps.list group: in the configuration folder's list, or in `list` (a path
  // relative to the test's folder).
  void associate(const QString& group, const QString& mimeType, const QString& ids,
                 const QString& list = QStringLiteral("config/mimeapps.list"));
  void setDefault(const QString& mimeType, const QString& id) {
    associate(QStringLiteral("Default Applications"), mimeType, id);
  }

  // The files the handler was started for, in order.
  QStringList opened(const QString& id) const;

  // The XDG variables naming only these folders.
  QMap<QString, QString> variables() const;
  // For a launched app with a fresh profile of its own: its empty data and configuration homes
  // stay, the system folders become these.
  void addTo(QProcessEnvironment& environment) const;
  // Sets them for this process until the object goes.
  void apply();

 private:
  TempDir dir_;
  QMap<QString, QList<std::pair<QString, QString>>> lists_;
  std::optional<QMap<QString, std::optional<QByteArray>>> saved_;
};

}  // namespace app::testing
