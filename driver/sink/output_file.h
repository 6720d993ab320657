// Opening the file of a file output: only a regular file is taken, never a FIFO, a
// device or a socket, whose writes could hold the driver for good.
#pragma once

#include <string>

namespace driver {

// The file opened for reading and writing (created, and emptied, when `empty` is
// set), its descriptor; -1 with a one-line reason in `why` when it cannot be, or is
// not a regular file.
int OpenOutputFile(const std::string& path, bool empty, std::string& why);

}  // namespace driver
