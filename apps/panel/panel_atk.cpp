#include "apps/panel/panel_atk.h"

#include <atk-bridge.h>
#include <atk/atk.h>

#include <map>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define MARLUNE_LEAK_CHECKER 1
#endif
#endif

namespace marlune {

namespace {

// atk-bridge keeps what its start allocates (the accessibility bus's
// address and connection) until the process ends: its cleanup frees none
// of it. A build with the leak checker does not count those blocks.
class BridgeStartAllocations {
  public:
#ifdef MARLUNE_LEAK_CHECKER
    BridgeStartAllocations() {
        __lsan_disable();
    }
    ~BridgeStartAllocations() {
        __lsan_enable();
    }
#endif
};

constexpr char kToolkitName[] = "Marlune";
constexpr char kToolkitVersion[] = "1";
constexpr char kClickAction[] = "click";
constexpr int kPumpRounds = 64;

PanelAutomation* g_model = nullptr;
AtkObject* g_application = nullptr;
AtkObject* g_frame = nullptr;
// One object per element id, made on first use and kept while the panel
// lives (screen readers compare them by identity).
std::map<int, AtkObject*> g_elements;
bool g_defunct = false;

// --- an element of the panel: a button or the PIN's text ---

struct PanelElement {
    AtkObject parent;
    int id;
};
struct PanelElementClass {
    AtkObjectClass parent;
};

AutomationElement Describe(int id, bool* ok) {
    AutomationElement e;
    *ok = !g_defunct && g_model && g_model->Describe(id, &e) == kAutomationOk;
    return e;
}

int ElementId(AtkObject* object) {
    return reinterpret_cast<PanelElement*>(object)->id;
}

// The texts handed out stay valid until the element's next answer. They
// are read from the model each time: setting them on the object would
// notify the bridge, which reads them again.
std::map<int, std::string> g_names;
std::map<int, std::string> g_descriptions;

const gchar* ElementName(AtkObject* object) {
    const int id = ElementId(object);
    bool ok = false;
    const AutomationElement e = Describe(id, &ok);
    if (ok)
        g_names[id] = e.name;
    return g_names[id].c_str();
}

const gchar* ElementDescription(AtkObject* object) {
    const int id = ElementId(object);
    bool ok = false;
    const AutomationElement e = Describe(id, &ok);
    if (ok)
        g_descriptions[id] = e.helpText;
    return g_descriptions[id].c_str();
}

AtkObject* ElementParent(AtkObject*) {
    return g_frame;
}

int ElementIndex(AtkObject* object) {
    if (!g_model)
        return -1;
    const std::vector<int> order = g_model->Order();
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] == ElementId(object))
            return static_cast<int>(i);
    return -1;
}

AtkStateSet* ElementStates(AtkObject* object) {
    AtkStateSet* set = atk_state_set_new();
    bool ok = false;
    const AutomationElement e = Describe(ElementId(object), &ok);
    if (!ok) {
        atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
        return set;
    }
    if (e.enabled) {
        atk_state_set_add_state(set, ATK_STATE_ENABLED);
        atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
    }
    if (e.focusable)
        atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
    if (e.focused)
        atk_state_set_add_state(set, ATK_STATE_FOCUSED);
    atk_state_set_add_state(set, ATK_STATE_VISIBLE);
    if (!e.offscreen)
        atk_state_set_add_state(set, ATK_STATE_SHOWING);
    return set;
}

void ElementExtents(AtkComponent* component, gint* x, gint* y, gint* w, gint* h, AtkCoordType) {
    bool ok = false;
    const AutomationElement e = Describe(ElementId(ATK_OBJECT(component)), &ok);
    *x = ok ? e.screenRect.x : 0;
    *y = ok ? e.screenRect.y : 0;
    *w = ok ? e.screenRect.w : 0;
    *h = ok ? e.screenRect.h : 0;
}

gboolean ElementGrabFocus(AtkComponent* component) {
    return !g_defunct && g_model &&
           g_model->SetFocus(ElementId(ATK_OBJECT(component))) == kAutomationOk;
}

void ComponentInit(AtkComponentIface* iface) {
    iface->get_extents = ElementExtents;
    iface->grab_focus = ElementGrabFocus;
}

gint ActionCount(AtkAction* action) {
    bool ok = false;
    const AutomationElement e = Describe(ElementId(ATK_OBJECT(action)), &ok);
    return ok && e.invokable ? 1 : 0;
}

gboolean ActionDo(AtkAction* action, gint i) {
    return i == 0 && !g_defunct && g_model &&
           g_model->Invoke(ElementId(ATK_OBJECT(action))) == kAutomationOk;
}

const gchar* ActionName(AtkAction*, gint i) {
    return i == 0 ? kClickAction : nullptr;
}

void ActionInit(AtkActionIface* iface) {
    iface->get_n_actions = ActionCount;
    iface->do_action = ActionDo;
    iface->get_name = ActionName;
}

void ElementClassInit(gpointer klass, gpointer) {
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_name = ElementName;
    atk->get_description = ElementDescription;
    atk->get_parent = ElementParent;
    atk->get_index_in_parent = ElementIndex;
    atk->ref_state_set = ElementStates;
}

GType ElementType() {
    static GType type = 0;
    if (!type) {
        const GTypeInfo info = {
            sizeof(PanelElementClass), nullptr, nullptr, ElementClassInit, nullptr, nullptr,
            sizeof(PanelElement),      0,       nullptr, nullptr};
        type = g_type_register_static(ATK_TYPE_OBJECT, "MarlunePanelElement", &info, GTypeFlags(0));
        const GInterfaceInfo component = {reinterpret_cast<GInterfaceInitFunc>(ComponentInit),
                                          nullptr, nullptr};
        const GInterfaceInfo action = {reinterpret_cast<GInterfaceInitFunc>(ActionInit), nullptr,
                                       nullptr};
        g_type_add_interface_static(type, ATK_TYPE_COMPONENT, &component);
        g_type_add_interface_static(type, ATK_TYPE_ACTION, &action);
    }
    return type;
}

AtkObject* ElementObject(int id) {
    auto it = g_elements.find(id);
    if (it != g_elements.end())
        return it->second;
    AtkObject* object = ATK_OBJECT(g_object_new(ElementType(), nullptr));
    reinterpret_cast<PanelElement*>(object)->id = id;
    bool ok = false;
    const AutomationElement e = Describe(id, &ok);
    atk_object_set_role(
        object, ok && e.role == AutomationRole::kText ? ATK_ROLE_LABEL : ATK_ROLE_PUSH_BUTTON);
    atk_object_set_accessible_id(object, AutomationIdOf(id).c_str());
    g_elements[id] = object;
    return object;
}

// --- the panel's frame and the application above it ---

struct Container {
    AtkObject parent;
};
struct ContainerClass {
    AtkObjectClass parent;
};

gint FrameChildren(AtkObject*) {
    return g_model && !g_defunct ? static_cast<gint>(g_model->Order().size()) : 0;
}

AtkObject* FrameChild(AtkObject*, gint i) {
    if (!g_model || g_defunct)
        return nullptr;
    const std::vector<int> order = g_model->Order();
    if (i < 0 || static_cast<size_t>(i) >= order.size())
        return nullptr;
    return ATK_OBJECT(g_object_ref(ElementObject(order[i])));
}

AtkStateSet* FrameStates(AtkObject*) {
    AtkStateSet* set = atk_state_set_new();
    if (g_defunct) {
        atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
        return set;
    }
    for (AtkStateType s : {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_VISIBLE,
                           ATK_STATE_SHOWING, ATK_STATE_FOCUSABLE})
        atk_state_set_add_state(set, s);
    return set;
}

AtkObject* FrameParent(AtkObject*) {
    return g_application;
}

void FrameClassInit(gpointer klass, gpointer) {
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_n_children = FrameChildren;
    atk->ref_child = FrameChild;
    atk->ref_state_set = FrameStates;
    atk->get_parent = FrameParent;
}

gint AppChildren(AtkObject*) {
    return g_frame && !g_defunct ? 1 : 0;
}

AtkObject* AppChild(AtkObject*, gint i) {
    return i == 0 && g_frame && !g_defunct ? ATK_OBJECT(g_object_ref(g_frame)) : nullptr;
}

void AppClassInit(gpointer klass, gpointer) {
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_n_children = AppChildren;
    atk->ref_child = AppChild;
}

GType RegisterContainer(const char* name, GClassInitFunc init) {
    const GTypeInfo info = {sizeof(ContainerClass), nullptr, nullptr, init,   nullptr, nullptr,
                            sizeof(Container),      0,       nullptr, nullptr};
    return g_type_register_static(ATK_TYPE_OBJECT, name, &info, GTypeFlags(0));
}

AtkObject* UtilRoot() {
    return g_application;
}
const gchar* UtilToolkitName() {
    return kToolkitName;
}
const gchar* UtilToolkitVersion() {
    return kToolkitVersion;
}

// ATK has no toolkit here: the process's root and names are ours.
void InstallUtil() {
    AtkUtilClass* util = ATK_UTIL_CLASS(g_type_class_ref(ATK_TYPE_UTIL));
    util->get_root = UtilRoot;
    util->get_toolkit_name = UtilToolkitName;
    util->get_toolkit_version = UtilToolkitVersion;
}

}  // namespace

std::unique_ptr<PanelAtkExport> PanelAtkExport::Start(PanelAutomation* model) {
    static bool started = false;
    if (started)
        return nullptr;
    g_model = model;
    g_defunct = false;
    InstallUtil();
    g_application =
        ATK_OBJECT(g_object_new(RegisterContainer("MarluneApplication", AppClassInit), nullptr));
    atk_object_set_role(g_application, ATK_ROLE_APPLICATION);
    atk_object_set_name(g_application, kToolkitName);
    g_frame =
        ATK_OBJECT(g_object_new(RegisterContainer("MarlunePanelFrame", FrameClassInit), nullptr));
    atk_object_set_role(g_frame, ATK_ROLE_FRAME);
    AutomationElement root;
    if (model->Describe(0, &root) == kAutomationOk)
        atk_object_set_name(g_frame, root.name.c_str());
    atk_object_set_accessible_id(g_frame, "MarlunePanel");
    const int bridge = [] {
        BridgeStartAllocations keep;
        return atk_bridge_adaptor_init(nullptr, nullptr);
    }();
    if (bridge != 0) {
        g_model = nullptr;
        return nullptr;
    }
    started = true;
    return std::unique_ptr<PanelAtkExport>(new PanelAtkExport);
}

PanelAtkExport::~PanelAtkExport() {
    Disconnect();
    atk_bridge_adaptor_cleanup();
    for (auto& [id, object] : g_elements)
        g_object_unref(object);
    g_elements.clear();
    if (g_frame)
        g_object_unref(g_frame);
    if (g_application)
        g_object_unref(g_application);
    g_frame = g_application = nullptr;
}

void PanelAtkExport::Pump() {
    // A bounded number of rounds: sources that keep themselves ready must
    // not hold up the panel's own loop.
    for (int i = 0; i < kPumpRounds && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

void PanelAtkExport::Changed() {
    if (g_defunct || !g_frame)
        return;
    for (auto& [id, object] : g_elements) {
        bool ok = false;
        const AutomationElement e = Describe(id, &ok);
        if (ok && g_names[id] != e.name) {
            g_names[id] = e.name;
            g_object_notify(G_OBJECT(object), "accessible-name");
        }
        atk_object_notify_state_change(object, ATK_STATE_FOCUSED, ok && e.focused);
        atk_object_notify_state_change(object, ATK_STATE_SHOWING, ok && !e.offscreen);
    }
}

void PanelAtkExport::Disconnect() {
    if (g_defunct)
        return;
    g_defunct = true;
    g_model = nullptr;
    for (auto& [id, object] : g_elements)
        atk_object_notify_state_change(object, ATK_STATE_DEFUNCT, TRUE);
    if (g_frame)
        atk_object_notify_state_change(g_frame, ATK_STATE_DEFUNCT, TRUE);
    Pump();
}

}  // namespace marlune
