#pragma once

// Rows of the downloads table into download records: every field from the column of the same
// meaning, the status read leniently (an unknown name reads as pending). The row's vault, media
// identity and history columns have no place in the record and are dropped.

#include "database/downloads_table.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QList>

#include <optional>
#include <vector>

namespace app::downloads {

struct DownloadMapper final {
  DownloadMapper() = delete;

  static DownloadEntity toDomain(const database::Download& row);
  // None when no row was read. A plain function: a conditional expression of class type inside a
  // coroutine is miscompiled by the compiler we build with (its temporary is destroyed twice).
  static std::optional<DownloadEntity> toDomainIfStored(const std::optional<database::Download>& row);
  // In the given order.
  static QList<DownloadEntity> toDomainList(const std::vector<database::Download>& rows);
};

}  // namespace app::downloads
