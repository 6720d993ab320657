// The find-first stand-in: the directory part of the name is taken literally, its
// entries are read in directory order and the first one whose name matches the last
// component and whose kind the attributes admit is the answer.
#include "platform/find_first.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "platform/host.h"

namespace platform {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

int DirectoryError(int error) {
  return (error == EACCES || error == EPERM) ? kDosAccessDenied : kDosPathNotFound;
}

bool Admitted(const struct stat& st, bool hidden, uint8_t attributes) {
  if (hidden && !(attributes & kAttributeHidden)) return false;
  if (S_ISDIR(st.st_mode)) return attributes & kAttributeDirectory;
  return S_ISREG(st.st_mode);
}

uint8_t AttributeOf(const struct stat& st, bool hidden) {
  uint8_t attribute = S_ISDIR(st.st_mode) ? kAttributeDirectory : kAttributeArchive;
  if (!(st.st_mode & S_IWUSR)) attribute |= kAttributeReadOnly;
  if (hidden) attribute |= kAttributeHidden;
  return attribute;
}

// The name a directory entry has on the PC: its code page form, when the PC's name
// leads back to this very entry; none when no name typed on the PC reaches it.
std::optional<std::string> PcNameOf(std::string_view host_name) {
  std::string pc = CurrentHost().HostTextToPc(host_name).value_or(std::string(host_name));
  if (CurrentHost().PcNameToHost(pc) != host_name) return std::nullopt;
  return pc;
}

}  // namespace

bool MatchesWildcards(std::string_view pattern, std::string_view name) {
  // Greedy match with one backtrack point: the last '*' seen.
  size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

int FindFirst(std::string_view name, uint8_t attributes, FoundEntry& found) {
  if (name.find('\0') != std::string_view::npos) return kDosNoMoreFiles;

  // The directory part is a host path; the last component is matched on the PC's
  // names of the entries, so that '?' stands for one character of the code page.
  const size_t slash = name.rfind('/');
  std::string directory = slash == std::string_view::npos ? std::string(".")
                          : slash == 0                    ? std::string("/")
                                       : CurrentHost().PcNameToHost(name.substr(0, slash));
  const std::string_view pattern = slash == std::string_view::npos ? name : name.substr(slash + 1);

  struct stat st {};
  if (stat(directory.c_str(), &st) != 0) return DirectoryError(errno);
  if (!S_ISDIR(st.st_mode)) return kDosPathNotFound;
  std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
  if (!dir) return DirectoryError(errno);

  if (directory.back() != '/') directory += '/';
  while (const dirent* entry = readdir(dir.get())) {
    const std::optional<std::string> entry_name = PcNameOf(entry->d_name);
    if (!entry_name || !MatchesWildcards(pattern, *entry_name)) continue;
    const bool hidden = entry_name->front() == '.';
    if (stat((directory + entry->d_name).c_str(), &st) != 0) continue;  // a dangling link
    if (!Admitted(st, hidden, attributes)) continue;
    found.name = *entry_name;
    found.attribute = AttributeOf(st, hidden);
    found.size = static_cast<uint64_t>(st.st_size);
    return 0;
  }
  return kDosNoMoreFiles;
}

}  // namespace platform
