/*
 * Stores, reads and deletes SSH passwords in the Secret Service through libsecret's synchronous
 * calls. Each public function first opens the service with a session. It then either stores under
 * the attribute table built by `attributes`, or searches with find_items and walks the returned
 * item list. GLib errors, objects, hash tables and lists are held in unique_ptr wrappers or an
 * ItemList, so every return path frees them. The commands run these functions on the blocking pool
 * through on_pool. They map an error text to a failed Outcome, a password to a JSON string, and
 * nothing to null.
 */
#include "secrets/password_store.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "runtime/runtime.hpp"

namespace zorvik {

namespace {

// Serves both as the "service" attribute of every entry and as the first word of its label.
constexpr const char* kService = "zorvik-cli";

// Entries are matched on their service and account attributes alone, so an
// entry written by another client under the same pair is the same entry.
const SecretSchema* schema() {
  // Built once; both attributes are strings, and the entry with a null name ends the attribute
  // list. The fields after the flags and attributes are left zero and null.
  static const SecretSchema s = {"dev.zorvik.cli.Password",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Calls g_object_unref, so a GPtr must be given a reference it owns.
struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, ObjectUnref>;

struct HashUnref {
  void operator()(GHashTable* h) const { g_hash_table_unref(h); }
};

// Unrefs every item and frees the list when it goes out of scope, so items borrowed while walking
// the list stay valid until then.
struct ItemList {
  GList* list = nullptr;
  ~ItemList() { g_list_free_full(list, g_object_unref); }
};

// Falls back to "unknown" when no error or message was returned.
std::string unavailable(const GError* e) {
  return std::string("Secret store unavailable: ") + (e && e->message ? e->message : "unknown");
}

std::string store_error(const GError* e) {
  return e && e->message ? std::string(e->message) : std::string("Secret store failed");
}

// The one text for a locked store, shared by save, load and delete.
const char* kLocked = "Secret store is locked";

std::unique_ptr<GHashTable, HashUnref> attributes(const std::string& account) {
  // The keys are string literals, so no key destroy function is set; each value is a g_strdup
  // copy, freed with g_free when the table is unreffed.
  GHashTable* h = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
  g_hash_table_insert(h, const_cast<char*>("service"), g_strdup(kService));
  g_hash_table_insert(h, const_cast<char*>("account"), g_strdup(account.c_str()));
  return std::unique_ptr<GHashTable, HashUnref>(h);
}

// The service, with its session open; nothing and an error text when the
// session bus or the secret service cannot be reached.
GPtr<SecretService> open_service(std::string& err) {
  GError* raw = nullptr;
  // SECRET_SERVICE_OPEN_SESSION also sets up the session that secret values are transferred over.
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  // Wrapped at once, so the error is freed whether or not a service came back.
  ErrorPtr e(raw);
  if (!s) {
    err = unavailable(e.get());
    return nullptr;
  }
  return GPtr<SecretService>(s);
}

// The entries of one account, unlocked where the store allows it (a locked
// keyring may ask the user); an error text when the search itself failed.
std::optional<std::string> find_items(SecretService* service, const std::string& account,
                                      SecretSearchFlags flags, ItemList& out) {
  auto attrs = attributes(account);
  GError* raw = nullptr;
  // SECRET_SEARCH_ALL returns every match, not only the first, and SECRET_SEARCH_UNLOCK asks the
  // store to unlock them, which may prompt the user. Callers add their own flags, such as loading
  // the secrets.
  out.list = secret_service_search_sync(
      service, schema(), attrs.get(),
      static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr,
      &raw);
  ErrorPtr e(raw);
  // No match is not an error: it leaves `out.list` null and answers nothing.
  if (e) return store_error(e.get());
  return std::nullopt;
}

}  // namespace

// "root" and "host1" give "root@host1".
std::string password_account(const std::string& username, const std::string& host) {
  return username + "@" + host;
}

std::optional<std::string> save_password(const std::string& host, const std::string& username,
                                         const std::string& password) {
  std::string err;
  auto service = open_service(err);
  if (!service) return err;
  const std::string account = password_account(username, host);
  // For "root@host1" the label reads "zorvik-cli root@host1".
  const std::string label = std::string(kService) + " " + account;
  auto attrs = attributes(account);
  GError* raw = nullptr;
  // Built from the size, so every byte of the password is kept, not only those up to a NUL.
  SecretValue* value =
      secret_value_new(password.c_str(), static_cast<gssize>(password.size()), "text/plain");
  // Replaces the entry with the same attributes, so one account keeps one.
  gboolean ok =
      secret_service_store_sync(service.get(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                label.c_str(), value, nullptr, &raw);
  // Released whether the store call succeeded or not.
  secret_value_unref(value);
  ErrorPtr e(raw);
  if (!ok) {
    // A locked collection answers the fixed kLocked text; any other failure answers the store's
    // own message.
    if (e && g_error_matches(e.get(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return kLocked;
    return store_error(e.get());
  }
  return std::nullopt;
}

// The string alternative is an error text. The optional alternative holds the password, or nothing
// when no entry exists.
std::variant<std::optional<std::string>, std::string> load_password(const std::string& host,
                                                                    const std::string& username) {
  std::string err;
  auto service = open_service(err);
  if (!service) return err;
  ItemList items;
  if (auto e = find_items(service.get(), password_account(username, host),
                          SECRET_SEARCH_LOAD_SECRETS, items))
    return *e;
  // No entry at all is a plain "nothing stored", not an error.
  if (!items.list) return std::optional<std::string>{};
  bool locked = false;
  // The first unlocked item that has a secret wins. Locked items are only remembered, and an item
  // whose secret was not loaded is skipped.
  for (GList* l = items.list; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    SecretValue* value = secret_item_get_secret(item);
    if (!value) continue;
    gsize len = 0;
    const gchar* bytes = secret_value_get(value, &len);
    // Copies `len` bytes, so embedded NULs are kept; a null pointer gives an empty password.
    std::string out(bytes ? bytes : "", bytes ? len : 0);
    // Released after the copy, since `out` no longer points into the value.
    secret_value_unref(value);
    return std::optional<std::string>(std::move(out));
  }
  // An entry exists but stays locked: telling the page "nothing stored"
  // would be a lie, and it would lead the user to type the password again.
  if (locked) return std::string(kLocked);
  return std::optional<std::string>{};
}

// Searches without loading secrets and deletes every match. No match is a success. At the first
// locked item it stops with kLocked, and items deleted before it stay deleted.
std::optional<std::string> delete_password(const std::string& host, const std::string& username) {
  std::string err;
  auto service = open_service(err);
  if (!service) return err;
  ItemList items;
  if (auto e =
          find_items(service.get(), password_account(username, host), SECRET_SEARCH_NONE, items))
    return *e;
  for (GList* l = items.list; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (secret_item_get_locked(item)) return std::string(kLocked);
    GError* raw = nullptr;
    gboolean ok = secret_item_delete_sync(item, nullptr, &raw);
    ErrorPtr e(raw);
    // Stops at the first failed delete with the store's message; later items are left in place.
    if (!ok) return store_error(e.get());
  }
  return std::nullopt;
}

namespace {

// Runs `fn` on the blocking pool and settles the call with its outcome.
template <class F>
void on_pool(CallContext& ctx, Resolver resolve, F fn) {
  // The job is mutable so that `fn` and `resolve` can be used as the captured copies. A
  // std::exception becomes a failed Outcome, so the call is still settled.
  ctx.app->runtime().post_blocking([fn = std::move(fn), resolve = std::move(resolve)]() mutable {
    Outcome out;
    try {
      out = fn();
    } catch (const std::exception& e) {
      out = Outcome::fail(std::string("Secret store task join failed: ") + e.what());
    }
    resolve(std::move(out));
  });
}

}  // namespace

void register_password_commands(CommandRegistry& r) {
  constexpr auto T = ArgType::Text;
  r.add(CommandRow::task_row("save_password", {{"host", T}, {"username", T}, {"password", T}},
                             [](Args a, CallContext ctx, Resolver resolve) {
                               // Host, user and password are copied into the job before posting,
                               // so the pool thread never reads the Args.
                               on_pool(ctx, std::move(resolve),
                                       [host = a.text("host"), user = a.text("username"),
                                        pw = a.text("password")] {
                                         auto e = save_password(host, user, pw);
                                         return e ? Outcome::fail(*e) : Outcome::null();
                                       });
                             }));
  r.add(CommandRow::task_row("load_password", {{"host", T}, {"username", T}},
                             [](Args a, CallContext ctx, Resolver resolve) {
                               on_pool(ctx, std::move(resolve),
                                       [host = a.text("host"), user = a.text("username")] {
                                         auto r = load_password(host, user);
                                         if (auto* e = std::get_if<std::string>(&r))
                                           return Outcome::fail(*e);
                                         auto& pw = std::get<std::optional<std::string>>(r);
                                         // A JSON string for a stored password and null for none,
                                         // so the page can tell "nothing stored" from a failure.
                                         return pw ? Outcome::of(Json(*pw)) : Outcome::null();
                                       });
                             }));
  r.add(CommandRow::task_row("delete_password", {{"host", T}, {"username", T}},
                             [](Args a, CallContext ctx, Resolver resolve) {
                               on_pool(ctx, std::move(resolve),
                                       [host = a.text("host"), user = a.text("username")] {
                                         auto e = delete_password(host, user);
                                         return e ? Outcome::fail(*e) : Outcome::null();
                                       });
                             }));
}

}  // namespace zorvik
