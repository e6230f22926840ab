#pragma once
// Building and running the application: the program hands over its context, its setup step,
// the handler of its own commands and the factory of the command set's application handle.
#include <functional>
#include <memory>

#include "commands/app_handle.h"
#include "platform/result.h"
#include "shell/app_context.h"
#include "shell/ipc.h"
#include "shell/shell.h"

namespace parvela {

using SetupStep = std::function<Result<void>(Shell&)>;
using AppHandleFactory = std::function<std::unique_ptr<AppHandle>(Shell&)>;

class Application {
 public:
  virtual ~Application() = default;
  // Runs the event loop on the calling thread. When the loop starts, each window of the
  // configuration is created, then the setup step runs once. Answers the exit code of the
  // request that ended the loop, or the failure of starting (window or setup).
  virtual Result<int> run() = 0;
};

class AppBuilder {
 public:
  AppBuilder& setup(SetupStep step) {
    setup_ = std::move(step);
    return *this;
  }
  AppBuilder& command_handler(CommandHandler handler) {
    commands_ = std::move(handler);
    return *this;
  }
  AppBuilder& app_handle(AppHandleFactory factory) {
    app_handle_ = std::move(factory);
    return *this;
  }
  // Creates the run time (the window system's loop and the webview machinery).
  Result<std::unique_ptr<Application>> build(AppContext context);

 private:
  SetupStep setup_;
  CommandHandler commands_;
  AppHandleFactory app_handle_;
};

}  // namespace parvela
