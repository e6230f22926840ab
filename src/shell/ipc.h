#pragma once
// Routes one call of the page: the program's own commands to the command handler, built-in
// "plugin:" commands through the grant table to the shell's own handlers.
#include <functional>
#include <memory>
#include <string>

#include "commands/command_call.h"
#include "shell/events.h"
#include "shell/permissions.h"
#include "shell/shell.h"

namespace parvela {

using Reply = std::function<void(Result<Json>)>;
using CommandHandler = std::function<bool(CommandCall&&)>;

class IpcRouter {
 public:
  IpcRouter(Shell& shell, EventRegistry& events, AppHandle& app, CommandHandler commands);

  // Answers through `reply` exactly once, on this thread or (for a command that keeps its
  // responder) later.
  void handle(std::string name, CallBody body, const CallOrigin& origin, Reply reply);

 private:
  Result<Json> built_in(const std::string& name, const Json& args, const CallOrigin& origin);

  Shell& shell_;
  EventRegistry& events_;
  AppHandle& app_;
  CommandHandler commands_;
};

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);

}  // namespace parvela
