#pragma once
// Starts the sandbox from a thread of its own that first takes on what bubblewrap does not
// give a command: a new, empty session keyring (so that no key of the engine's session, or
// of the login that started it, can be read or used) and, where the kernel has it,
// Landlock's scope for abstract Unix sockets (so that no abstract socket of the host, such as
// a session bus, an X server or another program's listener, can be reached, whatever network
// the command is granted). Both are part of the thread's credentials, which a child process
// copies when it is started; the engine's other threads keep theirs, and a thread so confined
// is never used for anything else.
//
// The thread stays until the work is done: bubblewrap's --die-with-parent ends the sandbox
// when the thread that started it ends.

#include <functional>

#include "plumbing/result.hpp"

namespace dz::infrastructure::shell_runner {

// The first Landlock ABI with the scope for abstract Unix sockets (kernel 6.12).
inline constexpr int kLandlockAbstractSocketScopeAbi = 6;

// The kernel's Landlock ABI version; 0 when the kernel has no Landlock or it is turned off.
int landlock_abi_version();

// Whether a command's abstract Unix sockets are confined by Landlock on this kernel.
bool landlock_scopes_abstract_sockets();

// Runs `work` on a new thread that has joined a new session keyring and, where the kernel
// has the scope, restricted itself to its own abstract Unix sockets; then waits for it. The
// error, when the thread could not be confined, says which step failed; `work` has not run.
Result<void> run_on_confined_thread(const std::function<void()>& work);

} // namespace dz::infrastructure::shell_runner
