/*
 * Sends each detached start through a replaceable hook, or the platform start when none is set,
 * and prefixes any failure with the caller's context text.
 */
#include "platform/process.h"

#include <utility>

namespace parvela {

namespace {
ProgramStartHook& program_start_hook() {
  static ProgramStartHook hook;
  return hook;
}
}  // namespace

ProgramStartHook set_program_start_hook(ProgramStartHook hook) {
  // Returns the previous hook so it can be put back; setting an empty hook restores the platform
  // start.
  return std::exchange(program_start_hook(), std::move(hook));
}

Result<void> spawn_detached(std::string_view program, const std::vector<std::string>& arguments,
                            std::string_view context, StartupIdSource startup_id) {
  ProgramStart start{std::string(program), arguments, std::move(startup_id)};
  const ProgramStartHook& hook = program_start_hook();
  Result<void> started = hook ? hook(start) : start_detached_process(start);
  if (!started) return fail(std::string(context) + ": " + started.error());
  return {};
}

}  // namespace parvela
