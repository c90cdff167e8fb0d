#pragma once

#include "core/errors/result.h"

#include <QtCore/QString>

#include <functional>

namespace app::core {

class BrandConfig;

// The default download folder of a fresh installation and the folder that folder pickers start
// in. Tarnu uses the Downloads folder itself; Brantiko, Dorvick and Pelmor a folder named by their
// display name inside it (inside Documents when Downloads cannot hold it).
class BrandDownloadPathResolver final {
 public:
  // Answers a platform folder; an empty text when the platform has none.
  using FolderLookup = std::function<Result<QString>()>;

  // The user's Downloads and Documents folders of the platform (XDG user folders).
  static Result<QString> systemDownloadsFolder();
  static Result<QString> systemDocumentsFolder();

  explicit BrandDownloadPathResolver(FolderLookup downloadsLookup = &systemDownloadsFolder,
                                     FolderLookup documentsLookup = &systemDocumentsFolder);
  BrandDownloadPathResolver(const BrandConfig& config, FolderLookup downloadsLookup, FolderLookup documentsLookup);

  // Creates the branded folder when the brand has one. Fails with a FileSystemException when
  // neither Downloads nor Documents can hold it, or when Documents cannot be located.
  Result<QString> resolveFirstLaunchDefault() const;
  // The same folder, but never creates anything.
  Result<QString> resolvePickerDefault() const;

 private:
  // Downloads, else Documents; no brand folder.
  Result<QString> platformDefault() const;
  // The display name for brands with their own folder; empty for Tarnu.
  QString brandFolderWord() const;

  const BrandConfig& config_;
  FolderLookup downloadsLookup_;
  FolderLookup documentsLookup_;
};

}  // namespace app::core
