// Writing the call log, one write per line so that lines never mix.
#include "driver/call_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace driver {

bool OpenCallLog(CallLog& log, const std::string& path, std::string& why) {
  // Only a file of the user's own, never through a symbolic link at its end: in a
  // shared directory another user may have planted one under the name.
  log.fd =
      open(path.c_str(),
           O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
  if (log.fd < 0) {
    why = path + ": " +
          (errno == ELOOP ? std::string("a symbolic link, not a log file") : std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (fstat(log.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    why = path + ": not a file of this user's own";
    CloseCallLog(log);
    return false;
  }
  fcntl(log.fd, F_SETFL, O_APPEND);  // writes wait again: the file is a plain file
  return true;
}

// Back at -1, the log ignores later lines and a second close.
void CloseCallLog(CallLog& log) {
  if (log.fd >= 0) close(log.fd);
  log.fd = -1;
}

namespace {

// The text, its bytes below 20h, 7Fh and the backslash as \xNN.
void AppendEscaped(std::string& line, const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F || c == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      line += escaped;
    } else {
      line += static_cast<char>(c);
    }
  }
}

}  // namespace

std::string CallLine(uint8_t code, const VoiceWords& w, const std::string& text1) {
  std::string line = "code " + std::to_string(code) + " voice";
  for (uint16_t word : {w.leading0, w.leading1, w.volume, w.pitch, w.speed}) {
    line += ' ';
    line += std::to_string(word);  // appended, not "literal + string": no copy in front
  }
  line += " text ";
  AppendEscaped(line, text1);
  return line;
}

namespace {

void WriteLine(const CallLog& log, const std::string& line) {
  ssize_t r;
  do {
    // EINTR means that nothing was written yet, so the retry cannot double a line.
    r = write(log.fd, line.data(), line.size());
  } while (r < 0 && errno == EINTR);
}

}  // namespace

void LogNotice(const CallLog& log, const std::string& line) {
  if (log.fd < 0) return;
  std::string whole = line;  // built by appending: GCC 12 misreads string + "literal"
  // The line end joins the text before the write, so both go out in one call.
  whole.push_back('\n');
  WriteLine(log, whole);
}

void LogProse(const CallLog& log, const char* what, const std::string& text) {
  if (log.fd < 0) return;
  std::string line = what;
  line += ' ';
  AppendEscaped(line, text);
  LogNotice(log, line);
}

// Leaves the line end and the check for an open log to LogNotice.
void LogCall(const CallLog& log, uint8_t code, const VoiceWords& words, const std::string& text1) {
  LogNotice(log, CallLine(code, words, text1));
}

}  // namespace driver
