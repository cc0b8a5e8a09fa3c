#include "platform/input/key_codes.h"

#include <array>

namespace marlune::platform {

namespace {

constexpr uint8_t E = 0x80;  // the E0 prefix

// Every key the injector can name. From 01 to 58 (Escape to F12) evdev took
// the set-1 numbers, but for byte 45, which the injector sends for Pause.
constexpr std::array<KeyCodeEntry, 102> kKeys{{
    {0x01, 1, "ESC", ""},        {0x02, 2, "AE01", ""},       {0x03, 3, "AE02", ""},
    {0x04, 4, "AE03", ""},       {0x05, 5, "AE04", ""},       {0x06, 6, "AE05", ""},
    {0x07, 7, "AE06", ""},       {0x08, 8, "AE07", ""},       {0x09, 9, "AE08", ""},
    {0x0A, 10, "AE09", ""},      {0x0B, 11, "AE10", ""},      {0x0C, 12, "AE11", ""},
    {0x0D, 13, "AE12", ""},      {0x0E, 14, "BKSP", ""},      {0x0F, 15, "TAB", ""},
    {0x10, 16, "AD01", ""},      {0x11, 17, "AD02", ""},      {0x12, 18, "AD03", ""},
    {0x13, 19, "AD04", ""},      {0x14, 20, "AD05", ""},      {0x15, 21, "AD06", ""},
    {0x16, 22, "AD07", ""},      {0x17, 23, "AD08", ""},      {0x18, 24, "AD09", ""},
    {0x19, 25, "AD10", ""},      {0x1A, 26, "AD11", ""},      {0x1B, 27, "AD12", ""},
    {0x1C, 28, "RTRN", ""},      {0x1D, 29, "LCTL", ""},      {0x1E, 30, "AC01", ""},
    {0x1F, 31, "AC02", ""},      {0x20, 32, "AC03", ""},      {0x21, 33, "AC04", ""},
    {0x22, 34, "AC05", ""},      {0x23, 35, "AC06", ""},      {0x24, 36, "AC07", ""},
    {0x25, 37, "AC08", ""},      {0x26, 38, "AC09", ""},      {0x27, 39, "AC10", ""},
    {0x28, 40, "AC11", ""},      {0x29, 41, "TLDE", ""},      {0x2A, 42, "LFSH", ""},
    {0x2B, 43, "BKSL", "AC12"},  {0x2C, 44, "AB01", ""},      {0x2D, 45, "AB02", ""},
    {0x2E, 46, "AB03", ""},      {0x2F, 47, "AB04", ""},      {0x30, 48, "AB05", ""},
    {0x31, 49, "AB06", ""},      {0x32, 50, "AB07", ""},      {0x33, 51, "AB08", ""},
    {0x34, 52, "AB09", ""},      {0x35, 53, "AB10", ""},      {0x36, 54, "RTSH", ""},
    {0x37, 55, "KPMU", ""},      {0x38, 56, "LALT", ""},      {0x39, 57, "SPCE", ""},
    {0x3A, 58, "CAPS", ""},      {0x3B, 59, "FK01", ""},      {0x3C, 60, "FK02", ""},
    {0x3D, 61, "FK03", ""},      {0x3E, 62, "FK04", ""},      {0x3F, 63, "FK05", ""},
    {0x40, 64, "FK06", ""},      {0x41, 65, "FK07", ""},      {0x42, 66, "FK08", ""},
    {0x43, 67, "FK09", ""},      {0x44, 68, "FK10", ""},      {0x45, 119, "PAUS", ""},
    {0x46, 70, "SCLK", ""},      {0x47, 71, "KP7", ""},       {0x48, 72, "KP8", ""},
    {0x49, 73, "KP9", ""},       {0x4A, 74, "KPSU", ""},      {0x4B, 75, "KP4", ""},
    {0x4C, 76, "KP5", ""},       {0x4D, 77, "KP6", ""},       {0x4E, 78, "KPAD", ""},
    {0x4F, 79, "KP1", ""},       {0x50, 80, "KP2", ""},       {0x51, 81, "KP3", ""},
    {0x52, 82, "KP0", ""},       {0x53, 83, "KPDL", ""},      {0x56, 86, "LSGT", ""},
    {0x57, 87, "FK11", ""},      {0x58, 88, "FK12", ""},      {0x59, 117, "KPEQ", ""},
    {0x73, 89, "AB11", ""},      {0x7D, 124, "AE13", ""},     {0x7E, 121, "I129", "KPDC"},
    {E | 0x1C, 96, "KPEN", ""},  {E | 0x1D, 97, "RCTL", ""},  {E | 0x35, 98, "KPDV", ""},
    {E | 0x37, 99, "PRSC", ""},  {E | 0x38, 100, "RALT", ""}, {E | 0x45, 69, "NMLK", ""},
    {E | 0x47, 102, "HOME", ""}, {E | 0x48, 103, "UP", ""},   {E | 0x49, 104, "PGUP", ""},
    {E | 0x4B, 105, "LEFT", ""}, {E | 0x4D, 106, "RGHT", ""}, {E | 0x4F, 107, "END", ""},
}};

// The rest of the extended keys, and F13 to F24.
constexpr std::array<KeyCodeEntry, 19> kMoreKeys{{
    {E | 0x50, 108, "DOWN", ""},     {E | 0x51, 109, "PGDN", ""}, {E | 0x52, 110, "INS", ""},
    {E | 0x53, 111, "DELE", ""},     {E | 0x5B, 125, "LWIN", ""}, {E | 0x5C, 126, "RWIN", ""},
    {E | 0x5D, 127, "COMP", "MENU"}, {0x64, 183, "FK13", ""},     {0x65, 184, "FK14", ""},
    {0x66, 185, "FK15", ""},         {0x67, 186, "FK16", ""},     {0x68, 187, "FK17", ""},
    {0x69, 188, "FK18", ""},         {0x6A, 189, "FK19", ""},     {0x6B, 190, "FK20", ""},
    {0x6C, 191, "FK21", ""},         {0x6D, 192, "FK22", ""},     {0x6E, 193, "FK23", ""},
    {0x76, 194, "FK24", ""},
}};

template <class Pred>
const KeyCodeEntry* Find(Pred pred) {
    for (const KeyCodeEntry& e : kKeys) {
        if (pred(e)) {
            return &e;
        }
    }
    for (const KeyCodeEntry& e : kMoreKeys) {
        if (pred(e)) {
            return &e;
        }
    }
    return nullptr;
}

}  // namespace

const KeyCodeEntry* FindKeyByte(uint8_t key) {
    return key ? Find([&](const KeyCodeEntry& e) { return e.key == key; }) : nullptr;
}

const KeyCodeEntry* FindEvdev(uint16_t evdev) {
    return evdev ? Find([&](const KeyCodeEntry& e) { return e.evdev == evdev; }) : nullptr;
}

const KeyCodeEntry* FindKeyName(std::string_view name) {
    if (name.empty()) {
        return nullptr;
    }
    return Find([&](const KeyCodeEntry& e) { return e.name == name || e.altName == name; });
}

}  // namespace marlune::platform
