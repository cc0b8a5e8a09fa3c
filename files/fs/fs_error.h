#pragma once
// Answers of the remote file browser: a status with a JSON body, and the
// error replies {"error": message, "code": code} with the Italian texts the
// technician reads.

#include <cstdint>
#include <string>

#include "core/json/json_value.h"

namespace marlune {

struct FsError {
    int status = 500;
    std::string code;
    std::string message;
};

// A reply as the routes send it.
struct FsReply {
    int status = 200;
    JsonValue body;
};

inline constexpr char kFsBadPath[] = "bad-path";
inline constexpr char kFsDenied[] = "denied";
inline constexpr char kFsNotFound[] = "not-found";
inline constexpr char kFsIo[] = "io";
inline constexpr char kFsTooLarge[] = "too-large";
inline constexpr char kFsExists[] = "exists";
inline constexpr char kFsBadRange[] = "bad-range";

inline constexpr char kFsMessageBadAbsolutePath[] =
    "Percorso non valido: serve un percorso assoluto su un'unità (C:\\...).";
inline constexpr char kFsMessageBadRequest[] = "Richiesta non valida.";
inline constexpr char kFsMessageNotAFolder[] = "Il percorso non è una cartella.";
inline constexpr char kFsMessageDenied[] = "Accesso negato.";
inline constexpr char kFsMessageLocalOnly[] =
    "Trasferimento file disponibile solo nelle sessioni remote.";

// The reply for a Windows error number (the table of the file browser);
// numbers it does not list are 500 "io".
FsError FsErrorFromWin32(uint32_t error);
// The same for an errno value, through the program's one errno map.
FsError FsErrorFromErrno(int error);
FsError FsBadPathError(std::string message = kFsMessageBadAbsolutePath);
// What every operation answers when it cannot act as the session user.
FsError FsDeniedError();

FsReply FsErrorReply(const FsError& error);
FsReply FsOkReply(JsonValue body);

}  // namespace marlune
