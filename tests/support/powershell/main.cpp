// kvn-test-powershell: the tests' stand-in for Windows PowerShell, copied
// into a folder on PATH as "powershell.exe". It insists on the four
// arguments the runner must pass ("-NoProfile", "-STA", "-EncodedCommand",
// Base64 of the script's UTF-16LE bytes), decodes the script, records what
// it got (arguments, script, every KVN_* variable) as one JSON line in the
// file named by KVN_TEST_POWERSHELL_RECORD, and answers per kind of script
// from the scenario file named by KVN_TEST_POWERSHELL_SCENARIO:
//
//   {"registry": {"stdout": "{\"data\":\"C:\\\\LE\"}", "exit": 0},
//    "dialog": {"stdout": "/tmp/x/ZARO26.exe"}, "message": {"sleepSeconds": 30}}
//
// Kinds: "dialog", "message", "registry", else "other". A kind missing from
// the scenario writes nothing and exits 0.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/text.h"

extern char** environ;

namespace {

std::string base64_decode(const std::string& text, bool& ok) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  ok = text.size() % 4 == 0;
  std::string out;
  for (std::size_t i = 0; ok && i < text.size(); i += 4) {
    int v[4];
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      v[k] = c == '=' && k >= 2 && i + 4 == text.size() ? 0 : value(c);
      if (v[k] < 0) ok = false;
    }
    if (!ok) break;
    std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>(n >> 16));
    if (text[i + 2] != '=') out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (text[i + 3] != '=') out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

std::string utf16le_to_utf8(const std::string& bytes, bool& ok) {
  ok = bytes.size() % 2 == 0;
  std::string out;
  for (std::size_t i = 0; ok && i + 1 < bytes.size(); i += 2) {
    char32_t unit = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      char32_t low = static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    kvn::core::append_utf8(out, unit);
  }
  return out;
}

std::string kind_of(const std::string& script) {
  if (script.find("OpenFileDialog") != std::string::npos) return "dialog";
  if (script.find("MessageBox") != std::string::npos) return "message";
  if (script.find("Live Editor") != std::string::npos) return "registry";
  return "other";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || std::string(argv[1]) != "-NoProfile" || std::string(argv[2]) != "-STA" ||
      std::string(argv[3]) != "-EncodedCommand") {
    std::fputs("stand-in powershell: unexpected arguments\n", stderr);
    return 64;
  }
  bool ok = false;
  std::string bytes = base64_decode(argv[4], ok);
  std::string script = ok ? utf16le_to_utf8(bytes, ok) : std::string();
  if (!ok) {
    std::fputs("stand-in powershell: the command is not Base64 of UTF-16LE\n", stderr);
    return 65;
  }
  const std::string kind = kind_of(script);

  if (const char* record = std::getenv("KVN_TEST_POWERSHELL_RECORD")) {
    nlohmann::json line{{"kind", kind}, {"pid", ::getpid()}, {"script", script}, {"args", std::vector<std::string>(argv + 1, argv + argc)}};
    nlohmann::json env = nlohmann::json::object();
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      if (entry.rfind("KVN_", 0) != 0) continue;
      auto eq = entry.find('=');
      env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    line["env"] = env;
    std::ofstream(record, std::ios::app) << line.dump() << "\n";
  }

  nlohmann::json answer = nlohmann::json::object();
  if (const char* scenario = std::getenv("KVN_TEST_POWERSHELL_SCENARIO")) {
    std::ifstream in(scenario);
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json all = nlohmann::json::parse(text.str(), nullptr, false);
    if (all.is_object() && all.contains(kind)) answer = all[kind];
  }
  if (answer.contains("sleepSeconds")) ::sleep(answer["sleepSeconds"].get<unsigned>());
  std::string out = answer.value("stdout", std::string());
  std::string err = answer.value("stderr", std::string());
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  return answer.value("exit", 0);
}
