#pragma once

// A self-contained install folder of the app and the manifest that names it: "install-manifest.json"
// holds the brand's bundle identifier, the version, the executable to start and every file's
// SHA-256 (and every link's target). The app checks a staged update against it, and the installer
// checks the tree again right before it switches to it, so a file changed in between is caught.
// Plain C++ and POSIX, no Qt: the host's installer mode runs it without the application library.

#include "core/files/file_status_stamp.h"

#include <map>
#include <optional>
#include <string>

namespace app::core::install_tree {

inline constexpr char kManifestName[] = "install-manifest.json";

struct Manifest {
  std::string bundle;
  std::string version;
  // Relative to the folder; one of `files`.
  std::string executable;
  // Relative path -> SHA-256 in lower-case hexadecimal.
  std::map<std::string, std::string> files;
  // Relative path -> link target, relative and inside the folder.
  std::map<std::string, std::string> links;
};

// Reads "<folder>/install-manifest.json" (a regular file, not a link, at most 16 MiB). None with
// `error` set when it is missing, malformed or names a path that could leave the folder.
std::optional<Manifest> readManifest(const std::string& folder, std::string* error);

// "Update bundle identifier does not match" when the identifiers differ, else "Update version does
// not match the offered release" when the versions differ, else empty.
std::string identityMismatch(const std::string& actualBundle, const std::string& actualVersion,
                             const std::string& expectedBundle, const std::string& expectedVersion);

// Empty when the folder holds exactly the manifest's files (with their hashes) and links (with
// their targets), plus directories and the manifest itself; else the first difference. Nothing
// is followed: a link where a file is listed, a set-id file or any other kind of entry differs.
std::string checkTree(const std::string& folder, const Manifest& manifest);

// What a check saw of each entry (relative path -> its stamp). Any write, rename, chmod or
// replacement of an entry after the check moves its status change time, which no unprivileged
// program can set back.
using TreeStamps = std::map<std::string, FileStatusStamp>;
// checkTree, also recording each entry as it stood before it was read.
std::string checkTree(const std::string& folder, const Manifest& manifest, TreeStamps* stamps);
// True when the folder holds exactly the entries of `stamps`, each as it stood then: a tree found
// whole then is still whole without reading its files again.
bool unchangedSince(const std::string& folder, const TreeStamps& stamps);

// True for a relative path of plain components: no "", ".", ".." component, no leading "/".
bool isPlainRelativePath(const std::string& path);
// True when `target`, taken relative to the folder of `linkPath` (both relative to the tree's
// root), stays inside the tree without passing through one of `otherLinks` on the way.
bool linkStaysInside(const std::string& linkPath, const std::string& target,
                     const std::map<std::string, std::string>& otherLinks = {});

// SHA-256 of the file in lower-case hexadecimal, opened without following a final link; empty
// with `error` set on a failure.
std::string sha256OfFile(const std::string& path, std::string* error);

}  // namespace app::core::install_tree
