#pragma once
// Runs the built dovozad-udiza program as a user would, with a chosen environment, working
// folder and standard input, and collects what it prints.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace dz::testing {

struct ProgramRun {
    std::string out;
    std::string err;
    int status = -1;  // exit status; 128 + the number for a signal
};

struct ProgramOptions {
    std::vector<std::string> arguments;
    // Variables on top of a small clean environment: PATH, HOME, NO_COLOR=1,
    // VAVEVIV_OFFLINE_PRICING=1 and the sanitizer settings. A value of nullopt removes one.
    std::map<std::string, std::optional<std::string>> env;
    std::filesystem::path working_folder;
    std::string input;
    // The program path; the built program when empty.
    std::string program;
    // Runs on a thread of its own while the program runs, given its process id (to signal it).
    std::function<void(int pid)> alongside;
    // Standard output is a pipe whose reader has gone (`| head` after its lines): every write
    // the program makes there fails with a broken pipe. `run_program` only.
    bool output_closed = false;
};

// A chat-completions answer of a loopback provider: plain text, or one call of `tool`.
std::string chat_text_answer(const std::string& text);
std::string chat_tool_call_answer(const std::string& tool, const nlohmann::json& arguments);

// HOME must be given in `env` (tests never let the program see the real home folder).
ProgramRun run_program(const ProgramOptions& options);

// One step of a conversation with the program on a pseudo-terminal: once its output (both
// streams, as a terminal shows them) holds `wait_for` at least `times` times, `send` is
// typed. An empty `wait_for` sends at once.
struct TerminalStep {
    std::string wait_for;
    std::size_t times = 1;
    std::string send;
    // When not 0, this signal is sent to the program after `send`.
    int signal = 0;
    // Runs when the step's text has appeared, before anything is sent.
    std::function<void()> before = nullptr;
};

// Runs the program with a pseudo-terminal as its controlling terminal and its three standard
// streams, plays the steps, then waits for the exit. The program is killed when a step or the
// exit is not reached within the deadline (status 128 + 9 then); `out` holds all it wrote.
ProgramRun run_on_terminal(const ProgramOptions& options, const std::vector<TerminalStep>& steps,
                           std::chrono::milliseconds deadline = std::chrono::seconds(60));

// The program kept running while a test talks to it line by line (the JSON-lines worker):
// writes go to its standard input, lines are read from its standard output with a deadline,
// and standard error is collected all along. Writing and reading both keep draining the
// output pipes, so a large write never stalls on a child that is itself blocked writing.
// Dropping a session kills a program that is still running.
class ProgramSession {
public:
    // Starts the program (`options.input` and `alongside` are not used); null when the
    // start failed (the failure is reported).
    static std::unique_ptr<ProgramSession> start(const ProgramOptions& options);
    ~ProgramSession();

    // Writes all of `bytes`; false when the program's input is closed or broken.
    bool write(std::string_view bytes);
    bool write_line(std::string_view line) { return write(std::string(line) + "\n"); }
    // The next output line without its line feed; none when the output ends or the deadline
    // passes first.
    std::optional<std::string> read_line(std::chrono::milliseconds deadline = std::chrono::seconds(20));
    // Ends the program's input.
    void close_input();
    // Stops reading the program's output: its later writes fail (a client that went away).
    void close_output();
    // Closes the input, reads the rest of the output and waits for the exit; the program is
    // killed when it has not ended by the deadline (status 128 + 9 then).
    ProgramRun finish(std::chrono::milliseconds deadline = std::chrono::seconds(20));
    // Output received and not yet taken by `read_line`, and standard error so far.
    const std::string& pending_output() const { return out_; }
    const std::string& error_output() const { return err_; }
    int pid() const;

    struct Process;

private:
    explicit ProgramSession(std::unique_ptr<Process> process);
    // One poll over the pipes (and the input when `want_write`); false when nothing is left
    // to wait for or the deadline passed.
    bool pump(std::chrono::steady_clock::time_point deadline, bool want_write, std::string_view* to_write);

    std::unique_ptr<Process> process_;
    std::string out_;
    std::string err_;
};

} // namespace dz::testing
