#pragma once

namespace parvela {

// Hands the program's context, setup step and command handler to the shell and runs it. Never
// returns: the process ends with the exit code of the request that ended the event loop, or
// with 101 when the program could not start.
[[noreturn]] void run();

// The program's main function: reads neither the command line nor the environment.
[[noreturn]] void entry_point();

}  // namespace parvela
