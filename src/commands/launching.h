#pragma once
// Opening and revealing targets: every target goes to one of three programs, started detached.
#include <string>

#include "commands/app_handle.h"
#include "platform/result.h"

namespace parvela {

// Opens a target: a shell location, the Control Panel, an existing folder or file, or an
// address. Also the rule set behind opening the configuration and storage folders. The host,
// when given, supplies the startup id of the start.
Result<void> launch_target(std::string target, AppHandle* host = nullptr);

// Shows an existing path selected in the file manager; anything else as launch_target.
Result<void> reveal_target(std::string target, AppHandle* host = nullptr);

}  // namespace parvela
