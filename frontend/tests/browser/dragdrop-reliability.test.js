// Reliability run: 200 drops and moves in a row through the page against the real command set,
// with the file system failing on some of them: a category folder that is a read-only mount, one
// that is a full 512 KiB tmpfs, and sources that vanish before their drop. Afterwards every file is
// either at its source or in storage, none lost, doubled or replaced, and the configuration file
// is valid JSON listing exactly the stored files. Prints its figures.
//
// The faults need a private mount namespace (root, unshare -m); where the machine refuses one,
// the run goes on without those two faults and says so.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs/promises";
import os from "node:os";
import path from "node:path";

const OPERATIONS = 200;
const WINDOW = { kind: "Window", label: "main" };
const GROUPS = ["Files", "Apps", "Projects", "ReadOnly", "Full"];

function mountsAllowed() {
  try {
    execFileSync("unshare", ["-m", "--propagation", "private", "sh", "-c",
      'd=$(mktemp -d) && mount -t tmpfs -o size=64k tmpfs "$d" && umount "$d" && rmdir "$d"'], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

// parvela-ipc in a mount namespace of its own, where the two faulty category folders are mounted.
async function writeWrapper(dir, realIpc, faults) {
  const wrapper = path.join(dir, "faulty-ipc.sh");
  const mounts = faults
    ? `mount --bind "$s/ReadOnly" "$s/ReadOnly" && mount -o remount,bind,ro "$s/ReadOnly" && ` +
      `mount -t tmpfs -o size=512k tmpfs "$s/Full" && `
    : "";
  await fs.writeFile(
    wrapper,
    `#!/bin/sh
set -eu
s="$HOME/Documents/Parvela_Storage"
export s
mkdir -p "$s/ReadOnly" "$s/Full"
exec unshare -m --propagation private sh -c '${mounts}echo $$ > "$HOME/../ipc.pid" && exec "$0" "$@"' ${JSON.stringify(realIpc)} "$@"
`,
    { mode: 0o755 },
  );
  return wrapper;
}

// A small seeded generator, so a failing run can be repeated exactly.
function generator(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
  return { next, pick: (list) => list[Math.floor(next() * list.length)] };
}

async function walk(dir) {
  const out = [];
  for (const entry of await fs.readdir(dir, { withFileTypes: true }).catch(() => [])) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...(await walk(full)));
    else out.push(full);
  }
  return out;
}

test("200 drops and moves with failing folders lose, double and replace nothing", { timeout: 280_000 }, async () => {
  const realIpc = process.env.PARVELA_IPC;
  assert.ok(realIpc, "PARVELA_IPC must point at parvela-ipc");
  const faults = mountsAllowed();
  if (!faults) console.log("reliability: NO MOUNT NAMESPACE here: read-only and full-disk faults are left out");
  const scratch = await fs.mkdtemp(path.join(os.tmpdir(), "parvela-reliability-"));
  process.env.PARVELA_IPC = await writeWrapper(scratch, realIpc, faults);
  const { startPage } = await import("../harness.js"); // after PARVELA_IPC is set: it is read at load

  const groups = GROUPS.map((name) => ({ id: name.toLowerCase(), name, items: [] }));
  const h = await startPage({ config: JSON.stringify({ activeGroupId: "files", groups, settings: {} }) });
  try {
    const pid = (await fs.readFile(path.join(h.dirs.root, "ipc.pid"), "utf8")).trim();
    // The storage folder as parvela-ipc sees it, mounts included.
    const seen = (p) => path.join(`/proc/${pid}/root`, p);
    const positions = {};
    for (const group of groups) {
      const box = await h.page.locator(`[data-group-id="${group.id}"]`).boundingBox();
      positions[group.id] = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    }

    const random = generator(20261215);
    const outside = path.join(h.dirs.root, "outside");
    await fs.mkdir(outside);
    const files = []; // { source, content, vanished }
    const figures = { drops: 0, moves: 0, droppedPaths: 0, vanished: 0 };
    let serial = 0;

    async function newFile() {
      serial += 1;
      // Mostly small files; now and then a large one, so the small tmpfs fills up.
      const big = random.next() < 0.15;
      const content = `file ${serial} `.padEnd(big ? 200_000 : 64 + serial, "x");
      // Names repeat, so free names are needed in storage.
      const name = `${random.pick(["report", "photo", "notes", "data"])}.${random.pick(["txt", "bin"])}`;
      const dir = path.join(outside, String(serial));
      await fs.mkdir(dir);
      const source = path.join(dir, name);
      await fs.writeFile(source, content);
      const record = { source, content, vanished: false };
      files.push(record);
      if (random.next() < 0.08) {
        await fs.rm(source);
        record.vanished = true;
        figures.vanished += 1;
      }
      return source;
    }

    // Each operation gives what it moves: its sources, and where in the call record it began.
    async function drop() {
      const count = random.next() < 0.2 ? 2 : 1;
      const paths = [];
      for (let i = 0; i < count; i++) paths.push(await newFile());
      figures.drops += 1;
      figures.droppedPaths += count;
      const since = h.calls.length;
      await h.emit("parvela://drag-drop", { paths, position: positions[random.pick(groups).id] }, WINDOW);
      return { sources: paths, since };
    }

    // An item that no other operation of the burst has taken, so the page moves it for sure.
    async function move(taken) {
      const config = await h.readConfig();
      const all = config.groups
        .flatMap((g) => g.items.map((item) => ({ item, group: g.id })))
        .filter(({ item }) => !taken.has(item.id));
      if (all.length === 0) return drop();
      const { item, group } = random.pick(all);
      taken.add(item.id);
      const to = random.pick(groups.filter((g) => g.id !== group)).id;
      figures.moves += 1;
      const since = h.calls.length;
      await h.page.evaluate(
        ([groupId, itemId]) => {
          const data = new DataTransfer();
          data.setData("application/x-parvela-item-id", itemId);
          const button = document.querySelector(`[data-group-id="${groupId}"]`);
          button.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data }));
        },
        [to, item.id],
      );
      return { sources: [item.target], since };
    }

    const answered = (call) => "ok" in call || "error" in call;

    // An operation has ended when each of its moves (one after the other) has its answer and a
    // save that lists every path they answered has been written; one with a failed move also
    // ends with one alert, counted by the caller. Gives whether it had a failure.
    async function ended({ sources, since }) {
      let from = since;
      const moves = [];
      for (const source of sources) {
        from = await h.until(() => {
          const at = h.calls.findIndex(
            (call, index) => index >= from && call.cmd === "move_to_storage" && call.args.source === source,
          );
          return at >= 0 && answered(h.calls[at]) ? at + 1 : null;
        }, `the move of ${source}`);
        moves.push(h.calls[from - 1]);
      }
      const listed = moves.filter((call) => "ok" in call).map((call) => JSON.stringify(call.ok));
      if (listed.length > 0) {
        await h.until(
          () =>
            h.calls.some(
              (call, index) =>
                index >= from &&
                call.cmd === "save_config" &&
                "ok" in call &&
                listed.every((text) => call.args.configJson.includes(text)),
            ),
          `the save after the moves of ${sources.join(", ")}`,
        );
      }
      return moves.some((call) => "error" in call);
    }

    const alertsShown = () => h.dialogs.filter((d) => d.type === "alert").length;
    let alertsDue = 0;
    const started = Date.now();
    for (let done = 0; done < OPERATIONS; ) {
      // Bursts of one to three operations overlap each other; the next burst begins once each
      // of them has ended.
      const burst = Math.min(OPERATIONS - done, 1 + Math.floor(random.next() * 3));
      const taken = new Set();
      const operations = [];
      for (let i = 0; i < burst; i++) operations.push(await (random.next() < 0.7 ? drop() : move(taken)));
      for (const operation of operations) if (await ended(operation)) alertsDue += 1;
      await h.until(() => alertsShown() >= alertsDue, `${alertsDue} alerts`);
      done += burst;
    }
    assert.equal(alertsShown(), alertsDue);
    const elapsed = Date.now() - started;

    // Where every file is now, by its unique content.
    const storage = seen(h.dirs.storage);
    const inStorage = new Map();
    for (const file of await walk(storage)) {
      const content = await fs.readFile(file, "utf8");
      assert.equal(inStorage.has(content), false, `stored twice: ${file}`);
      inStorage.set(content, file);
    }
    let atSource = 0;
    for (const file of files) {
      if (file.vanished) {
        assert.equal(inStorage.has(file.content), false);
        continue;
      }
      const source = await fs.readFile(file.source, "utf8").catch(() => null);
      const stored = inStorage.has(file.content);
      assert.ok(stored !== (source !== null), `${file.source}: stored ${stored}, at source ${source !== null}`);
      if (source !== null) {
        assert.equal(source, file.content, `${file.source} was changed`);
        atSource += 1;
      }
    }
    assert.equal(inStorage.size + atSource, files.length - figures.vanished);

    // The document lists exactly the stored files, each once.
    const config = JSON.parse(await h.readConfigText());
    const listed = config.groups.flatMap((g) => g.items.map((i) => i.target));
    assert.equal(new Set(listed).size, listed.length, "an entry is listed twice");
    const storedPaths = [...(await walk(storage))].map((p) => p.slice(`/proc/${pid}/root`.length));
    assert.deepEqual([...listed].sort(), storedPaths.sort());
    for (const g of config.groups) {
      for (const item of g.items) {
        assert.equal(item.stored, true);
        assert.ok(item.target.startsWith(path.join(h.dirs.storage, g.name) + path.sep), item.target);
      }
    }

    const alerts = h.dialogs.filter((d) => d.type === "alert").map((d) => d.message);
    const count = (pattern) => alerts.reduce((n, text) => n + (text.match(pattern)?.length ?? 0), 0);
    const readOnly = count(/Read-only file system/g);
    const full = count(/No space left on device/g);
    const gone = count(/no longer exists/gi);
    if (faults) {
      assert.ok(readOnly > 0, "no move met the read-only folder");
      assert.ok(full > 0, "no move met the full disk");
    }
    assert.ok(gone > 0, "no drop met a vanished source");
    const summary = {
      operations: OPERATIONS,
      drops: figures.drops,
      moves: figures.moves,
      droppedPaths: figures.droppedPaths,
      vanishedSources: figures.vanished,
      stored: inStorage.size,
      leftAtSource: atSource,
      failureAlerts: alerts.length,
      readOnlyFailures: readOnly,
      fullDiskFailures: full,
      vanishedFailures: gone,
      faultsMounted: faults,
      elapsedMs: elapsed,
    };
    console.log(`reliability: ${JSON.stringify(summary)}`);
    assert.deepEqual(h.pageErrors, []);
  } finally {
    await h.close();
    await fs.rm(scratch, { recursive: true, force: true });
  }
});
