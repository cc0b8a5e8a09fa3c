#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/x11/x11_connection.h"

namespace marlune::x11 {

// One RandR output as the server reports it.
struct Output {
    unsigned long id = 0;  // RandR output XID
    int index = 0;         // position in the screen's output list
    std::string name;      // e.g. DUMMY0
    bool active = false;   // driven by a CRTC with a mode
    bool primary = false;
    int x = 0, y = 0, width = 0, height = 0;
    int rotationDegrees = 0;  // 0, 90, 180 or 270
    int refreshHz = 0;
    int mmWidth = 0;
};

// The outputs of the connection's screen, in the server's order.
std::vector<Output> ListOutputs(Connection& c);

// Name of the screen's first RandR provider, or empty.
std::string ProviderName(Connection& c);

// Pointer position in root coordinates.
bool PointerPosition(Connection& c, int* x, int* y);

}  // namespace marlune::x11
