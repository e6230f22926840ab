// The category operations and the ways of adding items, through the page's own buttons, prompts
// and pickers, against the real command set on real files.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { startPage } from "../harness.js";
import { expectStatus, click, clickThen, clickToDialog, lastDialog, group, makeFile, exists } from "./actions-steps.js";

// A document with one category holding the given items, and a storage folder inside the HOME.
function configWith(items, extraGroups = []) {
  return JSON.stringify({
    activeGroupId: "one",
    groups: [{ id: "one", name: "One", items }, ...extraGroups],
    settings: {},
  });
}

describe("categories", () => {
  let h;
  before(async () => {
    h = await startPage();
  });
  after(() => h.close());

  test("+ Group appends a trimmed, active category; cancel and blank add nothing", async () => {
    const before = (await h.readConfig()).groups.length;
    const saves = h.callsOf("save_config").length;
    await clickToDialog(h, "#addGroupBtn", false);
    await clickToDialog(h, "#addGroupBtn", "   ");
    // The page handles one click after the other: the add's save is the first since the two.
    await clickThen(h, "#addGroupBtn", "save_config", "  Inbox  ");
    assert.equal(h.callsOf("save_config").length, saves + 1);
    assert.equal((await h.readConfig()).groups.length, before + 1);
    assert.deepEqual(
      { message: lastDialog(h).message, defaultValue: lastDialog(h).defaultValue },
      { message: "New group name:", defaultValue: "New Group" },
    );
    const config = await h.readConfig();
    const added = config.groups.at(-1);
    assert.deepEqual(Object.keys(added), ["id", "name", "items"]);
    assert.equal(added.name, "Inbox");
    assert.equal(config.activeGroupId, added.id);
    assert.equal(await h.page.locator(".panel-head h1").textContent(), "Inbox");
  });

  test("Rename offers the current name and stores the trimmed answer", async () => {
    await clickThen(h, "#renameGroupBtn", "save_config", " Outbox ");
    assert.equal(lastDialog(h).defaultValue, "Inbox");
    assert.equal((await h.readConfig()).groups.at(-1).name, "Outbox");
  });

  test("Delete asks, and the first remaining category becomes active", async () => {
    const saves = h.callsOf("save_config").length;
    await clickToDialog(h, "#deleteGroupBtn", false);
    assert.equal(lastDialog(h).message, 'Delete group "Outbox"? Items remain wherever they are stored on disk.');
    await clickThen(h, "#deleteGroupBtn", "save_config", true);
    assert.equal(h.callsOf("save_config").length, saves + 1);
    const config = await h.readConfig();
    assert.equal(config.groups.some((g) => g.name === "Outbox"), false);
    assert.equal(config.activeGroupId, config.groups[0].id);
  });

  test("the last category cannot be deleted", async () => {
    const single = await startPage({ config: configWith([]) });
    try {
      const before = await single.readConfigText();
      await clickToDialog(single, "#deleteGroupBtn");
      assert.deepEqual(lastDialog(single), { type: "alert", message: "Parvela needs at least one group.", defaultValue: "" });
      assert.equal(await single.readConfigText(), before);
    } finally {
      await single.close();
    }
  });
});

describe("adding items", () => {
  let h;
  before(async () => {
    h = await startPage({ picks: [] });
    await clickThen(h, '[data-group-id="files"]', "save_config");
  });
  after(() => h.close());

  test("+ URL with a local path links it where it lies", async () => {
    const file = await makeFile(h, "linked.txt");
    await clickThen(h, "#addUrlBtn", "save_config", file, true);
    const item = (await group(h, "files")).items.at(-1);
    assert.deepEqual({ ...item, id: 0 }, { id: 0, label: "linked.txt", type: "file", target: file, stored: false });
    assert.ok(await exists(file));
  });

  test("+ URL offers the host without www as the name", async () => {
    await clickThen(h, "#addUrlBtn", "save_config", " https://www.example.com/docs ", true);
    assert.equal(lastDialog(h).defaultValue, "example.com");
    const item = (await group(h, "files")).items.at(-1);
    assert.deepEqual([item.label, item.type, item.target], ["example.com", "url", "https://www.example.com/docs"]);
  });

  test("special items: the answer is read as a whole number from 1 to 10", async () => {
    const saves = h.callsOf("save_config").length;
    for (const answer of ["0", "11", "2.5", "x", false, ""]) await clickToDialog(h, "#addSpecialBtn", answer);
    await clickThen(h, "#addSpecialBtn", "save_config", " 3 ");
    assert.equal(h.callsOf("save_config").length, saves + 1);
    assert.equal((await group(h, "files")).items.length, 3);
    const menu = lastDialog(h);
    assert.ok(menu.message.startsWith("Add special item:\n\n1. This PC\n2. Recycle Bin\n"), menu.message);
    assert.ok(menu.message.endsWith("\n10. Windows Settings\n\nEnter number:"), menu.message);
    assert.equal(menu.defaultValue, "1");
    const item = (await group(h, "files")).items.at(-1);
    assert.deepEqual([item.label, item.type, item.target, item.stored], ["User Folder", "shell", "shell:Profile", false]);
  });

  test("quick add: blank, a shell name, a missing path and a real path", async () => {
    const box = h.page.locator("#quickAddInput");
    await box.fill("   ");
    await click(h, "#quickAddBtn");
    await expectStatus(h, "Paste a URL or local path into Quick Add first.");

    await box.fill("shell:Desktop");
    await box.press("Enter");
    await expectStatus(h, "Added shell:Desktop to Files.");
    assert.equal((await group(h, "files")).items.at(-1).type, "shell");
    assert.equal(await box.inputValue(), "");

    const missing = path.join(h.dirs.root, "outside", "missing.txt");
    const before = (await group(h, "files")).items.length;
    await box.fill(missing);
    await clickToDialog(h, "#quickAddBtn");
    assert.equal(lastDialog(h).type, "alert");
    assert.ok(lastDialog(h).message.startsWith("Could not add target:\n"), lastDialog(h).message);
    assert.ok(lastDialog(h).message.includes(missing));
    assert.equal((await group(h, "files")).items.length, before);
    assert.equal(await h.page.locator("#quickAddInput").inputValue(), missing);

    const real = await makeFile(h, "quick.txt", "q");
    await h.page.locator("#quickAddInput").fill(real);
    await click(h, "#quickAddBtn");
    await expectStatus(h, "Added quick.txt to Files.");
    const stored = path.join(h.dirs.storage, "Files", "quick.txt");
    assert.equal(await fs.readFile(stored, "utf8"), "q");
    assert.equal(await exists(real), false);
    const item = (await group(h, "files")).items.at(-1);
    assert.deepEqual([item.target, item.stored], [stored, true]);
    await expectStatus(h, "Added quick.txt to Files.");
  });
});

describe("the pickers", () => {
  let h;

  test("+ File and + Folder move the choice into the active category's storage; cancel adds nothing", async () => {
    // The picks are fixed when parvela-ipc starts, so the chosen files live outside its HOME.
    const scratch = await fs.mkdtemp(path.join(os.tmpdir(), "parvela-picks-"));
    try {
      const picked = path.join(scratch, "chosen.txt");
      const folder = path.join(scratch, "Album");
      await fs.writeFile(picked, "c");
      await fs.mkdir(folder);
      await fs.writeFile(path.join(folder, "a.jpg"), "jpg");
      const gone = path.join(scratch, "gone.txt");
      h = await startPage({ picks: [null, picked, folder, gone] });
      await clickThen(h, '[data-group-id="projects"]', "save_config");
      const saves = h.callsOf("save_config").length;
      await clickThen(h, "#addFileBtn", "pick_file");
      await clickThen(h, "#addFileBtn", "save_config");
      // The cancelled pick saved nothing: the add's save is the first since.
      assert.equal(h.callsOf("save_config").length, saves + 1);
      await clickThen(h, "#addFolderBtn", "save_config");
      const items = (await group(h, "projects")).items;
      const storedFile = path.join(h.dirs.storage, "Projects", "chosen.txt");
      const storedFolder = path.join(h.dirs.storage, "Projects", "Album");
      assert.deepEqual(
        items.map(({ label, type, target, stored }) => ({ label, type, target, stored })),
        [
          { label: "chosen.txt", type: "file", target: storedFile, stored: true },
          { label: "Album", type: "folder", target: storedFolder, stored: true },
        ],
      );
      assert.equal(await fs.readFile(path.join(storedFolder, "a.jpg"), "utf8"), "jpg");
      await expectStatus(h, "Added Album to Projects.");

      await clickToDialog(h, "#addFileBtn");
      assert.ok(lastDialog(h).message.startsWith("Could not add file:\n"), lastDialog(h).message);
      assert.equal((await group(h, "projects")).items.length, 2);
    } finally {
      await h?.close();
      await fs.rm(scratch, { recursive: true, force: true });
    }
  });
});

