// Demo data for the stand-in service: one release package that passes the
// launcher's package check, zipped, and the service.json that lists it.
#include <zip.h>

#include <fstream>
#include <stdexcept>

#include "fake_service.h"

namespace kvn::fake {

namespace {

void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

// Works from the inside out: the file list gives the manifest, the manifest goes into the zip, and
// service.json is written last. A failure on the way throws before service.json is touched.
void write_demo_data(const fs::path& folder) {
  const std::string project = "7d7f8a52-3c1e-4f55-9a0b-1d2e3f405162";
  const std::string build = "0b9c8d7e-6f50-4a1b-8c2d-3e4f50617283";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"Play.exe", "MZ demo runner"},
      {"Play.cmd", "@echo off\r\nPlay.exe --play\r\n"},
      {"Package/profile.json", R"({"schemaVersion":2,"directLaunch":{"runtime":"prepared-hoarfell"}})"},
      {"Package/direct.json", R"({"schemaVersion":1})"},
      {"Package/Prepared Files/prepared.json", R"({"schema":1})"},
      {"Install Files/Live Editor/Launcher.exe", "MZ demo launcher"},
      {"Install Files/Live Editor/ZaroLiveEditor.dll", "MZ demo editor"},
      {"Install Files/Project Files/readme.txt", "A demo release of the stand-in service.\n"},
  };
  // Size and hash are taken from the same strings that are zipped below, so the two agree;
  // Play.exe, for one, is listed with 14 bytes. The manifest is not in its own list, as it cannot
  // hold its own hash.
  OrderedJson listed = OrderedJson::array();
  for (const auto& [name, content] : files)
    listed.push_back({{"path", name}, {"bytes", content.size()}, {"sha256", bytes_sha256_hex(content)}});
  const std::string manifest =
      OrderedJson{{"schemaVersion", 1}, {"game", "ZARO26"}, {"projectId", project}, {"buildId", build}, {"files", listed}}
          .dump(2);

  fs::create_directories(folder);
  const fs::path archive = folder / "demo-release.zip";
  int error = 0;
  // ZIP_TRUNCATE drops the contents of an archive left by an earlier run, so its entries do not
  // collide with the ones added here.
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) throw std::runtime_error("cannot create " + archive.string());
  // libzip copies nothing until zip_close, so the texts must outlive the loop.
  std::vector<std::pair<std::string, std::string>> entries = files;
  // Must come before the loop: growing the vector can move the strings, and libzip would be left
  // with pointers to their old places.
  entries.emplace_back("Package/manifest.json", manifest);
  for (const auto& [name, content] : entries) {
    // The final 0 tells libzip not to free the buffer, which belongs to `entries`.
    zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
    // A successful zip_file_add takes over the source. After a failure it is still ours, so it is
    // freed before the archive is discarded unwritten.
    if (!source || zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(source);
      zip_discard(zip);
      throw std::runtime_error("cannot add " + name);
    }
  }
  if (zip_close(zip) != 0) throw std::runtime_error("cannot write " + archive.string());

  // Has no archiveBytes, sha256 or manifestSha256: add_release works them out from the zip when
  // the data is loaded. "archive" is the name under /catalog/, while "archiveFile" below is the
  // file's name in this folder.
  OrderedJson metadata = {{"id", "5f2e4b1c-9a8d-4e7f-b6a5-0c1d2e3f4a5b"},
                          {"projectId", project},
                          {"buildId", build},
                          {"title", "Demo Career Pack"},
                          {"description", "A small release served by the stand-in distribution service."},
                          {"version", "1.0.0"},
                          {"author", "KORVANE"},
                          {"category", "main"},
                          {"sortOrder", 0},
                          {"coverDataUrl", nullptr},
                          {"archive", "releases/demo-release.zip"},
                          {"game", "ZARO26"},
                          {"liveEditorVersion", "26.1.0"},
                          {"titleUpdate", nullptr}};
  OrderedJson service = {{"releases",
                          OrderedJson::array({{{"metadata", metadata},
                                               {"archiveFile", "demo-release.zip"},
                                               {"accessMode", "free"},
                                               {"featured", true}}})},
                         {"tokens", OrderedJson::array({"demo-token"})}};
  write_bytes(folder / "service.json", service.dump(2));
}

// Missing "releases" or "tokens" count as empty lists, but a release without "metadata" or
// "archiveFile" throws.
void load_service_data(FakeService& service, const fs::path& folder) {
  std::ifstream in(folder / "service.json");
  if (!in) throw std::runtime_error("cannot read " + (folder / "service.json").string());
  auto config = OrderedJson::parse(in);
  for (auto entry : config.value("releases", OrderedJson::array())) {
    OrderedJson metadata = entry.at("metadata");
    const fs::path archive = folder / entry.at("archiveFile").get<std::string>();
    // `entry` is a copy, so it can be cut down. What remains, here accessMode and featured,
    // becomes the store entry.
    entry.erase("metadata");
    entry.erase("archiveFile");
    service.add_release(metadata, archive, entry);
  }
  for (const auto& token : config.value("tokens", OrderedJson::array())) service.accept_token(token.get<std::string>());
}

}  // namespace kvn::fake
