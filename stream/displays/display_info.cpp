#include "stream/displays/display_info.h"

#include <algorithm>
#include <cctype>

#include "stream/displays/display_source.h"

namespace marlune {

int DisplayNumber(std::string_view name) {
    size_t end = name.size();
    size_t start = end;
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9')
        --start;
    const size_t digits = end - start;
    if (digits == 0 || digits > 6)
        return 0;
    int value = 0;
    for (size_t i = start; i < end; ++i)
        value = value * 10 + (name[i] - '0');
    return value;
}

const DisplayInfo* FindDisplayById(const std::vector<DisplayInfo>& displays, std::string_view id) {
    for (const DisplayInfo& display : displays) {
        if (display.id == id) {
            return &display;
        }
    }
    return nullptr;
}

std::string DisplayIdFromDeviceName(std::string_view name) {
    const size_t slash = name.rfind('\\');
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

namespace {

void FillFromMonitor(DisplaySource& source, DisplayInfo& info) {
    const auto details = source.Details(info.monitor, info.deviceName);
    info.primary = details.primary;
    info.refreshRate = details.refreshRate > 1 ? details.refreshRate : 60;
    info.dpi = details.dpi > 0 ? details.dpi : 96;
}

}  // namespace

std::vector<DisplayInfo> EnumerateDisplays(DisplaySource& source) {
    std::vector<DisplaySource::Adapter> adapters;
    if (!source.Adapters(&adapters))
        return {};
    const auto sources = source.ActiveSourceAdapters();
    std::vector<DisplayInfo> list;
    for (const auto& entry : adapters) {
        if (!entry.adapter)
            continue;
        for (const auto& output : entry.outputs) {
            if (!output || !output->attachedToDesktop)
                continue;
            auto known = std::find_if(list.begin(), list.end(), [&](const DisplayInfo& d) {
                return EqualsNoCase(d.deviceName, output->deviceName);
            });
            if (known != list.end()) {
                // A record moved to its source adapter takes that adapter's
                // output when the walk reaches it.
                if (known->adapter && !known->output &&
                    known->adapter->luid == entry.adapter->luid) {
                    known->output = output;
                    known->hdr = output->hdr;
                }
                continue;
            }
            DisplayInfo info;
            info.adapter = entry.adapter;
            info.output = output;
            for (const auto& [name, luid] : sources) {
                if (!EqualsNoCase(name, output->deviceName) || luid == entry.adapter->luid) {
                    continue;
                }
                if (auto moved = FindAdapterByLuid(source, luid)) {
                    info.adapter = moved;
                    info.output = FindOutputByName(source, luid, output->deviceName);
                }
                break;
            }
            info.deviceName = output->deviceName;
            info.id = DisplayIdFromDeviceName(info.deviceName);
            info.rect = output->desktopRect;
            info.monitor = output->monitor;
            info.rotation = output->rotation;
            info.adapterVendorId = info.adapter->vendorId;
            info.adapterName = info.adapter->description;
            info.hdr = info.output ? info.output->hdr : output->hdr;
            FillFromMonitor(source, info);
            list.push_back(std::move(info));
        }
    }
    if (list.empty()) {
        for (const auto& m : source.Monitors()) {
            if (m.rect.left >= m.rect.right || m.rect.top >= m.rect.bottom)
                continue;
            DisplayInfo info;
            info.deviceName = m.deviceName;
            info.id = DisplayIdFromDeviceName(m.deviceName);
            info.rect = m.rect;
            info.monitor = m.handle;
            FillFromMonitor(source, info);
            list.push_back(std::move(info));
        }
    }
    auto key = [](const DisplayInfo& d) {
        const int n = DisplayNumber(d.deviceName);
        return n != 0 ? n : 0x7FFFFFFF;
    };
    std::stable_sort(list.begin(), list.end(),
                     [&](const DisplayInfo& a, const DisplayInfo& b) { return key(a) < key(b); });
    return list;
}

std::string ActiveDisplayId(DisplaySource& source) {
    const std::string id = DisplayIdFromDeviceName(source.ActiveDisplayDeviceName());
    for (char ch : id) {
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            return {};
    }
    return id;
}

std::shared_ptr<const DisplayAdapter> FindAdapterByLuid(DisplaySource& source, uint64_t luid) {
    std::vector<DisplaySource::Adapter> adapters;
    if (!source.Adapters(&adapters))
        return nullptr;
    for (const auto& a : adapters) {
        if (a.adapter && a.adapter->luid == luid)
            return a.adapter->software ? nullptr : a.adapter;
    }
    return nullptr;
}

std::shared_ptr<const DisplayOutput> FindOutputByName(DisplaySource& source, uint64_t luid,
                                                      const std::string& deviceName) {
    if (deviceName.empty())
        return nullptr;
    std::vector<DisplaySource::Adapter> adapters;
    if (!source.Adapters(&adapters))
        return nullptr;
    for (const auto& a : adapters) {
        if (!a.adapter || a.adapter->luid != luid)
            continue;
        for (const auto& o : a.outputs) {
            if (o && o->attachedToDesktop && EqualsNoCase(o->deviceName, deviceName))
                return o;
        }
        return nullptr;
    }
    return nullptr;
}

bool OutputBelongsToAdapter(const DisplayOutput* output, uint64_t luid) {
    return output && output->adapterLuid == luid;
}

bool FindDisplayOnOtherAdapter(DisplaySource& source, const std::string& deviceName, uint64_t luid,
                               std::shared_ptr<const DisplayAdapter>* adapter,
                               std::shared_ptr<const DisplayOutput>* output) {
    if (deviceName.empty())
        return false;
    std::vector<DisplaySource::Adapter> adapters;
    if (!source.Adapters(&adapters))
        return false;
    for (const auto& a : adapters) {
        if (!a.adapter || a.adapter->software || a.adapter->luid == luid)
            continue;
        for (const auto& o : a.outputs) {
            if (o && o->attachedToDesktop && EqualsNoCase(o->deviceName, deviceName)) {
                if (adapter)
                    *adapter = a.adapter;
                if (output)
                    *output = o;
                return true;
            }
        }
    }
    return false;
}

bool DisplayHdrState(DisplaySource& source, uint64_t luid, const std::string& deviceName,
                     const DisplayOutput* output, bool fallback) {
    if (!deviceName.empty()) {
        if (FindAdapterByLuid(source, luid)) {
            if (auto o = FindOutputByName(source, luid, deviceName))
                return o->hdr;
        }
        std::vector<DisplaySource::Adapter> adapters;
        if (source.Adapters(&adapters)) {
            for (const auto& a : adapters) {
                for (const auto& o : a.outputs) {
                    if (o && o->attachedToDesktop && EqualsNoCase(o->deviceName, deviceName)) {
                        return o->hdr;
                    }
                }
            }
        }
    }
    return output ? output->hdr : fallback;
}

float SdrWhiteScale(DisplaySource& source, const std::string& deviceName) {
    if (deviceName.empty())
        return 1.0f;
    const uint32_t level = source.SdrWhiteLevel(deviceName);
    return std::max(1.0f, static_cast<float>(level / 1000.0));
}

std::vector<DisplayInfo> EnumerateDisplays() {
    auto source = PlatformDisplaySource();
    return source ? EnumerateDisplays(*source) : std::vector<DisplayInfo>{};
}

std::string ActiveDisplayId() {
    auto source = PlatformDisplaySource();
    return source ? ActiveDisplayId(*source) : std::string();
}

}  // namespace marlune
