// One running instance per user: the first launch owns a name on the session bus and serves
// the hand-over method; a later launch calls it with its arguments and ends.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "framework/gtk/facilities/facilities.hpp"
#include "framework/gtk/glib_owned.hpp"
#include "framework/launch_args.hpp"

namespace velmar::fw::gui {

namespace {

// The interface and method names here must agree with the introspection XML: the first launch
// serves what the XML declares, and a later launch calls it by these constants.
constexpr const char* kInterface = "org.SingleInstance.DBus";
constexpr const char* kMethod = "ExecuteCallback";
constexpr const char* kIntrospection =
    "<node><interface name='org.SingleInstance.DBus'>"
    "<method name='ExecuteCallback'><arg type='as' name='argv' direction='in'/>"
    "<arg type='s' name='cwd' direction='in'/></method>"
    "</interface></node>";

// The state behind the served object, handed to GDBus as user data and shared with the exit hook.
// A registration of 0 means that the object could not be registered.
struct Instance {
  Application* app = nullptr;
  SecondLaunchCallback callback;
  GDBusConnection* connection = nullptr;
  guint registration = 0;
};

// Runs in the first launch, in the main context that was the thread's default when the object was
// registered. It unpacks the other launch's arguments and folder, answers, and then runs the
// callback.
void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<Instance*>(data);
  if (g_strcmp0(method, kMethod) != 0) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
    return;
  }
  std::vector<std::string> argv;
  GVariantIter* iter_out = nullptr;
  const gchar* cwd = "";
  const gchar* arg = nullptr;
  // The iterator is newly allocated and must be freed, while cwd, like each arg below, only points
  // into parameters.
  g_variant_get(parameters, "(as&s)", &iter_out, &cwd);
  GOwnedBy<GVariantIter, g_variant_iter_free> iter(iter_out);
  while (g_variant_iter_next(iter.get(), "&s", &arg)) argv.emplace_back(arg);
  iter.reset();
  // Copied before the answer, because returning a value gives up the invocation, and the
  // parameters that cwd points into may go with it.
  std::string dir = cwd;
  // Answering before the callback lets the second launch end without waiting for whatever the
  // callback does.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (self->callback) self->callback(*self->app, argv, dir);
}

// No property handlers are set, as the interface declares no properties.
const GDBusInterfaceVTable kVtable = {on_method_call, nullptr, nullptr, {nullptr}};

// D-Bus strings must be valid UTF-8, so a folder name in another encoding is sent as an empty
// string.
std::string current_dir_text() {
  GOwned<> dir(g_get_current_dir());
  return dir && g_utf8_validate(dir.get(), -1, nullptr) ? dir.get() : "";
}

// A second launch: hand the arguments over and end, whatever the outcome of the call.
[[noreturn]] void hand_over(const std::string& bus_name, const std::string& object_path) {
  // Without a session bus the arguments are dropped and the process ends all the same. The call
  // below waits 1500 ms at most, so a busy first instance cannot hold this one up for long.
  GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (bus) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
    for (const auto& a : launch_args()) g_variant_builder_add(&args, "s", a.c_str());
    std::string cwd = current_dir_text();
    // The answer carries nothing: it is let go at once.
    GOwnedBy<GVariant, g_variant_unref>(g_dbus_connection_call_sync(
        bus.get(), bus_name.c_str(), object_path.c_str(), kInterface, kMethod,
        g_variant_new("(ass)", &args, cwd.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 1500, nullptr, nullptr));
    g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
    bus.reset();
  }
  // _Exit runs no destructors or exit handlers and need not flush the C streams, so they are
  // flushed by hand first.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace

std::string single_instance_bus_name(const std::string& identifier) { return identifier + ".SingleInstance"; }

// Object path elements allow only letters, digits and underscores, so "com.my-app.SingleInstance"
// becomes "/com/my_app/SingleInstance". Both launches derive the path this way and so meet at the
// same object.
std::string single_instance_object_path(const std::string& bus_name) {
  std::string path = bus_name;
  for (auto& c : path) {
    if (c == '.') c = '/';
    else if (c == '-') c = '_';
  }
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  return path;
}

// The object is registered before the name is requested, so a later launch that finds the name
// taken also finds the method served.
Facility single_instance_facility(SecondLaunchCallback on_second_launch) {
  return Facility{"single-instance", [cb = std::move(on_second_launch)](FacilitySetup& setup) {
    const std::string bus_name = single_instance_bus_name(setup.app.context().identifier);
    const std::string object_path = single_instance_object_path(bus_name);
    GErrorSlot error;
    // A private connection: the name goes with it when the process ends.
    GOwned<> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    GDBusConnection* connection =
        address ? g_dbus_connection_new_for_address_sync(
                      address.get(),
                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, error.out())
                : nullptr;
    address.reset();
    if (!connection) return;  // no session bus: run without hand-over
    auto* self = new Instance{&setup.app, cb, connection, 0};  // lives as long as the process
    GOwnedBy<GDBusNodeInfo, g_dbus_node_info_unref> node(g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
    self->registration = g_dbus_connection_register_object(connection, object_path.c_str(), node->interfaces[0],
                                                           &kVtable, self, nullptr, nullptr);
    node.reset();
    // Neither replacing an owner nor letting ourselves be replaced; never queue.
    GOwnedBy<GVariant, g_variant_unref> reply(g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", bus_name.c_str(), 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
    // A failed request does not count as another running instance: this launch carries on.
    if (!reply) return;
    guint32 result = 0;
    g_variant_get(reply.get(), "(u)", &result);
    reply.reset();
    // Since the request refuses queueing, the bus does not answer 2 (in queue); what remains is
    // ownership here or an existing owner below.
    if (result == 1 /* primary owner */ || result == 4 /* already owner */) {
      // The object is unregistered while its connection is still open; closing the connection then
      // gives up the name.
      setup.app.on_exit([self](Application&) {
        if (self->registration) g_dbus_connection_unregister_object(self->connection, self->registration);
        g_dbus_connection_close_sync(self->connection, nullptr, nullptr);
      });
      return;
    }
    if (result == 3 /* exists */) {
      // This launch owns nothing on the bus, so its private connection is closed first; hand_over
      // opens the shared one and does not return.
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      hand_over(bus_name, object_path);
    }
  }};
}

}  // namespace velmar::fw::gui
