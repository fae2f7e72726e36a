/*
 * Opens a non-blocking TCP socket of the chosen family, starts a connect to the loopback address
 * and, if that does not finish at once, polls for the outcome. A failure at any step counts as
 * "not accepting", and the descriptor closes on every return.
 */
#include "infrastructure/net/loopback_probe.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "plumbing/unique_fd.hpp"

namespace dz::infrastructure {

bool probe_loopback_port(std::uint16_t port, int timeout_ms, LoopbackHost host) {
    const bool v6 = host == LoopbackHost::Ipv6;
    plumbing::UniqueFd fd(
        ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    // Large enough for either address family; `length` tells connect how much of it is in use.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (v6) {
        auto& address = reinterpret_cast<sockaddr_in6&>(storage);
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        length = sizeof address;
    } else {
        auto& address = reinterpret_cast<sockaddr_in&>(storage);
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof address;
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&storage), length) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd watched{fd.get(), POLLOUT, 0};
    int ready = 0;
    do {
        ready = ::poll(&watched, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    // POLLOUT also fires when the connect failed, so SO_ERROR decides: a refused port leaves
    // ECONNREFUSED here and gives false.
    int error = 0;
    socklen_t error_length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &error_length) != 0) return false;
    return error == 0;
}

} // namespace dz::infrastructure
