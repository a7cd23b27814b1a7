#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "store/sqlite.h"

namespace tarnwick::services {

struct StoreBlob {
    std::string bytes;
    bool operator==(const StoreBlob&) const = default;
};

// One value as the store holds it, by storage class: NULL, INTEGER, REAL, TEXT or BLOB.
using StoreValue = std::variant<std::monostate, std::int64_t, double, std::string, StoreBlob>;

// One result row: its columns by name, in the query's order.
struct StoreRow {
    std::vector<std::pair<std::string, StoreValue>> columns;
    // Null when the row has no column of that name.
    [[nodiscard]] const StoreValue* find(std::string_view name) const;
};

using StoreParam = std::variant<std::int64_t, std::string>;

// Why a store could not be opened or read: the store's text, and whether it was another
// connection's lock, held past the waiting time, rather than the file itself.
struct StoreFailure {
    std::string text;
    bool locked = false;
};

// One connection to the local store for the length of one pass.
class Store {
  public:
    // Opens the existing file of a "sqlite:{path}" text for reading and writing, never creating
    // it. Nothing when there is no file yet; the failure when it cannot be opened, is not a
    // database, cannot be read (which only its first read tells) or fails PRAGMA quick_check.
    [[nodiscard]] static std::expected<std::optional<Store>, StoreFailure> open_checked(
        const std::string& connection_text, int busy_timeout_ms = store::BUSY_TIMEOUT_MS);
    // The same, with nothing for every kind of failure.
    [[nodiscard]] static std::optional<Store> open(const std::string& connection_text);

    Store(Store&& other) noexcept = default;
    Store& operator=(Store&&) = delete;
    Store(const Store&) = delete;
    ~Store() = default;

    // Hands every result row to `take` in turn, in one buffer that the next row reuses; the
    // first error of the query or of `take` ends it.
    using RowConsumer = std::function<std::expected<void, std::string>(const StoreRow& row)>;
    [[nodiscard]] std::expected<void, std::string> each_row(const std::string& query,
                                                            const RowConsumer& take);
    // One statement with its "?" parameters bound in order; refused when the store's path no
    // longer names the open file (store::store_has_moved).
    [[nodiscard]] std::expected<void, std::string> execute(const std::string& statement,
                                                           const std::vector<StoreParam>& params);

    // Whether the last statement that failed met another connection's lock past the waiting
    // time: trying again later may succeed.
    [[nodiscard]] bool met_lock() const { return met_lock_; }

  private:
    Store(store::Database db, std::filesystem::path path)
        : db_(std::move(db)), path_(std::move(path)) {}
    std::string failure();
    store::Database db_;
    std::filesystem::path path_;
    bool met_lock_ = false;
};

}  // namespace tarnwick::services
