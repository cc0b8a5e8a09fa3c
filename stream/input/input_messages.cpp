#include "stream/input/input_messages.h"

#include <cmath>
#include <cstring>

#include "core/json/json_value.h"

namespace marlune {

namespace {

// The 16-bit coordinates span the display from 0 to this value.
constexpr double kCoordinateSpan = 65535.0;
// Button indexes: 0 left, 1 middle, 2 right.
constexpr uint8_t kButtonCount = 3;

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

float LeFloat(const uint8_t* p) {
    const uint32_t bits = Le32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

void ReadPosition(InputMessage& m, const uint8_t* p) {
    m.hasPosition = true;
    m.x = Le16(p) / kCoordinateSpan;
    m.y = Le16(p + 2) / kCoordinateSpan;
}

std::optional<InputMessage> ParseBinaryKey(const uint8_t* data, size_t length) {
    if (length < kBinKeyHeaderLength + 1) {
        return std::nullopt;
    }
    const size_t n = data[3];
    if (n == 0 || length != kBinKeyHeaderLength + n) {
        return std::nullopt;
    }
    InputMessage m;
    m.type = InputMessageType::Key;
    m.down = data[0] == kBinKeyDown;
    m.code.assign(reinterpret_cast<const char*>(data + kBinKeyHeaderLength), n);
    return m;
}

// JSON "seq": values below 1 count as none, larger ones keep their low 32 bits.
uint32_t JsonSeq(JsonRef obj) {
    JsonRef seq = JsonGet(obj, "seq");
    if (seq.node() && seq.node()->kind == JsonKind::Uint64) {
        return static_cast<uint32_t>(seq.node()->scalar.uint64);
    }
    const int64_t v = JsonAsInt(seq, 0);
    return v < 1 ? 0 : static_cast<uint32_t>(v);
}

bool ReadJsonPosition(JsonRef obj, InputMessage& m) {
    JsonRef x = JsonGet(obj, "x");
    JsonRef y = JsonGet(obj, "y");
    if (!JsonIsNumber(x) || !JsonIsNumber(y)) {
        return false;
    }
    m.hasPosition = true;
    m.x = JsonAsDouble(x, 0);
    m.y = JsonAsDouble(y, 0);
    return true;
}

std::optional<InputMessage> ParsePointer(JsonRef obj, const std::string& action) {
    InputMessage m;
    if (!ReadJsonPosition(obj, m)) {
        return std::nullopt;
    }
    m.seq = JsonSeq(obj);
    if (action == "move") {
        m.type = InputMessageType::PointerMove;
        return m;
    }
    m.type = InputMessageType::PointerButton;
    m.button = static_cast<uint64_t>(JsonGetInt(obj, "button", 0));
    m.down = action == "down";
    m.moveOnly = action != "down" && action != "up";
    return m;
}

std::optional<InputMessage> ParseWheel(JsonRef obj) {
    InputMessage m;
    if (!ReadJsonPosition(obj, m)) {
        return std::nullopt;
    }
    m.type = InputMessageType::Wheel;
    m.dx = JsonGetDouble(obj, "dx", 0);
    m.dy = JsonGetDouble(obj, "dy", 0);
    if (!std::isfinite(m.dx) || !std::isfinite(m.dy)) {
        return std::nullopt;
    }
    return m;
}

std::optional<InputMessage> ParseLocks(JsonRef obj) {
    InputMessage m;
    m.type = InputMessageType::Locks;
    auto read = [&](const char* key, std::optional<bool>& out) {
        JsonRef v = JsonGet(obj, key);
        if (JsonIsBool(v)) {
            out = JsonAsBool(v, false);
        }
    };
    read("num", m.num);
    read("caps", m.caps);
    read("scroll", m.scroll);
    return m;
}

}  // namespace

std::optional<InputMessage> ParseBinaryInput(const uint8_t* data, size_t length) {
    if (!data || length == 0) {
        return std::nullopt;
    }
    InputMessage m;
    switch (data[0]) {
        case kBinMouseMove:
            if (length != kBinMoveLength) {
                return std::nullopt;
            }
            m.type = InputMessageType::PointerMove;
            ReadPosition(m, data + 2);
            m.seq = Le32(data + 6);
            return m;
        case kBinMouseDown:
        case kBinMouseUp:
            if (length != kBinButtonLength || data[2] >= kButtonCount) {
                return std::nullopt;
            }
            m.type = InputMessageType::PointerButton;
            m.button = data[2];
            m.down = data[0] == kBinMouseDown;
            ReadPosition(m, data + 3);
            m.seq = Le32(data + 7);
            return m;
        case kBinWheel: {
            if (length != kBinWheelLength) {
                return std::nullopt;
            }
            m.type = InputMessageType::Wheel;
            const float dx = LeFloat(data + 7);
            const float dy = LeFloat(data + 11);
            if (!std::isfinite(dx) || !std::isfinite(dy)) {
                return std::nullopt;
            }
            m.dx = dx;
            m.dy = dy;
            if (data[2] & 0x02) {
                ReadPosition(m, data + 3);
            }
            return m;
        }
        case kBinKeyDown:
        case kBinKeyUp:
            return ParseBinaryKey(data, length);
        default:
            return std::nullopt;
    }
}

std::optional<InputMessage> ParseJsonInput(std::string_view text) {
    if (text.size() > kMaxJsonInputBytes) {
        return std::nullopt;
    }
    JsonValue doc = ParseJson(text);
    JsonRef obj(doc);
    if (!JsonIsObject(obj)) {
        return std::nullopt;
    }
    const std::string type = JsonGetString(obj, "type", "");
    const std::string action = JsonGetString(obj, "action", "");
    if (type == "key") {
        if (action != "down" && action != "up") {
            return std::nullopt;
        }
        InputMessage m;
        m.type = InputMessageType::Key;
        m.down = action == "down";
        m.code = JsonGetString(obj, "code", "");
        return m;
    }
    if (type == "locks") {
        return ParseLocks(obj);
    }
    if (type == "text" || type == "type-text") {
        InputMessage m;
        if (type == "type-text" && action == "cancel") {
            m.type = InputMessageType::CancelTyping;
            return m;
        }
        m.type = type == "text" ? InputMessageType::UnicodeText : InputMessageType::TypeText;
        m.text = JsonGetString(obj, "text", "");
        return m;
    }
    if (type == "pointer") {
        return ParsePointer(obj, action);
    }
    if (type == "wheel") {
        return ParseWheel(obj);
    }
    return std::nullopt;
}

}  // namespace marlune
