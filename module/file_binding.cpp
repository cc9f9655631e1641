// File operations over POSIX calls. EINTR is retried, except where the
// system asked the run to stop: then the call gives up at once, so a call
// blocked on a FIFO or a slow device cannot hang the stop. A close is never
// retried: Linux releases the descriptor even when close reports EINTR.
#include "module/file_binding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fatal/breaks.h"
#include "fatal/io_error.h"
#include "fatal/stop.h"

namespace klono {
namespace {

void Fail(FileOperation operation) { RecordIOError(ErrorNumberFor(errno, operation)); }

// True when an interrupted call should be made again.
bool Retry() {
  if (errno != EINTR) return false;
  if (SystemBreakRequested()) PlainStop(kStatusBreak);
  return true;
}

int OpenName(const std::string& name, int flags, mode_t mode) {
  for (;;) {
    const int fd = open(name.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0 || !Retry()) return fd;
  }
}

}  // namespace

void BindName(FileBinding& binding, std::string name) {
  binding.name = std::move(name);
  binding.fd = -1;
  binding.position = 0;
}

void OpenExisting(FileBinding& binding) {
  if (binding.fd >= 0) CloseFile(binding);
  if (binding.name.empty()) return;
  binding.position = 0;
  binding.fd = OpenName(binding.name, O_RDWR, 0);
  if (binding.fd < 0) Fail(FileOperation::kOpen);
}

void CreateFile(FileBinding& binding) {
  if (binding.fd >= 0) CloseFile(binding);
  binding.position = 0;
  binding.fd = OpenName(binding.name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (binding.fd < 0) Fail(FileOperation::kCreate);
}

std::uint64_t FileSize(FileBinding& binding) {
  if (binding.fd < 0) {
    RecordIOError(kErrorNotOpen);
    return 0;
  }
  struct stat status {};
  if (fstat(binding.fd, &status) != 0) {
    Fail(FileOperation::kSize);
    return 0;
  }
  // A FIFO or a device reports no size: it holds no records.
  return S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : 0;
}

ReadResult ReadRecords(FileBinding& binding, std::span<unsigned char> buffer,
                       std::size_t record_length) {
  if (binding.fd < 0) return {0, kErrorNotOpen};
  std::size_t got = 0;
  std::uint16_t error = 0;
  while (got < buffer.size()) {
    const ssize_t n = read(binding.fd, buffer.data() + got, buffer.size() - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (!Retry()) {
      error = ErrorNumberFor(errno, FileOperation::kRead);
      break;
    }
  }
  const std::size_t whole = got / record_length * record_length;
  binding.position += got;
  // Bytes of a record cut short are read and dropped, as a failed record read
  // would leave them; the read position says how far the file was read.
  if (error == 0 && got < buffer.size()) error = kErrorShortRead;
  return {whole, error};
}

void WriteRecords(FileBinding& binding, std::span<const unsigned char> data,
                  std::size_t record_length) {
  if (binding.fd < 0) {
    RecordIOError(kErrorNotOpen);
    return;
  }
  std::size_t put = 0;
  while (put < data.size()) {
    const ssize_t n = write(binding.fd, data.data() + put, data.size() - put);
    if (n > 0) {
      put += static_cast<std::size_t>(n);
      binding.position += static_cast<std::uint64_t>(n);
      continue;
    }
    // A write to a regular file is not interrupted; one that is (a FIFO
    // nobody drains) goes on unless the system asked the run to stop.
    if (n < 0 && Retry()) continue;
    RecordIOError(n == 0 ? kErrorShortWrite : ErrorNumberFor(errno, FileOperation::kWrite));
    const std::uint64_t whole = binding.position / record_length * record_length;
    if (whole != binding.position && ftruncate(binding.fd, static_cast<off_t>(whole)) == 0)
      binding.position = whole;
    return;
  }
}

void CloseFile(FileBinding& binding) {
  if (binding.fd < 0) {
    RecordIOError(kErrorNotOpen);
    return;
  }
  const int fd = binding.fd;
  binding.fd = -1;
  if (close(fd) != 0 && errno != EINTR) Fail(FileOperation::kClose);
}

}  // namespace klono
