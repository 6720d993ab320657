// Where the socket lives: the runtime directory when there is one, else the user's
// cache directory, never a name in /tmp; and the driver makes a missing cache
// directory as the user's own.
#include "protocol/rendezvous.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace protocol::rendezvous {
namespace {

// Sets or unsets a variable for the life of the object, then puts it back.
class Variable {
 public:
  Variable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* before = std::getenv(name)) before_ = before;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~Variable() {
    if (before_)
      setenv(name_, before_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> before_;
};

TEST(Rendezvous, SocketDirectoryFallsBackToTheUsersCacheNotTmp) {
  struct Case {
    std::optional<std::string> runtime, cache, home;
    std::string expected;
  } cases[] = {
      {"/run/user/7", "/c", "/h", "/run/user/7/sbtalker"},
      {std::nullopt, "/c", "/h", "/c/sbtalker"},
      {"", "/c", "/h", "/c/sbtalker"},
      {"relative", "/c", "/h", "/c/sbtalker"},
      {std::nullopt, std::nullopt, "/h", "/h/.cache/sbtalker"},
      {std::nullopt, "", "/h/", "/h/.cache/sbtalker"},
      {std::nullopt, "rel", "/home/x", "/home/x/.cache/sbtalker"},
  };
  for (const Case& c : cases) {
    Variable runtime("XDG_RUNTIME_DIR", c.runtime), cache("XDG_CACHE_HOME", c.cache),
        home("HOME", c.home);
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(SocketDirectory(), c.expected);
    EXPECT_EQ(SocketPath(), c.expected + "/socket");
  }
  // Without any of them the password database's home is used, still not /tmp.
  Variable runtime("XDG_RUNTIME_DIR", std::nullopt), cache("XDG_CACHE_HOME", std::nullopt),
      home("HOME", std::nullopt);
  EXPECT_TRUE(SocketDirectory().ends_with("/.cache/sbtalker")) << SocketDirectory();
  EXPECT_FALSE(SocketDirectory().starts_with("/tmp/")) << SocketDirectory();
}

TEST(Rendezvous, TheDriverMakesAMissingCacheDirectoryAsTheUsersOwn) {
  char name[] = "/tmp/rendezvous-test-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const std::string home = name;
  Variable runtime("XDG_RUNTIME_DIR", std::nullopt), cache("XDG_CACHE_HOME", std::nullopt),
      home_variable("HOME", home);
  const std::string dir = SocketDirectory();
  ASSERT_EQ(dir, home + "/.cache/sbtalker");
  std::string why;
  EXPECT_FALSE(CheckSocketDirectory(dir, why)) << "not there yet";
  ASSERT_TRUE(MakeSocketDirectory(dir, why)) << why;
  for (const std::string& made : {home + "/.cache", dir}) {
    struct stat st {};
    ASSERT_EQ(lstat(made.c_str(), &st), 0) << made;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << made;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
    EXPECT_EQ(st.st_uid, getuid()) << made;
  }
  EXPECT_TRUE(CheckSocketDirectory(dir, why)) << why;
  EXPECT_TRUE(MakeSocketDirectory(dir, why)) << "made again: " << why;
  // One that stands with a wider mode is refused, not mended.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  EXPECT_FALSE(MakeSocketDirectory(dir, why));
  EXPECT_NE(why.find("is not of mode 0700"), std::string::npos) << why;
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace protocol::rendezvous
