#include "VavevivCode/app/RunningInstance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <span>

#include <QSocketNotifier>

#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/SettingsStore.hpp"

namespace vaveviv::app {

namespace {

// The token, then folders, each ended by a NUL byte, then the end of the stream; the answer is
// "ok" or "no". A message naming more folders than that is refused whole: a start names a few,
// and a peer that names many would start as many engines.
constexpr std::size_t kMessageLimit = 1 << 20;
constexpr std::size_t kTokenLimit = 256;
constexpr int kAnswerWaitMilliseconds = 3000;
constexpr std::string_view kTaken = "ok";
constexpr std::string_view kRefused = "no";

bool addressOf(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Connected to the program listening at `path`, or -1.
int connectTo(const std::string& path) {
    sockaddr_un address{};
    if (!addressOf(path, address)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The token beside the socket, or empty when it cannot be read.
std::string readToken(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    std::string token;
    char piece[kTokenLimit];
    for (;;) {
        const auto got = ::read(fd, piece, sizeof piece);
        if (got <= 0) break;
        token.append(piece, static_cast<std::size_t>(got));
        if (token.size() > kTokenLimit) {
            token.clear();
            break;
        }
    }
    ::close(fd);
    return token;
}

// Compares without stopping at the first difference, so that the time taken tells a peer
// nothing about the token.
bool sameToken(std::string_view given, std::string_view token) {
    if (token.empty() || given.size() != token.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    return difference == 0;
}

bool handOffOne(const std::string& path, const std::string& token, std::span<const std::string> folders) {
    const int fd = connectTo(path);
    if (fd < 0) return false;
    std::string message = token;
    message.push_back('\0');
    for (const auto& folder : folders) {
        message += folder;
        message.push_back('\0');
    }
    bool taken = false;
    if (sendAll(fd, message) && ::shutdown(fd, SHUT_WR) == 0) {
        std::string answer;
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWaitMilliseconds);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd one{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&one, 1, static_cast<int>(left.count())) <= 0) break;
            char piece[16];
            const auto got = ::recv(fd, piece, sizeof piece, 0);
            if (got <= 0) break;
            answer.append(piece, static_cast<std::size_t>(got));
            if (answer.size() > 16) break;
        }
        taken = answer == kTaken;
    }
    ::close(fd);
    return taken;
}

} // namespace

struct RunningInstance::Peer {
    int fd = -1;
    std::string received;
    QSocketNotifier* notifier = nullptr;
};

std::string RunningInstance::socketPath(const std::string& settingsFolder) {
    const auto path = settingsFolder + "/instance.socket";
    sockaddr_un address{};
    return addressOf(path, address) ? path : std::string();
}

std::string RunningInstance::tokenPath(const std::string& socketPath) { return socketPath + ".token"; }

bool RunningInstance::handOff(const std::string& path, const std::vector<std::string>& folders) {
    // The token proves the sender may read this user's settings folder, which a sandboxed
    // command cannot (a connect alone proves only the user id).
    const std::string token = readToken(tokenPath(path));
    if (token.empty()) return false;
    const std::span<const std::string> all(folders);
    std::size_t at = 0;
    do {
        const std::size_t count = std::min(kMaxFoldersPerMessage, all.size() - at);
        if (!handOffOne(path, token, all.subspan(at, count))) return false;
        at += count;
    } while (at < all.size());
    return true;
}

RunningInstance::RunningInstance(std::string path, std::function<bool(const std::string&)> open,
                                 QObject* parent)
    : QObject(parent), path_(std::move(path)), open_(std::move(open)) {
    sockaddr_un address{};
    if (!addressOf(path_, address)) return;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ignored);
    // A socket left by a program that has gone answers nobody: it is replaced. One that
    // answers belongs to a program still running, which keeps it.
    if (const int other = connectTo(path_); other >= 0) {
        ::close(other);
        return;
    }
    ::unlink(path_.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    // Only this user may hand the program anything.
    const auto mask = ::umask(0077);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(mask);
    if (!bound || ::listen(fd, 8) != 0) {
        ::close(fd);
        return;
    }
    // A new token for each program that listens, readable by this user only, in the folder the
    // sandbox hides. Without one nobody can hand anything over: the listener is not started.
    token_ = vaveviv::core::makeUuid() + vaveviv::core::makeUuid();
    if (!vaveviv::core::writeFileAtomically(tokenPath(path_), token_)) {
        ::close(fd);
        ::unlink(path_.c_str());
        token_.clear();
        return;
    }
    listener_ = fd;
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { accept(); });
}

RunningInstance::~RunningInstance() {
    for (auto& peer : peers_) {
        delete peer->notifier;
        ::close(peer->fd);
    }
    if (listener_ >= 0) {
        delete notifier_;
        ::close(listener_);
        ::unlink(path_.c_str());
        ::unlink(tokenPath(path_).c_str());
    }
}

void RunningInstance::accept() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
        ::close(fd);
        return;
    }
    auto added = std::make_unique<Peer>();
    added->fd = fd;
    added->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    Peer* raw = added.get();
    connect(added->notifier, &QSocketNotifier::activated, this, [this, raw] { read(*raw); });
    peers_.push_back(std::move(added));
}

void RunningInstance::read(Peer& peer) {
    char piece[4096];
    for (;;) {
        const auto got = ::recv(peer.fd, piece, sizeof piece, 0);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            return drop(peer);
        }
        if (got == 0) break;
        peer.received.append(piece, static_cast<std::size_t>(got));
        if (peer.received.size() > kMessageLimit) return drop(peer);
    }
    // The whole message: the token, then every folder it names, in order.
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (std::size_t end; (end = peer.received.find('\0', at)) != std::string::npos; at = end + 1) {
        fields.push_back(peer.received.substr(at, end - at));
        if (fields.size() > kMaxFoldersPerMessage + 1) break;
    }
    bool taken = !fields.empty() && sameToken(fields.front(), token_) && fields.size() <= kMaxFoldersPerMessage + 1;
    if (taken) {
        for (std::size_t i = 1; i < fields.size(); ++i) taken = open_(fields[i]) && taken;
    }
    sendAll(peer.fd, taken ? kTaken : kRefused);
    drop(peer);
}

void RunningInstance::drop(Peer& peer) {
    peer.notifier->setEnabled(false);
    peer.notifier->deleteLater();
    ::close(peer.fd);
    std::erase_if(peers_, [&](const auto& each) { return each.get() == &peer; });
}

} // namespace vaveviv::app
