// The desktop session's secret store (Secret Service, through libsecret): one item per
// account of this program. Secrets are never logged; failures name the operation only.
#include <libsecret/secret.h>

#include "framework/gtk/facilities/facilities.hpp"
#include "framework/gtk/glib_owned.hpp"

namespace velmar::fw::gui {

namespace asio = boost::asio;

namespace {

// The program's items: their schema, named "<identifier>.Secret", and the label's prefix (the
// product's name), from the application context.
struct Items {
  // The schema holds a bare pointer into schema_name, so the name has to stay in place as long as
  // the schema is used. That is why the string is const and the struct cannot be copied.
  explicit Items(const AppContext& context)
      : schema_name(context.identifier + ".Secret"), label_prefix(context.package.product_name + ": ") {
    schema = SecretSchema{schema_name.c_str(),
                          SECRET_SCHEMA_NONE,
                          {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                          0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  }
  Items(const Items&) = delete;
  Items& operator=(const Items&) = delete;

  const std::string schema_name;
  const std::string label_prefix;
  SecretSchema schema;
};

[[noreturn]] void failed(const char* what, const GErrorSlot& error) {
  throw std::runtime_error(std::string("secret store: cannot ") + what + ": " + error.message("unknown error"));
}

// An empty name is reported as an invalid argument before the secret store is contacted.
std::string account_of(const CommandArgs& args) {
  auto account = args.required<std::string>("account");
  if (account.empty()) args.invalid("account", "the account name is empty");
  return account;
}

// Wraps a synchronous body as a task command: the libsecret calls may wait on the session bus or
// on an unlock prompt, so the body runs through the runtime's blocking(). The job refers to args
// by reference, which holds because args was taken by value and lives in the coroutine frame until
// the co_await ends.
template <class F>
CommandDef blocking(F body) {
  return task_command([body](CommandArgs args, AppHandle& app) -> asio::awaitable<Json> {
    auto job = [&] { return body(args); };
    co_return co_await app.runtime().blocking(std::move(job));
  });
}

}  // namespace

Facility secret_store_facility() {
  return Facility{"secret-store", [](FacilitySetup& setup) {
    // Shared by the three commands below, whose closures keep the schema and its name alive.
    auto items = std::make_shared<const Items>(setup.app.context());
    auto& c = setup.commands;
    c.add("plugin:secret-store|store", blocking([items](const CommandArgs& args) -> Json {
            auto account = account_of(args);
            auto secret = args.required<std::string>("secret");
            std::string label = items->label_prefix + account;
            GErrorSlot error;
            // The account attribute is the item's key: storing again under the same account
            // replaces the earlier secret. The final nullptr ends the attribute list and must
            // stay.
            if (!secret_password_store_sync(&items->schema, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                            error.out(), "account", account.c_str(), nullptr))
              failed("store the secret", error);
            return nullptr;
          }));
    c.add("plugin:secret-store|lookup", blocking([items](const CommandArgs& args) -> Json {
            auto account = account_of(args);
            GErrorSlot error;
            // Wiped and freed however the call ends.
            GOwnedBy<gchar, secret_password_free> secret(
                secret_password_lookup_sync(&items->schema, nullptr, error.out(), "account", account.c_str(), nullptr));
            // A null result means either a failure or no such item, so the error has to be tested
            // first; a missing item is then answered with JSON null.
            if (error) failed("read the secret", error);
            if (!secret) return nullptr;
            return std::string(secret.get());
          }));
    c.add("plugin:secret-store|clear", blocking([items](const CommandArgs& args) -> Json {
            auto account = account_of(args);
            GErrorSlot error;
            // The returned flag is false also when nothing was there to delete, so only the error
            // counts, and clearing an unknown account succeeds.
            secret_password_clear_sync(&items->schema, nullptr, error.out(), "account", account.c_str(), nullptr);
            if (error) failed("delete the secret", error);
            return nullptr;
          }));
  }};
}

}  // namespace velmar::fw::gui
