// A temporary directory of the test's own, and a variable of the environment set
// for as long as a test needs it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace test_support {

// A fresh directory (mode 0700) in the system's temporary directory, removed with
// everything in it when it goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "talkron");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // The path of a name inside the directory.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Sets a variable of the environment; puts back what it was (or its absence) when it
// goes.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace test_support
