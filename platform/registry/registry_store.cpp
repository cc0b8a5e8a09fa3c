#include "platform/registry/registry_store.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ascii/hex_digit.h"
#include "platform/fd/unique_fd.h"
#include "platform/folders/known_folders.h"
#include "platform/identity/impersonation.h"

namespace marlune::platform {

namespace {

constexpr char kHeader[] = "marlune-registry 1";
// The largest hive that is read; no write may make one larger, or every
// later read and write of the hive would fail.
constexpr size_t kMaxHiveBytes = 16u << 20;

enum class ValueType { String, Dword, Binary };

struct Entry {
    std::string key;
    std::string name;
    ValueType type = ValueType::String;
    std::string data;  // the string, the number in decimal, or the bytes in hex
};

// In-process writers of one hive also serialise here; flock covers the rest.
std::mutex g_writeMutex;

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y) {
            return false;
        }
    }
    return true;
}

// Key paths accept either separator and ignore leading, trailing and
// doubled ones, so "Software\\X" and "Software/X/" are one key.
std::string NormaliseKey(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '/' || c == '\\') {
            if (!out.empty() && out.back() != '\\') {
                out.push_back('\\');
            }
        } else {
            out.push_back(c);
        }
    }
    if (!out.empty() && out.back() == '\\') {
        out.pop_back();
    }
    return out;
}

std::string Escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

bool Unescape(std::string_view s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out.push_back(s[i]);
            continue;
        }
        if (++i >= s.size()) {
            return false;
        }
        switch (s[i]) {
            case '\\':
                out.push_back('\\');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case '0':
                out.push_back('\0');
                break;
            default:
                return false;
        }
    }
    return true;
}

std::string ParentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool MakeDirs(const std::string& dir) {
    if (dir.empty()) {
        return false;
    }
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    if (!MakeDirs(ParentOf(dir))) {
        return false;
    }
    return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

int ResultForErrno(int e) {
    return e == ENOENT ? kRegistryNoPath : kRegistryAccessDenied;
}

// Reads the hive; a missing file is an empty hive.
int Load(const std::string& path, std::vector<Entry>& entries) {
    entries.clear();
    // O_NONBLOCK: a pipe in the hive's place must not hold the open forever.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.Get() < 0) {
        return errno == ENOENT ? kRegistryOk : ResultForErrno(errno);
    }
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return kRegistryAccessDenied;
    }
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd.Get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return kRegistryAccessDenied;
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > kMaxHiveBytes) {
            return kRegistryBadHive;
        }
    }
    if (text.empty()) {
        return kRegistryOk;
    }
    size_t pos = text.find('\n');
    if (pos == std::string::npos || text.compare(0, pos, kHeader) != 0) {
        return kRegistryBadHive;
    }
    ++pos;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            return kRegistryBadHive;
        }
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        std::string_view field[4];
        size_t start = 0;
        for (int i = 0; i < 3; ++i) {
            size_t tab = line.find('\t', start);
            if (tab == std::string_view::npos) {
                return kRegistryBadHive;
            }
            field[i] = line.substr(start, tab - start);
            start = tab + 1;
        }
        field[3] = line.substr(start);
        Entry e;
        if (!Unescape(field[0], e.key) || !Unescape(field[1], e.name) ||
            !Unescape(field[3], e.data)) {
            return kRegistryBadHive;
        }
        if (field[2] == "sz") {
            e.type = ValueType::String;
        } else if (field[2] == "dword") {
            e.type = ValueType::Dword;
        } else if (field[2] == "binary") {
            e.type = ValueType::Binary;
        } else {
            return kRegistryBadHive;
        }
        entries.push_back(std::move(e));
    }
    return kRegistryOk;
}

const char* TypeName(ValueType type) {
    switch (type) {
        case ValueType::String:
            return "sz";
        case ValueType::Dword:
            return "dword";
        case ValueType::Binary:
            return "binary";
    }
    return "sz";
}

std::string ToHex(std::string_view bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

bool FromHex(std::string_view hex, std::string& out) {
    out.clear();
    if (hex.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_digit_value(static_cast<unsigned char>(hex[i]));
        const int lo = hex_digit_value(static_cast<unsigned char>(hex[i + 1]));
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int Store(const std::string& path, const std::vector<Entry>& entries) {
    std::string text = std::string(kHeader) + "\n";
    for (const Entry& e : entries) {
        text += Escape(e.key) + "\t" + Escape(e.name) + "\t" + TypeName(e.type) + "\t" +
                Escape(e.data) + "\n";
    }
    if (text.size() > kMaxHiveBytes) {
        return kRegistryHiveFull;
    }
    const std::string dir = ParentOf(path);
    const std::string tmp =
        path + "." + std::to_string(getpid()) + "." +
        std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) + ".tmp";
    // Always a new file: a leftover of the same name is removed first.
    unlink(tmp.c_str());
    UniqueFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.Get() < 0) {
        return ResultForErrno(errno);
    }
    if (!WriteAll(fd.Get(), text) || fsync(fd.Get()) != 0) {
        unlink(tmp.c_str());
        return kRegistryAccessDenied;
    }
    close(fd.Release());
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        unlink(tmp.c_str());
        return ResultForErrno(e);
    }
    UniqueFd dfd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.Get() >= 0) {
        fsync(dfd.Get());
    }
    return kRegistryOk;
}

Entry* Find(std::vector<Entry>& entries, const std::string& key, std::string_view name) {
    for (Entry& e : entries) {
        if (EqualsIgnoreCase(e.key, key) && EqualsIgnoreCase(e.name, name)) {
            return &e;
        }
    }
    return nullptr;
}

// Runs fn with the thread acting as the hive's owner, when there is one.
int AsOwner(const std::optional<UserAccount>& actAs, const std::function<int()>& fn) {
    if (!actAs) {
        return fn();
    }
    ScopedImpersonation imp(*actAs);
    if (!imp.ok()) {
        return kRegistryAccessDenied;
    }
    return fn();
}

int Modify(const std::string& path, const std::optional<UserAccount>& actAs,
           const std::function<int(std::vector<Entry>&)>& change) {
    if (path.empty()) {
        return kRegistryNoPath;
    }
    return AsOwner(actAs, [&]() -> int {
        if (!MakeDirs(ParentOf(path))) {
            return kRegistryNoPath;
        }
        std::lock_guard<std::mutex> lock(g_writeMutex);
        UniqueFd lockFd(
            open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (lockFd.Get() < 0 || flock(lockFd.Get(), LOCK_EX) != 0) {
            return kRegistryAccessDenied;
        }
        std::vector<Entry> entries;
        int r = Load(path, entries);
        if (r != kRegistryOk) {
            return r;
        }
        r = change(entries);
        if (r != kRegistryOk) {
            return r;
        }
        return Store(path, entries);
    });
}

int Read(const std::string& path, const std::optional<UserAccount>& actAs, std::string_view key,
         std::string_view name, ValueType type, std::string& data) {
    if (path.empty()) {
        return kRegistryNoPath;
    }
    return AsOwner(actAs, [&]() -> int {
        std::vector<Entry> entries;
        int r = Load(path, entries);
        if (r != kRegistryOk) {
            return r;
        }
        Entry* e = Find(entries, NormaliseKey(key), name);
        if (!e) {
            return kRegistryNotFound;
        }
        if (e->type != type) {
            return kRegistryWrongType;
        }
        data = e->data;
        return kRegistryOk;
    });
}

int Write(const std::string& path, const std::optional<UserAccount>& actAs, std::string_view key,
          std::string_view name, ValueType type, std::string data) {
    const std::string k = NormaliseKey(key);
    return Modify(path, actAs, [&](std::vector<Entry>& entries) {
        Entry* e = Find(entries, k, name);
        if (!e) {
            entries.push_back(Entry{k, std::string(name), type, std::move(data)});
        } else {
            e->type = type;
            e->data = std::move(data);
        }
        return static_cast<int>(kRegistryOk);
    });
}

}  // namespace

RegistryStore RegistryStore::Machine() {
    std::string root = KnownFolderPath(KnownFolder::ProgramData);
    return RegistryStore(root.empty() ? root : root + "/registry/machine.reg", std::nullopt);
}

RegistryStore RegistryStore::ForUser(const UserAccount* user) {
    std::string root = KnownFolderPath(KnownFolder::LocalAppData, user);
    std::optional<UserAccount> actAs;
    if (user && user->uid != geteuid()) {
        actAs = *user;
    }
    return RegistryStore(root.empty() ? root : root + "/marlune/registry/user.reg", actAs);
}

RegistryStore::RegistryStore(std::string path, std::optional<UserAccount> actAs)
    : path_(std::move(path)), actAs_(std::move(actAs)) {}

int RegistryStore::GetString(std::string_view key, std::string_view name, std::string& out) const {
    return Read(path_, actAs_, key, name, ValueType::String, out);
}

int RegistryStore::GetDword(std::string_view key, std::string_view name, uint32_t& out) const {
    std::string data;
    int r = Read(path_, actAs_, key, name, ValueType::Dword, data);
    if (r == kRegistryOk) {
        out = static_cast<uint32_t>(std::strtoul(data.c_str(), nullptr, 10));
    }
    return r;
}

int RegistryStore::SetString(std::string_view key, std::string_view name,
                             std::string_view value) const {
    return Write(path_, actAs_, key, name, ValueType::String, std::string(value));
}

int RegistryStore::SetDword(std::string_view key, std::string_view name, uint32_t value) const {
    return Write(path_, actAs_, key, name, ValueType::Dword, std::to_string(value));
}

int RegistryStore::GetBinary(std::string_view key, std::string_view name, std::string& out) const {
    std::string data;
    int r = Read(path_, actAs_, key, name, ValueType::Binary, data);
    if (r == kRegistryOk && !FromHex(data, out)) {
        return kRegistryBadHive;
    }
    return r;
}

int RegistryStore::SetBinary(std::string_view key, std::string_view name,
                             std::string_view bytes) const {
    return Write(path_, actAs_, key, name, ValueType::Binary, ToHex(bytes));
}

int RegistryStore::DeleteValue(std::string_view key, std::string_view name) const {
    const std::string k = NormaliseKey(key);
    return Modify(path_, actAs_, [&](std::vector<Entry>& entries) {
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (EqualsIgnoreCase(it->key, k) && EqualsIgnoreCase(it->name, name)) {
                entries.erase(it);
                return static_cast<int>(kRegistryOk);
            }
        }
        return static_cast<int>(kRegistryNotFound);
    });
}

int RegistryStore::DeleteKeyTree(std::string_view key) const {
    const std::string k = NormaliseKey(key);
    return Modify(path_, actAs_, [&](std::vector<Entry>& entries) {
        const size_t before = entries.size();
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const Entry& e) {
                                         return EqualsIgnoreCase(e.key, k) ||
                                                (e.key.size() > k.size() && e.key[k.size()] == '\\' &&
                                                 EqualsIgnoreCase(std::string_view(e.key).substr(0, k.size()), k));
                                     }),
                      entries.end());
        return static_cast<int>(entries.size() == before ? kRegistryNotFound : kRegistryOk);
    });
}

}  // namespace marlune::platform
