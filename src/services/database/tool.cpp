/*
 * Runs the database client tools as child processes and turns their output into text. run_mysql
 * puts the connection arguments from mysql_connection_args in front of the tool's own arguments; a
 * non-empty password goes into a temporary option file owned by a ClientOptionFile, which the
 * first argument names and which is unlinked once that object is reset or destroyed, right after
 * the tool ends. run_tool refuses arguments holding a NUL, then launches with no window.
 * decode_output turns any bytes into valid UTF-8, and bounded_failure_text caps standard-error
 * text while keeping every ERROR line, so run_mysql_tool can return either the decoded output or a
 * readable failure.
 */
#include "services/database/tool.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system_error.h"

namespace tarnwick::services {

std::expected<ToolOutput, std::string> run_tool(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const platform::FileHandle* stdin_file,
                                                std::size_t stdout_limit) {
    // An argument containing a NUL byte is refused with NUL_ARGUMENT_TEXT before anything is
    // launched.
    for (const auto& arg : args) {
        if (arg.find('\0') != std::string::npos)
            return std::unexpected(std::string(NUL_ARGUMENT_TEXT));
    }
    platform::LaunchRequest request{
        .program = program,
        .args = args,
        .stdin_file = stdin_file,
        .creation_flags = platform::CREATE_NO_WINDOW,
        .stdout_limit = stdout_limit,
    };
    return platform::launch_process(request);
}

// One pass over the bytes: ASCII is copied, a lead byte fixes the sequence length and the range
// its second byte may take, and later bytes must be 0x80..0xBF; a complete sequence is copied as
// it is, anything else becomes one U+FFFD.
std::string decode_output(const std::string& bytes) {
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    std::string text;
    text.reserve(bytes.size());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        unsigned char lead = data[i];
        if (lead < 0x80) {
            text.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
        // Stray continuation bytes, 0xC0, 0xC1 and leads above 0xF4 keep length 0 and are replaced
        // one byte at a time.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // A second byte from 0xA0 after E0 and from 0x90 after F0 rules out overlong forms; at
            // most 0x8F after F4 keeps code points at or below U+10FFFF.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        if (length == 0) {
            text += replacement;
            ++i;
            continue;
        }
        // A truncated or broken sequence is replaced once for its longest valid prefix, as the
        // usual lossy decoders do, and decoding resumes at the offending byte.
        std::size_t taken = 1;
        while (taken < length && i + taken < size) {
            unsigned char next = data[i + taken];
            unsigned char lo = taken == 1 ? low : 0x80;
            unsigned char hi = taken == 1 ? high : 0xBF;
            if (next < lo || next > hi) break;
            ++taken;
        }
        // Example: the input ends in E2 82. E2 needs 3 bytes, 82 is in range, then input runs out
        // with taken 2, so one U+FFFD is written and i moves past both bytes.
        if (taken == length) {
            text.append(bytes, i, length);
        } else {
            text += replacement;
        }
        i += taken;
    }
    return text;
}

namespace {

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
std::string_view cut_utf8(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

// Text within FAILURE_TEXT_LIMIT is returned unchanged. Otherwise each line beginning "ERROR " is
// kept, itself cut to the limit, while all other lines share one budget of FAILURE_TEXT_LIMIT
// bytes; the line that overruns it ends in an ellipsis and later non-error lines are dropped, so
// the result can exceed the limit when there are many error lines.
std::string bounded_failure_text(const std::string& text) {
    if (text.size() <= FAILURE_TEXT_LIMIT) return text;
    std::string kept;
    std::size_t other = 0;  // bytes kept of lines that are not the client's error lines
    bool cut = false;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line =
            rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
        rest.remove_prefix(line.size());
        // Error lines are not counted in `other`, so they are kept even after the budget for other
        // lines is spent.
        if (line.starts_with("ERROR ")) {
            // The server keeps its own messages short; an echo inside one is cut all the same.
            std::string_view head = cut_utf8(line, FAILURE_TEXT_LIMIT);
            kept += head;
            if (head.size() < line.size()) kept += "…\n";
            continue;
        }
        if (cut) continue;
        // other never exceeds the limit, since it only grows by what the remaining budget allowed,
        // so this subtraction cannot wrap.
        std::string_view head = cut_utf8(line, FAILURE_TEXT_LIMIT - other);
        kept += head;
        other += head.size();
        if (head.size() < line.size()) {
            kept += "…";
            // The line end is kept so a following ERROR line still starts on a line of its own.
            if (line.ends_with('\n')) kept += '\n';
            cut = true;
        }
    }
    return kept;
}

std::string tool_failure_text(const ToolOutput& output) {
    return bounded_failure_text(decode_output(output.stderr_bytes));
}

std::string client_option_file_text(const std::string& password) {
    // The option-file reader strips one pair of surrounding quotes and undoes these escapes;
    // inside quotes "#" and ";" are no comment.
    std::string value;
    for (char c : password) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '"':
                value += "\\\"";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\r':
                value += "\\r";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\b':
                value += "\\b";
                break;
            default:
                value += c;
                break;
        }
    }
    return "[client]\npassword=\"" + value + "\"\n";
}

std::expected<ClientOptionFile, std::string> ClientOptionFile::create(const std::string& password) {
    auto dir = platform::user_temp_dir();
    if (!dir) return std::unexpected("Failed to create the client option file: " + dir.error());
    std::string pattern = (*dir / "tarnwick-client-XXXXXX.cnf").string();
    // mkstemps creates the file 0600 with O_EXCL, before a byte of the password is written.
    int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0) {
        return std::unexpected("Failed to create the client option file: " +
                               platform::last_system_error_text());
    }
    // Wrapped at once, so every failed step below returns with the object destroyed and the file
    // unlinked.
    ClientOptionFile file{std::filesystem::path(pattern)};
    platform::remember_transient_file(file.path_);
    ::fchmod(fd, 0600);
    std::string text = client_option_file_text(password);
    std::size_t written = 0;
    // Retries on EINTR and carries on after a short write; an error or a write of 0 bytes closes
    // the descriptor and fails.
    while (written < text.size()) {
        ssize_t got = ::write(fd, text.data() + written, text.size() - written);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            auto error = platform::last_system_error_text();
            ::close(fd);
            return std::unexpected("Failed to write the client option file: " + error);
        }
        written += static_cast<std::size_t>(got);
    }
    // A failed close also fails the creation, and the file is removed with `file`.
    if (::close(fd) != 0) {
        return std::unexpected("Failed to write the client option file: " +
                               platform::last_system_error_text());
    }
    return file;
}

// The source's path is cleared so only one object unlinks the file.
ClientOptionFile::ClientOptionFile(ClientOptionFile&& other) noexcept
    : path_(std::move(other.path_)) {
    other.path_.clear();
}

ClientOptionFile::~ClientOptionFile() {
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    platform::forget_transient_file(path_);
}

std::expected<ConnectionArgs, std::string> mysql_connection_args(
    const ConnectionValues& connection) {
    ConnectionArgs result;
    // With an empty password no option file is made and no password argument is passed at all.
    if (!connection.password.empty()) {
        auto file = ClientOptionFile::create(connection.password);
        if (!file) return std::unexpected(file.error());
        // The tools accept this option only as the very first argument.
        result.args.push_back("--defaults-extra-file=" + file->path().string());
        result.option_file.emplace(std::move(*file));
    }
    // Without a socket the tool connects over TCP to the given host and port.
    if (connection.socket.empty()) {
        result.args.insert(result.args.end(),
                           {"-h", connection.host, "-P", std::to_string(connection.port)});
    } else {
        // The protocol too, so no option file can turn the run to TCP.
        result.args.insert(result.args.end(),
                           {"--socket=" + connection.socket, "--protocol=SOCKET"});
    }
    result.args.insert(result.args.end(), {"-u", connection.user});
    return result;
}

std::expected<ToolOutput, std::string> run_mysql(const std::string& program,
                                                 const ConnectionValues& connection,
                                                 const std::vector<std::string>& own_args,
                                                 const platform::FileHandle* stdin_file,
                                                 std::size_t stdout_limit) {
    // `leading` keeps owning the option file while its arguments are moved out, so the file exists
    // for the tool's whole run.
    auto leading = mysql_connection_args(connection);
    if (!leading) return std::unexpected(leading.error());
    std::vector<std::string> args = std::move(leading->args);
    args.insert(args.end(), own_args.begin(), own_args.end());
    auto output = run_tool(program, args, stdin_file, stdout_limit);
    leading->option_file.reset();  // deleted as soon as the tool has ended
    return output;
}

std::expected<std::string, std::string> run_mysql_tool(const std::string& program,
                                                       const ConnectionValues& connection,
                                                       const std::vector<std::string>& own_args,
                                                       const platform::FileHandle* stdin_file) {
    // A launch error, a non-zero exit (reported through standard error) and cut standard output
    // each fail in that order; only a complete, successful run returns its decoded output.
    auto output = run_mysql(program, connection, own_args, stdin_file);
    if (!output) return std::unexpected(output.error());
    if (output->exit_code != 0) return std::unexpected(tool_failure_text(*output));
    if (output->stdout_cut)
        return std::unexpected(
            fmt::format(fmt::runtime(OUTPUT_TOO_LONG_TEXT), platform::STDOUT_LIMIT >> 20));
    return decode_output(output->stdout_bytes);
}

}  // namespace tarnwick::services
