#pragma once
// Path rules shared by the clipboard and file-transfer operations: decoding
// of names that arrive in HTTP headers, validation of relative paths and
// transfer ids sent by the technician, file-name cleaning, unique names and
// link detection. Text from and to the client is UTF-8; paths are native.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/result.h"
#include "platform/fd/unique_fd.h"

namespace marlune {

// Every "%" must be followed by two hex digits, else the whole text fails.
// No other escape: "+" stays "+".
std::optional<std::string> percent_decode(std::string_view text);
// A "%" not followed by two hex digits stays a literal "%".
std::string percent_decode_lenient(std::string_view text);

// 1 to 48 bytes of "-", "_", digits and ASCII letters.
bool is_valid_transfer_id(std::string_view text);
bool is_valid_path_component(std::string_view component);
// The components of a client-supplied relative path ("/" or "\" separated),
// percent-decoded first when decode is set; nothing when any rule fails.
std::optional<std::vector<std::string>> parse_relative_path(std::string_view text, bool decode);
std::string join_relative_path(const std::vector<std::string>& components);
// A safe file name made of whatever a client sent as one.
std::string sanitize_file_name(std::string_view name);
// Extension (with its dot) and stem of the file-name part of a path. A name
// whose only dot is its first character has no extension (".env").
std::string file_extension(std::string_view path);
std::string file_stem(std::string_view path);
// A new random id: 36 upper-case hexadecimal characters in GUID form.
std::string new_transfer_id();

// A missing entry or a symbolic link (what the other platform calls a name
// surrogate: links and junctions).
bool is_name_surrogate_link(const std::string& path);
// False for an empty path and for a root; otherwise true when the folder is
// missing or is a link.
bool folder_missing_or_link(const std::string& folder);
// Creates a new file (never an existing one, never through a link) for
// writing; an invalid descriptor with errno set on failure.
platform::UniqueFd create_new_file(const std::string& path);

struct CreatedFile {
    platform::UniqueFd file;
    std::string path;
};
inline constexpr char kCreateFileFailedMessage[] = "Could not create destination file";
// Creates name in folder, or "stem (N)ext" for the first free N of 1..999,
// or "<new id>-name" after that.
platform::Result<CreatedFile> create_unique_file(const std::string& folder,
                                                 const std::string& name);

}  // namespace marlune
