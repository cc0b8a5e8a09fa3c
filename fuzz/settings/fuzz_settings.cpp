// Feeds arbitrary bytes to the settings store as the content of
// settings.json, then loads and saves. A save over a usable file (an object,
// or nothing) keeps every member and adds the change; a save over anything
// else is refused and leaves the file byte for byte as it was.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_value.h"
#include "core/settings/settings_store.h"
#include "platform/folders/known_folders.h"
#include "tests/fakes/fake_session_provider.h"

namespace marlune {

namespace {

std::string g_root;

void RemoveRoot() {
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Keys(JsonRef object) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < JsonElementCount(object); ++i) {
        keys.emplace_back(JsonMemberKeyAt(object, i));
    }
    return keys;
}

}  // namespace

}  // namespace marlune

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using namespace marlune;
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/fuzz-settings-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        std::abort();
    }
    g_root = tmpl;
    atexit(RemoveRoot);
    platform::SetKnownFolderRoot(platform::KnownFolder::ProgramData, g_root + "/programdata");
    platform::SetKnownFolderRoot(platform::KnownFolder::LocalAppData, g_root + "/localappdata");
    // No login session: a root process has no per-user file to fall back to.
    platform::SetSessionProvider(std::make_shared<platform::FakeSessionProvider>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace marlune;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string path = ProgramDataPath("settings.json");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << input;
        if (!out) {
            std::abort();
        }
    }
    JsonValue parsed = ParseJson(input);
    const bool usable = input.empty() || JsonIsObject(parsed);

    JsonValue loaded = LoadSettings();
    if (!JsonIsObject(loaded) || SettingsFileProblem().empty() != usable) {
        std::abort();
    }
    const platform::Result<void> saved =
        SaveSettings([](JsonValue& s) { JsonSetInt(s, "fuzzSaved", 1); });
    const std::string after = ReadAll(path);
    if (!usable) {
        if (saved || saved.error().empty() || after != input) {
            std::abort();
        }
        return 0;
    }
    if (!saved) {
        std::abort();
    }
    std::vector<std::string> expected = Keys(loaded);
    if (!JsonHasValue(JsonGet(loaded, "fuzzSaved"))) {
        expected.push_back("fuzzSaved");
    }
    JsonValue written = ParseJson(after);
    if (!JsonIsObject(written) || Keys(written) != expected ||
        JsonGetInt(written, "fuzzSaved", 0) != 1) {
        std::abort();
    }
    return 0;
}
