#pragma once
// Starting a program detached: never waited for, nothing remembered about it.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace parvela {

// What a start is about to open, so that the host can announce it as what it is: the
// application's desktop entry (empty for a program started by name) and the addresses it is
// handed. An application that never confirms its start (its entry does not say StartupNotify)
// is not announced at all: an announcement of it would stay in the task bar until it times out.
struct StartupSubject {
  std::string desktop_file;
  std::vector<std::string> uris;
  bool confirms_start = false;
};

// Gives the desktop's startup id for the window a start will open (empty when the host has
// none). Asked only once a start is about to happen: on X11 making one may announce the start.
using StartupIdSource = std::function<std::string(const StartupSubject&)>;

// A program by bare file name ("explorer.exe") and its arguments, each passed as exactly one.
struct ProgramStart {
  std::string program;
  std::vector<std::string> arguments;
  StartupIdSource startup_id;  // may be empty: no id
};

// Starts the program detached. On failure the text is "{context}: {error}", {error} being the
// system's description of the failed start (a program that cannot be found included).
Result<void> spawn_detached(std::string_view program, const std::vector<std::string>& arguments,
                            std::string_view context, StartupIdSource startup_id = {});

// The system's part of spawn_detached: one implementation per system. Fails with the system's
// description of the failure alone.
Result<void> start_detached_process(const ProgramStart& start);

// Test seam: while a hook is set, spawn_detached hands each start to it instead of the system
// (tests, parvela-ipc --record). A failing hook reads as a failed start. Returns the previous hook;
// an empty hook starts programs for real again. Commands run on one thread, so no locking.
using ProgramStartHook = std::function<Result<void>(const ProgramStart&)>;
ProgramStartHook set_program_start_hook(ProgramStartHook hook);

}  // namespace parvela
