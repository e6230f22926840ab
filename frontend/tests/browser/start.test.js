// The page's start against the real command set: what it loads, repairs and writes back, and
// how it protects a stored document it cannot read.
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import { startPage } from "../harness.js";
import { clickThen, expectStatus } from "./actions-steps.js";
import { defaultConfig, normalizeConfig, serializeConfig } from "../../src/rules.js";

async function withPage(options, body) {
  const h = await startPage(options);
  try {
    await body(h);
  } finally {
    await h.close();
  }
}

// The defaults as the page repairs them, with the built-in ids of that page run.
function expectedDefaults(written, storageDir) {
  const expected = normalizeConfig(defaultConfig);
  expected.groups.forEach((group, g) =>
    group.items.forEach((item, i) => {
      item.id = written.groups[g].items[i].id;
    }),
  );
  expected.settings.storageDir = storageDir;
  return serializeConfig(expected);
}

async function groupNames(h) {
  return h.page.locator(".group .group-name").allTextContents();
}

describe("start without a usable document", () => {
  for (const [name, config] of [["no file", undefined], ["a file of white space", " \n\t \n"]]) {
    test(`${name}: the defaults are saved at once with the default storage folder`, () =>
      withPage({ config }, async (h) => {
        const text = await h.readConfigText();
        assert.equal(text, expectedDefaults(JSON.parse(text), h.dirs.storage));
        assert.ok(!text.endsWith("\n"));
        assert.deepEqual(await groupNames(h), ["System", "Files", "Apps", "Web", "Projects"]);
        assert.equal(await h.page.locator(".storage-line").textContent(), `Storage: ${h.dirs.storage}`);
        assert.deepEqual(
          h.calls.slice(0, 3).map((call) => call.cmd),
          ["load_config", "get_default_storage_dir", "save_config"],
        );
      }));
  }
});

describe("start with a stored document", () => {
  test("the file is rewritten as the repaired document, extra keys in place, panels closed", async () => {
    const stored = {
      extraTop: { keep: [1, 2] },
      settings: { showAbout: true, compactMode: true, custom: "x", showSettings: true, storageDir: "/srv/store" },
      groups: [
        { name: "Mine", id: "g1", note: "n", items: [{ label: "List", extra: 1, type: "app", target: "/home/u/list.txt", id: "i1" }] },
        { id: "g2", name: "Empty", items: null },
      ],
      activeGroupId: "g2",
    };
    await withPage({ config: JSON.stringify(stored) }, async (h) => {
      const text = await h.readConfigText();
      assert.equal(text, serializeConfig(normalizeConfig(stored)));
      const written = JSON.parse(text);
      assert.deepEqual(Object.keys(written), ["activeGroupId", "groups", "settings", "extraTop"]);
      assert.deepEqual(Object.keys(written.groups[0].items[0]), ["label", "extra", "type", "target", "id", "stored"]);
      assert.equal(written.groups[0].items[0].type, "file");
      assert.equal(written.settings.viewMode, "compact");
      assert.equal(written.settings.showSettings, false);
      assert.equal(written.settings.showAbout, false);
      assert.equal(await h.page.locator(".settings-panel, .about-panel").count(), 0);
      assert.equal(await h.page.locator("#dropZone").getAttribute("class"), "shell view-compact");
      assert.equal(await h.page.locator(".panel-head h1").textContent(), "Empty");
    });
  });

  test("an invalid file is left untouched at start and kept inside the first later save", async () => {
    const broken = '{"groups": [ {"id": "mine", "name": "Mine", } ';
    await withPage({ config: broken }, async (h) => {
      assert.equal(await h.readConfigText(), broken);
      assert.ok(h.consoleMessages.some((m) => m.type === "error" && /configuration/i.test(m.text)));
      assert.deepEqual(await groupNames(h), ["System", "Files", "Apps", "Web", "Projects"]);
      assert.equal(await h.page.locator(".storage-line").textContent(), `Storage: ${h.dirs.storage}`);

      await clickThen(h, '.group[data-group-id="files"]', "save_config");
      const saved = await h.readConfig();
      assert.equal(saved.activeGroupId, "files");
      const kept = Object.keys(saved).filter((key) => key.startsWith("parvela.json.bad-"));
      assert.equal(kept.length, 1);
      assert.equal(saved[kept[0]], broken);
    });
  });

  const refused = [
    ["a category that is a text", JSON.stringify({ groups: ["Files"] })],
    ["an extra key nested 5,000 levels deep", `{"groups":[],"deep":${"[".repeat(5000)}${"]".repeat(5000)}}`],
  ];
  for (const [name, stored] of refused) {
    test(`a document the repair cannot take (${name}) is kept the same way`, async () => {
      await withPage({ config: stored }, async (h) => {
        assert.equal(await h.readConfigText(), stored);
        await clickThen(h, "#viewBtn", "save_config");
        const saved = await h.readConfig();
        assert.equal(saved.settings.viewMode, "compact");
        assert.deepEqual(Object.values(saved).filter((value) => value === stored), [stored]);
      });
    });
  }

  test("odd values start the page on the user's categories, and the next start shows the same one", async () => {
    const stored =
      '{"activeGroupId":"","groups":[{"name":"Mine","items":[' +
      '{"label":{"toString":1},"target":1e400,"id":1e400},{"label":"/home/u/a.txt","target":[{"toString":1}]}]},' +
      '{"id":"system","name":"Sys","items":[]},{"id":"odd","name":{"toString":1},"items":[]}]}';
    let saved;
    await withPage({ config: stored }, async (h) => {
      saved = await h.readConfigText();
      const written = JSON.parse(saved);
      assert.deepEqual(Object.keys(written), ["activeGroupId", "groups", "settings"]);
      assert.equal(written.activeGroupId, "");
      assert.match(written.groups[0].items[0].id, /^[0-9a-f-]{36}$/);
      assert.equal(written.groups[0].items[0].target, null);
      assert.deepEqual(written.groups[0].items.map((item) => item.type), ["folder", "file"]);
      assert.deepEqual(await groupNames(h), ["Mine", "Sys", ""]);
      assert.equal(await h.page.locator(".item").count(), 2);
      assert.equal(await h.page.locator(".panel-head h1").textContent(), "Mine");
    });
    await withPage({ config: saved }, async (h) => {
      assert.equal(await h.readConfigText(), saved);
      assert.equal(await h.page.locator(".panel-head h1").textContent(), "Mine");
    });
  });

  for (const [name, storageDir] of [
    ["an object without a usable toString", { toString: 1 }],
    ["a list holding one", [{ toString: null }]],
    ["an object", { path: "/srv/store" }],
    ["a number", 42],
    ["true", true],
  ]) {
    test(`a storage folder that is ${name} reads as none: the default one is filled in`, () =>
      withPage({ config: JSON.stringify({ settings: { storageDir } }) }, async (h) => {
        assert.equal((await h.readConfig()).settings.storageDir, h.dirs.storage);
        assert.equal(await h.page.locator(".storage-line").textContent(), `Storage: ${h.dirs.storage}`);
        // No command is ever given a folder made of the value: the start's sync got the default.
        const folders = h.calls.filter((call) => call.args && "storageDir" in call.args);
        assert.deepEqual(folders.map((call) => [call.cmd, call.args.storageDir]), [["scan_storage", h.dirs.storage]]);
        assert.deepEqual(h.pageErrors, []);
      }));
  }

  test("a file that cannot be read as text is never saved over, and the page keeps working on its document", async () => {
    const bytes = Buffer.from([0x7b, 0x22, 0xff, 0xfe, 0x22, 0x7d]);
    await withPage({ config: bytes }, async (h) => {
      const load = h.callsOf("load_config")[0];
      assert.ok(load.error, "load_config fails on invalid UTF-8");
      const notice = "Not saving: parvela.json unreadable";
      const status = () => h.page.locator("#statusText").textContent();
      assert.deepEqual(await groupNames(h), ["System", "Files", "Apps", "Web", "Projects"]);
      const ready = "Ready. Drop files/folders from Desktop or File Explorer onto a category.";
      assert.equal(await status(), `${notice} — ${ready}`);

      // Category click, view button, selection and an add all redraw; each status keeps the notice.
      await h.page.locator('.group[data-group-id="web"]').click();
      await h.page.locator('.group.active[data-group-id="web"]').waitFor();
      await h.page.locator("#viewBtn").click();
      await h.page.locator("#dropZone.view-compact").waitFor();
      assert.equal(await h.page.locator("#dropZone").getAttribute("class"), "shell view-compact");
      await h.page.locator("#quickAddInput").fill("https://www.example.org/news");
      await h.page.locator("#quickAddBtn").click();
      await expectStatus(h, `${notice} — Added example.org to Web.`);
      const card = h.page.locator(".item", { hasText: "example.org" });
      await card.locator(".item-main").click();
      await h.page.locator(".item.selected", { hasText: "example.org" }).waitFor();
      assert.equal(await card.getAttribute("class"), "item selected");
      const selected = await status();
      assert.ok(selected.startsWith(`${notice} — Selected. `), selected);
      await h.screenshot("start-unreadable-config");

      assert.deepEqual(await fs.readFile(h.dirs.configFile), bytes);
      assert.equal(h.callsOf("save_config").length, 0);
      assert.equal(h.dialogs.length, 0, JSON.stringify(h.dialogs));
    });
  });

  test("the notice of an unreadable file is one readable line at every allowed size, the whole text in its tooltip", async () => {
    const bytes = Buffer.from([0x7b, 0x22, 0xff, 0x22, 0x7d]);
    // The smallest window, the start size, and one wider than the screen of a small laptop.
    for (const viewport of [{ width: 700, height: 410 }, { width: 990, height: 598 }, { width: 1600, height: 900 }]) {
      await withPage({ config: bytes, viewport }, async (h) => {
        const load = h.callsOf("load_config")[0];
        const line = await h.page.locator("#statusText").evaluate((element) => {
          const style = getComputedStyle(element);
          const box = element.getBoundingClientRect();
          // Where the notice's own characters lie, against the part of the element on screen.
          const range = document.createRange();
          const text = element.firstChild;
          const notice = "Not saving: parvela.json unreadable";
          const at = text.textContent.indexOf(notice);
          let noticeBox = null;
          if (at >= 0) {
            range.setStart(text, at);
            range.setEnd(text, at + notice.length);
            noticeBox = range.getBoundingClientRect();
          }
          return {
            text: element.textContent,
            title: element.title,
            height: box.height,
            lineHeight: parseFloat(style.fontSize) * 1.6,
            shown: noticeBox !== null && noticeBox.left >= box.left - 0.5 && noticeBox.right <= box.right + 0.5,
          };
        });
        const where = `at ${viewport.width} × ${viewport.height}: ${JSON.stringify(line)}`;
        assert.ok(line.height <= line.lineHeight, `one line ${where}`);
        assert.ok(line.shown, `the notice is whole on screen ${where}`);
        assert.ok(line.text.startsWith("Not saving: parvela.json unreadable — Ready."), where);
        assert.ok(line.title.includes(load.error), where);
        assert.ok(line.title.includes("parvela.json") && line.title.includes("Config Folder"), where);
        assert.ok(line.title.includes(line.text), where);
      });
    }
  });

  test("without a default storage folder the page starts on the defaults and shows none", () =>
    withPage({ failures: { get_default_storage_dir: "Could not locate Documents: unknown path" } }, async (h) => {
      assert.equal(await h.page.locator(".storage-line").textContent(), "Storage: Not set");
      assert.deepEqual(await groupNames(h), ["System", "Files", "Apps", "Web", "Projects"]);
      // Tried in the load and once more on the way to the defaults; nothing saved.
      assert.equal(h.callsOf("get_default_storage_dir").length, 2);
      assert.equal(h.callsOf("save_config").length, 0);
    }));

  test("a saved Top is applied to the window at start; an unset one asks nothing", async () => {
    for (const alwaysOnTop of [true, false]) {
      await withPage({ config: JSON.stringify({ settings: { alwaysOnTop } }) }, async (h) => {
        assert.deepEqual(h.callsOf("set_always_on_top").map((call) => call.args), alwaysOnTop ? [{ enabled: true }] : []);
        assert.equal(await h.page.locator("#topBtn").getAttribute("class"), alwaysOnTop ? "active" : null);
        const onTop = (await h.recorded()).filter((line) => line.window && /top/i.test(line.window));
        assert.equal(onTop.length, alwaysOnTop ? 1 : 0, JSON.stringify(onTop));
      });
    }
  });
});
