#include "shell/sql_bridge.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <limits>
#include <thread>

#include "platform/files.h"
#include "store/sqlite.h"

namespace tarnwick::shell {

using nlohmann::ordered_json;

namespace {

using store::failure_text;
using store::Statement;

Answer fail(std::string text) { return std::unexpected(std::move(text)); }

constexpr const char* ATTACH_REFUSED = "ATTACH is not allowed";

// Set by the authorizer while a statement is prepared or run on this connection's thread.
thread_local bool attach_refused = false;

// ATTACH, DETACH and VACUUM INTO (which SQLite authorizes as an ATTACH) reach files outside the
// app-data folder, past the plain-file-name rule of the connection text.
int authorize(void*, int action, const char*, const char*, const char*, const char*) {
    if (action == SQLITE_ATTACH || action == SQLITE_DETACH) {
        attach_refused = true;
        return SQLITE_DENY;
    }
    return SQLITE_OK;
}

// Prepares exactly one statement: a second one behind it is refused rather than silently dropped
// or run without the caller knowing.
std::expected<Statement, std::string> prepare_one(sqlite3* db, const std::string& query) {
    const char* tail = nullptr;
    attach_refused = false;
    auto prepared = store::prepare(db, query, &tail);
    if (!prepared) {
        if (attach_refused) return std::unexpected(std::string(ATTACH_REFUSED));
        return std::unexpected(prepared.error());
    }
    Statement statement = std::move(*prepared);
    if (!statement) return std::unexpected(std::string("The query holds no SQL statement"));
    for (const char* rest = tail; rest && *rest; ++rest) {
        unsigned char c = static_cast<unsigned char>(*rest);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';') continue;
        // Comments after the statement are fine; anything that prepares to a statement is not.
        sqlite3_stmt* next = nullptr;
        int code = sqlite3_prepare_v2(db, rest, -1, &next, nullptr);
        Statement second(next);
        if (code == SQLITE_OK && !second) break;
        return std::unexpected(std::string("Only one SQL statement per call is allowed"));
    }
    return statement;
}

std::expected<void, std::string> bind_value(sqlite3* db, sqlite3_stmt* statement, int index,
                                            const ordered_json& value) {
    int code = SQLITE_OK;
    if (value.is_null()) {
        code = sqlite3_bind_null(statement, index);
    } else if (value.is_boolean()) {
        code = sqlite3_bind_int64(statement, index, value.get<bool>() ? 1 : 0);
    } else if (value.is_number_integer() && value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        code = number <= static_cast<std::uint64_t>(std::numeric_limits<sqlite3_int64>::max())
                   ? sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(number))
                   : sqlite3_bind_double(statement, index, static_cast<double>(number));
    } else if (value.is_number_integer()) {
        code = sqlite3_bind_int64(statement, index, value.get<std::int64_t>());
    } else if (value.is_number_float()) {
        code = sqlite3_bind_double(statement, index, value.get<double>());
    } else if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        code = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8);
    } else {
        // Arrays and objects are kept as their JSON text.
        auto text = value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
        code = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8);
    }
    if (code != SQLITE_OK) return std::unexpected(failure_text(db));
    return {};
}

// "$1", "$2", ... take the values by their number, wherever and however often they appear;
// a plain "?" takes the value of its position.
std::expected<void, std::string> bind_values(sqlite3* db, sqlite3_stmt* statement,
                                             const ordered_json& values) {
    if (!values.is_null() && !values.is_array())
        return std::unexpected(std::string("The values must be an array"));
    std::size_t given = values.is_array() ? values.size() : 0;
    int count = sqlite3_bind_parameter_count(statement);
    std::size_t highest = 0;
    for (int index = 1; index <= count; ++index) {
        const char* name = sqlite3_bind_parameter_name(statement, index);
        std::size_t number = 0;
        if (name == nullptr) {
            number = static_cast<std::size_t>(index);
        } else if ((name[0] == '$' || name[0] == '?') && name[1] != '\0') {
            for (const char* digit = name + 1; *digit; ++digit) {
                if (*digit < '0' || *digit > '9' || number > 100000) {
                    return std::unexpected(
                        fmt::format("Unsupported parameter {}: use $1, $2, ...", name));
                }
                number = number * 10 + static_cast<std::size_t>(*digit - '0');
            }
        } else {
            return std::unexpected(fmt::format("Unsupported parameter {}: use $1, $2, ...", name));
        }
        if (number == 0 || number > given) {
            return std::unexpected(
                fmt::format("The statement needs a value for parameter {} but {} were given",
                            name ? name : fmt::format("?{}", index), given));
        }
        highest = std::max(highest, number);
        auto bound = bind_value(db, statement, index, values[number - 1]);
        if (!bound) return bound;
    }
    if (highest < given) {
        return std::unexpected(
            fmt::format("{} values were given for a statement with {} parameters", given, highest));
    }
    return {};
}

ordered_json column_value(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            return ordered_json(static_cast<std::int64_t>(sqlite3_column_int64(statement, column)));
        case SQLITE_FLOAT:
            return ordered_json(sqlite3_column_double(statement, column));
        case SQLITE_TEXT: {
            const auto* text =
                reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            return ordered_json(
                std::string(text ? text : "",
                            static_cast<std::size_t>(sqlite3_column_bytes(statement, column))));
        }
        case SQLITE_BLOB: {
            const auto* bytes =
                static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
            auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
            ordered_json array = ordered_json::array();
            for (std::size_t i = 0; i < size; ++i) array.push_back(bytes[i]);
            return array;
        }
        default:
            return ordered_json(nullptr);
    }
}

enum class Mode { execute, select };

Answer run_statement(sqlite3* db, const std::string& query, const ordered_json& values, Mode mode) {
    // A store deleted while open would answer from, and take writes into, a file that is gone
    // with the last descriptor: nothing more is read from it or stored in it.
    if (store::store_has_moved(db))
        return fail(store::moved_text(std::filesystem::path(sqlite3_db_filename(db, "main"))));
    auto statement = prepare_one(db, query);
    if (!statement) return fail(statement.error());
    auto* raw = statement->get();
    if (auto bound = bind_values(db, raw, values); !bound) return fail(bound.error());
    // VACUUM INTO asks for its ATTACH only when it runs.
    attach_refused = false;

    // sqlite3_changes keeps the count of the last statement that changed rows: a CREATE TABLE
    // after an INSERT would report the insert's count. Only a statement that moved the total
    // changed rows itself.
    auto total_before = sqlite3_total_changes64(db);
    ordered_json rows = ordered_json::array();
    int columns = sqlite3_column_count(raw);
    for (;;) {
        int code = sqlite3_step(raw);
        if (code == SQLITE_DONE) break;
        if (code != SQLITE_ROW)
            return fail(attach_refused ? std::string(ATTACH_REFUSED) : failure_text(db));
        if (mode == Mode::execute) continue;
        ordered_json row = ordered_json::object();
        for (int column = 0; column < columns; ++column) {
            const char* name = sqlite3_column_name(raw, column);
            row[name ? name : ""] = column_value(raw, column);
        }
        rows.push_back(std::move(row));
    }
    if (mode == Mode::select) return rows;
    auto changed = sqlite3_total_changes64(db) != total_before ? sqlite3_changes64(db) : 0;
    return ordered_json{{"rowsAffected", static_cast<std::int64_t>(changed)},
                        {"lastInsertId", static_cast<std::int64_t>(sqlite3_last_insert_rowid(db))}};
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_database_path(
    std::string_view db, const std::filesystem::path& data_dir) {
    auto refused = [db] {
        return std::unexpected(fmt::format(
            "The database address {} is not allowed: expected \"sqlite:\" followed by a file name",
            db));
    };
    auto file = store::named_file(db);
    if (!file) return refused();
    auto name = *file;
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\\\0:", 4)) != std::string_view::npos) {
        return refused();
    }
    return data_dir / std::string(name);
}

// One open database and the thread that runs its statements in the order they were asked for.
class SqlBridge::Connection {
  public:
    explicit Connection(store::Database db) : db_(std::move(db)), thread_([this] { loop(); }) {}
    // The connection closes after its thread has ended.
    ~Connection() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_one();
        thread_.join();
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    [[nodiscard]] bool runs_on_this_thread() const {
        return std::this_thread::get_id() == thread_.get_id();
    }

    void post(std::function<void(sqlite3*)> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
    }

  private:
    // Runs what is queued, including what arrived before a stop, then ends.
    void loop() {
        for (;;) {
            std::function<void(sqlite3*)> job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job(db_.get());
        }
    }

    store::Database db_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void(sqlite3*)>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

SqlBridge::SqlBridge(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

SqlBridge::~SqlBridge() { close_all(); }

std::shared_ptr<SqlBridge::Connection> SqlBridge::find(std::string_view db) {
    std::lock_guard lock(mutex_);
    auto found = connections_.find(db);
    return found == connections_.end() ? nullptr : found->second.connection;
}

void SqlBridge::load(std::string_view label, std::string_view db, Done done) {
    auto path = resolve_database_path(db, data_dir_);
    if (!path) return done(fail(path.error()));
    std::lock_guard lock(mutex_);
    if (auto found = connections_.find(db); found != connections_.end()) {
        ++found->second.loads[std::string(label)];
        return done(ordered_json(db));
    }

    // The store holds the connection settings and the backup history: the folder and the file
    // are the user's alone, whatever the umask (the journal files take the store's permissions).
    if (auto made = platform::create_private_folders(data_dir_); !made) {
        return done(
            fail(fmt::format("Cannot create the folder {}: {}", data_dir_.string(), made.error())));
    }
    if (auto prepared = platform::prepare_private_file(*path); !prepared)
        return done(fail(fmt::format("Cannot open {}: {}", path->string(), prepared.error())));
    // Opening only creates the file; nothing here waits for another connection's lock.
    auto handle =
        store::open(*path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    if (!handle)
        return done(fail(fmt::format("Cannot open {}: {}", path->string(), handle.error())));
    sqlite3_extended_result_codes(handle->get(), 1);
    sqlite3_set_authorizer(handle->get(), authorize, nullptr);
    // A store that can be read but not written (an immutable file, a read-only folder or mount)
    // still shows its history. SQLite opens such a file read-only by itself; a read-only folder
    // it finds only at the first write, when the journal cannot be made. query_only refuses
    // every write alike, and the pages read it to tell the user that changes cannot be stored.
    if (sqlite3_db_readonly(handle->get(), "main") == 1 ||
        platform::cannot_write_in(path->parent_path())) {
        sqlite3_exec(handle->get(), "PRAGMA query_only = 1", nullptr, nullptr, nullptr);
    }
    Open open{std::make_shared<Connection>(std::move(*handle)), {}};
    open.loads[std::string(label)] = 1;
    connections_.emplace(std::string(db), std::move(open));
    done(ordered_json(db));
}

void SqlBridge::execute(std::string_view db, std::string query, ordered_json values, Done done) {
    auto connection = find(db);
    if (!connection) return done(fail(fmt::format("The database {} is not loaded", db)));
    connection->post([query = std::move(query), values = std::move(values),
                      done = std::move(done)](sqlite3* handle) {
        done(run_statement(handle, query, values, Mode::execute));
    });
}

void SqlBridge::select(std::string_view db, std::string query, ordered_json values, Done done) {
    auto connection = find(db);
    if (!connection) return done(fail(fmt::format("The database {} is not loaded", db)));
    connection->post([query = std::move(query), values = std::move(values),
                      done = std::move(done)](sqlite3* handle) {
        done(run_statement(handle, query, values, Mode::select));
    });
}

void SqlBridge::close(std::string_view label, std::optional<std::string> db, Done done) {
    std::vector<std::shared_ptr<Connection>> closing;
    {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            auto& loads = it->second.loads;
            if (auto user = loads.find(label); user != loads.end() && (!db || it->first == *db)) {
                if (!db || --user->second == 0) loads.erase(user);
            }
            // The other window keeps its store access until it closes too.
            if (loads.empty()) {
                closing.push_back(std::move(it->second.connection));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    finish(std::move(closing));
    done(ordered_json(true));
}

void SqlBridge::close_all() {
    std::vector<std::shared_ptr<Connection>> closing;
    {
        std::lock_guard lock(mutex_);
        for (auto& [db, open] : connections_) closing.push_back(std::move(open.connection));
        connections_.clear();
    }
    finish(std::move(closing));
}

void SqlBridge::finish(std::vector<std::shared_ptr<Connection>> closing) {
    // The last owner ends the connection after its queued statements. A close asked for from an
    // answer that runs on the connection's own thread cannot wait for that thread: it is ended
    // from a helper thread instead.
    for (auto& connection : closing) {
        if (connection.use_count() == 1 && connection->runs_on_this_thread()) {
            std::thread([connection = std::move(connection)]() mutable {
                connection.reset();
            }).detach();
        }
    }
}

void SqlBridge::handle(std::string_view label, std::string_view command, const ordered_json& args,
                       Done done) {
    auto text_arg = [&args, command](const char* key) -> std::expected<std::string, std::string> {
        if (!args.contains(key) || !args[key].is_string()) {
            return std::unexpected(fmt::format("sql|{} expects \"{}\" as a string", command, key));
        }
        return args[key].get<std::string>();
    };
    if (command == "close") {
        if (args.contains("db") && !args["db"].is_null()) {
            auto db = text_arg("db");
            if (!db) return done(fail(db.error()));
            return close(label, *db, std::move(done));
        }
        return close(label, std::nullopt, std::move(done));
    }
    auto db = text_arg("db");
    if (!db) return done(fail(db.error()));
    if (command == "load") return load(label, *db, std::move(done));
    if (command != "execute" && command != "select") {
        return done(fail(fmt::format("sql|{} is not supported by this shell", command)));
    }
    auto query = text_arg("query");
    if (!query) return done(fail(query.error()));
    ordered_json values = args.contains("values") ? args["values"] : ordered_json::array();
    if (command == "execute")
        return execute(*db, std::move(*query), std::move(values), std::move(done));
    select(*db, std::move(*query), std::move(values), std::move(done));
}

}  // namespace tarnwick::shell
