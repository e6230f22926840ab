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

using CommandHandler = std::function<bool(CommandCall&&)>;

class IpcRouter {
 public:
  IpcRouter(Shell& shell, EventRegistry& events, AppHandle& app, CommandHandler commands);

  // Answers through `reply`, on this thread or (for a command that keeps its responder) later.
  void handle(std::string name, CallBody body, const CallOrigin& origin, Responder reply);

 private:
  Result<Json> built_in(const std::string& name, const CallBody& args, const CallOrigin& origin);

  Shell& shell_;
  EventRegistry& events_;
  AppHandle& app_;
  CommandHandler commands_;
};

}  // namespace parvela
