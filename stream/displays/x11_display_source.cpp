#include "stream/displays/x11_display_source.h"

#include "platform/x11/x11_outputs.h"
#include "platform/x11/x11_windows.h"

namespace marlune {

namespace {

int DxgiRotation(int degrees) {
    switch (degrees) {
        case 90:
            return 2;
        case 180:
            return 3;
        case 270:
            return 4;
        default:
            return kRotationIdentity;
    }
}

}  // namespace

std::string X11DeviceName(int outputIndex) {
    return "\\\\.\\DISPLAY" + std::to_string(outputIndex + 1);
}

std::shared_ptr<X11DisplaySource> X11DisplaySource::Open(const char* display) {
    auto c = x11::Connection::Open(display);
    if (!c)
        return nullptr;
    return std::make_shared<X11DisplaySource>(std::move(c));
}

X11DisplaySource::X11DisplaySource(std::unique_ptr<x11::Connection> c) : c_(std::move(c)) {}

uint64_t X11DisplaySource::AdapterLuid() const {
    return 0x10000u + static_cast<uint64_t>(c_->screen());
}

bool X11DisplaySource::Adapters(std::vector<Adapter>* out) {
    out->clear();
    auto adapter = std::make_shared<DisplayAdapter>();
    adapter->luid = AdapterLuid();
    adapter->description = x11::ProviderName(*c_);
    if (adapter->description.empty()) {
        adapter->description = "X screen " + std::to_string(c_->screen());
    }
    Adapter entry;
    entry.adapter = adapter;
    for (const auto& o : x11::ListOutputs(*c_)) {
        if (!o.active)
            continue;
        auto output = std::make_shared<DisplayOutput>();
        output->deviceName = X11DeviceName(o.index);
        output->adapterLuid = adapter->luid;
        output->desktopRect = {o.x, o.y, o.x + o.width, o.y + o.height};
        output->rotation = DxgiRotation(o.rotationDegrees);
        output->monitor = o.id;
        output->native = o.id;
        entry.outputs.push_back(output);
    }
    out->push_back(std::move(entry));
    return true;
}

std::vector<std::pair<std::string, uint64_t>> X11DisplaySource::ActiveSourceAdapters() {
    std::vector<std::pair<std::string, uint64_t>> out;
    for (const auto& o : x11::ListOutputs(*c_)) {
        if (o.active)
            out.emplace_back(X11DeviceName(o.index), AdapterLuid());
    }
    return out;
}

std::vector<DisplaySource::Monitor> X11DisplaySource::Monitors() {
    std::vector<Monitor> out;
    for (const auto& o : x11::ListOutputs(*c_)) {
        if (!o.active)
            continue;
        out.push_back(
            {o.id, X11DeviceName(o.index), {o.x, o.y, o.x + o.width, o.y + o.height}, o.primary});
    }
    return out;
}

DisplaySource::MonitorDetails X11DisplaySource::Details(uint64_t monitor, const std::string&) {
    MonitorDetails d;
    const auto outputs = x11::ListOutputs(*c_);
    bool anyPrimary = false;
    for (const auto& o : outputs)
        anyPrimary = anyPrimary || (o.active && o.primary);
    for (const auto& o : outputs) {
        if (o.id != monitor)
            continue;
        // Without a primary output the one at the origin plays that part.
        d.primary = anyPrimary ? o.primary : (o.active && o.x == 0 && o.y == 0);
        d.refreshRate = o.refreshHz;
        d.dpi = 96;
    }
    return d;
}

std::string X11DisplaySource::ActiveDisplayDeviceName() {
    const auto outputs = x11::ListOutputs(*c_);
    auto at = [&](int x, int y) -> std::string {
        for (const auto& o : outputs) {
            if (o.active && x >= o.x && x < o.x + o.width && y >= o.y && y < o.y + o.height) {
                return X11DeviceName(o.index);
            }
        }
        return {};
    };
    const x11::ActiveWindow w = x11::ReadActiveWindow(*c_);
    // No window manager or the desktop itself in front: follow the pointer.
    if (!w.present || w.desktop) {
        int x = 0, y = 0;
        if (!x11::PointerPosition(*c_, &x, &y))
            return {};
        return at(x, y);
    }
    if (w.minimised)
        return {};
    // The output with the largest share of the window.
    long best = 0;
    std::string name;
    for (const auto& o : outputs) {
        if (!o.active)
            continue;
        const long ix = std::max(0, std::min(w.x + w.width, o.x + o.width) - std::max(w.x, o.x));
        const long iy = std::max(0, std::min(w.y + w.height, o.y + o.height) - std::max(w.y, o.y));
        if (ix * iy > best) {
            best = ix * iy;
            name = X11DeviceName(o.index);
        }
    }
    return name;
}

std::shared_ptr<DisplaySource> PlatformDisplaySource() {
    return X11DisplaySource::Open();
}

}  // namespace marlune
