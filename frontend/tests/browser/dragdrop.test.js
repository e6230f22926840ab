// Drops from outside through the real routes (window, webview, host events): adding, failures,
// de-duplication in time and the receiving category.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { DROPPED, WINDOW, WEBVIEW, status, expectStatus, startReady, group, groupItems, centreOf, makeFile, exists } from "./actions-steps.js";


async function nativeDrop(h, target, paths, position) {
  await h.emit("parvela://drag-drop", { paths, position }, target);
  await h.settle();
}

describe("drops from outside", () => {
  let h;
  before(async () => {
    h = await startReady();
  });
  after(() => h.close());

  test("the start subscribes the window, webview and host routes and says so", async () => {
    const events = h.listeners.map((l) => `${l.event} ${l.target.kind}`);
    for (const kind of ["drag-enter", "drag-over", "drag-drop", "drag-leave"]) {
      assert.ok(events.includes(`parvela://${kind} Window`), kind);
      assert.ok(events.includes(`parvela://${kind} Webview`), kind);
    }
    assert.ok(events.includes(`${DROPPED} Any`));
    assert.ok(events.includes("parvela-files-dragging Any"));
    await expectStatus(h, "Ready. Drop files/folders from Desktop or File Explorer onto a category.");
  });

  test("a file dropped on a category button moves into its storage folder and is listed as stored", async () => {
    const file = await makeFile(h, "report.txt", "quarterly");
    const files = await centreOf(h, '[data-group-id="files"]');
    await nativeDrop(h, WINDOW, [file], files);

    const stored = path.join(h.dirs.storage, "Files", "report.txt");
    assert.equal(await exists(file), false);
    assert.equal(await fs.readFile(stored, "utf8"), "quarterly");
    const config = await h.readConfig();
    assert.equal(config.activeGroupId, "files");
    const item = config.groups.find((g) => g.id === "files").items.at(-1);
    assert.deepEqual(Object.keys(item), ["id", "label", "type", "target", "stored"]);
    assert.deepEqual({ ...item, id: undefined }, { id: undefined, label: "report.txt", type: "file", target: stored, stored: true });
    assert.match(item.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    await expectStatus(h, "1 item moved into Files storage.");
    assert.equal(await h.page.locator(".item .badge").count() >= 1, true);
  });

  test("one drop reported by window, webview and host adds once, where the first report says", async () => {
    const file = await makeFile(h, "once.txt");
    const apps = await centreOf(h, '[data-group-id="apps"]');
    const web = await centreOf(h, '[data-group-id="web"]');
    const movesBefore = h.callsOf("move_to_storage").length;
    await h.emit("parvela://drag-drop", { paths: [file], position: apps }, WINDOW);
    await h.emit("parvela://drag-drop", { paths: [file], position: web }, WEBVIEW);
    await h.emit(DROPPED, { paths: [file] });
    await h.settle();

    assert.equal(h.callsOf("move_to_storage").length - movesBefore, 1);
    assert.ok(await exists(path.join(h.dirs.storage, "Apps", "once.txt")));
    assert.equal((await groupItems(h, "apps")).filter((i) => i.label === "once.txt").length, 1);
    assert.equal((await groupItems(h, "web")).some((i) => i.label === "once.txt"), false);
  });

  test("a failing path is reported, the others are added", async () => {
    const good = await makeFile(h, "good.txt");
    const gone = path.join(h.dirs.root, "outside", "vanished.txt");
    const projects = await centreOf(h, '[data-group-id="projects"]');
    await nativeDrop(h, WINDOW, [gone, good], projects);

    const items = await groupItems(h, "projects");
    assert.deepEqual(items.map((i) => i.label), ["good.txt"]);
    await expectStatus(h, "1 item moved into Projects storage.");
    const alert = h.dialogs.at(-1);
    assert.equal(alert.type, "alert");
    assert.ok(
      alert.message.startsWith(
        `Parvela could not move 1 dropped item into storage. Nothing was added for failed items.\n\n${gone}\n`,
      ),
      alert.message,
    );
  });

  test("when every path fails nothing is saved and the status stays", async () => {
    const before = await h.readConfigText();
    const statusBefore = await status(h);
    const dialogsBefore = h.dialogs.length;
    const a = path.join(h.dirs.root, "outside", "none-a.txt");
    const b = path.join(h.dirs.root, "outside", "none-b.txt");
    await nativeDrop(h, WINDOW, [a, b], await centreOf(h, '[data-group-id="files"]'));

    assert.equal(await h.readConfigText(), before);
    await expectStatus(h, statusBefore);
    assert.equal(h.dialogs.length, dialogsBefore + 1);
    const message = h.dialogs.at(-1).message;
    assert.ok(message.startsWith("Parvela could not move 2 dropped items into storage."), message);
    assert.ok(message.includes(`${a}\n`) && message.includes("\n\n---\n\n") && message.includes(`${b}\n`), message);
  });

  test("a report without paths only tells so", async () => {
    const before = await h.readConfigText();
    await h.emit(DROPPED, {});
    await h.settle();
    assert.equal(
      await status(h),
      "Drop detected, but Windows did not provide file paths. Try dropping from File Explorer/Desktop, not from inside another app.",
    );
    assert.equal(await h.readConfigText(), before);
  });

  test("a file address is turned into a local path and moved; a web address is added as it is", async () => {
    const file = await makeFile(h, "My Files.txt", "spaced");
    const address = "file://" + file.split("/").map(encodeURIComponent).join("/");
    await h.page.click('[data-group-id="web"]');
    await h.settle();
    await h.emit(DROPPED, { paths: [address, "https://example.org/page"] });
    await h.settle();

    const stored = path.join(h.dirs.storage, "Web", "My Files.txt");
    assert.equal(await fs.readFile(stored, "utf8"), "spaced");
    const items = (await groupItems(h, "web")).slice(-2);
    assert.deepEqual(
      items.map(({ label, type, target, stored }) => ({ label, type, target, stored })),
      [
        { label: "My Files.txt", type: "file", target: stored, stored: true },
        { label: "example.org", type: "url", target: "https://example.org/page", stored: false },
      ],
    );
    await expectStatus(h, "2 items moved into Web storage.");
  });
});

describe("de-duplication in time", () => {
  let h;
  before(async () => {
    h = await startReady();
    await h.page.click('[data-group-id="web"]');
    await h.settle();
  });
  after(() => h.close());

  async function dropAt(time, paths) {
    await h.page.clock.setFixedTime(time);
    await h.emit(DROPPED, { paths });
    await h.settle();
  }

  async function webTargets() {
    return (await groupItems(h, "web")).map((i) => i.target);
  }

  const T0 = new Date("2030-01-01T00:00:00Z").getTime();

  test("an equal report within 1200 ms is ignored without renewing the time", async () => {
    const before = (await webTargets()).length;
    await dropAt(T0, ["https://a.example/"]);
    await dropAt(T0 + 1000, ["https://a.example/"]);
    await dropAt(T0 + 2100, ["https://a.example/"]);
    assert.equal((await webTargets()).length - before, 2);
  });

  test("an equal report at exactly 1200 ms is accepted", async () => {
    const before = (await webTargets()).length;
    await dropAt(T0 + 10000, ["https://b.example/"]);
    await dropAt(T0 + 11200, ["https://b.example/"]);
    assert.equal((await webTargets()).length - before, 2);
  });

  test("the same paths in another order are another drop", async () => {
    const before = (await webTargets()).length;
    await dropAt(T0 + 20000, ["https://c.example/", "https://d.example/"]);
    await dropAt(T0 + 20100, ["https://d.example/", "https://c.example/"]);
    assert.equal((await webTargets()).length - before, 4);
  });

  test("a blank report is accepted, adds nothing and lets the earlier drop in again", async () => {
    const before = (await webTargets()).length;
    const savesBefore = h.callsOf("save_config").length;
    await dropAt(T0 + 30000, ["https://e.example/"]);
    await dropAt(T0 + 30100, ["   "]);
    assert.equal(h.callsOf("save_config").length, savesBefore + 1);
    await dropAt(T0 + 30200, ["https://e.example/"]);
    assert.equal((await webTargets()).length - before, 2);
  });
});

describe("the receiving category", () => {
  let h;
  before(async () => {
    h = await startReady();
  });
  after(() => h.close());

  // Each case drops one web address, so nothing on disk is needed, and names where it landed.
  async function landedIn(address) {
    const config = await h.readConfig();
    return config.groups.find((g) => g.items.some((i) => i.target === address))?.id;
  }

  test("a position divided by the display scale finds the button", async () => {
    const apps = await centreOf(h, '[data-group-id="apps"]');
    await h.page.evaluate(() => Object.defineProperty(window, "devicePixelRatio", { get: () => 2, configurable: true }));
    await h.page.mouse.move(600, 400);
    await nativeDrop(h, WINDOW, ["https://scaled.example/"], { x: apps.x * 2, y: apps.y * 2 });
    await h.page.evaluate(() => delete window.devicePixelRatio);
    assert.equal(await landedIn("https://scaled.example/"), "apps");
  });

  test("a drop on the item panel after the drag passed over a category lands in that category", async () => {
    const projects = await centreOf(h, '[data-group-id="projects"]');
    await h.page.mouse.move(600, 400);
    await h.emit("parvela://drag-over", { position: projects }, WINDOW);
    await nativeDrop(h, WINDOW, ["https://hovered.example/"], { x: 600, y: 400 });
    assert.equal(await landedIn("https://hovered.example/"), "projects");
    assert.equal((await h.readConfig()).activeGroupId, "projects");
  });

  test("a report without a position uses the last pointer position", async () => {
    await h.page.mouse.move(...Object.values(await centreOf(h, '[data-group-id="files"]')));
    await nativeDrop(h, WINDOW, ["https://pointer.example/"], undefined);
    assert.equal(await landedIn("https://pointer.example/"), "files");
  });

  test("with no position, no pointer and no hovered category, the active one receives", async () => {
    const fresh = await startReady();
    try {
      await fresh.page.click('[data-group-id="apps"]');
      await fresh.page.mouse.move(600, 400);
      await fresh.settle();
      await fresh.emit(DROPPED, { paths: ["https://active.example/"] });
      await fresh.settle();
      const config = await fresh.readConfig();
      assert.ok(config.groups.find((g) => g.id === "apps").items.some((i) => i.target === "https://active.example/"));
    } finally {
      await fresh.close();
    }
  });
});

