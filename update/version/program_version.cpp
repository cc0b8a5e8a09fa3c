#include "update/version/program_version.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/fd/unique_fd.h"

namespace marlune {

namespace {

constexpr char kNoteName[] = "Marlune";
constexpr uint32_t kVersionNoteType = 1;
constexpr size_t kVersionNumbers = 4;
// Sections past this many are not from a program of ours.
constexpr size_t kMaxSections = 4096;
constexpr uint64_t kMaxNoteSection = 1 << 20;

bool ReadAt(int fd, uint64_t offset, void* out, size_t length) {
    auto* p = static_cast<char*>(out);
    while (length > 0) {
        const ssize_t n = pread(fd, p, length, static_cast<off_t>(offset));
        if (n <= 0)
            return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return true;
}

uint32_t Aligned4(uint32_t n) {
    return (n + 3u) & ~3u;
}

// The version numbers in one note section's bytes, when our note is there.
bool FindVersionNote(const std::vector<char>& bytes, uint32_t numbers[kVersionNumbers]) {
    size_t pos = 0;
    while (pos + 12 <= bytes.size()) {
        uint32_t head[3];
        std::memcpy(head, bytes.data() + pos, sizeof head);
        const size_t nameAt = pos + 12;
        const size_t descAt = nameAt + Aligned4(head[0]);
        const size_t end = descAt + Aligned4(head[1]);
        if (head[0] > bytes.size() || head[1] > bytes.size() || end > bytes.size())
            return false;
        if (head[2] == kVersionNoteType && head[0] == sizeof kNoteName &&
            std::memcmp(bytes.data() + nameAt, kNoteName, sizeof kNoteName) == 0 &&
            head[1] == kVersionNumbers * sizeof(uint32_t)) {
            std::memcpy(numbers, bytes.data() + descAt, kVersionNumbers * sizeof(uint32_t));
            return true;
        }
        pos = end;
    }
    return false;
}

template <typename Ehdr, typename Shdr>
bool ReadVersionNote(int fd, uint32_t numbers[kVersionNumbers]) {
    Ehdr eh;
    if (!ReadAt(fd, 0, &eh, sizeof eh) || eh.e_shentsize != sizeof(Shdr) ||
        eh.e_shnum > kMaxSections)
        return false;
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        Shdr sh;
        if (!ReadAt(fd, eh.e_shoff + i * sizeof(Shdr), &sh, sizeof sh))
            return false;
        if (sh.sh_type != SHT_NOTE || sh.sh_size > kMaxNoteSection)
            continue;
        std::vector<char> bytes(sh.sh_size);
        if (ReadAt(fd, sh.sh_offset, bytes.data(), bytes.size()) && FindVersionNote(bytes, numbers))
            return true;
    }
    return false;
}

}  // namespace

std::string FileVersionText(const std::string& path) {
    platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    unsigned char ident[EI_NIDENT];
    if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !ReadAt(fd.Get(), 0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0 ||
        ident[EI_DATA] != ELFDATA2LSB)
        return {};
    uint32_t n[kVersionNumbers] = {};
    const bool found =
        ident[EI_CLASS] == ELFCLASS64
            ? ReadVersionNote<Elf64_Ehdr, Elf64_Shdr>(fd.Get(), n)
            : ident[EI_CLASS] == ELFCLASS32 && ReadVersionNote<Elf32_Ehdr, Elf32_Shdr>(fd.Get(), n);
    if (!found)
        return {};
    return std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]);
}

std::string program_version() {
    const std::string version = FileVersionText("/proc/self/exe");
    return version.empty() ? std::string("1.0.0") : version;
}

}  // namespace marlune
