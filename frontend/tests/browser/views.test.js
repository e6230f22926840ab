// The window's content and its own handlers: escaping, view modes, search, panels, selection
// and the window buttons, on the built page against the real command set.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { startPage } from "../harness.js";
import { clickThen } from "./actions-steps.js";

const TRICKY = `<b>Tom & "Jerry's"</b>`;
const QUOTED_TARGET = '/home/u/say "hi".txt';

function documentFor(storage) {
  return JSON.stringify({
    activeGroupId: "work",
    groups: [
      {
        id: "work",
        name: "Work",
        items: [
          { id: "a", label: "Alpha Report", type: "file", target: "/home/u/reports/alpha.pdf", stored: false },
          { id: "b", label: TRICKY, type: "file", target: QUOTED_TARGET, stored: false },
          { id: "c", label: "Kept", type: "file", target: path.join(storage, "Work", "kept.txt"), stored: false },
          { id: "d", label: "Site", type: "url", target: "https://docs.example/guide", stored: false },
        ],
      },
      { id: "odd", name: TRICKY, items: [{ id: "e", label: "Beta", type: "file", target: "/x/beta.txt", stored: false }] },
      { id: "empty", name: "Empty", items: [] },
    ],
    settings: { storageDir: storage },
  });
}

describe("the window's content", () => {
  let h;
  before(async () => {
    h = await startPage({
      config: async (dirs) => {
        // A real stored file, so the start's storage sync keeps its item.
        await fs.mkdir(path.join(dirs.storage, "Work"), { recursive: true });
        await fs.writeFile(path.join(dirs.storage, "Work", "kept.txt"), "kept");
        return documentFor(dirs.storage);
      },
    });
  });
  after(() => h.close());

  const page = () => h.page;
  const cardIds = () => page().locator(".items .item").evaluateAll((cards) => cards.map((c) => c.dataset.itemId));
  const status = () => page().locator("#statusText").textContent();

  test("names with markup characters show exactly as typed in list, heading and card", async () => {
    assert.equal(await page().locator('.group[data-group-id="odd"] .group-name').textContent(), TRICKY);
    assert.equal(await page().locator('[data-item-id="b"] .item-text strong').evaluate((e) => e.firstChild.textContent), `${TRICKY} `);
    assert.equal(await page().locator('[data-item-id="b"]').getAttribute("title"), QUOTED_TARGET);
    assert.equal(await page().locator('[data-item-id="b"] small').textContent(), QUOTED_TARGET);
    assert.equal(await page().locator("#app b").count(), 0);
    await clickThen(h, '.group[data-group-id="odd"]', "save_config");
    assert.equal(await page().locator(".panel-head h1").textContent(), TRICKY);
    assert.equal(await page().locator("#app b").count(), 0);
    await clickThen(h, '.group[data-group-id="work"]', "save_config");
  });

  test("the stored badge shows for a target inside the storage folder", async () => {
    assert.equal(await page().locator('[data-item-id="c"] .badge').textContent(), "stored");
    assert.equal(await page().locator('[data-item-id="a"] .badge').count(), 0);
  });

  test("the view button cycles the three modes, saving each", async () => {
    const seen = [];
    for (let i = 0; i < 3; i++) {
      await clickThen(h, "#viewBtn", "save_config");
      const config = await h.readConfig();
      seen.push([
        await page().locator("#viewBtn").textContent(),
        await page().locator("#dropZone").getAttribute("class"),
        config.settings.viewMode,
      ]);
    }
    assert.deepEqual(seen, [
      ["Compact", "shell view-compact", "compact"],
      ["Icon & Name", "shell view-icon", "icon"],
      ["All Details", "shell view-details", "details"],
    ]);
  });

  describe("search", () => {
    const search = page;
    const setQuery = async (text) => {
      // Each input redraws at once, within the input event.
      await search().locator("#searchBox").fill(text);
    };
    after(() => setQuery(""));

    test("a query of blanks keeps every item", async () => {
      await setQuery("   ");
      assert.deepEqual(await cardIds(), ["a", "b", "c", "d"]);
    });

    test("capitals match a target in small letters, label or target", async () => {
      await setQuery("DOCS.EXAMPLE");
      assert.deepEqual(await cardIds(), ["d"]);
      await setQuery("REPORT");
      assert.deepEqual(await cardIds(), ["a"]);
    });

    test("no match shows the empty text while the counts stay full", async () => {
      await setQuery("zzz-nothing");
      assert.deepEqual(await cardIds(), []);
      assert.equal(
        await page().locator(".items .empty").innerText(),
        "Nothing in this group yet.\nDrag desktop files/folders here, or use the buttons above.",
      );
      assert.equal(await page().locator('.group[data-group-id="work"] .count').textContent(), "4");
    });

    test("the query stays when another category is made active, and filters it", async () => {
      await setQuery("beta");
      await clickThen(h, '.group[data-group-id="odd"]', "save_config");
      assert.equal(await page().locator("#searchBox").inputValue(), "beta");
      assert.deepEqual(await cardIds(), ["e"]);
      await clickThen(h, '.group[data-group-id="work"]', "save_config");
    });

    test("typing goes on without losing a character or moving the caret", async () => {
      await setQuery("");
      const box = page().locator("#searchBox");
      await box.click();
      await page().keyboard.type("alpa", { delay: 0 });
      assert.equal(await page().locator("#searchBox").inputValue(), "alpa");
      // Put the caret before the last letter and type the missing one in the middle.
      await page().keyboard.press("ArrowLeft");
      await page().keyboard.type("h");
      const state = await page().evaluate(() => {
        const fresh = document.getElementById("searchBox");
        return { value: fresh.value, caret: fresh.selectionStart, focused: document.activeElement === fresh };
      });
      assert.deepEqual(state, { value: "alpha", caret: 4, focused: true });
      assert.deepEqual(await cardIds(), ["a"]);
    });
  });

  describe("panels", () => {
    const flags = async () => {
      const { settings } = await h.readConfig();
      return [settings.showSettings, settings.showAbout];
    };
    const shown = async () => [
      await page().locator(".settings-panel").count(),
      await page().locator(".about-panel").count(),
    ];
    const press = (id) => clickThen(h, `#${id}`, "save_config");

    test("at most one is open; a second press closes the open one", async () => {
      await press("settingsBtn");
      assert.deepEqual(await shown(), [1, 0]);
      assert.deepEqual(await flags(), [true, false]);
      assert.equal(await page().locator("#settingsBtn").getAttribute("class"), "active");
      await press("aboutBtn");
      assert.deepEqual(await shown(), [0, 1]);
      assert.deepEqual(await flags(), [false, true]);
      await press("aboutBtn");
      assert.deepEqual(await shown(), [0, 0]);
      await press("aboutBtn");
      await press("aboutCloseBtn");
      assert.deepEqual(await shown(), [0, 0]);
      assert.deepEqual(await flags(), [false, false]);
    });

    test("the about panel shows the version and both addresses as text", async () => {
      await press("aboutBtn");
      assert.equal(await page().locator(".about-brand p").textContent(), "Desktop cleanup dock \u2022 Version 0.1.18");
      const links = await page().locator(".about-links span").allTextContents();
      assert.match(links[0], /^https:\/\/[a-z.]+\.example\//);
      assert.match(links[1], /^[a-z]+@[a-z.]+\.example$/);
      assert.equal(await page().locator(".about-brand img").getAttribute("alt"), "Parvela");
      await press("aboutCloseBtn");
    });

    test("unsaved text in the folder field is replaced at the next redraw", async () => {
      await press("settingsBtn");
      await page().locator("#storageDirInput").fill("/somewhere/else");
      // A selection redraws within its click.
      await page().locator('[data-item-open-id="a"]').click();
      assert.equal(await page().locator("#storageDirInput").inputValue(), h.dirs.storage);
      await press("settingsBtn");
    });
  });

  describe("selection and opening", () => {
    test("a click on a card selects it and keeps the quick-add text", async () => {
      await page().locator("#quickAddInput").fill("https://later.example");
      await page().locator('[data-item-open-id="d"]').click();
      assert.deepEqual(
        await page().locator(".item.selected").evaluateAll((cards) => cards.map((c) => c.dataset.itemId)),
        ["d"],
      );
      assert.equal(await status(), "Selected. Double-click to open/run, or right-click for actions.");
      assert.equal(await page().locator("#quickAddInput").inputValue(), "https://later.example");
      await page().locator("#quickAddInput").fill("");
    });

    test("a click on Show of an unselected card does not select it", async () => {
      await clickThen(h, '[data-reveal-id="a"]', "reveal_target");
      assert.equal(await page().locator('[data-item-id="a"].selected').count(), 0);
      assert.ok(h.callsOf("reveal_target").some((call) => call.args.target === "/home/u/reports/alpha.pdf"));
    });

    test("a double-click on the action row opens nothing; on the card it opens", async () => {
      const launches = () => h.callsOf("launch_target").length;
      const before = launches();
      const row = page().locator('[data-item-id="d"] .item-actions');
      await row.dblclick({ position: { x: 2, y: 5 } });
      await page().locator('[data-item-open-id="d"]').dblclick();
      // A command called within a later click comes after every one the double-clicks called.
      await clickThen(h, '[data-reveal-id="a"]', "reveal_target");
      assert.equal(launches(), before + 1);
      assert.equal(h.callsOf("launch_target").at(-1).args.target, "https://docs.example/guide");
    });

    test("after many redraws a card's button and the card act once per input", async () => {
      for (const id of ["a", "d", "a", "d"]) await page().locator(`[data-item-open-id="${id}"]`).click();
      const reveals = h.callsOf("reveal_target").length;
      const launches = h.callsOf("launch_target").length;
      await page().locator('[data-reveal-id="d"]').click();
      await page().locator('[data-item-id="d"] .item-icon').dblclick();
      await h.answered("launch_target", launches + 1);
      // A later click's command is the next one: nothing came twice before it.
      await clickThen(h, '[data-reveal-id="a"]', "reveal_target");
      assert.equal(h.callsOf("reveal_target").length, reveals + 2);
      assert.equal(h.callsOf("launch_target").length, launches + 1);
    });
  });

  test("both window buttons hide the window and nothing else", async () => {
    for (const id of ["minimizeBtn", "closeBtn"]) await page().locator(`#${id}`).click();
    await h.answered("hide_window", 2);
    assert.deepEqual(
      h.callsOf("hide_window").map((call) => call.ok),
      [null, null],
    );
    const requests = (await h.recorded()).filter((line) => line.window);
    assert.equal(requests.length, 2);
    assert.ok(requests.every((line) => /hide/i.test(line.window)), JSON.stringify(requests));
  });
});
