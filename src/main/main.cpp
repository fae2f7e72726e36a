#include <csignal>
#include <cstdio>
#include <string_view>

#include "ui/version.hpp"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    if (argc >= 2 && std::string_view(argv[1]) == "version") {
        std::fputs(dz::ui::version_line().c_str(), stdout);
        std::fputc('\n', stdout);
        return 0;
    }
    std::fputs("usage: dovozad-udiza version\n", stderr);
    return 2;
}
