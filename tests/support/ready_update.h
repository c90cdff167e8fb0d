#pragma once

// A downloaded update as the download leaves it: the image written to a folder, its SHA-256 and,
// with a key, its detached signature, so that an install checks a real file again right before it
// runs the installer.
//
//   const core::UpdateState ready = testing::writeReadyUpdate(dir.path(), QStringLiteral("2.0"));
//   offers.setAnswer(core::UpdateCheckResponse{true, false, ready.version, ready.checksum});
//   updates.setState(ready);

#include "core/update/auto_update_notifier.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace app::testing {

class MinisignKey;

QString readyUpdateSha256(const QByteArray& image);

// The ready state of `version` whose image (`image`) lies in `folder`, signed by `key` when given.
core::UpdateState writeReadyUpdate(const QString& folder, const QString& version,
                                   const QByteArray& image = QByteArrayLiteral("the offered image"),
                                   const MinisignKey* key = nullptr);

}  // namespace app::testing
