/*
 * Changes the text tags of an MP4 file by building a new moov index and putting it in place
 * without copying the media. A plan function reads the file and returns an Mp4TagEdit.
 * writeMp4TagEditRecord saves what an undo needs, applyMp4TagEdit does the writing, and
 * mp4TagEditLanded reads the result back. An edit appends the new index at the end and renames the
 * old boxes to free, or inserts blocks ahead of the media and rewrites the head of the file. A
 * failed apply undoes itself, and an interrupted one can be undone later from its record, which
 * has to be written before the edit is applied.
 */
#include "features/media_output/public/run/mp4_tag_edit.h"

#include "core/files/unique_fd.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <unistd.h>

namespace app::media_output {
namespace {

// A box inside a byte range: its type, where its body starts and where it ends.
struct MteBox {
  QByteArray type;
  // Offsets count from the start of whatever was parsed: the file for boxes from mteTopLevelBox,
  // the byte array for boxes from mteChildren. The two must not be mixed. bodyOffset is 8 or 16
  // past offset, depending on the form of the size, and end is one past the last byte.
  qint64 offset = 0;
  qint64 bodyOffset = 0;
  qint64 end = 0;
};

// Reads through unsigned char because plain char may be signed, and a byte such as 0xA9 would then
// spread ones over the higher bytes. The caller makes sure that four bytes are there.
quint32 mteBe32(const char* bytes) {
  const auto* u = reinterpret_cast<const unsigned char*>(bytes);
  return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

quint64 mteBe64(const char* bytes) { return (quint64(mteBe32(bytes)) << 32) | mteBe32(bytes + 4); }

void mteAppend32(QByteArray& out, quint32 value) {
  const std::array<char, 4> bytes{char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
  out.append(bytes.data(), 4);
}

// Overwrites four bytes in place, so the array keeps its length and box sizes and offsets already
// worked out stay valid. The shift runs 24, 16, 8, 0, highest byte first.
void mtePut32(QByteArray& bytes, qint64 at, quint32 value) {
  for (int i = 0; i < 4; ++i) bytes[qsizetype(at + i)] = char(value >> (24 - 8 * i));
}

void mtePut64(QByteArray& bytes, qint64 at, quint64 value) {
  mtePut32(bytes, at, quint32(value >> 32));
  mtePut32(bytes, at + 4, quint32(value));
}

// One box header read from `header` (at least 16 bytes, or what is left of `limit`); nothing for
// a size that is 0 (to the end), smaller than its header or past `limit`.
std::optional<MteBox> mteHeader(const char* header, qint64 available, qint64 offset, qint64 limit) {
  // Size and type take eight bytes, so a shorter rest cannot be a box.
  if (available < 8) return std::nullopt;
  MteBox box;
  box.offset = offset;
  box.type = QByteArray(header + 4, 4);
  quint64 size = mteBe32(header);
  qint64 headerSize = 8;
  // A 32-bit size of 1 says that the real size follows the type as 64 bits, which makes the header
  // 16 bytes long.
  if (size == 1) {
    if (available < 16) return std::nullopt;
    size = mteBe64(header + 8);
    headerSize = 16;
  }
  // Compared as unsigned and before the cast below: a huge 64-bit size is refused here instead of
  // turning negative. A size that passes fits in qint64, since it is no larger than limit -
  // offset.
  if (size < quint64(headerSize) || size > quint64(limit - offset)) return std::nullopt;
  box.bodyOffset = offset + headerSize;
  box.end = offset + qint64(size);
  return box;
}

// The boxes that tile `bytes[from, to)` exactly; nothing when they do not.
std::optional<QList<MteBox>> mteChildren(const QByteArray& bytes, qint64 from, qint64 to) {
  QList<MteBox> boxes;
  qint64 at = from;
  // Each accepted box is at least 8 bytes long and ends no later than `to`, so the loop moves
  // forward and stops exactly at `to`. An empty range gives an empty list, which is not a failure.
  while (at < to) {
    const std::optional<MteBox> box = mteHeader(bytes.constData() + at, to - at, at, to);
    if (!box) return std::nullopt;
    boxes.append(*box);
    at = box->end;
  }
  return boxes;
}

// Wraps a body in the short header form, with a 32-bit size that counts the header itself: a body
// of 12 bytes gives a size of 20. `type` must point at four readable bytes.
QByteArray mteBox(const char* type, const QByteArray& body) {
  QByteArray out;
  mteAppend32(out, quint32(8 + body.size()));
  out.append(type, 4);
  out.append(body);
  return out;
}

// The item atom of each tag key, in the order ffmpeg's MP4 muxer writes them.
const QList<std::pair<QString, QByteArray>>& mteItemAtoms() {
  // The lengths are given because the atoms are raw bytes, not text. The literals are split after
  // \xa9 where the next letter is a hex digit: "\xa9" followed directly by "ART" would be read as
  // one longer escape.
  static const QList<std::pair<QString, QByteArray>> atoms{
      {QStringLiteral("title"), QByteArray("\xa9nam", 4)},  {QStringLiteral("artist"), QByteArray("\xa9" "ART", 4)},
      {QStringLiteral("album_artist"), QByteArray("aART", 4)}, {QStringLiteral("album"), QByteArray("\xa9" "alb", 4)},
      {QStringLiteral("date"), QByteArray("\xa9" "day", 4)},   {QStringLiteral("comment"), QByteArray("\xa9" "cmt", 4)},
      {QStringLiteral("genre"), QByteArray("\xa9" "gen", 4)}};
  return atoms;
}

// A text item: the atom holding one UTF-8 `data` box.
QByteArray mteTextItem(const QByteArray& atom, const QString& value) {
  // For the value "Hi" the data body is 4 + 4 + 2 = 10 bytes, its box 18 and the item around it
  // 26.
  QByteArray data;
  mteAppend32(data, 1);  // UTF-8
  mteAppend32(data, 0);  // no locale
  data.append(value.toUtf8());
  return mteBox(atom.constData(), mteBox("data", data));
}

// Handler box for a file that has no item list yet. "mdir" lands at body offset 8, the place where
// mp4MoovWithTags looks for it when the file is edited again.
QByteArray mteMetaHandler() {
  QByteArray body(4, '\0');  // version and flags
  body.append(4, '\0');       // pre-defined
  body.append("mdirappl", 8);
  body.append(9, '\0');  // reserved, and an empty name
  return mteBox("hdlr", body);
}

// Boxes of fragmented or segmented files. Their presence means that the sample positions are not
// held by one moov alone, so rewriting that box would not be enough.
bool mteIsFragmentBox(const QByteArray& type) {
  return type == "moof" || type == "mfra" || type == "sidx" || type == "ssix" || type == "styp" || type == "emsg";
}

// Goes on after short writes and interrupted calls until all bytes are out. The offset is passed
// explicitly, so the descriptor's own file position plays no part. On failure errno tells the
// reason, and some of the bytes may already be in the file.
bool mteWriteAll(int fd, const char* bytes, qint64 size, qint64 offset) {
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, bytes, size_t(size), offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write of zero bytes does not set errno. Setting it here ends the loop and gives the apply
    // functions an error to return.
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes += written;
    size -= written;
    offset += written;
  }
  return true;
}

bool mteReadAll(int fd, char* bytes, qint64 size, qint64 offset) {
  while (size > 0) {
    const ssize_t got = ::pread(fd, bytes, size_t(size), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The file ended before `size` bytes were read. That counts as failure, since callers use the
    // whole buffer, which may have been left uninitialized.
    if (got == 0) return false;
    bytes += got;
    size -= got;
    offset += got;
  }
  return true;
}

// The top-level box at `at` of a file `fileSize` long; nothing when it cannot be read, runs past the
// end or belongs to a fragmented file, or when the file does not open with `ftyp`.
std::optional<MteBox> mteTopLevelBox(int fd, qint64 at, qint64 fileSize) {
  // Near the end of the file fewer than 16 bytes may be left. A closing box of just 8 bytes is
  // still valid, so only what exists is read and mteHeader judges whether it is enough.
  std::array<char, 16> header{};
  const qint64 available = std::min<qint64>(16, fileSize - at);
  if (!mteReadAll(fd, header.data(), available, at)) return std::nullopt;
  std::optional<MteBox> box = mteHeader(header.data(), available, at, fileSize);
  if (!box || mteIsFragmentBox(box->type) || (at == 0 && box->type != "ftyp")) return std::nullopt;
  return box;
}

// The one child of `parent` named `type`; nothing when there is none or more than one.
std::optional<MteBox> mteOnlyChild(const QList<MteBox>& children, const char* type) {
  std::optional<MteBox> found;
  for (const MteBox& child : children) {
    if (child.type != type) continue;
    // A second match makes the choice ambiguous, so the answer is nothing rather than the first
    // one.
    if (found) return std::nullopt;
    found = child;
  }
  return found;
}

// Every chunk offset of `moov` (a whole box, as `mp4MoovWithTags` made it) moved on by `by`. False
// when a track's tables are not where a plain file has them, an offset points ahead of `media` or
// would not fit its table, or a box that holds other file offsets (auxiliary sample information, a
// track's own item locations) is there.
bool mteShiftChunkOffsets(QByteArray& moov, qint64 by, qint64 media) {
  const std::optional<MteBox> outer = mteHeader(moov.constData(), moov.size(), 0, moov.size());
  if (!outer) return false;
  const std::optional<QList<MteBox>> children = mteChildren(moov, outer->bodyOffset, outer->end);
  if (!children) return false;
  // The lists hold offsets, not pointers, and the tables are patched without changing their
  // length, so the lists stay right while `moov` is being written. When this returns false some
  // entries may already have moved; the caller must then drop the bytes, as planMp4FrontTagEdit
  // does.
  for (const MteBox& trak : *children) {
    if (trak.type != "trak") continue;
    const auto inside = [&moov](const MteBox& box) { return mteChildren(moov, box.bodyOffset, box.end); };
    const std::optional<QList<MteBox>> inTrak = inside(trak);
    if (!inTrak || std::any_of(inTrak->begin(), inTrak->end(), [](const MteBox& b) { return b.type == "meta"; }))
      return false;
    // Walks trak, mdia, minf, stbl. Each step passes on nothing when the one before found nothing,
    // so the single check of inStbl covers the whole chain.
    const std::optional<MteBox> mdia = mteOnlyChild(*inTrak, "mdia");
    const std::optional<QList<MteBox>> inMdia = mdia ? inside(*mdia) : std::nullopt;
    const std::optional<MteBox> minf = inMdia ? mteOnlyChild(*inMdia, "minf") : std::nullopt;
    const std::optional<QList<MteBox>> inMinf = minf ? inside(*minf) : std::nullopt;
    const std::optional<MteBox> stbl = inMinf ? mteOnlyChild(*inMinf, "stbl") : std::nullopt;
    const std::optional<QList<MteBox>> inStbl = stbl ? inside(*stbl) : std::nullopt;
    if (!inStbl) return false;
    int tables = 0;
    for (const MteBox& table : *inStbl) {
      if (table.type == "saio") return false;
      const bool wide = table.type == "co64";
      if (table.type != "stco" && !wide) continue;
      ++tables;
      const qint64 width = wide ? 8 : 4;
      // The table body is four bytes of version and flags, four bytes of count, then the entries.
      if (table.end - table.bodyOffset < 8) return false;
      const qint64 count = mteBe32(moov.constData() + table.bodyOffset + 4);
      // The count has to fill the box exactly, which also keeps the loop below inside it: an stco
      // with 3 entries has a body of 8 + 3 * 4 = 20 bytes.
      if (table.end - table.bodyOffset != 8 + count * width) return false;
      for (qint64 i = 0; i < count; ++i) {
        const qint64 at = table.bodyOffset + 8 + i * width;
        const quint64 offset = wide ? mteBe64(moov.constData() + at) : mteBe32(moov.constData() + at);
        // Media below `media` lies in the part that is rewritten and does not move by `by`, so
        // such an offset cannot be corrected. The upper bound of 2^62 keeps the addition below
        // from wrapping.
        if (offset < quint64(media) || offset > (quint64(1) << 62)) return false;
        const quint64 moved = offset + quint64(by);
        if (wide) {
          mtePut64(moov, at, moved);
        } else {
          // A 32-bit table cannot be widened here without changing the sizes of the boxes around
          // it. For example 4294963300 + 4096 = 4294967396 is past 4294967295, so the edit is
          // refused.
          if (moved > 0xFFFFFFFFULL) return false;
          mtePut32(moov, at, quint32(moved));
        }
      }
    }
    // A track needs exactly one table of either width; with none or several it is unclear which
    // offsets count. A moov without tracks passes unchanged.
    if (tables != 1) return false;
  }
  return true;
}

// Shared by the whole process and null until a test sets it. It is atomic so that it can be set
// while another thread runs an edit.
std::atomic<Mp4TagEditStepHook> stepHook{nullptr};

void mteNoteStep(Mp4TagEditStep step) {
  // Loaded once into a local, so the pointer that is tested is the one that is called even if the
  // hook is changed in between.
  if (const Mp4TagEditStepHook hook = stepHook.load()) hook(step);
}

}  // namespace

void setMp4TagEditStepHookForTesting(Mp4TagEditStepHook hook) { stepHook.store(hook); }

// True when every key has an atom in mteItemAtoms, compared exactly; an empty set of tags passes
// too. The plan functions and mp4MoovWithTags ask this first, and the lookup of atoms further down
// relies on it.
bool mp4TagEditWrites(const MediaTags& tags) {
  return std::all_of(tags.begin(), tags.end(), [](const auto& tag) {
    return std::any_of(mteItemAtoms().begin(), mteItemAtoms().end(), [&](const auto& atom) { return atom.first == tag.first; });
  });
}

// Builds a new moov from a whole old one and leaves the input as it is. Every child except udta is
// copied byte for byte, and udta is put together again at the end. Chunk offsets are not touched,
// so a caller that moves the media has to shift them afterwards. Any structure it does not fully
// understand gives nothing instead of a guess.
std::optional<QByteArray> mp4MoovWithTags(const QByteArray& moov, const MediaTags& tags) {
  if (!mp4TagEditWrites(tags)) return std::nullopt;
  const std::optional<MteBox> outer = mteHeader(moov.constData(), moov.size(), 0, moov.size());
  if (!outer || outer->type != "moov" || outer->end != moov.size()) return std::nullopt;
  const std::optional<QList<MteBox>> children = mteChildren(moov, outer->bodyOffset, outer->end);
  if (!children) return std::nullopt;

  int udtaCount = 0;
  int mvhdCount = 0;
  std::optional<MteBox> udta;
  for (const MteBox& child : *children) {
    if (child.type == "udta") {
      ++udtaCount;
      udta = child;
    }
    if (child.type == "mvhd") ++mvhdCount;
    // An item list straight in the moov, or fragments announced by it, are not edited here.
    if (child.type == "meta" || child.type == "mvex") return std::nullopt;
  }
  // A missing udta is fine and is made new below, but two would leave open which one holds the
  // tags. A moov without exactly one mvhd is not a well-formed index.
  if (udtaCount > 1 || mvhdCount != 1) return std::nullopt;

  // What the old user data holds: other boxes kept as they are, the item list taken apart.
  QByteArray otherUserData;
  // Used when the file has no handler of its own; a valid one found below replaces it.
  QByteArray handler = mteMetaHandler();
  QByteArray otherMeta;
  QList<std::pair<QByteArray, QByteArray>> items;  // atom, whole item box
  if (udta) {
    const std::optional<QList<MteBox>> inUdta = mteChildren(moov, udta->bodyOffset, udta->end);
    if (!inUdta) return std::nullopt;
    int metaCount = 0;
    for (const MteBox& box : *inUdta) {
      if (box.type != "meta") {
        // Copied with its header, so it can be appended again later without being rebuilt.
        otherUserData.append(moov.mid(box.offset, box.end - box.offset));
        continue;
      }
      if (++metaCount > 1) return std::nullopt;
      // A full box: version 0, no flags.
      if (box.end - box.bodyOffset < 4 || mteBe32(moov.constData() + box.bodyOffset) != 0) return std::nullopt;
      // The children of this box start after the four bytes of version and flags, hence the + 4.
      const std::optional<QList<MteBox>> inMeta = mteChildren(moov, box.bodyOffset + 4, box.end);
      if (!inMeta) return std::nullopt;
      int handlers = 0;
      int lists = 0;
      for (const MteBox& part : *inMeta) {
        const QByteArray whole = moov.mid(part.offset, part.end - part.offset);
        if (part.type == "hdlr") {
          // The handler type follows version, flags and a four-byte field, at body offset 8, so
          // the body needs at least 12 bytes. With another handler type the items could not be
          // read as the atoms used here.
          if (++handlers > 1 || part.end - part.bodyOffset < 12 || moov.mid(part.bodyOffset + 8, 4) != "mdir") {
            return std::nullopt;
          }
          handler = whole;
        } else if (part.type == "ilst") {
          if (++lists > 1) return std::nullopt;
          const std::optional<QList<MteBox>> inList = mteChildren(moov, part.bodyOffset, part.end);
          if (!inList) return std::nullopt;
          // Items are kept whole, in file order and with any duplicates, so that those nobody
          // asked to change can be written back unchanged.
          for (const MteBox& item : *inList) items.append({item.type, moov.mid(item.offset, item.end - item.offset)});
        } else {
          otherMeta.append(whole);
        }
      }
      // An item list without a handler does not say what its items mean. Adding the default
      // handler would be a guess, so the file is refused.
      if (lists > 0 && handlers == 0) return std::nullopt;
    }
  }

  // The plan's tags over the file's own; the known items in the muxer's order, the rest after.
  QHash<QByteArray, QByteArray> replaced;
  QSet<QByteArray> removed;
  // An empty value asks for the item's removal, any other value for its replacement. Each branch
  // takes back the mark of the other, so an atom is never in both sets and the last entry for a
  // key decides.
  for (const auto& [key, value] : tags) {
    const QString& name = key;
    // The search cannot come back empty, because mp4TagEditWrites has already accepted every key;
    // that is why the result is used without a check.
    const auto atom = std::find_if(mteItemAtoms().begin(), mteItemAtoms().end(), [&name](const auto& a) { return a.first == name; });
    if (value.isEmpty()) {
      removed.insert(atom->second);
      replaced.remove(atom->second);
    } else {
      replaced.insert(atom->second, mteTextItem(atom->second, value));
      removed.remove(atom->second);
    }
  }
  QByteArray list;
  QSet<QByteArray> written;
  for (const auto& [key, atom] : mteItemAtoms()) {
    static_cast<void>(key);
    if (removed.contains(atom)) continue;
    if (const auto it = replaced.constFind(atom); it != replaced.constEnd()) {
      list.append(*it);
      written.insert(atom);
    }
  }
  // What is left of the old list follows, minus each atom that was replaced or removed, duplicates
  // included. With title "New" and an empty artist, a file holding title, artist and an unknown
  // item ends up with the new title and then the unknown item.
  for (const auto& [atom, whole] : items) {
    if (written.contains(atom) || removed.contains(atom) || replaced.contains(atom)) continue;
    list.append(whole);
  }

  // Four zero bytes of version and flags, then the handler ahead of the list it describes. Other
  // boxes of the old meta come after them.
  QByteArray metaBody(4, '\0');
  metaBody.append(handler);
  metaBody.append(mteBox("ilst", list));
  metaBody.append(otherMeta);
  QByteArray userData = mteBox("meta", metaBody);
  userData.append(otherUserData);

  QByteArray body;
  for (const MteBox& child : *children) {
    if (child.type == "udta") continue;
    body.append(moov.mid(child.offset, child.end - child.offset));
  }
  body.append(mteBox("udta", userData));
  // Checked before the last wrap, with 8 for the header still to come. The plan functions apply
  // the same limit to the index they read, so a result within it can be edited again.
  if (8 + qint64(body.size()) > kMaxMoovBytes) return std::nullopt;
  return mteBox("moov", body);
}

// Plans an appended edit for a file whose index comes after its media, and writes nothing. The
// media keeps its place, so the chunk offsets in the new index need no shift. A file edited this
// way before still qualifies: its old index is a free box by then and its only moov is the last
// one.
std::optional<Mp4TagEdit> planMp4TagEdit(const QString& path, const MediaTags& tags) {
  if (!mp4TagEditWrites(tags)) return std::nullopt;
  // O_NOFOLLOW makes the open fail when the path itself is a symbolic link, and the check below
  // then gives no plan.
  const core::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat status {};
  if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const qint64 fileSize = status.st_size;
  std::optional<MteBox> moov;
  bool media = false;
  qint64 at = 0;
  while (at < fileSize) {
    const std::optional<MteBox> box = mteTopLevelBox(fd.get(), at, fileSize);
    if (!box) return std::nullopt;
    if (box->type == "mdat") {
      // A file with its index in front (fast start) keeps it there through the full pass.
      if (moov) return std::nullopt;
      media = true;
    }
    if (box->type == "moov") {
      if (moov || box->end - box->offset > kMaxMoovBytes) return std::nullopt;
      moov = box;
    }
    at = box->end;
  }
  // Both boxes must have been found and the boxes must tile the file to its last byte, because the
  // new index goes right at the end. An empty file fails here as well.
  if (!media || !moov || at != fileSize) return std::nullopt;
  QByteArray old(qsizetype(moov->end - moov->offset), Qt::Uninitialized);
  if (!mteReadAll(fd.get(), old.data(), old.size(), moov->offset)) return std::nullopt;
  std::optional<QByteArray> edited = mp4MoovWithTags(old, tags);
  if (!edited) return std::nullopt;
  return Mp4TagEdit{moov->offset, moov->end - moov->offset, fileSize, std::move(*edited)};
}

// Plans an edit for a file whose index lies ahead of its media. The new index starts where the old
// one did. If it does not fit before the first mdat, whole blocks are to be inserted, the media
// moves on by that length and every chunk offset is raised to match. Nothing is written here.
std::optional<Mp4TagEdit> planMp4FrontTagEdit(const QString& path, const MediaTags& tags) {
  if (!mp4TagEditWrites(tags)) return std::nullopt;
  const core::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat status {};
  struct statfs system {};
  if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      ::fstatfs(fd.get(), &system) != 0) {
    return std::nullopt;
  }
  // Room is inserted in whole blocks of the file system.
  const qint64 fsBlock = qint64(system.f_bsize);
  const qint64 ioBlock = qint64(status.st_blksize);
  if (fsBlock <= 0 || ioBlock <= 0) return std::nullopt;
  // The larger of the two sizes is used and has to be a multiple of the smaller, so that positions
  // and lengths are aligned to both: 4096 and 65536 give 65536. The cap of 1 MiB matches the room
  // that readMp4TagEditRecord allows for it.
  const qint64 block = std::max(fsBlock, ioBlock);
  if (block % std::min(fsBlock, ioBlock) != 0 || block > (qint64(1) << 20)) return std::nullopt;

  const qint64 fileSize = status.st_size;
  std::optional<MteBox> moov;
  std::optional<qint64> media;
  qint64 at = 0;
  while (at < fileSize) {
    const std::optional<MteBox> box = mteTopLevelBox(fd.get(), at, fileSize);
    if (!box) return std::nullopt;
    if (box->type == "moov") {
      // An index after the media is the appended edit's.
      if (moov || media || box->end - box->offset > kMaxMoovBytes) return std::nullopt;
      moov = box;
    } else if (box->type == "mdat") {
      if (!moov) return std::nullopt;
      // The first mdat marks the end of the area that may be rewritten; later ones simply move
      // along with it.
      if (!media) media = box->offset;
    } else if (moov && !media && box->type != "free" && box->type != "skip") {
      // Whatever lies between the index and the media would be lost under the new free box.
      return std::nullopt;
    }
    at = box->end;
  }
  if (!moov || !media || at != fileSize) return std::nullopt;

  // Rounded down to a block boundary, as an insertion needs. With the moov at 32 and blocks of
  // 4096 this is 0, so the bytes ahead of the moov belong to the rewritten part too.
  const qint64 insertOffset = moov->offset - moov->offset % block;
  // Limits the bytes kept for the undo, which are held in memory and later written into the
  // record.
  if (*media - insertOffset > kMaxMoovBytes + block) return std::nullopt;
  QByteArray original(qsizetype(*media - insertOffset), Qt::Uninitialized);
  if (!mteReadAll(fd.get(), original.data(), original.size(), insertOffset)) return std::nullopt;
  std::optional<QByteArray> edited =
      mp4MoovWithTags(original.mid(qsizetype(moov->offset - insertOffset), qsizetype(moov->end - moov->offset)), tags);
  if (!edited) return std::nullopt;

  // The least whole blocks that hold the new index ahead of the media, with room left for a free
  // box (8 bytes at least) or none.
  const qint64 needed = moov->offset + edited->size();
  // Example with blocks of 4096, moov at 32, media at 5000 and a new index of 6000 bytes: needed
  // is 6032, which is 1032 too many, so one block of 4096 goes in. The gap is then 5000 + 4096 -
  // 6032 = 3064 bytes.
  qint64 insertLength = needed > *media ? (needed - *media + block - 1) / block * block : 0;
  const qint64 gap = *media + insertLength - needed;
  // A gap of 1 to 7 bytes cannot hold a box header, so one more block is added and the gap becomes
  // large enough. This can also call for a block when the index itself would have fitted.
  if (gap > 0 && gap < 8) insertLength += block;
  // Done once the final length is known. Shifting keeps the size of the index, so the room worked
  // out above still holds. With a length of 0 nothing moves, but the tables are checked all the
  // same.
  if (!mteShiftChunkOffsets(*edited, insertLength, *media)) return std::nullopt;

  Mp4TagEdit edit;
  edit.kind = Mp4TagEditKind::inserted;
  edit.moovOffset = moov->offset;
  edit.moovSize = moov->end - moov->offset;
  edit.fileSize = fileSize;
  edit.insertOffset = insertOffset;
  edit.insertLength = insertLength;
  edit.mediaOffset = *media;
  // The head runs from insertOffset to the new start of the media: the old bytes ahead of the
  // moov, the new moov, then a free box over what is left.
  edit.head = original.left(qsizetype(moov->offset - insertOffset)) + *edited;
  // This is the gap from above, so it is either 0 or at least 8. In the example a free box of 3064
  // bytes completes a head of 9096 bytes, which ends exactly where the moved media begins.
  const qint64 room = *media + insertLength - insertOffset - edit.head.size();
  if (room > 0) {
    QByteArray filler(qsizetype(room), '\0');
    mtePut32(filler, 0, quint32(room));
    filler.replace(4, 4, "free");
    edit.head.append(filler);
  }
  edit.moov = std::move(*edited);
  edit.original = std::move(original);
  return edit;
}

namespace {

// Returns 0 when the edit is on disk, -1 when the file was left alone because it does not match
// the plan or cannot take an insertion, and otherwise an errno value.
int mteApplyInserted(const QString& path, const Mp4TagEdit& edit) {
  const core::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  struct stat status {};
  if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || status.st_size != edit.fileSize) return -1;
  // The room is made ahead of the media, whose blocks only move along the file's map. A file
  // system that cannot do that leaves the file as it was, to the full pass.
  if (edit.insertLength > 0 &&
      ::fallocate(fd.get(), FALLOC_FL_INSERT_RANGE, edit.insertOffset, edit.insertLength) != 0) {
    const int error = errno;
    if (error == EOPNOTSUPP || error == EINVAL || error == ENOSYS) return -1;
    return error != 0 ? error : EIO;
  }
  // From here until the head is written the file does not play; the undo record puts it back.
  bool done = ::fsync(fd.get()) == 0;
  // The step is reported after the sync above, so the longer file is on disk before any byte of
  // the head is written.
  if (done) mteNoteStep(Mp4TagEditStep::inserted);
  done = done && mteWriteAll(fd.get(), edit.head.constData(), edit.head.size(), edit.insertOffset) &&
         ::fdatasync(fd.get()) == 0;
  if (done) {
    mteNoteStep(Mp4TagEditStep::headWritten);
    return 0;
  }
  // Taken before the undo, whose own calls would overwrite errno. The caller gets the first error,
  // whether or not the undo succeeds.
  const int error = errno != 0 ? errno : EIO;
  static_cast<void>(undoMp4TagEdit(path, edit));
  return error;
}

// Appends the new index and then turns every listed box into a free one. Return values are those
// of mteApplyInserted, and an empty list of boxes also gives -1.
int mteApplyMerged(const QString& path, const Mp4TagEdit& edit) {
  const core::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  struct stat status {};
  if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || status.st_size != edit.fileSize || edit.freed.isEmpty()) return -1;
  // Until the old boxes are freed the file reads as it did: its first index is the old one.
  bool done = mteWriteAll(fd.get(), edit.moov.constData(), edit.moov.size(), edit.fileSize) && ::fdatasync(fd.get()) == 0;
  if (done) mteNoteStep(Mp4TagEditStep::appended);
  for (const Mp4FreedBox& box : edit.freed) {
    if (!done) break;
    // Only the type word, four bytes into the box, changes. The size stays, so the boxes still
    // tile the file. A stop halfway leaves some boxes renamed and others not, which
    // undoMp4MergedTagEdit accepts.
    done = mteWriteAll(fd.get(), "free", 4, box.offset + 4);
  }
  done = done && ::fdatasync(fd.get()) == 0;
  if (done) {
    mteNoteStep(Mp4TagEditStep::freed);
    return 0;
  }
  const int error = errno != 0 ? errno : EIO;
  static_cast<void>(undoMp4MergedTagEdit(path, edit.fileSize, edit.freed));
  return error;
}

}  // namespace

// Carries out a plan of any kind; appended edits are handled right here. The file must still have
// the planned size, else the result is -1 and nothing is written. 0 means done and other values
// are errno codes.
int applyMp4TagEdit(const QString& path, const Mp4TagEdit& edit) {
  if (edit.kind == Mp4TagEditKind::inserted) return mteApplyInserted(path, edit);
  if (edit.kind == Mp4TagEditKind::merged) return mteApplyMerged(path, edit);
  const core::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  struct stat status {};
  if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || status.st_size != edit.fileSize) return -1;
  // Every state in between is a playable file: the old index comes first and is the one read
  // until it is freed.
  bool done = mteWriteAll(fd.get(), edit.moov.constData(), edit.moov.size(), edit.fileSize) && ::fdatasync(fd.get()) == 0;
  if (done) mteNoteStep(Mp4TagEditStep::appended);
  // Written after the new index has been synced, so the old one is not given up before its
  // successor is on disk. With an old moov of 10000 bytes at 990000 in a file of 1000000, the new
  // one starts at 1000000 and "free" goes to 990004.
  done = done && mteWriteAll(fd.get(), "free", 4, edit.moovOffset + 4) && ::fdatasync(fd.get()) == 0;
  if (done) {
    mteNoteStep(Mp4TagEditStep::freed);
    return 0;
  }
  const int error = errno != 0 ? errno : EIO;
  static_cast<void>(undoMp4TagEdit(path, edit.moovOffset, edit.moovSize, edit.fileSize));
  return error;
}

// Tells from the file alone whether the whole edit is there, by exact size and by comparing the
// bytes written. Any failure to open or read counts as no.
bool mp4TagEditLanded(const QString& path, const Mp4TagEdit& edit) {
  const core::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat status {};
  if (edit.kind == Mp4TagEditKind::inserted) {
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || status.st_size != edit.fileSize + edit.insertLength)
      return false;
    QByteArray head(edit.head.size(), Qt::Uninitialized);
    // With an insertLength of 0 the size is the same before and after, so the comparison of the
    // head is what decides.
    return mteReadAll(fd.get(), head.data(), head.size(), edit.insertOffset) && head == edit.head;
  }
  if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || status.st_size != edit.fileSize + edit.moov.size()) return false;
  if (edit.kind == Mp4TagEditKind::merged) {
    for (const Mp4FreedBox& box : edit.freed) {
      std::array<char, 4> type{};
      if (!mteReadAll(fd.get(), type.data(), 4, box.offset + 4) || std::memcmp(type.data(), "free", 4) != 0) return false;
    }
    QByteArray written(edit.moov.size(), Qt::Uninitialized);
    return mteReadAll(fd.get(), written.data(), written.size(), edit.fileSize) && written == edit.moov;
  }
  std::array<char, 16> header{};
  const qint64 available = std::min<qint64>(16, edit.moovSize);
  if (!mteReadAll(fd.get(), header.data(), available, edit.moovOffset)) return false;
  const std::optional<MteBox> freed = mteHeader(header.data(), available, edit.moovOffset, edit.fileSize);
  // The freed box must keep the size of the old index, or the boxes after it would no longer be
  // found.
  if (!freed || freed->type != "free" || freed->end - freed->offset != edit.moovSize) return false;
  QByteArray written(edit.moov.size(), Qt::Uninitialized);
  return mteReadAll(fd.get(), written.data(), written.size(), edit.fileSize) && written == edit.moov;
}

// Takes back an appended edit, whether it was finished, stopped after the append or never begun.
// It can be run again after being interrupted.
bool undoMp4TagEdit(const QString& path, qint64 moovOffset, qint64 moovSize, qint64 fileSize) {
  const core::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  struct stat status {};
  if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < fileSize ||
      moovOffset < 0 || moovSize < 8 || moovOffset + moovSize > fileSize) {
    return false;
  }
  std::array<char, 16> header{};
  const qint64 available = std::min<qint64>(16, moovSize);
  if (!mteReadAll(fd.get(), header.data(), available, moovOffset)) return false;
  const QByteArray type(header.data() + 4, 4);
  // "free" means that the old index had been given up, "moov" that the edit did not get that far.
  // Anything else shows that this is not the file that was edited, and nothing is written.
  if (type != "free" && type != "moov") return false;
  std::array<char, 16> named = header;
  std::memcpy(named.data() + 4, "moov", 4);
  const std::optional<MteBox> box = mteHeader(named.data(), available, moovOffset, fileSize);
  // The size in the header has to agree with the recorded one before the word is put back.
  if (!box || box->end - box->offset != moovSize) return false;
  // The old index gets its name back before the tail is cut. In the other order a stop in between
  // could leave a file with no index at all.
  return mteWriteAll(fd.get(), "moov", 4, moovOffset + 4) && ::ftruncate(fd.get(), fileSize) == 0 && ::fdatasync(fd.get()) == 0;
}

bool undoMp4InsertedTagEdit(const QString& path, qint64 fileSize, qint64 insertOffset, qint64 insertLength,
                            const QByteArray& original) {
  const core::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  struct stat status {};
  if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || insertOffset < 0 ||
      insertLength < 0 || original.isEmpty() || insertOffset + original.size() > fileSize) {
    return false;
  }
  // The size tells how far the edit got. A file longer by exactly insertLength still has the
  // inserted range. One of the old size never got it or has already lost it, and just needs its
  // bytes back. Any other size is refused.
  if (insertLength > 0 && status.st_size == fileSize + insertLength) {
    // The inserted range, whatever it holds by now, goes; the media is where it was before.
    if (::fallocate(fd.get(), FALLOC_FL_COLLAPSE_RANGE, insertOffset, insertLength) != 0 || ::fsync(fd.get()) != 0)
      return false;
  } else if (status.st_size != fileSize) {
    return false;
  }
  // Collapsing can leave the rest of the new head over the old one. In the example, 9096 - 4096 =
  // 5000 bytes of it remain, which is just what `original` covers. A repeat after a stop at this
  // point starts from the old size and ends the same way.
  return mteWriteAll(fd.get(), original.constData(), original.size(), insertOffset) && ::fdatasync(fd.get()) == 0;
}

bool undoMp4MergedTagEdit(const QString& path, qint64 fileSize, const QList<Mp4FreedBox>& freed) {
  const core::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  struct stat status {};
  if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < fileSize) {
    return false;
  }
  // Every word is checked before any is written: a file that is not the one edited stays as it is.
  for (const Mp4FreedBox& box : freed) {
    std::array<char, 4> type{};
    if (box.offset < 0 || box.offset + 8 > fileSize || box.type.size() != 4 ||
        !mteReadAll(fd.get(), type.data(), 4, box.offset + 4)) {
      return false;
    }
    // Either word is fine, since the edit may have stopped between two boxes.
    if (std::memcmp(type.data(), "free", 4) != 0 && std::memcmp(type.data(), box.type.constData(), 4) != 0) return false;
  }
  // All old types are back before the file is cut, so the appended index is not dropped while
  // boxes it replaced are still marked free.
  for (const Mp4FreedBox& box : freed) {
    if (!mteWriteAll(fd.get(), box.type.constData(), 4, box.offset + 4)) return false;
  }
  return ::ftruncate(fd.get(), fileSize) == 0 && ::fdatasync(fd.get()) == 0;
}

// Picks the undo that fits the kind of edit, using the values of the plan itself instead of a
// record.
bool undoMp4TagEdit(const QString& path, const Mp4TagEdit& edit) {
  if (edit.kind == Mp4TagEditKind::merged) return undoMp4MergedTagEdit(path, edit.fileSize, edit.freed);
  if (edit.kind == Mp4TagEditKind::inserted) {
    return undoMp4InsertedTagEdit(path, edit.fileSize, edit.insertOffset, edit.insertLength, edit.original);
  }
  return undoMp4TagEdit(path, edit.moovOffset, edit.moovSize, edit.fileSize);
}

namespace {

// Syncs a file or, with O_DIRECTORY in `flags`, a folder. For a folder this makes a rename inside
// it last.
bool mteSyncPath(const QString& path, int flags) {
  const core::UniqueFd fd(::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC));
  return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

}  // namespace

// Has to run before applyMp4TagEdit: it stores the modification time that the undo will restore,
// and it requires the size the file had when the edit was planned. Device and inode let the undo
// recognise the same file later.
bool writeMp4TagEditRecord(const QString& folder, const QString& sourcePath, const Mp4TagEdit& edit) {
  struct stat status {};
  if (::stat(QFile::encodeName(sourcePath).constData(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size != edit.fileSize) {
    return false;
  }
  // Numbers as text: they are 64-bit and JSON's numbers are not.
  QJsonObject record{{QStringLiteral("source"), QFileInfo(sourcePath).fileName()},
                     {QStringLiteral("moovOffset"), QString::number(edit.moovOffset)},
                     {QStringLiteral("moovSize"), QString::number(edit.moovSize)},
                     {QStringLiteral("fileSize"), QString::number(edit.fileSize)},
                     {QStringLiteral("device"), QString::number(quint64(status.st_dev))},
                     {QStringLiteral("inode"), QString::number(quint64(status.st_ino))},
                     {QStringLiteral("mtimeSeconds"), QString::number(qint64(status.st_mtim.tv_sec))},
                     {QStringLiteral("mtimeNanoseconds"), QString::number(qint64(status.st_mtim.tv_nsec))}};
  // The record has no entry for the kind. The reader knows an inserted edit by its insertLength
  // and a merged one by its freed list, so neither key may appear for another kind.
  if (edit.kind == Mp4TagEditKind::inserted) {
    record.insert(QStringLiteral("insertOffset"), QString::number(edit.insertOffset));
    record.insert(QStringLiteral("insertLength"), QString::number(edit.insertLength));
    record.insert(QStringLiteral("mediaOffset"), QString::number(edit.mediaOffset));
    record.insert(QStringLiteral("original"), QString::fromLatin1(edit.original.toBase64()));
  }
  if (edit.kind == Mp4TagEditKind::merged) {
    // "<offset>:<type>" for each box freed, the types as their four bytes in hex.
    QStringList freed;
    for (const Mp4FreedBox& box : edit.freed) {
      // A moov at 1234 becomes "1234:6d6f6f76". Hex keeps the entry plain text whatever bytes the
      // type holds.
      freed.append(QString::number(box.offset) + QLatin1Char(':') + QString::fromLatin1(box.type.toHex()));
    }
    record.insert(QStringLiteral("freed"), freed.join(QLatin1Char(',')));
  }
  const QByteArray bytes = QJsonDocument(record).toJson(QJsonDocument::Compact);
  const QString finalPath = QDir(folder).filePath(QString::fromLatin1(kMp4TagEditRecordName));
  // In the same folder as the final name, so the rename stays within one file system and replaces
  // the name in one step.
  const QString staging = finalPath + QStringLiteral(".tmp");
  bool written = false;
  {
    const core::UniqueFd fd(
        ::open(QFile::encodeName(staging).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    // Synced before the rename, so the final name does not come to stand for a half-written
    // record.
    written = fd.get() >= 0 && mteWriteAll(fd.get(), bytes.constData(), bytes.size(), 0) && ::fsync(fd.get()) == 0;
  }
  written = written && ::rename(QFile::encodeName(staging).constData(), QFile::encodeName(finalPath).constData()) == 0;
  // The rename itself is on disk once the folder is synced, and the edit must not begin before
  // that.
  written = written && mteSyncPath(folder, O_RDONLY | O_DIRECTORY);
  if (!written) {
    // The failure may have come before or after the rename, so both names are cleared.
    QFile::remove(staging);
    QFile::remove(finalPath);
    return false;
  }
  mteNoteStep(Mp4TagEditStep::recorded);
  return true;
}

QStringList mp4TagEditRecordsIn(const QString& workspace) {
  QStringList records;
  const QDir root(workspace);
  // Looks one level down, in folders whose names begin with a dot, hence QDir::Hidden. Linked
  // folders are left out.
  for (const QString& name : root.entryList({QStringLiteral(".media-output-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
    const QString record = QDir(root.filePath(name)).filePath(QString::fromLatin1(kMp4TagEditRecordName));
    // isFile follows links, so a link has to be ruled out separately.
    if (QFileInfo(record).isFile() && !QFileInfo(record).isSymLink()) records.append(record);
  }
  return records;
}

// Reads a record and checks each value before an undo may write by it; anything missing, malformed
// or out of range gives nothing.
std::optional<Mp4TagEditRecord> readMp4TagEditRecord(const QString& recordPath) {
  QFile file(recordPath);
  // An inserted edit's record holds the bytes it overwrites: at most an index and a block.
  constexpr qint64 kMaxRecordBytes = 4096 + (kMaxMoovBytes + (qint64(1) << 20) + 2) / 3 * 4;
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxRecordBytes) return std::nullopt;
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
  if (!document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  // Stays false once any number fails to parse. A missing key reads as empty text and fails as
  // well, so one test after a group of reads is enough.
  bool ok = true;
  const auto number = [&](const char* key) {
    bool read = false;
    const qint64 value = object.value(QLatin1String(key)).toString().toLongLong(&read);
    ok = ok && read;
    return value;
  };
  const auto unsignedNumber = [&](const char* key) {
    bool read = false;
    const quint64 value = object.value(QLatin1String(key)).toString().toULongLong(&read);
    ok = ok && read;
    return value;
  };
  Mp4TagEditRecord record;
  record.recordPath = recordPath;
  const QString source = object.value(QStringLiteral("source")).toString();
  // Only a file of the workspace itself is ever put back.
  if (source.isEmpty() || source.contains(QLatin1Char('/')) || source == QLatin1String(".") || source == QLatin1String("..")) {
    return std::nullopt;
  }
  // The record lies in a folder of the workspace and the source in the workspace itself, so one
  // step up leads to it: a record in /w/.media-output-1 with source clip.mp4 gives /w/clip.mp4.
  record.sourcePath = QDir::cleanPath(QFileInfo(recordPath).absolutePath() + QStringLiteral("/../") + source);
  record.moovOffset = number("moovOffset");
  record.moovSize = number("moovSize");
  record.fileSize = number("fileSize");
  record.device = unsignedNumber("device");
  record.inode = unsignedNumber("inode");
  record.mtimeSeconds = number("mtimeSeconds");
  record.mtimeNanoseconds = number("mtimeNanoseconds");
  // The nanoseconds go to utimensat later, which gives values outside this range a special meaning
  // or refuses them.
  if (!ok || record.moovOffset < 0 || record.moovSize < 8 || record.moovOffset + record.moovSize > record.fileSize ||
      record.mtimeNanoseconds < 0 || record.mtimeNanoseconds >= 1'000'000'000) {
    return std::nullopt;
  }
  if (object.contains(QStringLiteral("insertLength"))) {
    record.kind = Mp4TagEditKind::inserted;
    record.insertOffset = number("insertOffset");
    record.insertLength = number("insertLength");
    record.mediaOffset = number("mediaOffset");
    const QByteArray::FromBase64Result original = QByteArray::fromBase64Encoding(
        object.value(QStringLiteral("original")).toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The old bytes must fill the range from insertOffset to mediaOffset exactly, or writing them
    // back would leave part of the new head or run into the media. Decoding stops at the first
    // invalid character instead of skipping it.
    if (!ok || !original || record.insertOffset < 0 || record.insertLength < 0 ||
        record.insertOffset > record.moovOffset || record.mediaOffset < record.moovOffset + record.moovSize ||
        record.mediaOffset > record.fileSize || original.decoded.size() != record.mediaOffset - record.insertOffset) {
      return std::nullopt;
    }
    record.original = original.decoded;
  } else if (object.contains(QStringLiteral("freed"))) {
    record.kind = Mp4TagEditKind::merged;
    const QStringList entries = object.value(QStringLiteral("freed")).toString().split(QLatin1Char(','));
    for (const QString& entry : entries) {
      const qsizetype colon = entry.indexOf(QLatin1Char(':'));
      bool read = false;
      const qint64 offset = colon > 0 ? entry.left(colon).toLongLong(&read) : -1;
      const QByteArray type = QByteArray::fromHex(entry.mid(colon + 1).toLatin1());
      // fromHex skips characters that are not hex digits, so the length of the text is checked
      // too: "1234:6d6f6f76" has 13 characters, and 13 - 4 - 1 = 8. An entry without a colon or
      // without an offset fails because `read` stays false.
      if (!read || offset < 0 || offset + 8 > record.fileSize || type.size() != 4 || entry.size() - colon - 1 != 8) {
        return std::nullopt;
      }
      record.freed.append({offset, type});
    }
    if (record.freed.isEmpty()) return std::nullopt;
  }
  return record;
}

// Puts the recorded file back and returns true also when there was nothing to undo. lstat keeps a
// link from standing in for the file, and device and inode must match. A file shorter than
// recorded is refused, because the edits do not shorten it.
bool undoRecordedMp4TagEdit(const Mp4TagEditRecord& record) {
  const QByteArray path = QFile::encodeName(record.sourcePath);
  struct stat status {};
  if (::lstat(path.constData(), &status) != 0 || !S_ISREG(status.st_mode) || quint64(status.st_dev) != record.device ||
      quint64(status.st_ino) != record.inode || status.st_size < record.fileSize) {
    return false;
  }
  if (record.kind == Mp4TagEditKind::inserted) {
    // An inserted edit may keep the file's size, and its time may not tell within the clock's
    // grain: the old bytes are always written back, which changes nothing on a file never touched.
    if (!undoMp4InsertedTagEdit(record.sourcePath, record.fileSize, record.insertOffset, record.insertLength,
                                record.original)) {
      return false;
    }
  } else {
    // Same size and same time mean that the edit never began, or that an earlier undo was
    // completed, so nothing is written.
    const bool untouched = status.st_size == record.fileSize && status.st_mtim.tv_sec == record.mtimeSeconds &&
                           status.st_mtim.tv_nsec == record.mtimeNanoseconds;
    if (untouched) return true;
    const bool undone = record.kind == Mp4TagEditKind::merged
                            ? undoMp4MergedTagEdit(record.sourcePath, record.fileSize, record.freed)
                            : undoMp4TagEdit(record.sourcePath, record.moovOffset, record.moovSize, record.fileSize);
    if (!undone) return false;
  }
  // The bytes are the old ones again; so is the time they were written, which the file's identity holds.
  const std::array<struct timespec, 2> times{timespec{0, UTIME_OMIT},
                                             timespec{time_t(record.mtimeSeconds), long(record.mtimeNanoseconds)}};
  // Comes after all writes, since each of them would set a new modification time. The access time
  // is left as it is.
  if (::utimensat(AT_FDCWD, path.constData(), times.data(), AT_SYMLINK_NOFOLLOW) != 0) return false;
  // The undo synced the data before the time was set, so one more full sync is needed for the time
  // itself.
  return mteSyncPath(record.sourcePath, O_RDONLY);
}

}  // namespace app::media_output
