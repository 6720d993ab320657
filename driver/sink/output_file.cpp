// Opening a file output's file (output_file.h): opened without waiting (a FIFO with
// no reader would keep the open waiting), looked at, and only then emptied, so that
// a FIFO or a device named as the output is neither waited on nor touched.
#include "driver/sink/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace driver {
namespace {

const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a directory";
  return "not a regular file";
}

}  // namespace

int OpenOutputFile(const std::string& path, bool empty, std::string& why) {
  const int fd =
      open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (empty ? O_CREAT : 0), 0644);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = std::string("it is ") + KindOf(st.st_mode) + ", not a regular file";
    close(fd);
    return -1;
  }
  // A file that is empty already (a new one) is not truncated: ext4 takes a file
  // truncated to nothing for one being replaced and, as it is closed, starts writing
  // all of it out at once, in the closing thread.
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
      (empty && st.st_size > 0 && ftruncate(fd, 0) != 0)) {
    why = std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace driver
