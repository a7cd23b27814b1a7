#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/app.h"

namespace tarnwick::shell {

// The file a connection text names: "sqlite:" followed by a plain file name, resolved in
// `data_dir`. Anything else (a path, "..", an empty name, another scheme) is refused.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_database_path(
    std::string_view db, const std::filesystem::path& data_dir);

// The pages' SQL access to the local store. Each connection (one per connection text, shared by
// the windows) runs its statements in order on a thread of its own, so a busy wait on a locked
// file holds only that thread. A connection counts its loads per window and closes when the last
// window that loaded it has closed it. Statements that attach or detach other database files are
// refused. `done` is called exactly once, on the connection's thread (or the caller's, when the
// call is refused at once).
class SqlBridge {
  public:
    using Done = std::function<void(Answer)>;

    // `data_dir`: the per-user app-data folder of the application; created on the first load.
    explicit SqlBridge(std::filesystem::path data_dir);
    // Finishes the statements already queued, then closes every connection.
    ~SqlBridge();
    SqlBridge(const SqlBridge&) = delete;
    SqlBridge& operator=(const SqlBridge&) = delete;

    // Opens (creating folder and file when missing) and answers the connection text; the window
    // `label` counts as one more user of it.
    void load(std::string_view label, std::string_view db, Done done);
    // One statement; "$1", "$2", ... bound from `values` in order. Answers
    // {"rowsAffected": n, "lastInsertId": n}: the rows this statement changed (0 for one that
    // changes none, such as CREATE TABLE) and the connection's last inserted row id, both read
    // right after it ran.
    void execute(std::string_view db, std::string query, nlohmann::ordered_json values, Done done);
    // One statement; answers the rows as objects by column name, in column order.
    void select(std::string_view db, std::string query, nlohmann::ordered_json values, Done done);
    // Takes back one load of `db` by the window `label`, or every load of that window when `db` is
    // nullopt; a connection that no window uses any more is closed. Answers true.
    void close(std::string_view label, std::optional<std::string> db, Done done);
    // Closes every connection (the program's way out).
    void close_all();

    // The commands of plugin:sql|{load,execute,select,close} with their page arguments, called
    // from the window `label`.
    void handle(std::string_view label, std::string_view command,
                const nlohmann::ordered_json& args, Done done);

  private:
    class Connection;
    struct Open {
        std::shared_ptr<Connection> connection;
        std::map<std::string, int, std::less<>> loads;  // by window label
    };
    std::shared_ptr<Connection> find(std::string_view db);
    // Ends connections taken out of the table, each after its queued statements.
    static void finish(std::vector<std::shared_ptr<Connection>> closing);

    std::filesystem::path data_dir_;
    std::mutex mutex_;
    std::map<std::string, Open, std::less<>> connections_;
};

}  // namespace tarnwick::shell
