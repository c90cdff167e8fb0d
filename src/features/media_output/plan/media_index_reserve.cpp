#include "features/media_output/plan/media_index_reserve.h"

#include <QtCore/QFile>

#include <array>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace app::media_output {
namespace {

struct ReservedFileBox {
  char type[4] = {};
  qint64 size = 0;
  qint64 header = 0;
};

// The box header at `offset`, inside a range ending at `end`.
std::optional<ReservedFileBox> readReservedFileBox(int fd, qint64 offset, qint64 end) {
  std::array<unsigned char, 16> bytes{};
  if (end - offset < 8) return std::nullopt;
  const ssize_t read = ::pread(fd, bytes.data(), bytes.size(), offset);
  if (read < 8) return std::nullopt;
  ReservedFileBox box;
  std::memcpy(box.type, bytes.data() + 4, 4);
  const auto be32 = [&](int at) { return (quint32(bytes[at]) << 24) | (quint32(bytes[at + 1]) << 16) | (quint32(bytes[at + 2]) << 8) | quint32(bytes[at + 3]); };
  box.size = be32(0);
  box.header = 8;
  if (box.size == 1) {
    if (read < 16) return std::nullopt;
    box.size = qint64((quint64(be32(8)) << 32) | be32(12));
    box.header = 16;
  } else if (box.size == 0) {
    box.size = end - offset;  // to the end of its range
  }
  if (box.size < box.header || box.size > end - offset) return std::nullopt;
  return box;
}

bool isType(const ReservedFileBox& box, const char* type) { return std::memcmp(box.type, type, 4) == 0; }

constexpr int kMaxBoxes = 4096;

}  // namespace

std::optional<qint64> mp4IndexSize(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<qint64> index;
  bool fragmented = false;
  bool media = false;
  const qint64 end = ::lseek(fd, 0, SEEK_END);
  qint64 offset = 0;
  for (int n = 0; offset < end && n < kMaxBoxes && !fragmented; ++n) {
    const std::optional<ReservedFileBox> box = readReservedFileBox(fd, offset, end);
    if (!box || (n == 0 && !isType(*box, "ftyp"))) {
      index.reset();
      break;
    }
    if (isType(*box, "moof")) fragmented = true;
    if (isType(*box, "mdat")) media = true;
    if (isType(*box, "moov")) {
      if (index) {
        fragmented = true;  // two indexes: nothing this estimate understands
        break;
      }
      index = box->size;
      // A fragmented file announces its fragments in the index.
      qint64 child = offset + box->header;
      for (int c = 0; child < offset + box->size && c < kMaxBoxes; ++c) {
        const std::optional<ReservedFileBox> inner = readReservedFileBox(fd, child, offset + box->size);
        if (!inner) break;
        if (isType(*inner, "mvex")) fragmented = true;
        child += inner->size;
      }
    }
    offset += box->size;
  }
  ::close(fd);
  if (fragmented || !media) return std::nullopt;
  return index;
}

std::optional<qint64> mp4IndexReserve(const QString& sourcePath) {
  const std::optional<qint64> index = mp4IndexSize(sourcePath);
  if (!index) return std::nullopt;
  // A margin for tags, chapters and a caption track; an index that still does not fit is moved
  // to the front as before.
  return *index + *index / 8 + 64 * 1024;
}

}  // namespace app::media_output
