// The hive's interface (platform/registry_hive.h), handed on to the store's
// connection of the hive's database.
#include "platform/registry_hive.h"

#include <utility>

#include "platform/posix/system_registry_sqlite.h"

namespace quenfold::platform {

using Status = RegistryHive::Status;

const char* RegistryHive::describe(OpenError error) { return RegistryDatabase::describe(error); }

std::string RegistryHive::fileOf(RegistryRoot root) { return RegistryDatabase::fileOf(root); }

// On failure the handle holds no connection and `why`, if given, has the reason. The operations
// below dereference db_ unchecked, so check the outcome first.
RegistryHive RegistryHive::open(RegistryRoot root, Access access, OpenError* why) {
  return RegistryHive(RegistryDatabase::forRoot(root, access, why));
}

std::string RegistryHive::folded(std::string_view name) { return RegistryDatabase::folded(name); }

// Process-wide: lookups of first-format names then try the caller's own bytes before their ANSI
// form.
void RegistryHive::takeFirstFormatNamesAsUtf8() { RegistryDatabase::firstFormatNamesInUtf8 = true; }

RegistryHive::RegistryHive() = default;
RegistryHive::RegistryHive(std::shared_ptr<RegistryDatabase> db) : db_(std::move(db)) {}
RegistryHive::~RegistryHive() = default;
// Copies share one connection, including its lock and any open transaction.
RegistryHive::RegistryHive(const RegistryHive&) = default;
RegistryHive& RegistryHive::operator=(const RegistryHive&) = default;

// `storedPath` is appended to, in the stored spelling: `alpha\beta` may add `Alpha\Beta`. On
// NotFound it may already hold the levels that matched, while `found` is unchanged.
Status RegistryHive::findKey(KeyId base, std::string_view path, KeyId& found,
                             std::string* storedPath) const {
  return db_->findKey(base, path, found, storedPath);
}

// Missing levels are made in one change: if the third fails, the first two are undone.
Status RegistryHive::createKey(KeyId base, std::string_view path, KeyId& created) const {
  return db_->createKey(base, path, created);
}

Status RegistryHive::deleteTree(KeyId key) const { return db_->deleteTree(key); }

Status RegistryHive::listSubKeys(KeyId key, std::vector<SubKey>& out) const {
  return db_->listSubKeys(key, out);
}

// The null filter refuses no type or size. A deleted key gives NotFound here, not KeyGone.
Status RegistryHive::readValue(KeyId key, std::string_view name, Value& found) const {
  return db_->readValue(key, name, nullptr, found.type, found.data, nullptr, &found.name);
}

// Rewriting a value keeps its stored spelling and its place in the listing.
Status RegistryHive::writeValue(KeyId key, std::string_view name, std::uint32_t type,
                                const void* data, std::size_t size) const {
  return db_->writeValue(key, name, type, data, size);
}

Status RegistryHive::deleteValue(KeyId key, std::string_view name) const {
  return db_->deleteValue(key, name);
}

Status RegistryHive::deleteAllValues(KeyId key) const { return db_->deleteAllValues(key); }

Status RegistryHive::listValues(KeyId key, std::vector<Value>& out) const {
  return db_->listValues(key, out);
}

Status RegistryHive::nameClashes(std::vector<NameClash>& out) const {
  return db_->nameClashes(out);
}

struct RegistryHive::Transaction::Open {
  explicit Open(RegistryDatabase& db) : transaction(db) {}
  RegistryDatabase::Transaction transaction;
};

// Holds the connection's lock until destroyed, so other threads wait. It only refers to the
// connection, so a handle must outlive it. Inside another open transaction, ok() is false.
RegistryHive::Transaction::Transaction(const RegistryHive& hive)
    : open_(std::make_unique<Open>(*hive.db_)) {}
// Defaulted here, where Open is complete; an uncommitted change is rolled back.
RegistryHive::Transaction::~Transaction() = default;
bool RegistryHive::Transaction::ok() const { return open_->transaction.ok(); }
bool RegistryHive::Transaction::commit() { return open_->transaction.commit(); }

struct RegistryHive::Snapshot::Open {
  explicit Open(RegistryDatabase& db) : snapshot(db) {}
  RegistryDatabase::Snapshot snapshot;
};

RegistryHive::Snapshot::Snapshot(const RegistryHive& hive)
    : open_(std::make_unique<Open>(*hive.db_)) {}
RegistryHive::Snapshot::~Snapshot() = default;
bool RegistryHive::Snapshot::ok() const { return open_->snapshot.ok(); }

struct RegistryHive::PairedTransaction::Open {
  Open(RegistryDatabase& machine, RegistryDatabase& user) : transaction(machine, user) {}
  RegistryDatabase::PairedTransaction transaction;
};

// Needs two different, writable hives with no transaction open on either.
RegistryHive::PairedTransaction::PairedTransaction(const RegistryHive& machine,
                                                   const RegistryHive& user)
    : open_(std::make_unique<Open>(*machine.db_, *user.db_)) {}
RegistryHive::PairedTransaction::~PairedTransaction() = default;
bool RegistryHive::PairedTransaction::ok() const { return open_->transaction.ok(); }
// The user store commits first, with the inverse of its change; the machine store's commit then
// decides. After a crash between them, the next writable opening of the user store undoes its
// half.
bool RegistryHive::PairedTransaction::commit() { return open_->transaction.commit(); }

}  // namespace quenfold::platform
