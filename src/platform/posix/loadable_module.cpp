// dlopen with immediate binding and local symbols: the module's copies of
// shared code stay its own, and a missing dependency fails the load. The
// loader maps segments without comparing them to the file's size, so a file
// cut short (an interrupted copy) would end the process on first touch:
// the segments are checked against the size first.
#include "platform/loadable_module.h"

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace kvn::platform {

namespace {

std::string loader_error(std::string_view fallback) {
  const char* text = dlerror();
  return text != nullptr ? std::string(text) : std::string(fallback);
}

// Fails when a loadable segment or the program header table reaches past
// the end of the file. Whatever is not a 64-bit ELF file is left to the
// loader's own refusal.
Status check_segments_inside(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uint64_t>(in.tellg());
  in.seekg(0);
  Elf64_Ehdr header{};
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return {};
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return {};
  const std::string cut = file.string() + ": file too short";
  if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0) return fail(cut);
  const std::uint64_t table_end = header.e_phoff + std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr);
  if (header.e_phoff > size || table_end > size) return fail(cut);
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  in.seekg(static_cast<std::streamoff>(header.e_phoff));
  if (!in.read(reinterpret_cast<char*>(segments.data()), static_cast<std::streamsize>(table_end - header.e_phoff)))
    return fail(cut);
  for (const Elf64_Phdr& segment : segments) {
    if (segment.p_type != PT_LOAD && segment.p_type != PT_DYNAMIC) continue;
    if (segment.p_offset > size || segment.p_filesz > size - segment.p_offset) return fail(cut);
  }
  return {};
}

}  // namespace

Result<LoadableModule> load_module(const std::filesystem::path& file) {
  if (!file.is_absolute()) return fail(file.string() + ": not an absolute path");
  KVN_TRY(check_segments_inside(file));
  (void)dlerror();
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return fail(loader_error(file.string() + ": cannot be loaded"));
  return LoadableModule(handle);
}

Result<void*> LoadableModule::symbol(std::string_view name) const {
  const std::string text(name);
  (void)dlerror();
  void* address = dlsym(handle_, text.c_str());
  if (address == nullptr) return fail(loader_error("undefined symbol: " + text));
  return address;
}

}  // namespace kvn::platform
