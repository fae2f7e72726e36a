#include "support/child_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dz::testing {

ChildListener::ChildListener(bool ignore_sigterm, bool listen,
                             const std::optional<std::filesystem::path>& working_folder) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    // Made before the fork: the child only calls what is safe after forking a threaded process.
    const char* folder = working_folder ? working_folder->c_str() : nullptr;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(ready[0]);
        ::setpgid(0, 0);
        if (folder != nullptr && ::chdir(folder) != 0) ::_exit(3);
        if (ignore_sigterm) ::signal(SIGTERM, SIG_IGN);
        std::uint16_t port = 0;
        if (listen) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof addr;
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
                ::_exit(3);
            }
            port = ntohs(addr.sin_port);
        }
        (void)!::write(ready[1], &port, sizeof port);
        ::close(ready[1]);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    if (pid_ > 0) {
        if (::read(ready[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    }
    ::close(ready[0]);
}

ChildListener::~ChildListener() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool ChildListener::still_running() {
    if (reaped_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        status_ = status;
        return false;
    }
    return true;
}

int ChildListener::terminating_signal() {
    if (!reaped_) {
        ::waitpid(pid_, &status_, 0);
        reaped_ = true;
    }
    return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
}

} // namespace dz::testing
