#pragma once
// The seat: a host serving a remote-desktop session of its own in
// multi-session mode, with its own settings directory, its own API port and
// a proof that ties its relay registration to the machine.

#include <string>
#include <string_view>

#include "core/json/json_value.h"

namespace marlune {

enum SeatState { kSeatNone = 0, kSeatActive = 1, kSeatUnusable = 2 };

// What the relay checks seat proofs with; host and relay must agree.
inline constexpr char kSeatProofLabel[] = "marlune-seat-v1|";

inline constexpr char kSeatUnusableMessage[] =
    "Nessun utente collegato in questa sessione di Desktop remoto";

// Decides the seat once per process and returns the state.
int SeatMode();
bool SeatActive();
std::string SeatDisplayName();
std::string SeatStatusJson();
void AddSeatRegistration(JsonRef object, std::string_view seatDeviceKey);
std::string SeatProof(std::string_view machineDeviceKey, std::string_view seatDeviceKey);

// The settings directory the seat chose (empty without a seat).
std::string SeatDirectory();

// Forgets the seat (closing its mutex and API block) so a test can decide
// it again. Tests only.
void ResetSeatForTesting();

}  // namespace marlune
