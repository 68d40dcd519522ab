// A StatusNotifierItem (org.kde.StatusNotifierItem) at /StatusNotifierItem with its menu as a
// com.canonical.dbusmenu object at /MenuBar, registered with the session's
// org.kde.StatusNotifierWatcher whenever one is there, and notifications through
// org.freedesktop.Notifications. All through GDBus on GLib's default main context, which the
// window's message loop runs: every call that comes in is handled on the window's thread.
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "app/status_icon.h"
#include "app/status_pictures.h"
#include "state/secret_service_linux.h"

namespace qm {

namespace {

// Must be exactly this path: the item registers with its bus name alone, and a host then looks for
// the object here.
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kWatcherInterface[] = "org.kde.StatusNotifierWatcher";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
// What panels ask for: the size of the panel's icons and twice that.
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64};

// GDBus checks incoming arguments against this text, so handleMenu can unpack parameters without
// testing their types. The values that itemProperty, onGet and handleMenu give back must have the
// types declared here; change both together. Every property is read-only, which is why start
// passes no setter.
constexpr char kInterfaces[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// The menu's entries, by their dbusmenu ids (0 is the menu itself).
constexpr int kRoot = 0;
constexpr int kOpen = kMenuOpen, kToggle = kMenuToggle, kSeparator = kMenuSeparator,
              kQuit = kMenuQuit;
// In the order the menu shows them. A new entry also needs a case in entryProperties and in
// chooseFrom.
constexpr int kEntries[] = {kOpen, kToggle, kSeparator, kQuit};

// The icon in each of kSizes, as (width, height, bytes), so that a host can pick the size it
// wants. The result is a floating reference, as with the other functions here that make a
// GVariant: whoever packs or returns it takes it over.
GVariant* pixmaps(TunnelCondition condition) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    for (const int size : kSizes) {
        const auto pixels = statusPicture(condition, size);
        // ARGB32 in network byte order.
        std::string bytes(pixels.size() * 4, '\0');
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            for (int b = 0; b < 4; ++b) {
                // Shifting puts the highest byte first whatever the machine's own byte order:
                // 0x80ff4020 becomes 80 ff 40 20, by shifts of 24, 16, 8 and 0.
                bytes[i * 4 + b] = static_cast<char>(pixels[i] >> (24 - 8 * b) & 0xff);
            }
        }
        // Copies the bytes, so the string may go at the end of this round.
        GVariant* data =
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
        g_variant_builder_add(&list, "(ii@ay)", size, size, data);
    }
    return g_variant_builder_end(&list);
}

// An empty array has no element to take its type from, so the type is spelled out.
GVariant* noPixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// GDBus holds this object's address as callback data, so it must stay in place until the
// destructor has unhooked it; the atomics already rule out copies and moves. Calls come in through
// onCall and onGet, and replies to its own calls through answered.
class LinuxStatusIcon final : public StatusIcon {
public:
    explicit LinuxStatusIcon(StatusMenu menu) : menu_(std::move(menu)) { start(); }
    ~LinuxStatusIcon() override;

    // Both are needed: a watcher can accept the item while no host draws it. The flags are atomic
    // because this is read from other threads while the window's thread writes them.
    bool shown() const override { return registered_.load() && hostThere_.load(); }
    void show(TunnelCondition condition) override;
    void notify(const std::string& sentence) override;

private:
    void start();
    void registerItem();
    void askForHost();
    GVariant* itemProperty(const char* name);
    GVariant* entryProperties(int id);
    GVariant* layout(int id, int depth);
    void activate(int id);
    void handleMenu(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);

    static void registered(LinuxStatusIcon* icon, GVariant* reply);
    static void hostAnswered(LinuxStatusIcon* icon, GVariant* reply);
    static void notified(LinuxStatusIcon* icon, GVariant* reply);
    static void onCall(GDBusConnection*, const char*, const char*, const char* interface,
                       const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                       gpointer self);
    static GVariant* onGet(GDBusConnection*, const char*, const char*, const char* interface,
                           const char* property, GError**, gpointer self);

    StatusMenu menu_;
    // Null until start has got that far. The destructor tests each handle, so start may stop at
    // any step.
    GDBusConnection* bus_ = nullptr;
    GDBusNodeInfo* interfaces_ = nullptr;
    // Shared by all the asynchronous calls, so one cancel in the destructor covers every reply
    // still due.
    GCancellable* cancel_ = nullptr;
    // Empty unless the bus made us the name's primary owner; only then is there a name to release.
    std::string name_;
    // GDBus ids; 0 means not registered, watched or subscribed.
    guint itemObject_ = 0, menuObject_ = 0, watch_ = 0, hostSignals_ = 0;
    std::atomic<bool> registered_{false}, hostThere_{false};
    // The condition last given to show. The picture, the words and the toggle's label are worked
    // out from it whenever a host asks.
    TunnelCondition condition_ = TunnelCondition::Off;
    // The menu's version as hosts see it: 1 at first, 2 after the toggle's label has changed once.
    guint revision_ = 1;
    // The id the desktop gave the latest notification; 0, which replaces nothing, until one has
    // been answered.
    guint notification_ = 0;
};

// The order matters: first the objects, then the name, then the watch that leads to registering,
// so a host told of the item finds it complete. A failure ends the setup quietly; what was made so
// far is left to the destructor, and shown stays false.
void LinuxStatusIcon::start() {
    // Only a session bus that is already there: GLib would otherwise start one of its own.
    if (!sessionBusThere()) return;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_ == nullptr) return;
    // Made straight after the bus, so that notify, which tests only bus_, has it even when a later
    // step fails.
    cancel_ = g_cancellable_new();
    interfaces_ = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
    if (interfaces_ == nullptr) return;
    static const GDBusInterfaceVTable table{
        &LinuxStatusIcon::onCall, &LinuxStatusIcon::onGet, nullptr, {}};
    itemObject_ = g_dbus_connection_register_object(
        bus_, kItemPath, g_dbus_node_info_lookup_interface(interfaces_, kItemInterface), &table,
        this, nullptr, nullptr);
    menuObject_ = g_dbus_connection_register_object(
        bus_, kMenuPath, g_dbus_node_info_lookup_interface(interfaces_, kMenuInterface), &table,
        this, nullptr, nullptr);
    if (itemObject_ == 0 || menuObject_ == 0) return;
    // The item's own well-known name, as the protocol names them.
    const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    // Waits for the reply, two seconds at most, because the name must be ours before the watcher
    // is told of it. For process 4321 it is org.kde.StatusNotifierItem-4321-1.
    GVariant* owned = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (owned == nullptr) return;
    guint answer = 0;
    g_variant_get(owned, "(u)", &answer);
    g_variant_unref(owned);
    // A name held by another connection gives a different answer, since we do not queue for it.
    // name_ then stays empty and the item is never registered.
    if (answer != 1 /* primary owner */) return;
    name_ = name;
    // Whether the watcher has a host that draws the icons, as it changes.
    const auto hostChanged = +[](GDBusConnection*, const char*, const char*, const char*,
                                 const char* signal, GVariant*, gpointer self) {
        auto* icon = static_cast<LinuxStatusIcon*>(self);
        // The subscription names no signal, so the watcher's other signals arrive here too and are
        // passed over.
        if (std::strcmp(signal, "StatusNotifierHostRegistered") == 0) {
            icon->hostThere_.store(true);
        } else if (std::strcmp(signal, "StatusNotifierHostUnregistered") == 0) {
            icon->hostThere_.store(false);
        }
    };
    // These signals tell only of changes; the state to begin with comes from askForHost.
    hostSignals_ = g_dbus_connection_signal_subscribe(
        bus_, kWatcherName, kWatcherInterface, nullptr, kWatcherPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, hostChanged, this, nullptr);
    // Registered each time a watcher appears (a panel that starts after the program, or again).
    const auto appeared = +[](GDBusConnection*, const char*, const char*, gpointer self) {
        // Also runs soon after start when the watcher is already there, so start makes no first
        // registration of its own.
        static_cast<LinuxStatusIcon*>(self)->registerItem();
    };
    const auto vanished = +[](GDBusConnection*, const char*, gpointer self) {
        auto* icon = static_cast<LinuxStatusIcon*>(self);
        // Both are cleared: a new watcher does not know this item, and its host has to be asked
        // for again. The appeared callback builds both up anew.
        icon->registered_.store(false);
        icon->hostThere_.store(false);
    };
    // Without flags the watcher is only waited for; the bus is not asked to launch it.
    watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            appeared, vanished, this, nullptr);
}

// Undoes start from whichever step it reached, taking away the callbacks that carry this pointer
// before the memory goes.
LinuxStatusIcon::~LinuxStatusIcon() {
    if (cancel_ != nullptr) {
        g_cancellable_cancel(cancel_);
        // The cancelled calls' callbacks still run, later, on this thread; they find the
        // cancellable cancelled and touch nothing of this object.
    }
    if (bus_ != nullptr) {
        if (watch_ != 0) g_bus_unwatch_name(watch_);
        if (hostSignals_ != 0) g_dbus_connection_signal_unsubscribe(bus_, hostSignals_);
        if (itemObject_ != 0) g_dbus_connection_unregister_object(bus_, itemObject_);
        if (menuObject_ != 0) g_dbus_connection_unregister_object(bus_, menuObject_);
        // Given back explicitly because the session connection is shared within the process: the
        // unref below need not close it, and the name would then outlive the icon. Waits a second
        // at most.
        if (!name_.empty()) {
            GVariant* released = g_dbus_connection_call_sync(
                bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "ReleaseName", g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                1000, nullptr, nullptr);
            if (released != nullptr) g_variant_unref(released);
        }
        // Waits until messages still queued on the connection, such as signals from show, have
        // been written out.
        g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    if (interfaces_ != nullptr) g_dbus_node_info_unref(interfaces_);
    if (cancel_ != nullptr) g_object_unref(cancel_);
}

// An answer to one of our asynchronous calls, for the icon unless it was cancelled meanwhile.
template <void (*Handle)(LinuxStatusIcon*, GVariant*)>
void answered(GObject* bus, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    // Settled before self is used, since after a cancel it may point to an object that is gone.
    const bool cancelled =
        error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error != nullptr) g_error_free(error);
    // Any other failure, a timeout for instance, still reaches the handler, with a null reply, so
    // handlers must be ready for null. The handler is a template argument because GLib passes
    // along a single pointer, and self takes that place.
    if (!cancelled) Handle(static_cast<LinuxStatusIcon*>(self), reply);
    // The reply is released here; a handler that wants to keep part of it must copy it out.
    if (reply != nullptr) g_variant_unref(reply);
}

// After a refusal or a timeout registered_ stays false until a watcher appears again; nothing
// retries in between.
void LinuxStatusIcon::registered(LinuxStatusIcon* icon, GVariant* reply) {
    icon->registered_.store(reply != nullptr);
    if (reply != nullptr) icon->askForHost();
}

// Does not wait, so the window's loop keeps running; registered gets the outcome, after five
// seconds at the latest.
void LinuxStatusIcon::registerItem() {
    g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherInterface,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", name_.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, cancel_,
                           &answered<&LinuxStatusIcon::registered>, this);
}

// A failed question counts as no host. A later StatusNotifierHostRegistered signal can still turn
// the flag true.
void LinuxStatusIcon::hostAnswered(LinuxStatusIcon* icon, GVariant* reply) {
    bool there = false;
    if (reply != nullptr) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        // The type is tested first because the variant may hold anything, while
        // g_variant_get_boolean may be given only a boolean.
        there = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        g_variant_unref(value);
    }
    icon->hostThere_.store(there);
}

// Without this question a panel that was running before the program would never count as a host,
// because no signal announces it afresh.
void LinuxStatusIcon::askForHost() {
    g_dbus_connection_call(
        bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, cancel_,
        &answered<&LinuxStatusIcon::hostAnswered>, this);
}

// Stores the condition and tells hosts to read again; the same condition twice sends nothing.
void LinuxStatusIcon::show(TunnelCondition condition) {
    if (condition == condition_) return;
    // Compared before condition_ is overwritten. Two conditions for which meantOn gives the same
    // answer change the picture but not the menu.
    const bool toggleChanged = meantOn(condition) != meantOn(condition_);
    // Set before any signal goes out, since hosts respond by reading properties that are worked
    // out from it. It is kept even when there is no item to signal for.
    condition_ = condition;
    if (itemObject_ == 0) return;
    // The signals carry no values. NewTitle is among them because Title, like the tooltip, holds
    // the condition's words.
    for (const char* signal : {"NewIcon", "NewToolTip", "NewTitle"}) {
        g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal, nullptr,
                                      nullptr);
    }
    if (!toggleChanged) return;
    // Raised before it is announced, so that LayoutUpdated and the next GetLayout give the same
    // number.
    ++revision_;
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    // Sends the toggle's whole set of properties, new label included, for hosts that update an
    // entry in place. LayoutUpdated below has a host fetch the layout again from the root, 0.
    g_variant_builder_add(&updated, "(i@a{sv})", static_cast<gint32>(kToggle),
                          entryProperties(kToggle));
    g_dbus_connection_emit_signal(
        bus_, nullptr, kMenuPath, kMenuInterface, "ItemsPropertiesUpdated",
        g_variant_new("(@a(ia{sv})@a(ias))", g_variant_builder_end(&updated),
                      g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0)),
        nullptr);
    g_dbus_connection_emit_signal(bus_, nullptr, kMenuPath, kMenuInterface, "LayoutUpdated",
                                  g_variant_new("(ui)", revision_, 0), nullptr);
}

// A failure keeps the earlier id, so the next sentence still names the last notification that went
// through.
void LinuxStatusIcon::notified(LinuxStatusIcon* icon, GVariant* reply) {
    if (reply != nullptr) g_variant_get(reply, "(u)", &icon->notification_);
}

// Needs only the bus, not a watcher or host, so it can work while shown is false.
void LinuxStatusIcon::notify(const std::string& sentence) {
    if (bus_ == nullptr) return;
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("quillmere"));
    // notification_ names the notification to replace: 0 the first time, then the id that notified
    // stored, say 7. The empty list offers no actions, and -1 leaves the time on screen to the
    // desktop. The a{sv} in the format takes over the hints builder, so it is not ended here.
    g_dbus_connection_call(
        bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susss@asa{sv}i)", "Quillmere", notification_, "quillmere", "Quillmere",
                      sentence.c_str(), g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0),
                      &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, cancel_,
        &answered<&LinuxStatusIcon::notified>, this);
}

// Worked out anew from condition_ at each read. The value must have the type declared for that
// name in kInterfaces.
GVariant* LinuxStatusIcon::itemProperty(const char* name) {
    const std::string words = statusWords(condition_);
    if (std::strcmp(name, "Category") == 0) return g_variant_new_string("ApplicationStatus");
    if (std::strcmp(name, "Id") == 0) return g_variant_new_string("quillmere");
    if (std::strcmp(name, "Title") == 0) return g_variant_new_string(words.c_str());
    if (std::strcmp(name, "Status") == 0) return g_variant_new_string("Active");
    if (std::strcmp(name, "WindowId") == 0) return g_variant_new_int32(0);
    if (std::strcmp(name, "IconPixmap") == 0) return pixmaps(condition_);
    // Declared as pixmap lists, so they need an empty list; the empty string at the end would be
    // of the wrong type.
    if (std::strcmp(name, "OverlayIconPixmap") == 0 ||
        std::strcmp(name, "AttentionIconPixmap") == 0) {
        return noPixmaps();
    }
    if (std::strcmp(name, "ToolTip") == 0) {
        // In order: icon name, icon pixmaps, title and text. The tooltip has no picture of its
        // own.
        return g_variant_new("(s@a(iiay)ss)", "", noPixmaps(), "Quillmere", words.c_str());
    }
    // False lets a host send Activate for a plain click, which opens the window; true would tell
    // it that the item offers only a menu.
    if (std::strcmp(name, "ItemIsMenu") == 0) return g_variant_new_boolean(FALSE);
    // How a host finds the menu object, so it must be the path start registered it at.
    if (std::strcmp(name, "Menu") == 0) return g_variant_new_object_path(kMenuPath);
    // IconName, IconThemePath and the other names: the pictures are the pixmaps alone.
    return g_variant_new_string("");
}

// GetLayout, both property queries and show's update all take an entry's properties from here, so
// they cannot disagree. An unknown id gives an empty dictionary.
GVariant* LinuxStatusIcon::entryProperties(int id) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    const auto label = [&](const char* words) {
        g_variant_builder_add(&properties, "{sv}", "label", g_variant_new_string(words));
        g_variant_builder_add(&properties, "{sv}", "enabled", g_variant_new_boolean(TRUE));
        g_variant_builder_add(&properties, "{sv}", "visible", g_variant_new_boolean(TRUE));
    };
    switch (id) {
        case kRoot:
            // Tells the host that the root has entries below it to show.
            g_variant_builder_add(&properties, "{sv}", "children-display",
                                  g_variant_new_string("submenu"));
            break;
        case kOpen:
            label("Open Quillmere");
            break;
        case kToggle:
            // The label says what a click will do, so it is the reverse of the present state:
            // while meantOn is true it offers to turn the tunnel off.
            label(meantOn(condition_) ? "Turn the tunnel off" : "Turn the tunnel on");
            break;
        case kSeparator:
            g_variant_builder_add(&properties, "{sv}", "type", g_variant_new_string("separator"));
            break;
        case kQuit:
            label("Quit");
            break;
        default:
            break;
    }
    return g_variant_builder_end(&properties);
}

// One entry as (id, properties, children). Depth is how many levels below it are wanted: 0 gives
// the root alone, while 1 or -1, which means no limit, gives the root with its four entries.
GVariant* LinuxStatusIcon::layout(int id, int depth) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == kRoot && depth != 0) {
        for (const int entry : kEntries) {
            // From -1 the next depth is -2, which makes no difference: only the root enters this
            // branch, so the recursion ends one level down. The "v" wraps the child, as the list
            // holds variants.
            g_variant_builder_add(&children, "v", layout(entry, depth - 1));
        }
    }
    return g_variant_new("(i@a{sv}av)", id, entryProperties(id), &children);
}

// The root counts too, because hosts ask for its layout and properties.
bool known(int id) {
    return id == kRoot || std::ranges::find(kEntries, id) != std::end(kEntries);
}

// Runs the caller's function inside the D-Bus handler, on the window's thread; the root and the
// separator lead to nothing.
void LinuxStatusIcon::activate(int id) { chooseFrom(menu_, id); }

// Each path gives exactly one answer, a value or an error. Answering hands the invocation back to
// GDBus, so it must not be used afterwards.
void LinuxStatusIcon::handleMenu(const char* method, GVariant* parameters,
                                 GDBusMethodInvocation* invocation) {
    if (std::strcmp(method, "GetLayout") == 0) {
        gint32 parent = 0, depth = -1;
        // The null skips the host's list of wanted property names; entries are sent with all they
        // have.
        g_variant_get(parameters, "(ii@as)", &parent, &depth, nullptr);
        if (!known(parent)) {
            g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error",
                                                       "no such entry");
            return;
        }
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@(ia{sv}av))", revision_, layout(parent, depth)));
    } else if (std::strcmp(method, "GetGroupProperties") == 0) {
        GVariantIter* ids = nullptr;
        g_variant_get(parameters, "(ai@as)", &ids, nullptr);
        GVariantBuilder answer;
        g_variant_builder_init(&answer, G_VARIANT_TYPE("a(ia{sv})"));
        gint32 id = 0;
        while (g_variant_iter_next(ids, "i", &id)) {
            // Unknown ids are left out and do not fail the query: 1, 9 and 4 give the properties
            // of 1 and 4.
            if (known(id)) g_variant_builder_add(&answer, "(i@a{sv})", id, entryProperties(id));
        }
        g_variant_iter_free(ids);
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&answer)));
    } else if (std::strcmp(method, "GetProperty") == 0) {
        gint32 id = 0;
        const char* name = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &name);
        GVariant* all = entryProperties(id);
        // A reference of its own, so the value outlives the dictionary dropped on the next line.
        GVariant* value = g_variant_lookup_value(all, name, nullptr);
        // Nobody took the dictionary over, so it is still floating; ref_sink makes the reference
        // ours, and the unref then frees it.
        g_variant_unref(g_variant_ref_sink(all));
        // Reached for an unknown id, whose dictionary is empty, and for a property the entry
        // lacks, such as label on the separator.
        if (value == nullptr) {
            g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error",
                                                       "no such property");
            return;
        }
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(@v)", g_variant_new_variant(value)));
        // Packing took a reference of its own, because the value was not floating; this drops the
        // one from the lookup.
        g_variant_unref(value);
    } else if (std::strcmp(method, "Event") == 0) {
        gint32 id = 0;
        const char* event = nullptr;
        g_variant_get(parameters, "(i&s@vu)", &id, &event, nullptr, nullptr);
        // Worked out before the answer, because event points into parameters, which may not
        // outlive the invocation.
        const bool clicked = std::strcmp(event, "clicked") == 0;
        // Answered first: Quit ends the loop, and the host should not wait for that.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Other events, such as an entry being hovered over, are acknowledged and nothing more.
        if (clicked) activate(id);
    } else if (std::strcmp(method, "EventGroup") == 0) {
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        // Clicks are collected here and run after the answer, in the order they came, for the same
        // reason as in Event.
        std::vector<int> chosen;
        gint32 id = 0;
        const char* event = nullptr;
        while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
            // An unknown id goes back in idErrors while the rest still count: clicks on 1 and 9
            // open the window and report 9.
            if (!known(id))
                g_variant_builder_add(&errors, "i", id);
            else if (std::strcmp(event, "clicked") == 0)
                chosen.push_back(id);
        }
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
        for (const int entry : chosen) activate(entry);
    } else if (std::strcmp(method, "AboutToShow") == 0) {
        // Nothing waits to be refreshed when the menu opens, since show announces a changed label
        // at once.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (std::strcmp(method, "AboutToShowGroup") == 0) {
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                          g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
        // GDBus itself turns away methods missing from kInterfaces, so this is for one declared
        // there without a branch here.
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
    }
}

// Serves both objects, told apart by the interface called.
void LinuxStatusIcon::onCall(GDBusConnection*, const char*, const char*, const char* interface,
                             const char* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self) {
    auto* icon = static_cast<LinuxStatusIcon*>(self);
    if (std::strcmp(interface, kMenuInterface) == 0) {
        icon->handleMenu(method, parameters, invocation);
        return;
    }
    // The item's methods return nothing, so one empty answer fits them all; ContextMenu and Scroll
    // do no more than this.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // A click on the icon itself opens the window; the menu is the host's to show.
    if (std::strcmp(method, "Activate") == 0 || std::strcmp(method, "SecondaryActivate") == 0) {
        icon->activate(kOpen);
    }
}

// Does not return null, so the error argument can go unused.
GVariant* LinuxStatusIcon::onGet(GDBusConnection*, const char*, const char*, const char* interface,
                                 const char* property, GError**, gpointer self) {
    auto* icon = static_cast<LinuxStatusIcon*>(self);
    if (std::strcmp(interface, kItemInterface) == 0) return icon->itemProperty(property);
    if (std::strcmp(property, "Version") == 0) return g_variant_new_uint32(3);
    if (std::strcmp(property, "TextDirection") == 0) return g_variant_new_string("ltr");
    if (std::strcmp(property, "Status") == 0) return g_variant_new_string("normal");
    // A list of strings here, unlike the item's property of the same name, which is a single
    // string.
    return g_variant_new_strv(nullptr, 0);  // IconThemePath
}

}  // namespace

// An object comes back even when start stopped early; it then keeps the condition but never counts
// as shown.
std::unique_ptr<StatusIcon> makeStatusIcon(void* /*window*/, StatusMenu menu) {
    return std::make_unique<LinuxStatusIcon>(std::move(menu));
}

}  // namespace qm
