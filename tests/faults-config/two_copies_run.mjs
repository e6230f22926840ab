// Two running copies of the command set save to one configuration folder at once, as two started
// programs would, while a reader keeps loading the file. From a fixed seed, one copy or the other is
// killed (SIGKILL) at random moments and started again; the second copy runs under strace, which
// makes some of its flushes and renames fail. Checked: every save that was not hit by an injected
// error or a kill succeeds; every read finds one whole document; the user's own files in the folder
// survive untouched; after a last save the folder holds no temporary.
//   node two_copies_run.mjs PARVELA_IPC [SAVES]
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const [ipc, savesArg] = process.argv.slice(2);
const totalSaves = Number(savesArg ?? 3000);
const docBytes = 50_000;

const work = fs.mkdtempSync(path.join(os.tmpdir(), "parvela-two-copies-"));
const env = { ...process.env, HOME: path.join(work, "home"), XDG_CONFIG_HOME: path.join(work, "home/.config") };
const folder = path.join(env.XDG_CONFIG_HOME, "com.brissom.parvela");
const file = path.join(folder, "parvela.json");
fs.mkdirSync(folder, { recursive: true });
// The user's own files beside ours, two of them named much like a temporary.
const userFiles = { "notes.txt": "mine", ".parvela.json.bak": "a backup", "parvela.json~": "an editor's" };
for (const [name, text] of Object.entries(userFiles)) fs.writeFileSync(path.join(folder, name), text);

let seed = 0x5eed1e55;
const random = () => {  // mulberry32
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};

// A document whose every byte depends on who saved it and which save it was, so a mix of two
// documents cannot pass for one.
function documentText(writer, n) {
  const head = `{"writer":"${writer}","n":${n},"pad":"`;
  const unit = `${writer}${n};`;
  const room = docBytes - head.length - 2;
  return head + unit.repeat(Math.ceil(room / unit.length)).slice(0, room) + '"}';
}
function isWholeDocument(text) {
  try {
    const { writer, n } = JSON.parse(text);
    return text === documentText(writer, n);
  } catch {
    return false;
  }
}

const haveStrace = spawnSync("strace", ["-o", "/dev/null", "-e", "inject=fsync:error=EIO:when=1", "true"]).status === 0;
const figures = {
  saves: 0, succeeded: 0, injectedErrors: 0, otherErrors: 0, cutByKill: 0, kills: 0,
  reads: 0, missingFile: 0, halfWritten: 0,
};
const otherErrors = [];

class Copy {
  constructor(name, injectErrors) {
    this.name = name;
    this.injectErrors = injectErrors;
    this.n = 0;
    this.start();
  }
  start() {
    const args = this.injectErrors
      ? ["-f", "-o", "/dev/null", "-e", "inject=fsync:error=EIO:when=3+7", "-e", "inject=renameat:error=EIO:when=5+11", ipc]
      : [];
    this.proc = spawn(this.injectErrors ? "strace" : ipc, args, { env, stdio: ["pipe", "pipe", "inherit"] });
    this.buffer = "";
    this.pending = null;
    this.running = false;
    this.proc.stdout.setEncoding("utf8");
    this.proc.stdout.on("data", (chunk) => this.answered(chunk));
    this.proc.stdin.on("error", () => {});
    this.proc.once("spawn", () => this.next());
  }
  next() {
    if (figures.saves >= totalSaves || this.stopping) return;
    figures.saves++;
    this.pending = ++this.n;
    const request = { cmd: "save_config", args: { configJson: documentText(this.name, this.n) } };
    this.proc.stdin.write(JSON.stringify(request) + "\n");
  }
  answered(chunk) {
    this.buffer += chunk;
    let end;
    while ((end = this.buffer.indexOf("\n")) >= 0) {
      const answer = JSON.parse(this.buffer.slice(0, end));
      this.buffer = this.buffer.slice(end + 1);
      this.pending = null;
      this.running = true;
      if ("ok" in answer) figures.succeeded++;
      else if (this.injectErrors && answer.error.endsWith("Input/output error (os error 5)")) figures.injectedErrors++;
      else {
        figures.otherErrors++;
        if (otherErrors.length < 5) otherErrors.push(answer.error);
      }
      this.next();
    }
  }
  // The command set's own process: strace's child when it runs under strace.
  target() {
    if (!this.injectErrors) return this.proc.pid;
    try {
      const children = fs.readFileSync(`/proc/${this.proc.pid}/task/${this.proc.pid}/children`, "utf8").trim();
      return children ? Number(children.split(" ")[0]) : null;
    } catch {
      return null;
    }
  }
  // Only once it has answered: strace can hang on a child killed while it is being set up.
  async kill() {
    const pid = this.running && this.target();
    if (!pid) return;
    const exited = new Promise((resolve) => this.proc.once("exit", resolve));
    process.kill(pid, "SIGKILL");
    await exited;
    figures.kills++;
    if (this.pending !== null) figures.cutByKill++;
    this.start();
  }
  async finish() {
    this.stopping = true;
    while (this.pending !== null) await new Promise((resolve) => setTimeout(resolve, 5));
    const exited = new Promise((resolve) => this.proc.once("exit", resolve));
    this.proc.stdin.end();
    await exited;
  }
}

const copies = [new Copy("A", false), new Copy("B", haveStrace)];
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let reading = true;
const reader = (async () => {
  let saved = false;
  while (reading) {
    let text = null;
    try {
      text = fs.readFileSync(file, "utf8");
    } catch (error) {
      if (error.code !== "ENOENT") throw error;
    }
    if (text === null) {
      if (saved) figures.missingFile++;
    } else {
      saved = true;
      figures.reads++;
      if (!isWholeDocument(text)) figures.halfWritten++;
    }
    await pause(1);
  }
})();

while (figures.saves < totalSaves) {
  await pause(5 + random() * 60);
  if (figures.saves < totalSaves) await copies[random() < 0.5 ? 0 : 1].kill();
}
await Promise.all(copies.map((copy) => copy.finish()));
reading = false;
await reader;

// One more save by a fresh copy: it removes what the killed ones left.
const last = spawnSync(ipc, [], { env, input: JSON.stringify({ cmd: "save_config", args: { configJson: documentText("Z", 1) } }) + "\n" });
const lastAnswer = last.stdout.toString().trim();
const names = fs.readdirSync(folder).sort();
const leftTemporaries = names.filter((name) => name.startsWith(".parvela.json.") && name.endsWith(".tmp"));
const userFilesChanged = Object.entries(userFiles).filter(
  ([name, text]) => !fs.existsSync(path.join(folder, name)) || fs.readFileSync(path.join(folder, name), "utf8") !== text,
).length;

const faults = [];
if (!haveStrace) console.log("strace cannot inject faults here: the run has kills but no injected errors");
if (figures.otherErrors) faults.push(`${figures.otherErrors} saves failed without an injected error: ${otherErrors.join(" | ")}`);
if (figures.missingFile) faults.push(`${figures.missingFile} reads found no file`);
if (figures.halfWritten) faults.push(`${figures.halfWritten} reads found no whole document`);
if (userFilesChanged) faults.push(`${userFilesChanged} of the user's files changed or vanished`);
if (lastAnswer !== '{"ok":null}') faults.push(`the last save answered ${lastAnswer}`);
if (fs.readFileSync(file, "utf8") !== documentText("Z", 1)) faults.push("the last save is not in the file");
if (leftTemporaries.length) faults.push(`temporaries left after the last save: ${leftTemporaries.join(" ")}`);
if (figures.kills === 0 || figures.cutByKill === 0) faults.push("no kill hit a save in progress");
if (haveStrace && figures.injectedErrors === 0) faults.push("no injected error reached a save");

console.log(JSON.stringify({ ...figures, userFilesChanged, leftTemporaries: leftTemporaries.length }));
fs.rmSync(work, { recursive: true, force: true });
for (const fault of faults) console.log(`FAIL: ${fault}`);
if (!faults.length) console.log("two copies saving: all held");
process.exit(faults.length ? 1 : 0);
