// The platform rule: POSIX headers and raw POSIX calls appear only in the
// implementations of the platform layer (src/platform/posix,
// src/gamedata/posix, src/core/posix: the loader, for the libraries core
// opens on first use, src/net/posix: the sockets of libcurl's connections)
// and in the GTK window host (src/shell), so that a
// Windows implementation can sit beside posix/ and nothing else changes.
// The check reads the source tree this test was built from.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace kvn::platform {
namespace {

namespace fs = std::filesystem;

// Folders (below src/) whose files may use POSIX directly.
const std::vector<std::string> kAllowedFolders = {"platform/posix/", "gamedata/posix/", "core/posix/", "net/posix/",
                                                  "shell/"};

// The text without line comments and string literals, so that a comment or
// a message naming a call is not taken for the call.
std::string code_only(const std::string& line) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') break;
    out.push_back(c);
  }
  return out;
}

// What a line does against the rule, or empty when nothing.
std::string offence(const std::string& line) {
  static const std::regex header(
      R"(^\s*#\s*include\s*<(unistd|fcntl|dirent|spawn|pthread|poll|pwd|grp|termios|dlfcn|wait|semaphore|sys/[\w/]+)\.h>)");
  // Global-namespace calls (::open, ::read, ...), which no portable code needs.
  static const std::regex global_call(
      R"((^|[^\w>:])::(open|openat|close|read|write|pread|pwrite|stat|lstat|fstat|fstatat|mkdir|rmdir|unlink|rename|)"
      R"(fsync|fdatasync|flock|readlink|realpath|access|chmod|fchmod|dup|dup2|pipe|fork|kill|getpid|getuid|geteuid|)"
      R"(opendir|fdopendir|readdir|closedir|waitpid|symlink|link)\s*\()");
  // POSIX and C-library calls that have a platform helper, however spelled.
  static const std::regex named_call(
      R"((^|[^\w.>])(std::)?(getenv|setenv|unsetenv|secure_getenv|mkdtemp|mkstemp|getpid|posix_spawnp?|)"
      R"(pthread_\w+|fdopendir|opendir|readdir|lstat|fork|execvp?e?|execlp?|waitpid|readlink|realpath)\s*\()");
  if (std::regex_search(line, header)) return "includes a POSIX header";
  std::string code = code_only(line);
  if (std::regex_search(code, global_call)) return "makes a raw POSIX call";
  if (std::regex_search(code, named_call)) return "makes a raw POSIX call";
  return {};
}

TEST(PosixRule, TellsPosixUseFromPortableCode) {
  struct Case {
    const char* line;
    bool offends;
  };
  const Case cases[] = {
      {"#include <unistd.h>", true},
      {"#  include <sys/stat.h>", true},
      {"#include <sys/file.h>", true},
      {"#include <pthread.h>", true},
      {"#include <fcntl.h>", true},
      {"#include <dirent.h>", true},
      {"#include <cstdlib>", false},
      {"#include \"platform/files.h\"", false},
      {"  if (::lstat(p.c_str(), &st) != 0) return {};", true},
      {"  int fd = ::open(path.c_str(), O_RDONLY);", true},
      {"  const char* v = std::getenv(\"HOME\");", true},
      {"  if (mkdtemp(pattern.data()) == nullptr) return {};", true},
      {"  auto id = ::getpid();", true},
      {"  pthread_create(&t, nullptr, run, nullptr);", true},
      {"  KVN_TRY(Kind<T>::read(in, out));", false},
      {"  fs::rename(temp, path, ec);", false},
      {"  auto n = file->read_some(buffer, size);", false},
      {"  auto id = platform::current_process_id();", false},
      {"  // mkdtemp(3) made this folder once", false},
      {"  return fail(\"getenv(x) failed\");", false},
  };
  for (const Case& c : cases) EXPECT_EQ(!offence(c.line).empty(), c.offends) << c.line;
}

TEST(PosixRule, HoldsInEverySourceFileOutsideThePlatformImplementations) {
  const fs::path src = fs::path(KVN_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::is_directory(src)) << src;
  std::vector<std::string> offences;
  std::size_t checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    const std::string relative = entry.path().lexically_relative(src).generic_string();
    auto allowed = [&](const std::string& folder) { return relative.starts_with(folder); };
    if (std::any_of(kAllowedFolders.begin(), kAllowedFolders.end(), allowed)) continue;
    ++checked;
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
      if (std::string why = offence(line); !why.empty())
        offences.push_back("src/" + relative + ":" + std::to_string(number) + " " + why + ": " + line);
  }
  EXPECT_GT(checked, 100u);  // the tree really was read
  std::ostringstream list;
  for (const auto& o : offences) list << o << "\n";
  EXPECT_TRUE(offences.empty()) << "POSIX outside the posix folders:\n" << list.str();
}

}  // namespace
}  // namespace kvn::platform
