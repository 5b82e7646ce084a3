// Helpers for log tests: a private directory for the files a case writes, and
// reading them back.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zolt::test {

// Owns one uniquely named directory for its own lifetime, removing it with all its contents at the
// end. Copying is deleted because two owners would each delete the same tree.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zolt_log_XXXXXX").string();
    // mkdtemp overwrites the X characters in tmpl itself, so path_ can be taken from tmpl only
    // after the call.
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    // With an error_code, a failed removal is reported here instead of thrown; an exception
    // leaving a destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }

  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      out.insert(entry.path().filename().string());
    }
    return out;
  }

 private:
  std::filesystem::path path_;
};

inline bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A file that cannot be opened reads as an empty string; use file_exists to tell the two apart.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A final newline adds no empty last entry: "a\nb\n" gives two lines, "a\n\nb" three, and empty
// text none.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The fixed part of every line up to the message, for std::regex.
inline std::string header_pattern(int level, const std::string& func) {
  return "<" + std::to_string(level) +
         R"(> \d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}[+-]\d{4} \[thread-\d+\] \[)" + func +
         R"(\]: )";
}

}  // namespace zolt::test
