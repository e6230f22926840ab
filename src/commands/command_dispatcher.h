#pragma once
#include "commands/command_call.h"

namespace parvela {

// Runs one of the 19 commands and answers the call through its responder, returning true.
// For any other name the call is left untouched and unanswered and false is returned: the shell
// answers "Command {name} not found".
bool command_dispatcher(CommandCall&& call);

}  // namespace parvela
