// parvela-ipc: reads one request per line on stdin, {"cmd": NAME, "args": OBJECT} or
// {"cmd": NAME, "raw": TEXT}, runs it through the real command dispatcher and writes one answer
// per line on stdout, {"ok": VALUE} or {"error": TEXT}, flushed at once.
//   --record FILE  program starts and window requests are appended to FILE instead of done
//   --picks FILE   a JSON array of path texts or nulls, one per picker call, then null
//   --startup-id ID  the startup id given to started programs (a display's stand-in)
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "commands/command_dispatcher.h"
#include "platform/process.h"
#include "recording_app.h"

namespace {

using parvela::Json;

void write_line(const Json& answer) {
  std::string text = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void write_error(const std::string& text) { write_line(Json{{"error", text}}); }

// Turns one request line into a call, or the text of what is wrong with the line.
parvela::Result<parvela::CommandCall> parse_request(const std::string& line) {
  Json request = PARVELA_TRY(parvela::parse_call_json(line));
  if (!request.is_object())
    return parvela::fail("request is not a JSON object");
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string())
    return parvela::fail("request has no \"cmd\" text");
  parvela::CommandCall call;
  call.name = cmd->get<std::string>();
  if (auto raw = request.find("raw"); raw != request.end()) {
    if (!raw->is_string()) return parvela::fail("\"raw\" must be a text");
    const std::string& bytes = raw->get_ref<const std::string&>();
    call.body = parvela::RawBody{{bytes.begin(), bytes.end()}};
  } else if (auto args = request.find("args"); args != request.end()) {
    if (!args->is_object()) return parvela::fail("\"args\" must be a JSON object");
    call.body = *args;
  }
  call.webview = {"main", "main", {"main"}};
  return call;
}

int usage() {
  std::fprintf(stderr, "usage: parvela-ipc [--record FILE] [--picks FILE] [--startup-id ID]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away must not kill us mid-answer; writes then just fail.
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  std::ios::sync_with_stdio(false);

  std::string record_path, picks_path, startup_id;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--record" && i + 1 < argc)
      record_path = argv[++i];
    else if (arg == "--picks" && i + 1 < argc)
      picks_path = argv[++i];
    else if (arg == "--startup-id" && i + 1 < argc)
      startup_id = argv[++i];
    else
      return usage();
  }

  parvela::ipc::RecordFile record;
  if (!record_path.empty()) {
    if (auto opened = record.open(record_path); !opened) {
      std::fprintf(stderr, "parvela-ipc: %s\n", opened.error().c_str());
      return 2;
    }
    parvela::set_program_start_hook([&record](const parvela::ProgramStart& start) {
      Json line{{"start", start.program}, {"args", start.arguments}};
      if (std::string id = start.startup_id ? start.startup_id({}) : ""; !id.empty())
        line["startupId"] = id;
      record.append(line);
      return parvela::Result<void>();
    });
  }

  std::deque<std::optional<std::string>> picks;
  if (!picks_path.empty()) {
    auto read = parvela::ipc::read_picks(picks_path);
    if (!read) {
      std::fprintf(stderr, "parvela-ipc: %s\n", read.error().c_str());
      return 2;
    }
    picks = std::move(read).value();
  }

  parvela::ipc::RecordingApp app(record, std::move(picks), std::move(startup_id));

  for (std::string line; std::getline(std::cin, line);) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto call = parse_request(line);
    if (!call) {
      write_error(call.error());
      continue;
    }
    call->app = &app;
    std::string name = call->name;
    parvela::Responder answer([](parvela::Result<Json> result) {
      write_line(result ? Json{{"ok", std::move(result).value()}}
                        : Json{{"error", std::move(result).error()}});
    });
    call->responder = answer;
    if (!parvela::command_dispatcher(std::move(*call)))
      answer(parvela::fail("Command " + name + " not found"));
  }
  return 0;
}
