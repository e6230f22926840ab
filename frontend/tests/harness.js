// Browser test harness: the built page in Debian's Chromium, its bridge wired to a real
// parvela-ipc child (the real command set on real files in a temporary HOME) and to a real
// parvela-events child (the shell's event rules: subscriptions routed as the program routes
// them, and which handlers an emit reaches); the window requests are recorded here.
//
// Environment (set by CTest): PARVELA_DIST_DIR (built page), PARVELA_IPC (parvela-ipc binary),
// PARVELA_EVENTS (parvela-events binary), PARVELA_ARTIFACTS_DIR (screenshots), PARVELA_CHROMIUM
// (defaults to /usr/bin/chromium).
import { spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs/promises";
import { createServer } from "node:http";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { chromium } from "playwright-core";

const here = path.dirname(new URL(import.meta.url).pathname);
export const distDir = process.env.PARVELA_DIST_DIR ?? path.join(here, "..", "dist");
export const ipcPath = process.env.PARVELA_IPC ?? "";
export const eventsPath = process.env.PARVELA_EVENTS ?? "";
export const artifactsDir = process.env.PARVELA_ARTIFACTS_DIR ?? path.join(os.tmpdir(), "parvela-page-artifacts");
const chromiumPath = process.env.PARVELA_CHROMIUM ?? "/usr/bin/chromium";
// Waits are for what a step reads; the limit only ends a wait for something that never comes,
// and is long enough for a loaded machine.
const WAIT_MS = 60000;
const POLL_MS = 20;

const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".json": "application/json",
};

// Serves the built page from 127.0.0.1 on a free port.
async function serveDist(root) {
  await fs.access(path.join(root, "index.html")).catch(() => {
    throw new Error(`No built page in ${root}: build the frontend_dist target first`);
  });
  const server = createServer(async (request, response) => {
    try {
      const { pathname } = new URL(request.url, "http://127.0.0.1");
      if (pathname === "/favicon.ico") {
        response.writeHead(204);
        return response.end();
      }
      const relative = decodeURIComponent(pathname === "/" ? "/index.html" : pathname);
      const file = path.resolve(root, "." + relative);
      if (!file.startsWith(path.resolve(root) + path.sep)) throw new Error("outside");
      const body = await fs.readFile(file);
      response.writeHead(200, { "content-type": CONTENT_TYPES[path.extname(file)] ?? "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

// A private HOME with XDG folders and a Documents and a Desktop folder the native side finds.
export async function makeHome() {
  const root = await fs.mkdtemp(path.join(os.tmpdir(), "parvela-page-"));
  const home = path.join(root, "home");
  const dirs = {
    root,
    home,
    config: path.join(home, ".config"),
    data: path.join(home, ".local", "share"),
    cache: path.join(home, ".cache"),
    documents: path.join(home, "Documents"),
    desktop: path.join(home, "Desktop"),
  };
  for (const dir of Object.values(dirs)) await fs.mkdir(dir, { recursive: true });
  await fs.writeFile(
    path.join(dirs.config, "user-dirs.dirs"),
    `XDG_DOCUMENTS_DIR="${dirs.documents}"\nXDG_DESKTOP_DIR="${dirs.desktop}"\n`,
  );
  dirs.configFile = path.join(dirs.config, "com.brissom.parvela", "parvela.json");
  dirs.storage = path.join(dirs.documents, "Parvela_Storage");
  dirs.env = {
    PATH: process.env.PATH ?? "/usr/bin:/bin",
    HOME: home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: root,
    LANG: "C.UTF-8",
  };
  return dirs;
}

// A tool that answers one JSON line per request line, in request order.
function startLineTool(program, args, env) {
  const child = spawn(program, args, { env, stdio: ["pipe", "pipe", "inherit"] });
  const waiting = [];
  readline.createInterface({ input: child.stdout }).on("line", (line) => {
    const next = waiting.shift();
    if (next) next.resolve(JSON.parse(line));
  });
  child.on("exit", (code, signal) => {
    for (const next of waiting.splice(0)) next.reject(new Error(`${path.basename(program)} ended (${code ?? signal})`));
  });
  const request = (value) =>
    new Promise((resolve, reject) => {
      waiting.push({ resolve, reject });
      child.stdin.write(JSON.stringify(value) + "\n");
    });
  return { child, request };
}

async function startIpc(dirs, picks) {
  if (!ipcPath) throw new Error("PARVELA_IPC is not set: point it at the built parvela-ipc");
  const recordFile = path.join(dirs.root, "record.jsonl");
  const picksFile = path.join(dirs.root, "picks.json");
  await fs.writeFile(picksFile, JSON.stringify(picks));
  const tool = startLineTool(ipcPath, ["--record", recordFile, "--picks", picksFile], dirs.env);
  return { ...tool, call: (cmd, args) => tool.request({ cmd, args }), recordFile };
}

function startEvents(dirs) {
  if (!eventsPath) throw new Error("PARVELA_EVENTS is not set: point it at the built parvela-events");
  const tool = startLineTool(eventsPath, [], dirs.env);
  return {
    ...tool,
    call: (cmd, args) => tool.request({ cmd, args }),
    // The handler ids an emit of `event` to `target` reaches, by the shell's own rules.
    async reached(event, target) {
      const answer = await tool.request({ emit: event, target });
      if ("error" in answer) throw new Error(`emit ${event}: ${answer.error}`);
      return answer.ok;
    },
  };
}

/**
 * Starts the page. Options:
 * - platform: "linux" (default) or "windows" (the bridge's platform, so the page's path rules);
 * - config: text written as parvela.json before the start (a Buffer for raw bytes, or a function
 *   of the folders giving either);
 * - picks: answers of the picker commands, in order (path texts or null);
 * - viewport: { width, height } (default 990 × 598, the window's size);
 * - failures: { cmd: text } commands that fail with that text from the start (see failCommand);
 * - wait: false to return before the page's start has ended (see started).
 */
export async function startPage(options = {}) {
  const dirs = await makeHome();
  if (options.config !== undefined) {
    await fs.mkdir(path.dirname(dirs.configFile), { recursive: true });
    const config = typeof options.config === "function" ? await options.config(dirs) : options.config;
    await fs.writeFile(dirs.configFile, config);
  }
  const ipc = await startIpc(dirs, options.picks ?? []);
  const events = startEvents(dirs);
  const { server, url } = await serveDist(distDir);

  const calls = [];
  const listeners = [];
  const dialogs = [];
  const dialogAnswers = [];
  const consoleMessages = [];
  const failures = new Map(Object.entries(options.failures ?? {}));
  const windowRequests = [];

  async function handle(cmd, args) {
    if (failures.has(cmd)) return { error: failures.get(cmd) };
    if (cmd === "plugin:event|listen" || cmd === "plugin:event|unlisten") {
      const answer = await events.call(cmd, args);
      // A record of the page's subscriptions, for tests that look at them; who receives an
      // emit is parvela-events' answer alone.
      if (cmd === "plugin:event|listen" && "ok" in answer) {
        listeners.push({ event: args.event, target: args.target, handler: args.handler, eventId: answer.ok });
      } else if ("ok" in answer) {
        const index = listeners.findIndex((l) => l.event === args.event && l.eventId === args.eventId);
        if (index >= 0) listeners.splice(index, 1);
      }
      return answer;
    }
    if (cmd.startsWith("plugin:window|")) {
      windowRequests.push({ cmd, args });
      return { ok: null };
    }
    if (cmd.startsWith("plugin:")) return { error: `Command ${cmd} not allowed by ACL` };
    return ipc.call(cmd, args);
  }

  const userDataDir = path.join(dirs.root, "chromium-profile");
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: chromiumPath,
    headless: true,
    args: CHROMIUM_ARGS,
    env: dirs.env,
    viewport: options.viewport ?? { width: 990, height: 598 },
    deviceScaleFactor: 1,
  });
  const page = context.pages()[0] ?? (await context.newPage());

  await page.exposeFunction("__parvelaHarnessInvoke", async (cmd, args) => {
    const record = { cmd, args };
    calls.push(record);
    try {
      const answer = await handle(cmd, args ?? {});
      Object.assign(record, answer);
      return answer;
    } catch (error) {
      record.error = String(error?.message ?? error);
      return { error: record.error };
    }
  });
  await page.addInitScript((platform) => {
    // How many answers of each command the page has received: a wait in the page for a count
    // runs in a task after the one that took the answer, so the caller's steps up to its next
    // wait have run by then.
    const answers = (window.__parvelaAnswers = {});
    window.__PARVELA_TEST_TRANSPORT__ = {
      platform,
      async invoke(cmd, args) {
        const answer = await window.__parvelaHarnessInvoke(cmd, args);
        answers[cmd] = (answers[cmd] ?? 0) + 1;
        if (Object.prototype.hasOwnProperty.call(answer, "error")) throw answer.error;
        return answer.ok ?? null;
      },
    };
  }, options.platform ?? "linux");

  page.on("dialog", async (dialog) => {
    dialogs.push({ type: dialog.type(), message: dialog.message(), defaultValue: dialog.defaultValue() });
    const answer = dialogAnswers.length ? dialogAnswers.shift() : dialog.type() === "alert";
    if (answer === false) await dialog.dismiss();
    else if (typeof answer === "string") await dialog.accept(answer);
    else await dialog.accept(dialog.type() === "prompt" ? dialog.defaultValue() : undefined);
  });
  page.on("console", (message) => consoleMessages.push({ type: message.type(), text: message.text() }));
  const pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(String(error)));

  const harness = {
    page,
    context,
    dirs,
    url,
    calls,
    listeners,
    dialogs,
    consoleMessages,
    pageErrors,
    windowRequests,

    // Queues answers for the next dialogs: true accepts (a prompt with its default), false
    // dismisses, a text is typed into a prompt. Unqueued: alerts are accepted, the rest dismissed.
    answerDialogs(...answers) {
      dialogAnswers.push(...answers);
    },

    // Makes every later call of cmd fail with text (null lifts it).
    failCommand(cmd, text) {
      if (text === null) failures.delete(cmd);
      else failures.set(cmd, text);
    },

    callsOf(cmd) {
      return calls.filter((call) => call.cmd === cmd);
    },

    // Waits until check() gives a value that is not false, null or undefined, and gives it; `what`
    // names what was awaited when it never comes.
    async until(check, what, timeout = WAIT_MS) {
      const end = Date.now() + timeout;
      for (;;) {
        const value = await check();
        if (value !== false && value !== null && value !== undefined) return value;
        if (Date.now() > end) throw new Error(`Waited in vain for ${what}`);
        await new Promise((resolve) => setTimeout(resolve, POLL_MS));
      }
    },

    // Waits until the page has received `count` answers of cmd in all (its steps up to the next
    // wait have then run) and gives the record of the last of them.
    async answered(cmd, count) {
      await page.waitForFunction(([c, n]) => (window.__parvelaAnswers[c] ?? 0) >= n, [cmd, count], {
        timeout: WAIT_MS,
      });
      return harness.callsOf(cmd)[count - 1];
    },

    // Waits for the status line to read the text exactly.
    async statusReads(text) {
      await page
        .waitForFunction((t) => document.getElementById("statusText")?.textContent === t, text, { timeout: WAIT_MS })
        .catch(() => {});
      const shown = await page.locator("#statusText").textContent();
      if (shown !== text) throw new Error(`The status line reads ${JSON.stringify(shown)}, not ${JSON.stringify(text)}`);
    },

    // Waits for the nth dialog of the run (counted from 1) and gives it.
    async dialog(count) {
      return harness.until(() => dialogs[count - 1], `dialog ${count} (${dialogs.length} shown)`);
    },

    // Waits for the end of the start: its last step sets one of the two start texts.
    async started() {
      await page
        .waitForFunction(
          () => {
            const text = document.getElementById("statusText")?.textContent ?? "";
            return text.includes("Ready. Drop files/folders") || text.includes("Native drag/drop did not initialize");
          },
          null,
          { timeout: WAIT_MS },
        )
        .catch((error) => {
          throw new Error(`The page's start did not end: ${error.message}; page errors: ${pageErrors.join("; ")}`);
        });
      return harness;
    },

    // Emits an event the way the shell does: to Any, or to a window or webview label.
    async emit(event, payload, target = { kind: "Any" }) {
      const handlers = await events.reached(event, target);
      for (const handler of handlers) {
        await page.evaluate(
          ([handlerId, record]) => window.__PARVELA_BRIDGE__.deliver(handlerId, record),
          [handler, { event, id: handler, payload }],
        );
      }
      return handlers.length;
    },

    async readConfigText() {
      return fs.readFile(dirs.configFile, "utf8");
    },

    async readConfig() {
      return JSON.parse(await harness.readConfigText());
    },

    async recorded() {
      const text = await fs.readFile(ipc.recordFile, "utf8").catch(() => "");
      return text.split("\n").filter(Boolean).map((line) => JSON.parse(line));
    },

    async screenshot(name) {
      await fs.mkdir(artifactsDir, { recursive: true });
      const file = path.join(artifactsDir, `${name}.png`);
      await page.screenshot({ path: file });
      return file;
    },

    async close() {
      await context.close().catch(() => {});
      server.close();
      for (const tool of [ipc, events]) {
        tool.child.stdin.end();
        if (tool.child.exitCode === null) await once(tool.child, "exit").catch(() => {});
      }
      await fs.rm(dirs.root, { recursive: true, force: true });
    },
  };

  await page.goto(url);
  if (options.wait !== false) await harness.started();
  return harness;
}
