/*
 * Builds the shell application from the setup step, the command dispatcher and the platform's app
 * handle, runs its event loop and exits with that loop's code. A failure to build the context, to
 * build the app or to run prints a message to stderr and ends with 101.
 */
#include "app/run.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include "app/win32_app_handle.h"
#else
#include "app/gtk_app_handle.h"
#endif
#include "app/setup_app.h"
#include "commands/command_dispatcher.h"
#include "shell/application.h"

namespace parvela {

namespace {

constexpr int start_failure_code = 101;

[[noreturn]] void stop(const char* lead_in, const std::string& error) {
  std::fprintf(stderr, "%s: %s\n", lead_in, error.c_str());
  std::fflush(stderr);
  std::exit(start_failure_code);
}

}  // namespace

void run() {
  AppBuilder builder;
  builder.setup(setup_app);
  builder.command_handler([](CommandCall&& call) { return command_dispatcher(std::move(call)); });
#ifdef _WIN32
  builder.app_handle([](Shell& shell) { return std::make_unique<Win32AppHandle>(shell); });
#else
  builder.app_handle([](Shell& shell) { return std::make_unique<GtkAppHandle>(shell); });
#endif

  auto context = build_app_context(frontend_asset_table());
  if (!context) stop("creating the application configuration failed", context.error());

  auto app = builder.build(std::move(*context));
  if (!app) stop("error while running Parvela", app.error());

  auto code = (*app)->run();
  if (!code) stop("error while running Parvela", code.error());
  // std::exit does not destroy this function's locals, so the shell is released here, before the
  // process ends.
  app->reset();  // the shell's clean-up before exit
  std::exit(*code);
}

void entry_point() { run(); }

}  // namespace parvela
