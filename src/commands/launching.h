#pragma once
// Opening and revealing targets: every target goes to one of three programs, started detached.
#include <string>

#include "platform/result.h"

namespace parvela {

// Opens a target: a shell location, the Control Panel, an existing folder or file, or an
// address. Also the rule set behind opening the configuration and storage folders.
Result<void> launch_target(std::string target);

// Shows an existing path selected in the file manager; anything else as launch_target.
Result<void> reveal_target(std::string target);

}  // namespace parvela
