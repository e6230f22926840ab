// The storage sync and the storage-folder change against a real storage folder on disk.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { startPage } from "../harness.js";
import { expectStatus, click, clickThen, clickToDialog, exists } from "./actions-steps.js";

async function put(file, content = path.basename(file)) {
  await fs.mkdir(path.dirname(file), { recursive: true });
  await fs.writeFile(file, content);
  return file;
}

function stored(target, label = path.basename(target)) {
  return { id: `id-${label}`, label, type: "file", target, stored: true };
}

function documentWith(storageDir, groups) {
  return JSON.stringify({ activeGroupId: groups[0].id, groups, settings: { storageDir } });
}

// The page once its start has ended, with the settings panel open.
async function startInSettings(options) {
  const h = await startPage(options);
  await clickThen(h, "#settingsBtn", "save_config");
  return h;
}

async function saveSettingsWith(h, text) {
  await h.page.locator("#storageDirInput").fill(text);
  await click(h, "#saveSettingsBtn");
}

const byGroup = (config) => Object.fromEntries(config.groups.map((g) => [g.name, g.items.map((i) => i.target)]));

describe("storage sync", () => {
  let scratch;
  let store;
  let h;
  before(async () => {
    scratch = await fs.mkdtemp(path.join(os.tmpdir(), "parvela-sync-"));
    store = path.join(scratch, "store");
    await put(path.join(store, "Files", "listed.txt"));
    await put(path.join(store, "Files", "new.txt"));
    await put(path.join(store, "Files", "README"));
    await put(path.join(store, "Files", "Album", "a.jpg"));
    await put(path.join(store, "Old Name", "x.txt"));
    const groups = [
      {
        id: "files",
        name: "Files",
        items: [
          stored(path.join(store, "Files", "listed.txt")),
          stored(path.join(store, "Files", "gone.txt")),
          { id: "web1", label: "Site", type: "url", target: "https://example.com/", stored: true },
        ],
      },
    ];
    h = await startPage({ config: documentWith(store, groups) });
  });
  after(async () => {
    await h.close();
    await fs.rm(scratch, { recursive: true, force: true });
  });

  test("the silent sync at start drops missing entries and lists unlisted files, without a word", async () => {
    const config = await h.readConfig();
    assert.deepEqual(byGroup(config), {
      Files: [
        path.join(store, "Files", "listed.txt"),
        "https://example.com/",
        path.join(store, "Files", "Album"),
        path.join(store, "Files", "README"),
        path.join(store, "Files", "new.txt"),
      ],
      "Old Name": [path.join(store, "Old Name", "x.txt")],
    });
    const files = config.groups.find((g) => g.name === "Files").items;
    const types = Object.fromEntries(files.map((i) => [i.label, [i.type, i.stored]]));
    assert.deepEqual(types.Album, ["folder", true]);
    assert.deepEqual(types.README, ["folder", true]); // no dot: that is what the path says
    assert.deepEqual(types["new.txt"], ["file", true]);
    assert.equal(h.dialogs.length, 0);
  });

  test("Sync reports what it added and removed", async () => {
    await fs.rm(path.join(store, "Files", "listed.txt"));
    await put(path.join(store, "Files", "b.txt"));
    await put(path.join(store, "Files", "c.txt"));
    await click(h, "#syncTopBtn");
    await expectStatus(h, "Storage sync complete: added 2, removed 1 missing.");
  });

  test("only removals read so", async () => {
    for (const name of ["b.txt", "c.txt", "new.txt"]) await fs.rm(path.join(store, "Files", name));
    await click(h, "#syncTopBtn");
    await expectStatus(h, "Storage sync complete: removed 3 missing.");
    assert.equal(await exists(path.join(store, "Files", "README")), true);
  });

  test("nothing to change: no save, and the status says so", async () => {
    const saves = h.callsOf("save_config").length;
    await click(h, "#syncTopBtn");
    await expectStatus(h, "Storage scan complete. No changes found.");
    assert.equal(h.callsOf("save_config").length, saves);
  });

  test("a second press while a sync runs does nothing", async () => {
    const scans = h.callsOf("scan_storage").length;
    await h.page.evaluate(() => {
      document.getElementById("syncTopBtn").click();
      document.getElementById("syncTopBtn").click();
    });
    await expectStatus(h, "Storage scan complete. No changes found.");
    // A third press, after the first sync has ended, is the next scan.
    await clickThen(h, "#syncTopBtn", "scan_storage");
    assert.equal(h.callsOf("scan_storage").length, scans + 2);
  });

  test("`pair` and `pair ` are two stored files: both are listed, and the one that goes is missed", async () => {
    await put(path.join(store, "Files", "pair"));
    await put(path.join(store, "Files", "pair "));
    await click(h, "#syncTopBtn");
    await expectStatus(h, "Storage sync complete: added 2.");
    const labels = () => h.readConfig().then((c) => c.groups.find((g) => g.name === "Files").items.map((i) => i.label));
    assert.deepEqual((await labels()).filter((l) => l.startsWith("pair")).sort(), ["pair", "pair "]);
    await fs.rm(path.join(store, "Files", "pair "));
    await click(h, "#syncTopBtn");
    await expectStatus(h, "Storage sync complete: removed 1 missing.");
    assert.deepEqual((await labels()).filter((l) => l.startsWith("pair")), ["pair"]);
  });

  test("a failed scan shows its error", async () => {
    h.failCommand("scan_storage", "the disk went away");
    await clickToDialog(h, "#syncTopBtn");
    assert.equal(h.dialogs.at(-1).message, "Could not scan storage:\nthe disk went away");
    h.failCommand("scan_storage", null);
    // The running flag was cleared: the next sync runs.
    const scans = h.callsOf("scan_storage").length;
    await clickThen(h, "#syncTopBtn", "scan_storage");
    assert.equal(h.callsOf("scan_storage").length, scans + 1);
  });
});

describe("storage-folder change", () => {
  let scratch;
  let old;
  let h;
  before(async () => {
    scratch = await fs.mkdtemp(path.join(os.tmpdir(), "parvela-change-"));
    old = path.join(scratch, "old");
    const groups = [
      {
        id: "files",
        name: "Files",
        items: [
          stored(await put(path.join(old, "Files", "one.txt"), "1")),
          stored(await put(path.join(old, "Files", "two.txt"), "2")),
          stored(await put(path.join(old, "Files", "three.txt"), "3")),
          { id: "shell1", label: "Desk", type: "shell", target: "shell:Desktop", stored: false },
          { id: "link1", label: "Linked", type: "file", target: await put(path.join(scratch, "linked.txt")), stored: false },
        ],
      },
    ];
    h = await startInSettings({ config: documentWith(old, groups), picks: [path.join(scratch, "browsed"), null] });
  });
  after(async () => {
    await h.close();
    await fs.rm(scratch, { recursive: true, force: true });
  });

  test("Save Settings moves every managed item; a failure is listed and the rest goes on", async () => {
    await fs.rm(path.join(old, "Files", "two.txt"));
    const next = path.join(scratch, "next");
    const count = h.dialogs.length + 1;
    await saveSettingsWith(h, `  ${next}  `);

    await expectStatus(h, "Storage changed. Moved 2; 1 item(s) need attention.");
    // The alert follows the status.
    const alert = (await h.dialog(count)).message;
    assert.ok(alert.startsWith("Storage folder changed, but some managed items could not be moved:\n\ntwo.txt: "), alert);
    const config = await h.readConfig();
    assert.equal(config.settings.storageDir, next);
    assert.equal(config.settings.moveDroppedItemsToStorage, true);
    assert.deepEqual(byGroup(config).Files, [
      path.join(next, "Files", "one.txt"),
      path.join(old, "Files", "two.txt"),
      path.join(next, "Files", "three.txt"),
      "shell:Desktop",
      path.join(scratch, "linked.txt"),
    ]);
    assert.equal(await fs.readFile(path.join(next, "Files", "three.txt"), "utf8"), "3");
    assert.equal(await exists(path.join(old, "Files", "one.txt")), false);
    assert.ok(await exists(path.join(scratch, "linked.txt")));
  });

  test("the same folder written another way is stored as written and moves nothing", async () => {
    const moves = h.callsOf("move_to_storage").length;
    const written = path.join(scratch, "next") + "/";
    await saveSettingsWith(h, written);
    await expectStatus(h, `Storage already set to ${written}`);
    assert.equal((await h.readConfig()).settings.storageDir, written);
    assert.equal(h.callsOf("move_to_storage").length, moves);
  });

  test("a blank field changes and saves nothing", async () => {
    const saves = h.callsOf("save_config").length;
    await saveSettingsWith(h, "   ");
    // A later click's save is the first one since.
    await clickThen(h, "#topBtn", "save_config");
    assert.equal(h.callsOf("save_config").length, saves + 1);
  });

  test("Browse changes to the chosen folder; a cancelled dialog does nothing", async () => {
    const count = h.dialogs.length + 1;
    await click(h, "#browseStorageBtn");
    const browsed = path.join(scratch, "browsed");
    // The item left behind is still stored, so it is tried (and fails) again.
    await expectStatus(h, "Storage changed. Moved 2; 1 item(s) need attention.");
    await h.dialog(count);
    assert.equal((await h.readConfig()).settings.storageDir, browsed);
    assert.ok(await exists(path.join(browsed, "Files", "one.txt")));
    const saves = h.callsOf("save_config").length;
    await clickThen(h, "#browseStorageBtn", "pick_storage_dir");
    await clickThen(h, "#topBtn", "save_config");
    assert.equal(h.callsOf("save_config").length, saves + 1);
  });

  test("Default goes back to the default folder", async () => {
    await fs.rm(path.join(old, "Files", "two.txt"), { force: true });
    const count = h.dialogs.length + 1;
    await click(h, "#defaultStorageBtn");
    await expectStatus(h, "Storage changed. Moved 2; 1 item(s) need attention.");
    await h.dialog(count);
    const config = await h.readConfig();
    assert.equal(config.settings.storageDir, h.dirs.storage);
    assert.ok(await exists(path.join(h.dirs.storage, "Files", "three.txt")));
  });

  test("a failed save of the change is reported", async () => {
    h.failCommand("save_config", "read-only file system");
    const count = h.dialogs.length + 1;
    await saveSettingsWith(h, path.join(scratch, "unsaved"));
    assert.equal((await h.dialog(count)).message, "Could not choose storage folder:\nread-only file system");
    h.failCommand("save_config", null);
  });
});

describe("storage-folder change back to where the files lie", () => {
  // A change to a folder that cannot be made fails every move and still switches the setting;
  // the change back must leave the files that already lie in their category folders alone, count
  // them as moved, and fail the ones whose file is no longer there as a move of them would.
  let scratch;
  let old;
  let h;
  let targetsAtStart;
  const targetsById = (config) =>
    Object.fromEntries(config.groups.flatMap((g) => g.items.map((i) => [i.id, i.target])));
  before(async () => {
    scratch = await fs.mkdtemp(path.join(os.tmpdir(), "parvela-back-"));
    old = path.join(scratch, "old");
    await fs.mkdir(path.join(old, "Docs_ 2024", "Album"), { recursive: true });
    const groups = [
      {
        id: "files",
        name: "Files",
        items: [
          stored(await put(path.join(old, "Files", "one.txt"), "1")),
          stored(await put(path.join(old, "Files", "two.txt"), "2")),
          // Stored, but in another category's folder: this one does move.
          stored(await put(path.join(old, "Elsewhere", "three.txt"), "3")),
          // Two files: one name ends in a blank.
          stored(await put(path.join(old, "Files", "notes"), "plain")),
          stored(await put(path.join(old, "Files", "notes "), "blank")),
        ],
      },
      { id: "else", name: "Elsewhere", items: [] },
      {
        id: "docs",
        // Its folder is the folder-safe form of the name.
        name: " Docs: 2024 ",
        items: [
          stored(await put(path.join(old, "Docs_ 2024", "report.pdf"), "r")),
          { ...stored(path.join(old, "Docs_ 2024", "Album")), type: "folder" },
        ],
      },
    ];
    h = await startInSettings({ config: documentWith(old, groups) });
    targetsAtStart = targetsById(await h.readConfig());
  });
  after(async () => {
    await h.close();
    await fs.rm(scratch, { recursive: true, force: true });
  });

  test("a folder that cannot be made: every move fails, the setting switches anyway", async () => {
    const blocked = path.join(await put(path.join(scratch, "blocker.txt")), "store");
    const count = h.dialogs.length + 1;
    await saveSettingsWith(h, blocked);
    await expectStatus(h, "Storage changed. Moved 0; 7 item(s) need attention.");
    await h.dialog(count);
    const config = await h.readConfig();
    assert.equal(config.settings.storageDir, blocked);
    assert.deepEqual(targetsById(config), targetsAtStart);
  });

  test("back to the old folder: files in their category folder count as moved, missing ones fail, the others move", async () => {
    // Gone from the old folder while the setting pointed elsewhere.
    await fs.rm(path.join(old, "Files", "two.txt"));
    await fs.rm(path.join(old, "Files", "notes "));
    const moves = h.callsOf("move_to_storage").length;
    const count = h.dialogs.length + 1;
    await saveSettingsWith(h, old);
    await expectStatus(h, "Storage changed. Moved 5; 2 item(s) need attention.");
    assert.equal(
      (await h.dialog(count)).message,
      "Storage folder changed, but some managed items could not be moved:\n\n" +
        `two.txt: Dropped path no longer exists: ${path.join(old, "Files", "two.txt")}` +
        "\n\n---\n\n" +
        `notes : Dropped path no longer exists: ${path.join(old, "Files", "notes ")}`,
    );
    assert.deepEqual(
      h.callsOf("move_to_storage").slice(moves).map((call) => call.args.source),
      [path.join(old, "Elsewhere", "three.txt")],
    );
    // What lies there is known from a scan of the new folder.
    assert.deepEqual(h.callsOf("scan_storage").at(-1).args, { storageDir: old });
    const config = await h.readConfig();
    assert.equal(config.settings.storageDir, old);
    assert.deepEqual(targetsById(config), {
      ...targetsAtStart,
      "id-three.txt": path.join(old, "Files", "three.txt"),
    });
    assert.ok(config.groups.every((g) => g.items.every((i) => i.stored === true)));
    assert.deepEqual((await fs.readdir(path.join(old, "Files"))).sort(), ["notes", "one.txt", "three.txt"]);
    assert.deepEqual((await fs.readdir(path.join(old, "Docs_ 2024"))).sort(), ["Album", "report.pdf"]);
    assert.equal(await fs.readFile(path.join(old, "Files", "one.txt"), "utf8"), "1");
    assert.equal(await fs.readFile(path.join(old, "Files", "notes"), "utf8"), "plain");
    assert.deepEqual(await fs.readdir(path.join(old, "Elsewhere")), []);
  });

  test("a sync then finds every file where the list says, and takes out the two that are gone", async () => {
    await click(h, "#syncStorageBtn");
    await expectStatus(h, "Storage sync complete: removed 2 missing.");
    const files = (await h.readConfig()).groups.find((g) => g.id === "files").items;
    assert.deepEqual(
      files.map((i) => i.label),
      ["one.txt", "three.txt", "notes"],
    );
  });
});

describe("a storage-folder change whose scan of the new folder fails", () => {
  test("the items already in place there are left alone and listed with the scan's error", async () => {
    const scratch = await fs.mkdtemp(path.join(os.tmpdir(), "parvela-noscan-"));
    try {
      const old = path.join(scratch, "old");
      const items = [stored(await put(path.join(old, "Files", "a.txt"))), stored(await put(path.join(old, "Files", "b.txt")))];
      const h = await startInSettings({ config: documentWith(old, [{ id: "files", name: "Files", items }]) });
      try {
        const blocked = path.join(await put(path.join(scratch, "blocker.txt")), "store");
        let count = h.dialogs.length + 1;
        await saveSettingsWith(h, blocked);
        await expectStatus(h, "Storage changed. Moved 0; 2 item(s) need attention.");
        await h.dialog(count);

        h.failCommand("scan_storage", "the disk went away");
        const moves = h.callsOf("move_to_storage").length;
        count = h.dialogs.length + 1;
        await saveSettingsWith(h, old);
        await expectStatus(h, "Storage changed. Moved 0; 2 item(s) need attention.");
        assert.equal(
          (await h.dialog(count)).message,
          "Storage folder changed, but some managed items could not be moved:\n\n" +
            "a.txt: the disk went away\n\n---\n\nb.txt: the disk went away",
        );
        assert.equal(h.callsOf("move_to_storage").length, moves);
        assert.deepEqual((await fs.readdir(path.join(old, "Files"))).sort(), ["a.txt", "b.txt"]);
        assert.equal((await h.readConfig()).settings.storageDir, old);
      } finally {
        await h.close();
      }
    } finally {
      await fs.rm(scratch, { recursive: true, force: true });
    }
  });
});

describe("overlapping changes", () => {
  test("a drop during a storage-folder change goes to the new folder", async () => {
    const scratch = await fs.mkdtemp(path.join(os.tmpdir(), "parvela-overlap-"));
    try {
      const old = path.join(scratch, "old");
      const items = [];
      for (let i = 0; i < 5; i++) items.push(stored(await put(path.join(old, "Files", `f${i}.txt`))));
      const h = await startPage({ config: documentWith(old, [{ id: "files", name: "Files", items }]) });
      try {
        await clickThen(h, "#settingsBtn", "save_config");
        const dropped = await put(path.join(scratch, "outside", "late.txt"), "late");
        const next = path.join(scratch, "next");
        const listener = h.listeners.find((l) => l.event === "parvela-files-dropped");
        // Both start in the same task: the drop arrives while the first move of the change waits.
        await h.page.evaluate(
          ([next, handler, dropped]) => {
            document.getElementById("storageDirInput").value = next;
            document.getElementById("saveSettingsBtn").click();
            window.__PARVELA_BRIDGE__.deliver(handler, {
              event: "parvela-files-dropped",
              id: handler,
              payload: { paths: [dropped] },
            });
          },
          [next, listener.handler, dropped],
        );
        // The drop waits for the change and saves last.
        await h.page.waitForFunction(() => document.getElementById("statusText").textContent.includes("moved into"));
        const config = await h.readConfig();
        assert.equal(config.settings.storageDir, next);
        const targets = config.groups[0].items.map((i) => i.target);
        assert.equal(targets.length, 6);
        assert.ok(targets.every((t) => t.startsWith(path.join(next, "Files") + "/")), targets.join("\n"));
        assert.equal(await fs.readFile(path.join(next, "Files", "late.txt"), "utf8"), "late");

        // A sync finds everything where the list says.
        await click(h, "#syncStorageBtn");
        await expectStatus(h, "Storage scan complete. No changes found.");
      } finally {
        await h.close();
      }
    } finally {
      await fs.rm(scratch, { recursive: true, force: true });
    }
  });
});
