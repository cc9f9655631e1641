// Which file a descriptor or a name reaches, and whether a stream written
// to may reach a file that must not be written: the same file, or a file
// that the file system cannot tell from it, or one that a failed look
// leaves unknown.
#pragma once

#include <sys/types.h>
#include <sys/vfs.h>

namespace klono {

// FUSE's magic number (statfs's f_type), which every FUSE file system
// reports.
inline constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;

// Which file an opening reaches, whatever name led to it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What a look at a descriptor (fstat) or a name (stat) found.
struct FileLook {
  enum class Found { kFile, kNothing, kUnknown };
  Found found = Found::kUnknown;  // kNothing: no file has the name; kUnknown: the look failed
  bool ordinary = false;          // an ordinary file, not a terminal, a pipe or a device
  // On a FUSE file system, which may give every name of a file an inode
  // number of its own; true also where that could not be learnt.
  bool on_fuse = false;
  FileIdentity identity;
};

enum class Reach { kNo, kSame, kMaybe };

// Whether writing to stream may write file: kSame where both are one file
// by device and inode; kMaybe where either look failed, or stream is an
// ordinary file on the same FUSE file system as file; else kNo, as for a
// stream that is no ordinary file and a name that leads to nothing.
constexpr Reach Reaches(const FileLook& stream, const FileLook& file) {
  using Found = FileLook::Found;
  if (stream.found != Found::kFile) return Reach::kMaybe;
  if (!stream.ordinary || file.found == Found::kNothing) return Reach::kNo;
  if (file.found == Found::kUnknown) return Reach::kMaybe;
  if (stream.identity == file.identity) return Reach::kSame;
  return stream.on_fuse && stream.identity.device == file.identity.device ? Reach::kMaybe
                                                                          : Reach::kNo;
}

}  // namespace klono
