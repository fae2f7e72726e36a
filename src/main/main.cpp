// dovozad-udiza: parses the command line and runs one mode.
//
// Background work (catalog refreshes, turn tasks) runs on the shared task pool, which the
// modes that need it start. A mode that fails ends the process itself after its message;
// a normal end returns here with status 0.

#include <csignal>
#include <string>

#include "main/modes.hpp"
#include "plumbing/free_heap_pages.hpp"
#include "ui/cli_args.hpp"
#include "ui/cli_usage.hpp"
#include "ui/console.hpp"

int main(int argc, char** argv) {
    dz::plumbing::limit_heap_arenas();
    std::signal(SIGPIPE, SIG_IGN);
    // Under a file-size limit (`ulimit -f`) a write past it fails with EFBIG, which the write
    // reports, instead of ending the engine mid-capture; children get the default back.
    std::signal(SIGXFSZ, SIG_IGN);
    auto args = dz::ui::parse_args(argc, argv);
    if (!args) {
        dz::ui::console::write_stderr("Error: " + args.error().message + "\n");
        dz::ui::console::exit_now(1);
    }
    // A command line that cannot be read as written runs nothing, so a typo never reaches
    // the model.
    if (auto refusal = dz::ui::command_line_refusal(*args)) {
        dz::ui::console::write_stderr(*refusal);
        dz::ui::console::exit_now(dz::ui::kUsageErrorStatus);
    }
    dz::main::dispatch(*args);
    return 0;
}
