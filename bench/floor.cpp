// The floor: what writing N copies of a module costs at least. Copies the
// input N times in 1 MiB blocks into the names klono would use, changing no
// byte. With "reserve", each copy's room is reserved first where klono
// reserves it (a module of 128 KiB or more), so that klono can be set
// beside the best plain copy of the same files. With "look" as well, each
// block is read once between its read and its write, one byte of every
// 64-byte line: the least that any program which looks at the records in
// its own memory pays beyond the plain copy. With "once" instead, the
// write-once floor: the module is read once into memory and each copy
// written from there in 1 MiB writes, its room reserved: what writing the
// copies costs at all, with no read and no look.
//   floor MODULE COUNT [reserve [look] | once]
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Static, 1 MiB used of one huge page where the kernel gives one, like
// klono's own block: the best plain copy gets what klono gets from it.
constexpr std::size_t kBlock = 1 << 20;
alignas(2 << 20) static unsigned char block[2 << 20];

// Where klono reserves a copy's room.
constexpr off_t kReserveFrom = 128 << 10;

// Where the looked-at bytes go, so that the compiler keeps the look.
volatile unsigned char seen;

// Copy k of the copies named from base, created or emptied.
int OpenCopy(const std::string& base, int k) {
  char copy[64];
  std::snprintf(copy, sizeof copy, "%s.%03d", base.c_str(), k);
  return open(copy, O_WRONLY | O_CREAT | O_TRUNC, 0666);
}

// The write-once floor: the module's bytes read once, page-aligned, then
// written out count times.
int WriteOnce(const std::string& name, const std::string& base, int count) {
  const int in = open(name.c_str(), O_RDONLY);
  struct stat status;
  if (in < 0 || fstat(in, &status) != 0) return 1;
  const auto size = static_cast<std::size_t>(status.st_size);
  // In huge pages where the kernel gives them, as klono's block is: a
  // gigabyte in small pages costs more to fault in than to copy.
  const std::size_t room = (size + 1 + (2 << 20) - 1) / (2 << 20) * (2 << 20);
  void* memory = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return 1;
  (void)madvise(memory, room, MADV_HUGEPAGE);
  auto* bytes = static_cast<unsigned char*>(memory);
  for (std::size_t at = 0; at < size;) {
    const ssize_t n = read(in, bytes + at, size - at);
    if (n <= 0) return 1;
    at += static_cast<std::size_t>(n);
  }
  close(in);
  for (int k = 1; k <= count; ++k) {
    const int out = OpenCopy(base, k);
    if (out < 0) return 1;
    (void)fallocate(out, FALLOC_FL_KEEP_SIZE, 0, status.st_size);
    for (std::size_t at = 0; at < size; at += kBlock) {
      const std::size_t n = std::min(kBlock, size - at);
      if (write(out, bytes + at, n) != static_cast<ssize_t>(n)) return 1;
    }
    if (close(out) != 0) return 1;
  }
  munmap(memory, room);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) return 2;
  const std::string name = argv[1];
  const std::string base = name.substr(0, std::min(name.find('.'), std::size_t{8}));
  const int count = std::atoi(argv[2]);
  if (argc == 4 && std::strcmp(argv[3], "once") == 0) return WriteOnce(name, base, count);
  const bool reserve = argc >= 4;
  const bool look = argc == 5;
  if ((reserve && std::strcmp(argv[3], "reserve") != 0) ||
      (look && std::strcmp(argv[4], "look") != 0))
    return 2;
  // As klono asks: only for a module of a block or more.
  struct stat module;
  if (stat(name.c_str(), &module) == 0 && module.st_size >= static_cast<off_t>(kBlock))
    (void)madvise(block, sizeof block, MADV_HUGEPAGE);
  for (int k = 1; k <= count; ++k) {
    const int in = open(name.c_str(), O_RDONLY);
    const int out = OpenCopy(base, k);
    if (in < 0 || out < 0) return 1;
    struct stat status;
    if (reserve && fstat(in, &status) == 0 && status.st_size >= kReserveFrom)
      (void)fallocate(out, FALLOC_FL_KEEP_SIZE, 0, status.st_size);
    ssize_t n;
    while ((n = read(in, block, kBlock)) > 0) {
      if (look) {
        unsigned char sum = 0;
        for (ssize_t i = 0; i < n; i += 64) sum = static_cast<unsigned char>(sum + block[i]);
        seen = sum;
      }
      if (write(out, block, static_cast<std::size_t>(n)) != n) return 1;
    }
    close(in);
    if (close(out) != 0) return 1;
  }
  return 0;
}
