// A desktop's status area and notifications, as far as the program sees them on the session bus,
// for the status icon test:
//   fake_status_area LOG [no-host | no-keyring]
// owns org.kde.StatusNotifierWatcher (with a host behind it unless "no-host") and
// org.freedesktop.Notifications, and writes one line to LOG for each thing it is told:
//   registered SERVICE     an item registered (SERVICE as the item gave it)
//   notify ID SUMMARY|BODY a notification (ID the one it replaces, 0 for none)
// With "no-keyring" it owns only org.freedesktop.secrets, with nothing behind the name, so that
// every question to the desktop's keyring is refused at once (a bus with no keyring at all leaves
// the asker waiting for its timeout). It runs until it is stopped.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kInterfaces[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  </interface>
</node>)xml";

FILE* logFile = nullptr;
bool host = true;
std::vector<std::string> items;
guint32 notifications = 0;

void say(const std::string& line) {
    std::fprintf(logFile, "%s\n", line.c_str());
    std::fflush(logFile);
}

void onCall(GDBusConnection* bus, const char*, const char*, const char*, const char* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
        const char* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        items.emplace_back(service);
        say(std::string("registered ") + service);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        g_dbus_connection_emit_signal(
            bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
            "StatusNotifierItemRegistered", g_variant_new("(s)", service), nullptr);
    } else if (std::strcmp(method, "Notify") == 0) {
        guint32 replaces = 0;
        const char* summary = nullptr;
        const char* body = nullptr;
        g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", nullptr, &replaces, nullptr, &summary,
                      &body, nullptr, nullptr, nullptr);
        say("notify " + std::to_string(replaces) + " " + summary + "|" + body);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++notifications));
    } else if (std::strcmp(method, "GetCapabilities") == 0) {
        const char* none[] = {"body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", none));
    } else {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

GVariant* onGet(GDBusConnection*, const char*, const char*, const char*, const char* property,
                GError**, gpointer) {
    if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0) {
        return g_variant_new_boolean(host);
    }
    if (std::strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& item : items) g_variant_builder_add(&list, "s", item.c_str());
    return g_variant_builder_end(&list);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fake_status_area LOG [no-host]\n");
        return 2;
    }
    logFile = std::fopen(argv[1], "a");
    if (logFile == nullptr) return 1;
    host = !(argc > 2 && std::strcmp(argv[2], "no-host") == 0);
    const bool keyringOnly = argc > 2 && std::strcmp(argv[2], "no-keyring") == 0;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return 1;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
    static const GDBusInterfaceVTable table{&onCall, &onGet, nullptr, {}};
    if (!keyringOnly) {
        g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0],
                                          &table, nullptr, nullptr, nullptr);
        g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                          info->interfaces[1], &table, nullptr, nullptr, nullptr);
    }
    std::vector<const char*> names{"org.kde.StatusNotifierWatcher",
                                   "org.freedesktop.Notifications"};
    if (keyringOnly) names = {"org.freedesktop.secrets"};
    for (const char* name : names) {
        GVariant* owned = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (owned == nullptr) return 1;
        g_variant_unref(owned);
    }
    say("ready");
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
