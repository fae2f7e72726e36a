#pragma once
// The terminal modes the REPL asks for, given back on every way out, and ctrl-c at its prompt.
//
// The REPL turns bracketed paste on; a program that ends without turning it off leaves every
// later paste into that shell wrapped in markers. `take` writes the request and installs
// handlers of SIGTERM, SIGHUP, SIGQUIT, SIGABRT and SIGINT that write the modes back (bracketed
// paste off, the cursor shown) and then end the program by the same signal, as before;
// `console::exit_now` and `give_back` write them back too. A turn's interrupt watcher puts its
// own SIGINT handler in place while the turn runs and this one back afterwards.
//
// At the prompt, ctrl-c is the REPL's: `PromptInterrupts` catches it while the line is read,
// so that the read ends (the terminal itself drops what was typed on the line) and the REPL
// decides what it means.

#include <csignal>

namespace dz::ui::terminal_modes {

// Asks the terminal on standard output for bracketed paste and installs the handlers.
void take();
// Writes the modes back, once, and puts the handlers found by `take` back. Safe to call when
// `take` never ran.
void give_back();

// While alive, SIGINT only marks an interrupt and ends the blocking read it arrives in (the
// handler is installed without SA_RESTART, and an interrupt that reaches another thread is
// passed on to the one that reads). One at a time, on the thread that reads the prompt.
class PromptInterrupts {
public:
    PromptInterrupts();
    ~PromptInterrupts();
    PromptInterrupts(const PromptInterrupts&) = delete;
    PromptInterrupts& operator=(const PromptInterrupts&) = delete;

    // Whether ctrl-c arrived since the last call; clears the mark.
    bool take_interrupt();

private:
    struct sigaction previous_ {};
};

} // namespace dz::ui::terminal_modes
