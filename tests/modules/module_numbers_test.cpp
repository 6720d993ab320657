// The module number table against the build: every source file of talkron has a
// number of its own, no two files or folders share one, and the table names no file
// that the reader does not have (sbtalker, which prints no fatal report, has none).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const char* path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// path -> number, from the table's lines (comments aside).
std::map<std::string, std::string> Table(std::vector<std::string>& duplicates) {
  std::map<std::string, std::string> table;
  for (const std::string& line : Lines(MODULE_TABLE)) {
    if (line[0] == '#') continue;
    std::istringstream fields(line);
    std::string path, number;
    fields >> path >> number;
    if (!table.emplace(path, number).second) duplicates.push_back(path);
  }
  return table;
}

TEST(ModuleNumbers, EveryProgramSourceHasANumberOfItsOwn) {
  std::vector<std::string> duplicates;
  const auto table = Table(duplicates);
  EXPECT_TRUE(duplicates.empty()) << "listed twice: " << duplicates.front();
  const std::vector<std::string> sources = Lines(PROGRAM_SOURCES);
  ASSERT_FALSE(sources.empty()) << "the build wrote no source list at " << PROGRAM_SOURCES;
  for (const std::string& source : sources) {
    EXPECT_TRUE(table.contains(source)) << source << " has no module number";
    const std::string folder = source.substr(0, source.rfind('/') + 1);
    EXPECT_TRUE(table.contains(folder)) << folder << " has no folder number";
  }
  const std::set<std::string> built(sources.begin(), sources.end());
  for (const auto& [path, number] : table) {
    if (path.back() == '/') continue;
    EXPECT_TRUE(built.contains(path)) << path << " is numbered but not part of the reader";
  }
}

TEST(ModuleNumbers, NumbersAreUniqueAndFilesCarryTheirFoldersHighByte) {
  std::vector<std::string> duplicates;
  const auto table = Table(duplicates);
  ASSERT_FALSE(table.empty());
  std::map<std::string, std::string> owner;
  for (const auto& [path, number] : table) {
    ASSERT_EQ(number.size(), 4u) << path;
    const auto [at, fresh] = owner.emplace(number, path);
    EXPECT_TRUE(fresh) << path << " and " << at->second << " share " << number;
    const bool folder = path.back() == '/';
    EXPECT_EQ(number.substr(2) == "FF", folder) << path << " " << number;
    if (folder) continue;
    const std::string folder_path = path.substr(0, path.rfind('/') + 1);
    const auto folder_entry = table.find(folder_path);
    ASSERT_NE(folder_entry, table.end()) << folder_path;
    EXPECT_EQ(number.substr(0, 2), folder_entry->second.substr(0, 2)) << path;
  }
}

}  // namespace
