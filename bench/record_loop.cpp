// What a user might write instead: the job done one record at a time, asking
// the position and the size before each record, one read and one write per
// record.   record_loop MODULE STEP COUNT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string name = argv[1];
  const std::string base = name.substr(0, std::min(name.find('.'), std::size_t{8}));
  const long step = std::atol(argv[2]);
  const int count = std::atoi(argv[3]);
  for (int k = 1; k <= count; ++k) {
    char copy[64];
    std::snprintf(copy, sizeof copy, "%s.%03d", base.c_str(), k);
    const int in = open(name.c_str(), O_RDWR);
    const int out = open(copy, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0) return 1;
    for (;;) {
      struct stat st;
      const off_t position = lseek(in, 0, SEEK_CUR);
      if (fstat(in, &st) != 0 || position >= st.st_size) break;
      unsigned char record[26];
      if (read(in, record, 26) != 26) return 100;
      std::int32_t offset;
      std::memcpy(&offset, record + 21, 4);
      offset = static_cast<std::int32_t>(offset + k * step);
      std::memcpy(record + 21, &offset, 4);
      if (write(out, record, 26) != 26) return 101;
    }
    close(in);
    if (close(out) != 0) return 1;
  }
  return 0;
}
