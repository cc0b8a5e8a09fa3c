#pragma once
// Real host processes ("marlune --host") with their state, named objects and
// loopback port in a folder of the test's own, and the settings they start
// with written through the settings store.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/json/json_value.h"
#include "core/sessions/api_block.h"
#include "core/settings/settings_store.h"
#include "platform/fd/unique_fd.h"
#include "platform/folders/known_folders.h"
#include "platform/ipc/ipc_names.h"
#include "tests/testing/free_port.h"
#include "tests/testing/script_process.h"
#include "tests/testing/temp_dir.h"

namespace marlune::testing_support {

class HostFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        chmod(dir_.path().c_str(), 0755);
        platform::SetKnownFolderRoot(platform::KnownFolder::ProgramData, State() + "/programdata");
        platform::SetKnownFolderRoot(platform::KnownFolder::LocalAppData,
                                     State() + "/localappdata");
        // The named objects where the hosts will have them (see the host
        // role's MARLUNE_RUNTIME_DIR).
        std::string prefix = "marlune";
        for (char c : Runtime()) {
            if (isalnum(static_cast<unsigned char>(c))) {
                prefix += c;
            }
        }
        platform::SetIpcRoots(Runtime(), prefix);
        WriteSettings(R"({"directNetwork":{"enabled":false},"bridge":{"enabled":false}})");
    }
    void TearDown() override {
        platform::SetIpcRoots("", "");
        platform::ResetKnownFolderRoots();
    }

    std::string State() const { return dir_ / "state"; }
    std::string Runtime() const { return dir_ / "run"; }

    // Replaces the settings with the object's members.
    void WriteSettings(const std::string& json) {
        JsonValue wanted = ParseJson(json);
        ASSERT_TRUE(JsonIsObject(wanted)) << json;
        ASSERT_TRUE(SaveSettings([&](JsonValue& s) {
            for (size_t i = 0; i < JsonElementCount(wanted); ++i) {
                const std::string key(JsonMemberKeyAt(wanted, i));
                JsonSet(s, key.c_str(),
                        ParseJson(JsonToString(JsonMemberValueAt(wanted, i), false)));
            }
        }));
    }

    std::unique_ptr<ScriptProcess> StartHost(const std::string& port = "0",
                                             const std::vector<std::string>& wrapper = {},
                                             const std::string& role = "--host") {
        std::vector<std::string> argv = wrapper;
        argv.push_back(MARLUNE_EXE);
        argv.push_back(role);
        return std::make_unique<ScriptProcess>(argv,
                                               std::vector<std::string>{
                                                   "MARLUNE_STATE_DIR=" + State(),
                                                   "MARLUNE_RUNTIME_DIR=" + Runtime(),
                                                   "MARLUNE_API_PORT=" + port,
                                               },
                                               true);
    }

    // The loopback port the host reports once it listens; 0 when it does not.
    static int ApiPort(ScriptProcess& host) {
        const std::string line = host.WaitForLine("marlune: host API on ", 20000);
        const size_t colon = line.rfind(':');
        return colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
    }

    // The token of the host's published API block, as a front-end of this
    // session reads it; empty when there is none.
    static std::string ApiToken() { return ReadApiInfo().token; }

    // A GET with curl; to the host's loopback port it sends the block's token.
    static std::string Get(int port, const std::string& path, int* status = nullptr) {
        const ApiEndpoint api = ReadApiInfo();
        const std::string token =
            api.port == port ? " -H 'X-Marlune-Token: " + api.token + "'" : std::string();
        const std::string out = RunCommand("curl -s -m 20 -w '\\n%{http_code}'" + token +
                                           " http://127.0.0.1:" + std::to_string(port) + path);
        const size_t nl = out.rfind('\n');
        if (status) {
            *status = nl == std::string::npos ? 0 : std::atoi(out.c_str() + nl + 1);
        }
        return nl == std::string::npos ? out : out.substr(0, nl);
    }

    TempDir dir_;
};

}  // namespace marlune::testing_support
