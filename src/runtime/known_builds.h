// The Live Editor builds whose configuration the runner knows: per game, the
// pairs of SHA-256 digests of Launcher.exe and ZAROLiveEditor.DLL as a
// supported package carries them. A build is only its pair of digests.
//
// The digests below are placeholders until the supported releases are
// fixed: those of the stand-in files the tests' package writer makes
// ("MZ KORVANE Live Editor launcher stand-in (ZARO26 build 1)\n" and its
// library twin). Callers take the table as a parameter, so tests and a
// configured build can hand in another one.
#pragma once

#include <span>
#include <string_view>

namespace kvn::runtime {

struct LiveEditorBuild {
  std::string_view launcher_sha256;
  std::string_view dll_sha256;
};

struct LiveEditorBuilds {
  std::span<const LiveEditorBuild> zaro26;
  std::span<const LiveEditorBuild> zaro27;
};

inline constexpr LiveEditorBuild kZaro26LiveEditorBuilds[] = {
    {"0b6740f6aae8e7f19c01e8faf028942fa88a786560f86db11997964ab237b653",
     "a4b5b54491697a908314768282cfc75b48c7223324b048e179d88c1bb4c3f2db"},
};

inline constexpr LiveEditorBuild kZaro27LiveEditorBuilds[] = {
    {"406a2178746b29714f72b94dc076a97b9b4270db65b638473c5a3bbe3d9b6a4e",
     "58c9319bd1f52d6d51767cd94f37086e5bb7a31a4c61e73bbb1a7880284e813c"},
    {"3621171a61bb1efd9f8bd61a46cbc62603715c82e66e96bc6c09192baa38f924",
     "53b740de6713c15afc3a740d8176b6cadf019ecc2aa5724f5b6a4aec166119a4"},
    {"b6fc9ed495b163cee49d638581407f370e95e30cca4af83f750891ffd0425fe7",
     "294839cdd7bdd8f077a54ff79f7529442666bc3633aa7fea4e861ec552b98ed1"},
};

inline constexpr LiveEditorBuilds kBuiltinLiveEditorBuilds{kZaro26LiveEditorBuilds, kZaro27LiveEditorBuilds};

}  // namespace kvn::runtime
