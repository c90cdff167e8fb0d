/*
 * Reads an install folder's manifest and compares the folder with it, reporting the first
 * difference as text. readManifest accepts only paths and link targets that stay below the folder,
 * and checkTree relies on that when it matches what walk found against the two maps. Files are
 * hashed through the table from sha256Calls, so this code names no crypto library itself. A caller
 * that keeps the stamps of a successful checkTree can later ask unchangedSince, which walks the
 * folder again but reads no file contents.
 */
#include "core/update/install_tree.h"
#include "core/update/install_tree_crypto.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace app::core::install_tree {

namespace {

constexpr off_t kManifestSizeLimit = 16 * 1024 * 1024;

// Keeps empty components, so that callers can refuse or skip them: "a//b" gives "a", "", "b", and
// "a/" gives "a", "". Even an empty string gives one empty part, so the result is never empty and
// linkStaysInside can drop the last part unchecked.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : path) {
    if (c == '/') {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  parts.push_back(part);
  return parts;
}

bool readWholeFile(const std::string& path, off_t limit, std::string* text, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  // The type and size are taken from the open descriptor, not from the path, so they belong to the
  // very file that is read below. The limit is checked before the buffer is sized from it.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > limit) {
    ::close(fd);
    *error = "not a regular file of a readable size: " + path;
    return false;
  }
  text->resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < text->size()) {
    const ssize_t got = ::read(fd, text->data() + done, text->size() - done);
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes here means that the file became shorter after fstat; it is a failure, since the
    // rest of the buffer would be zeros that the file never held.
    if (got <= 0) {
      ::close(fd);
      *error = "cannot read " + path;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  ::close(fd);
  return true;
}

// Upper-case digits are refused because checkTree compares the text with the lower-case output of
// sha256OfFile; a hash in capitals could never match.
bool isLowerHex64(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Collects every entry below `folder` (relative names) with its lstat; false when a folder cannot be read.
bool walk(const std::string& folder, const std::string& relative, std::map<std::string, struct stat>* entries,
          std::string* error) {
  const std::string here = relative.empty() ? folder : folder + "/" + relative;
  const int fd = ::open(here.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // From here on a successful fdopendir owns the descriptor and closedir closes it. Only when
  // fdopendir itself fails is the descriptor still ours to close.
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    if (fd >= 0) ::close(fd);
    *error = "cannot read the folder " + here;
    return false;
  }
  // Subfolders are remembered and walked after closedir, so a deep tree does not hold one open
  // descriptor for each level.
  std::vector<std::string> folders;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // Looks the name up in the open directory and describes a link itself, not what it points to.
    // A linked folder is therefore recorded as a link and never entered.
    if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      ::closedir(dir);
      *error = "cannot inspect " + here + "/" + name;
      return false;
    }
    const std::string path = relative.empty() ? name : relative + "/" + name;
    (*entries)[path] = info;
    if (S_ISDIR(info.st_mode)) folders.push_back(path);
  }
  ::closedir(dir);
  for (const std::string& sub : folders)
    if (!walk(folder, sub, entries, error)) return false;
  return true;
}

}  // namespace

bool isPlainRelativePath(const std::string& path) {
  // A JSON string can carry a NUL character, at which c_str() would end the path: the name checked
  // and the name opened would then differ.
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos) return false;
  for (const std::string& part : splitPath(path))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

// Resolves the target by its spelling alone, without touching the disk. For the link "lib/a" the
// walk starts at [lib]: "../bin/x" goes to [], [bin], [bin, x] and is accepted, while "../../x"
// meets its second ".." with nothing left to drop and is refused.
bool linkStaysInside(const std::string& linkPath, const std::string& target,
                     const std::map<std::string, std::string>& otherLinks) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string> parts = splitPath(linkPath);
  parts.pop_back();  // the link's own name
  const std::vector<std::string> steps = splitPath(target);
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::string& part = steps[i];
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
    // The kernel resolves a link met on the way from where it points, not by this spelling:
    // only the last step may be one.
    if (i + 1 < steps.size()) {
      // With "a/b" among the links, the target "b/../c" of "a/l" is refused at its first step:
      // ".." would be taken from wherever "a/b" leads, not from "a".
      std::string prefix;
      for (const std::string& kept : parts) prefix += (prefix.empty() ? "" : "/") + kept;
      if (otherLinks.count(prefix) != 0) return false;
    }
  }
  return true;
}

std::optional<Manifest> readManifest(const std::string& folder, std::string* error) {
  std::string text;
  if (!readWholeFile(folder + "/" + kManifestName, kManifestSizeLimit, &text, error)) return std::nullopt;
  // The last argument turns exceptions off: malformed text gives a discarded value, which the next
  // check catches.
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    *error = "the install manifest is not a JSON object";
    return std::nullopt;
  }
  // A missing key and a value of the wrong type both become an empty string. Bundle and version
  // are then refused as empty, and an empty executable fails the lookup among the files at the
  // end.
  const auto stringOf = [&parsed](const char* key) -> std::string {
    const auto found = parsed.find(key);
    return found != parsed.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  Manifest manifest;
  manifest.bundle = stringOf("bundle");
  manifest.version = stringOf("version");
  manifest.executable = stringOf("executable");
  const auto files = parsed.find("files");
  const auto links = parsed.find("links");
  if (manifest.bundle.empty() || manifest.version.empty() || files == parsed.end() || !files->is_object() ||
      (links != parsed.end() && !links->is_object())) {
    *error = "the install manifest lacks its bundle, version or files";
    return std::nullopt;
  }
  for (const auto& [path, hash] : files->items()) {
    // The manifest must not list itself: checkTree passes over it without marking it as seen, so
    // it would be reported as missing.
    if (!isPlainRelativePath(path) || path == kManifestName || !hash.is_string() ||
        !isLowerHex64(hash.get<std::string>())) {
      *error = "the install manifest lists an invalid file: " + path;
      return std::nullopt;
    }
    manifest.files.emplace(path, hash.get<std::string>());
  }
  if (links != parsed.end()) {
    for (const auto& [path, target] : links->items()) {
      // A path is either a file or a link, never both. checkTree depends on this: a link put where
      // a file is listed is not found among the links and so counts as a difference.
      if (!isPlainRelativePath(path) || !target.is_string() || manifest.files.count(path) != 0) {
        *error = "the install manifest lists an invalid link: " + path;
        return std::nullopt;
      }
      manifest.links.emplace(path, target.get<std::string>());
    }
    // A second pass, because a target may lead through a link that comes later in the manifest;
    // the whole set has to be known before one target is judged.
    for (const auto& [path, target] : manifest.links) {
      if (!linkStaysInside(path, target, manifest.links)) {
        *error = "the install manifest lists a link out of the folder: " + path;
        return std::nullopt;
      }
    }
  }
  if (manifest.files.count(manifest.executable) == 0) {
    *error = "the install manifest's executable is not one of its files";
    return std::nullopt;
  }
  return manifest;
}

std::string identityMismatch(const std::string& actualBundle, const std::string& actualVersion,
                             const std::string& expectedBundle, const std::string& expectedVersion) {
  if (actualBundle != expectedBundle) return "Update bundle identifier does not match";
  if (actualVersion != expectedVersion) return "Update version does not match the offered release";
  return {};
}

std::string sha256OfFile(const std::string& path, std::string* error) {
  const char* unavailable = "cannot hash";
  const Sha256Calls* calls = sha256Calls(&unavailable);
  if (calls == nullptr) {
    *error = unavailable;
    return {};
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return {};
  }
  // Discards the state on each early return below. The deleter is not called for null, so a failed
  // begin needs no cleanup.
  std::unique_ptr<void, void (*)(void*)> state(calls->begin(), calls->discard);
  if (!state) {
    ::close(fd);
    *error = "cannot hash";
    return {};
  }
  // The file is hashed in pieces of at most 1 MiB, so memory use does not grow with its size.
  std::vector<unsigned char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = "cannot read " + path + ": " + std::strerror(errno);
      ::close(fd);
      return {};
    }
    if (got == 0) break;
    if (!calls->update(state.get(), buffer.data(), static_cast<size_t>(got))) {
      ::close(fd);
      *error = "cannot hash";
      return {};
    }
  }
  ::close(fd);
  unsigned char digest[32];
  // finish frees the state whether it succeeds or not, so ownership is released first; otherwise
  // the destructor would free it a second time.
  if (!calls->finish(state.release(), digest)) {
    *error = "cannot hash";
    return {};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : digest) {
    // High half first, two digits for each byte: 0xa7 becomes "a7", so 32 bytes give the 64
    // characters that isLowerHex64 asks for.
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0xf]);
  }
  return hex;
}

bool unchangedSince(const std::string& folder, const TreeStamps& stamps) {
  std::map<std::string, struct stat> entries;
  std::string error;
  // Empty stamps prove nothing and count as changed. With equal sizes, finding each walked path in
  // the stamps also shows that no recorded path has gone.
  if (stamps.empty() || !walk(folder, {}, &entries, &error) || entries.size() != stamps.size()) return false;
  for (const auto& [path, info] : entries) {
    const auto seen = stamps.find(path);
    if (seen == stamps.end() || !seen->second.sameFileAs(statusStampOf(info, 0))) return false;
  }
  return true;
}

std::string checkTree(const std::string& folder, const Manifest& manifest) { return checkTree(folder, manifest, nullptr); }

// The stamps are filled before the contents are judged, so they are also there when a difference
// is returned: use them only after an empty result.
std::string checkTree(const std::string& folder, const Manifest& manifest, TreeStamps* stamps) {
  std::map<std::string, struct stat> entries;
  std::string error;
  // After a failed walk the stamps stay empty, which unchangedSince never accepts.
  if (stamps) stamps->clear();
  if (!walk(folder, {}, &entries, &error)) return error;
  if (stamps)
    for (const auto& [path, info] : entries) (*stamps)[path] = statusStampOf(info, 0);
  std::set<std::string> seen;
  for (const auto& [path, info] : entries) {
    // Folders are not compared with the manifest, so an extra empty one passes; whatever lies
    // inside a folder has its own entry and is judged there.
    if (S_ISDIR(info.st_mode)) continue;
    if (path == kManifestName && S_ISREG(info.st_mode)) continue;
    if (S_ISREG(info.st_mode)) {
      const auto listed = manifest.files.find(path);
      if (listed == manifest.files.end()) return "a file the manifest does not list: " + path;
      // The hash covers only the contents, so these mode bits need a check of their own.
      if ((info.st_mode & (S_ISUID | S_ISGID)) != 0) return "a set-id file: " + path;
      const std::string hash = sha256OfFile(folder + "/" + path, &error);
      if (hash.empty()) return error;
      if (hash != listed->second) return "a file that differs from the manifest: " + path;
    } else if (S_ISLNK(info.st_mode)) {
      const auto listed = manifest.links.find(path);
      if (listed == manifest.links.end()) return "a link the manifest does not list: " + path;
      std::string target(4096, '\0');
      const ssize_t length = ::readlink((folder + "/" + path).c_str(), target.data(), target.size());
      if (length < 0) return "cannot read the link " + path;
      // readlink adds no terminator and returns the length, so the buffer is cut to it before the
      // comparison.
      target.resize(static_cast<size_t>(length));
      if (target != listed->second) return "a link that differs from the manifest: " + path;
    } else {
      return "an entry that is neither a file, a link nor a folder: " + path;
    }
    seen.insert(path);
  }
  // The loop above finds what is extra or different; only these two passes notice what is absent.
  for (const auto& entry : manifest.files)
    if (seen.count(entry.first) == 0) return "a listed file is missing: " + entry.first;
  for (const auto& entry : manifest.links)
    if (seen.count(entry.first) == 0) return "a listed link is missing: " + entry.first;
  return {};
}

}  // namespace app::core::install_tree
