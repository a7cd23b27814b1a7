// Linux stand-in for the Windows command interpreter, for the one line Tarnwick runs:
//   cmd /C "netstat -ano"
// It is no shell: any other argument is refused. It prints netstat's table of every TCP and UDP
// socket of this network namespace (asked of the kernel's socket diagnostics, as ss does, or read
// from /proc/net/{tcp,tcp6,udp,udp6} where that is refused), in Windows' layout and
// state words, IPv6 addresses in brackets, UDP sockets with "*:*" and no state. The owner is the
// lowest pid whose /proc/<pid>/fd holds the socket, 0 when no visible process holds it (another
// user's process, or a socket no process holds any more). Lines end in CR LF, as on Windows.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

struct Socket {
    bool tcp = true;
    bool v6 = false;
    unsigned char local[16] = {};
    unsigned char remote[16] = {};
    std::uint16_t local_port = 0;
    std::uint16_t remote_port = 0;
    unsigned state = 0;
    std::uint64_t inode = 0;
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads hex digits from `text` at `at` up to a non-hex character.
bool read_hex(std::string_view text, std::size_t& at, std::uint64_t& value,
              std::size_t max_digits) {
    value = 0;
    std::size_t start = at;
    while (at < text.size() && at - start < max_digits) {
        int digit = hex_digit(text[at]);
        if (digit < 0) break;
        value = value * 16 + static_cast<unsigned>(digit);
        ++at;
    }
    return at > start;
}

// "0100007F:0CEA": the address as the kernel prints it (32-bit words in host order) and the port.
bool read_address(std::string_view text, std::size_t& at, bool v6, unsigned char* address,
                  std::uint16_t& port) {
    int words = v6 ? 4 : 1;
    for (int i = 0; i < words; ++i) {
        std::uint64_t word = 0;
        std::size_t start = at;
        if (!read_hex(text, at, word, 8) || at - start != 8) return false;
        auto host = static_cast<std::uint32_t>(word);
        std::memcpy(address + 4 * i, &host, 4);
    }
    if (at >= text.size() || text[at] != ':') return false;
    ++at;
    std::uint64_t value = 0;
    if (!read_hex(text, at, value, 4)) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

void skip_blanks(std::string_view text, std::size_t& at) {
    while (at < text.size() && text[at] == ' ') ++at;
}

void skip_field(std::string_view text, std::size_t& at) {
    while (at < text.size() && text[at] != ' ' && text[at] != '\n') ++at;
}

// One line of a table: "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...".
void read_line(std::string_view line, bool tcp, bool v6, std::vector<Socket>& sockets) {
    Socket socket{.tcp = tcp, .v6 = v6};
    std::size_t at = 0;
    skip_blanks(line, at);
    skip_field(line, at);  // slot number
    skip_blanks(line, at);
    if (!read_address(line, at, v6, socket.local, socket.local_port)) return;
    skip_blanks(line, at);
    if (!read_address(line, at, v6, socket.remote, socket.remote_port)) return;
    skip_blanks(line, at);
    std::uint64_t state = 0;
    if (!read_hex(line, at, state, 2)) return;
    socket.state = static_cast<unsigned>(state);
    for (int field = 0; field < 5; ++field) {  // queues, timer, retransmits, uid, timeout
        skip_blanks(line, at);
        skip_field(line, at);
    }
    skip_blanks(line, at);
    std::uint64_t inode = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9')
        inode = inode * 10 + static_cast<unsigned>(line[at++] - '0');
    socket.inode = inode;
    sockets.push_back(socket);
}

// A table, read in slices of one buffer (a busy machine's table is megabytes), its header line
// skipped.
void read_table(const char* path, bool tcp, bool v6, std::vector<Socket>& sockets) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    constexpr std::size_t SIZE = 1 << 18;
    std::unique_ptr<char[]> buffer(new char[SIZE]);
    std::size_t kept = 0;
    bool header = true;
    for (;;) {
        ssize_t got = ::read(fd, buffer.get() + kept, SIZE - kept);
        if (got <= 0) break;
        std::string_view text(buffer.get(), kept + static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos;
             start = end + 1) {
            if (!header) read_line(text.substr(start, end - start), tcp, v6, sockets);
            header = false;
        }
        kept = text.size() - start;
        if (kept == SIZE) kept = 0;  // a line longer than the buffer is no table line
        std::memmove(buffer.get(), buffer.get() + start, kept);
    }
    ::close(fd);
}

// One family and protocol through the kernel's socket diagnostics (NETLINK_SOCK_DIAG), which hands
// the same sockets as the /proc table, in the same order, without formatting them as text first.
// False when the kernel refuses the request before anything was read.
bool read_diagnostics(int family, int protocol, std::vector<Socket>& sockets) {
    int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return false;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = static_cast<std::uint8_t>(family);
    message.request.sdiag_protocol = static_cast<std::uint8_t>(protocol);
    message.request.idiag_states = ~0u;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
        ::close(fd);
        return false;
    }
    bool tcp = protocol == IPPROTO_TCP;
    bool v6 = family == AF_INET6;
    std::size_t first = sockets.size();
    constexpr std::size_t SIZE = 1 << 16;
    std::unique_ptr<char[]> buffer(new char[SIZE]);
    bool ok = true;
    for (bool done = false; !done;) {
        ssize_t got = ::recv(fd, buffer.get(), SIZE, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = false;
            break;
        }
        auto left = static_cast<int>(got);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.get()); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                ok = false;
                done = true;
                break;
            }
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
            const auto* entry = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            Socket socket{.tcp = tcp, .v6 = v6};
            std::size_t length = v6 ? 16 : 4;
            std::memcpy(socket.local, entry->id.idiag_src, length);
            std::memcpy(socket.remote, entry->id.idiag_dst, length);
            socket.local_port = ntohs(entry->id.idiag_sport);
            socket.remote_port = ntohs(entry->id.idiag_dport);
            socket.state = entry->idiag_state;
            socket.inode = entry->idiag_inode;
            sockets.push_back(socket);
        }
    }
    ::close(fd);
    // A dump broken off midway is read again from /proc whole, not printed in part.
    if (!ok) sockets.resize(first);
    return ok;
}

void read_sockets(int family, int protocol, const char* table, std::vector<Socket>& sockets) {
    if (!read_diagnostics(family, protocol, sockets))
        read_table(table, protocol == IPPROTO_TCP, family == AF_INET6, sockets);
}

// Windows' word for each of the kernel's TCP states (include/net/tcp_states.h).
const char* state_word(unsigned state) {
    switch (state) {
        case 0x01:
            return "ESTABLISHED";
        case 0x02:
            return "SYN_SENT";
        case 0x03:
            return "SYN_RECEIVED";
        case 0x04:
            return "FIN_WAIT_1";
        case 0x05:
            return "FIN_WAIT_2";
        case 0x06:
            return "TIME_WAIT";
        case 0x07:
            return "CLOSED";
        case 0x08:
            return "CLOSE_WAIT";
        case 0x09:
            return "LAST_ACK";
        case 0x0A:
            return "LISTENING";
        case 0x0B:
            return "CLOSING";
        case 0x0C:
            return "SYN_RECEIVED";
        default:
            return "UNKNOWN";
    }
}

std::vector<std::uint32_t> process_ids() {
    std::vector<std::uint32_t> pids;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return pids;
    while (dirent* entry = ::readdir(proc)) {
        const char* name = entry->d_name;
        if (*name < '1' || *name > '9') continue;
        std::uint32_t pid = 0;
        bool digits = true;
        for (const char* c = name; *c; ++c) {
            if (*c < '0' || *c > '9') {
                digits = false;
                break;
            }
            pid = pid * 10 + static_cast<unsigned>(*c - '0');
        }
        if (digits) pids.push_back(pid);
    }
    ::closedir(proc);
    std::sort(pids.begin(), pids.end());
    return pids;
}

// Fills in the lowest pid holding each socket, walking the processes in pid order and stopping
// as soon as every socket has its owner.
void find_owners(std::unordered_map<std::uint64_t, std::uint32_t>& owners) {
    std::size_t left = owners.size();
    if (left == 0) return;
    char path[64];
    char link[64];
    for (std::uint32_t pid : process_ids()) {
        std::snprintf(path, sizeof path, "/proc/%u/fd", pid);
        int fd_dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_dir < 0) continue;  // gone, or another user's
        DIR* fds = ::fdopendir(fd_dir);
        if (fds == nullptr) {
            ::close(fd_dir);
            continue;
        }
        while (dirent* entry = ::readdir(fds)) {
            if (entry->d_name[0] == '.') continue;
            ssize_t length = ::readlinkat(fd_dir, entry->d_name, link, sizeof link - 1);
            if (length < 9 || std::memcmp(link, "socket:[", 8) != 0) continue;
            std::uint64_t inode = 0;
            for (ssize_t i = 8; i < length && link[i] >= '0' && link[i] <= '9'; ++i)
                inode = inode * 10 + static_cast<unsigned>(link[i] - '0');
            auto found = owners.find(inode);
            if (found == owners.end() || found->second != 0) continue;
            found->second = pid;
            if (--left == 0) break;
        }
        ::closedir(fds);
        if (left == 0) return;
    }
}

void append_padded(std::string& out, std::string_view field, std::size_t width) {
    out.append(field);
    out.append(field.size() < width ? width - field.size() : 1, ' ');
}

void append_address(std::string& out, bool v6, const unsigned char* address, std::uint16_t port,
                    std::size_t width) {
    char text[INET6_ADDRSTRLEN + 16];
    char* end = text;
    if (v6) {
        *end++ = '[';
        ::inet_ntop(AF_INET6, address, end, INET6_ADDRSTRLEN);
        end += std::strlen(end);
        *end++ = ']';
    } else {
        ::inet_ntop(AF_INET, address, end, INET6_ADDRSTRLEN);
        end += std::strlen(end);
    }
    end += std::snprintf(end, 8, ":%u", port);
    append_padded(out, std::string_view(text, static_cast<std::size_t>(end - text)), width);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "/C") != 0 || std::strcmp(argv[2], "netstat -ano") != 0) {
        std::fputs("The only command this program runs: cmd /C \"netstat -ano\"\r\n", stderr);
        return 1;
    }
    std::vector<Socket> sockets;
    sockets.reserve(1024);
    read_sockets(AF_INET, IPPROTO_TCP, "/proc/net/tcp", sockets);
    read_sockets(AF_INET6, IPPROTO_TCP, "/proc/net/tcp6", sockets);
    read_sockets(AF_INET, IPPROTO_UDP, "/proc/net/udp", sockets);
    read_sockets(AF_INET6, IPPROTO_UDP, "/proc/net/udp6", sockets);

    // Inode 0: a socket no descriptor holds any more (TIME_WAIT, for one).
    std::unordered_map<std::uint64_t, std::uint32_t> owners;
    owners.reserve(sockets.size());
    for (const auto& socket : sockets) {
        if (socket.inode != 0) owners.emplace(socket.inode, 0);
    }
    find_owners(owners);

    std::string out;
    out.reserve(128 + sockets.size() * 96);
    out += "\r\nActive Connections\r\n\r\n";
    out += "  Proto  Local Address          Foreign Address        State           PID\r\n";
    for (const auto& socket : sockets) {
        out += "  ";
        append_padded(out, socket.tcp ? "TCP" : "UDP", 7);
        append_address(out, socket.v6, socket.local, socket.local_port, 23);
        if (socket.tcp) {
            append_address(out, socket.v6, socket.remote, socket.remote_port, 23);
            append_padded(out, state_word(socket.state), 16);
        } else {
            append_padded(out, "*:*", 23);
            append_padded(out, "", 16);
        }
        std::uint32_t pid = socket.inode == 0 ? 0 : owners[socket.inode];
        out += std::to_string(pid);
        out += "\r\n";
    }
    // A busy machine's table is megabytes: a pipe of the default 64 KiB would make the reader
    // wake up for every slice of it. Where the system allows, the pipe holds the whole table.
    if (out.size() > 65536) {
        int size = static_cast<int>(std::min<std::size_t>(out.size(), 1 << 20));
        (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, size);
    }
    for (std::size_t done = 0; done < out.size();) {
        ssize_t written = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
        if (written <= 0) return 1;
        done += static_cast<std::size_t>(written);
    }
    return 0;
}
