#include "platform/trayicon/status_notifier_item.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>

namespace marlune::platform {

namespace {

constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr uint32_t kDbusMenuVersion = 3;
constexpr int kRootMenuId = 0;
constexpr int kSeparatorIdBase = 10000;

StatusNotifierItem* Self(void* userdata) {
    return static_cast<StatusNotifierItem*>(userdata);
}

// dbusmenu reads an underscore as a mnemonic mark.
std::string MenuLabel(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '_')
            out += '_';
    }
    return out;
}

// --- org.kde.StatusNotifierItem ---

int GetString(sd_bus_message* reply, const std::string& value) {
    return sd_bus_message_append(reply, "s", value.c_str());
}

int PropCategory(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                 sd_bus_error*) {
    return GetString(reply, "ApplicationStatus");
}
int PropId(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* ud,
           sd_bus_error*) {
    return GetString(reply, Self(ud)->id());
}
int PropTitle(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* ud,
              sd_bus_error*) {
    return GetString(reply, Self(ud)->title());
}
int PropStatus(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
               sd_bus_error*) {
    return GetString(reply, "Active");
}
int PropIconName(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                 sd_bus_error*) {
    return GetString(reply, "");
}
int PropWindowId(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                 sd_bus_error*) {
    return sd_bus_message_append(reply, "i", 0);
}
int PropMenu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
             sd_bus_error*) {
    return sd_bus_message_append(reply, "o", kMenuPath);
}
int PropItemIsMenu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                   sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 0);
}

int AppendPixmaps(sd_bus_message* reply, const TrayIconPixmap& icon) {
    int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    if (r >= 0 && icon.width > 0 && !icon.argb.empty()) {
        r = sd_bus_message_open_container(reply, 'r', "iiay");
        if (r >= 0)
            r = sd_bus_message_append(reply, "ii", icon.width, icon.height);
        if (r >= 0)
            r = sd_bus_message_append_array(reply, 'y', icon.argb.data(), icon.argb.size());
        if (r >= 0)
            r = sd_bus_message_close_container(reply);
    }
    return r >= 0 ? sd_bus_message_close_container(reply) : r;
}

int PropIconPixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* ud,
                   sd_bus_error*) {
    return AppendPixmaps(reply, Self(ud)->icon());
}
int PropEmptyPixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                    sd_bus_error*) {
    return AppendPixmaps(reply, TrayIconPixmap{});
}
int PropToolTip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* ud,
                sd_bus_error*) {
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0)
        r = sd_bus_message_append(reply, "s", "");
    if (r >= 0)
        r = AppendPixmaps(reply, TrayIconPixmap{});
    if (r >= 0)
        r = sd_bus_message_append(reply, "ss", Self(ud)->toolTip().c_str(), "");
    return r >= 0 ? sd_bus_message_close_container(reply) : r;
}

int ReplyEmpty(sd_bus_message* m) {
    return sd_bus_reply_method_return(m, "");
}

int MethodActivate(sd_bus_message* m, void* ud, sd_bus_error*) {
    int x = 0, y = 0;
    sd_bus_message_read(m, "ii", &x, &y);
    if (Self(ud)->events().activate)
        Self(ud)->events().activate(x, y);
    return ReplyEmpty(m);
}
int MethodIgnored(sd_bus_message* m, void*, sd_bus_error*) {
    return ReplyEmpty(m);
}

const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", PropCategory, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", PropId, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", PropTitle, 0, 0),
    SD_BUS_PROPERTY("Status", "s", PropStatus, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", PropWindowId, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", PropIconName, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", PropIconPixmap, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", PropIconName, 0, 0),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", PropEmptyPixmap, 0, 0),
    SD_BUS_PROPERTY("AttentionIconName", "s", PropIconName, 0, 0),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", PropEmptyPixmap, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", PropToolTip, 0, 0),
    SD_BUS_PROPERTY("Menu", "o", PropMenu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", PropItemIsMenu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", MethodActivate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", MethodIgnored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", MethodIgnored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", MethodIgnored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// --- com.canonical.dbusmenu ---

int AppendEntry(sd_bus_message* reply, const char* key, const char* type, const void* value) {
    int r = sd_bus_message_open_container(reply, 'e', "sv");
    if (r >= 0)
        r = sd_bus_message_append(reply, "s", key);
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'v', type);
    if (r >= 0)
        r = sd_bus_message_append_basic(reply, type[0], value);
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    return r >= 0 ? sd_bus_message_close_container(reply) : r;
}

int AppendItemProperties(sd_bus_message* reply, const TrayMenuItem* item) {
    int r = sd_bus_message_open_container(reply, 'a', "{sv}");
    if (r < 0)
        return r;
    if (!item) {
        r = AppendEntry(reply, "children-display", "s", "submenu");
    } else if (item->separator) {
        r = AppendEntry(reply, "type", "s", "separator");
    } else {
        const std::string label = MenuLabel(item->label);
        const int enabled = item->enabled;
        r = AppendEntry(reply, "label", "s", label.c_str());
        if (r >= 0)
            r = AppendEntry(reply, "enabled", "b", &enabled);
    }
    return r >= 0 ? sd_bus_message_close_container(reply) : r;
}

// One node (ia{sv}av): the root with its items as children, or an item.
int AppendNode(sd_bus_message* reply, const StatusNotifierItem& self, const TrayMenuItem* item,
               bool withChildren) {
    int r = sd_bus_message_open_container(reply, 'r', "ia{sv}av");
    if (r >= 0)
        r = sd_bus_message_append(reply, "i", item ? item->id : kRootMenuId);
    if (r >= 0)
        r = AppendItemProperties(reply, item);
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'a', "v");
    for (size_t i = 0; r >= 0 && withChildren && i < self.menu().size(); ++i) {
        r = sd_bus_message_open_container(reply, 'v', "(ia{sv}av)");
        if (r >= 0)
            r = AppendNode(reply, self, &self.menu()[i], false);
        if (r >= 0)
            r = sd_bus_message_close_container(reply);
    }
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    return r >= 0 ? sd_bus_message_close_container(reply) : r;
}

const TrayMenuItem* FindItem(const StatusNotifierItem& self, int id) {
    for (const TrayMenuItem& item : self.menu())
        if (item.id == id)
            return &item;
    return nullptr;
}

int MenuGetLayout(sd_bus_message* m, void* ud, sd_bus_error* error) {
    const StatusNotifierItem& self = *Self(ud);
    int parent = 0, depth = 0;
    int r = sd_bus_message_read(m, "ii", &parent, &depth);
    if (r < 0)
        return r;
    const TrayMenuItem* item = parent == kRootMenuId ? nullptr : FindItem(self, parent);
    if (parent != kRootMenuId && !item)
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Unknown menu item");
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0)
        r = sd_bus_message_append(reply, "u", self.menuRevision());
    if (r >= 0)
        r = AppendNode(reply, self, item, item == nullptr && depth != 0);
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int MenuGetGroupProperties(sd_bus_message* m, void* ud, sd_bus_error*) {
    const StatusNotifierItem& self = *Self(ud);
    const int32_t* ids = nullptr;
    size_t size = 0;
    int r = sd_bus_message_read_array(m, 'i', reinterpret_cast<const void**>(&ids), &size);
    if (r < 0)
        return r;
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (size_t i = 0; r >= 0 && i < size / sizeof(int32_t); ++i) {
        const TrayMenuItem* item = FindItem(self, ids[i]);
        if (!item && ids[i] != kRootMenuId)
            continue;
        r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
        if (r >= 0)
            r = sd_bus_message_append(reply, "i", ids[i]);
        if (r >= 0)
            r = AppendItemProperties(reply, item);
        if (r >= 0)
            r = sd_bus_message_close_container(reply);
    }
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int MenuGetProperty(sd_bus_message* m, void* ud, sd_bus_error* error) {
    int id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &name);
    if (r < 0)
        return r;
    const TrayMenuItem* item = FindItem(*Self(ud), id);
    if (!item || item->separator || std::strcmp(name, "label") != 0)
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Unknown property");
    return sd_bus_reply_method_return(m, "v", "s", MenuLabel(item->label).c_str());
}

void Clicked(StatusNotifierItem& self, int id, const char* event) {
    const TrayMenuItem* item = FindItem(self, id);
    if (item && !item->separator && item->enabled && std::strcmp(event, "clicked") == 0 &&
        self.events().menuCommand)
        self.events().menuCommand(id);
}

int MenuEvent(sd_bus_message* m, void* ud, sd_bus_error*) {
    int id = 0;
    const char* event = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &event);
    if (r < 0)
        return r;
    // Answer first: the command may end the tray.
    r = ReplyEmpty(m);
    Clicked(*Self(ud), id, event);
    return r;
}

int MenuEventGroup(sd_bus_message* m, void* ud, sd_bus_error*) {
    std::vector<std::pair<int, std::string>> events;
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    while (r >= 0) {
        r = sd_bus_message_enter_container(m, 'r', "isvu");
        if (r <= 0)
            break;
        int id = 0;
        const char* event = nullptr;
        uint32_t timestamp = 0;
        r = sd_bus_message_read(m, "is", &id, &event);
        if (r >= 0)
            r = sd_bus_message_skip(m, "v");
        if (r >= 0)
            r = sd_bus_message_read(m, "u", &timestamp);
        if (r >= 0)
            events.emplace_back(id, event);
        if (r >= 0)
            r = sd_bus_message_exit_container(m);
    }
    r = sd_bus_reply_method_return(m, "ai", 0);
    for (const auto& [id, event] : events)
        Clicked(*Self(ud), id, event.c_str());
    return r;
}

int MenuAboutToShow(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "b", 0);
}

int MenuAboutToShowGroup(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "aiai", 0, 0);
}

int MenuVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                sd_bus_error*) {
    return sd_bus_message_append(reply, "u", kDbusMenuVersion);
}
int MenuTextDirection(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                      sd_bus_error*) {
    return sd_bus_message_append(reply, "s", "ltr");
}
int MenuStatus(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
               sd_bus_error*) {
    return sd_bus_message_append(reply, "s", "normal");
}
int MenuIconThemePath(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                      sd_bus_error*) {
    return sd_bus_message_append(reply, "as", 0);
}

const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", MenuVersion, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", MenuTextDirection, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", MenuStatus, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", MenuIconThemePath, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", MenuGetLayout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", MenuGetGroupProperties,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", MenuGetProperty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", MenuEvent, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", MenuEventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", MenuAboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", MenuAboutToShowGroup,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

int OnWatcherOwnerChanged(sd_bus_message* m, void* ud, sd_bus_error*) {
    const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0)
        return 0;
    StatusNotifierItem& self = *Self(ud);
    const bool present = newOwner && *newOwner;
    if (present)
        self.Register();
    if (self.events().watcherChanged)
        self.events().watcherChanged(present);
    return 0;
}

}  // namespace

StatusNotifierItem::StatusNotifierItem(SessionBus& bus, Events events)
    : bus_(bus), events_(std::move(events)) {}

StatusNotifierItem::~StatusNotifierItem() {
    sd_bus_slot_unref(watchSlot_);
    sd_bus_slot_unref(menuSlot_);
    sd_bus_slot_unref(itemSlot_);
    if (!busName_.empty())
        sd_bus_release_name(bus_.bus(), busName_.c_str());
}

Result<void> StatusNotifierItem::Export(const std::string& id) {
    id_ = id;
    static int sequence = 0;
    busName_ =
        "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++sequence);
    sd_bus* bus = bus_.bus();
    int r = sd_bus_add_object_vtable(bus, &itemSlot_, kItemPath, kItemInterface, kItemVtable, this);
    if (r >= 0)
        r = sd_bus_add_object_vtable(bus, &menuSlot_, kMenuPath, kMenuInterface, kMenuVtable, this);
    if (r >= 0)
        r = sd_bus_add_match(bus, &watchSlot_,
                             "type='signal',sender='org.freedesktop.DBus',"
                             "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                             "arg0='org.kde.StatusNotifierWatcher'",
                             OnWatcherOwnerChanged, this);
    if (r >= 0)
        r = sd_bus_request_name(bus, busName_.c_str(), 0);
    if (r < 0) {
        return Error{std::string("status notifier item: ") + std::strerror(-r)};
    }
    return {};
}

bool StatusNotifierItem::WatcherPresent() {
    return bus_.NameHasOwner(kStatusNotifierWatcher);
}

bool StatusNotifierItem::Register() {
    if (busName_.empty())
        return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r =
        sd_bus_call_method(bus_.bus(), kStatusNotifierWatcher, kWatcherPath, kStatusNotifierWatcher,
                           "RegisterStatusNotifierItem", &error, nullptr, "s", busName_.c_str());
    sd_bus_error_free(&error);
    return r >= 0;
}

void StatusNotifierItem::Emit(const char* path, const char* interface, const char* member) {
    if (itemSlot_)
        sd_bus_emit_signal(bus_.bus(), path, interface, member, "");
}

void StatusNotifierItem::SetTitle(const std::string& title) {
    title_ = title;
    Emit(kItemPath, kItemInterface, "NewTitle");
}

void StatusNotifierItem::SetToolTip(const std::string& text) {
    toolTip_ = text;
    Emit(kItemPath, kItemInterface, "NewToolTip");
}

void StatusNotifierItem::SetIcon(TrayIconPixmap pixmap) {
    icon_ = std::move(pixmap);
    Emit(kItemPath, kItemInterface, "NewIcon");
}

void StatusNotifierItem::SetMenu(std::vector<TrayMenuItem> items) {
    menu_ = std::move(items);
    // Every node needs an id of its own, separators too; 0 is the root.
    for (size_t i = 0; i < menu_.size(); ++i)
        if (menu_[i].separator)
            menu_[i].id = kSeparatorIdBase + static_cast<int>(i);
    ++revision_;
    if (menuSlot_)
        sd_bus_emit_signal(bus_.bus(), kMenuPath, kMenuInterface, "LayoutUpdated", "ui", revision_,
                           kRootMenuId);
}

}  // namespace marlune::platform
