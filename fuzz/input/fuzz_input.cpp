// Feeds the same bytes to both input parsers and to an injector over the
// recording backend (typing stopped, so no worker thread runs).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "tests/fakes/recording_input_backend.h"
#include "stream/input/input_injector.h"
#include "stream/input/input_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace marlune;
    static auto state = std::make_shared<platform::RecordingInputBackend::State>();
    static InputInjector* injector = [] {
        auto* i = new InputInjector({-1280, 0, 1920, 1080}, kTypingCharPause, kTypingNewlinePause,
                                    std::make_unique<platform::RecordingInputBackend>(state));
        i->StopTyping();
        return i;
    }();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ParseBinaryInput(data, size);
    ParseJsonInput(text);
    injector->OnBinaryMessage(data, size);
    injector->OnJsonMessage(text);
    state->Clear();
    return 0;
}
