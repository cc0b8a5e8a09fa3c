#include "files/fs/fs_error.h"

#include <initializer_list>

#include "platform/errors/win32_error.h"

namespace marlune {

namespace {

struct Win32Row {
    std::initializer_list<uint32_t> errors;
    int status;
    const char* code;
    const char* message;
};

const Win32Row kWin32Table[] = {
    {{2, 3, 15, 21, 53, 55, 67}, 404, kFsNotFound, "File o cartella non trovati."},
    {{5, 19, 65, 1314}, 403, kFsDenied, kFsMessageDenied},
    {{32, 33}, 500, kFsIo, "Il file è in uso da un altro programma."},
    {{39, 112}, 413, kFsTooLarge, "Spazio su disco insufficiente."},
    {{80, 183}, 409, kFsExists, "Esiste già un file o una cartella con questo nome."},
    {{123, 161, 206, 267}, 400, kFsBadPath, "Percorso non valido."},
    {{223}, 413, kFsTooLarge, "File troppo grande per questa unità."},
};

}  // namespace

FsError FsErrorFromWin32(uint32_t error) {
    for (const Win32Row& row : kWin32Table) {
        for (uint32_t e : row.errors) {
            if (e == error) {
                return {row.status, row.code, row.message};
            }
        }
    }
    return {500, kFsIo, "Operazione sul disco non riuscita."};
}

FsError FsErrorFromErrno(int error) {
    return FsErrorFromWin32(platform::Win32ErrorFromErrno(error));
}

FsError FsBadPathError(std::string message) {
    return {400, kFsBadPath, std::move(message)};
}

FsError FsDeniedError() {
    return {403, kFsDenied, kFsMessageDenied};
}

FsReply FsErrorReply(const FsError& error) {
    FsReply reply;
    reply.status = error.status;
    reply.body = JsonMakeObject();
    JsonSetString(reply.body, "error", error.message);
    JsonSetString(reply.body, "code", error.code);
    return reply;
}

FsReply FsOkReply(JsonValue body) {
    FsReply reply;
    reply.body = std::move(body);
    return reply;
}

}  // namespace marlune
