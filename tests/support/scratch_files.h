// Scratch files for tests: a temporary directory that removes itself, and
// whole-file reads and writes that throw on failure (a test has no better way
// to stop than to fail loudly).
#pragma once

#include <filesystem>
#include <string>

namespace novat::testing {

// A fresh temporary directory, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);
// write_file(), creating the missing parent directories first.
void put_file(const std::filesystem::path& path, const std::string& content);

}  // namespace novat::testing
