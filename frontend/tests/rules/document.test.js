// The document's defaults, its repair at load, and its saved form.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { defaultConfig, normalizeConfig, serializeConfig, findItemIn } from "../../src/rules.js";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const repaired = (value) => normalizeConfig(structuredClone(value));

describe("built-in defaults", () => {
  test("five categories, the System items and the store link", () => {
    const config = normalizeConfig(defaultConfig);
    assert.deepEqual(
      config.groups.map((g) => [g.id, g.name, g.items.length]),
      [["system", "System", 8], ["files", "Files", 0], ["apps", "Apps", 0], ["web", "Web", 1], ["projects", "Projects", 0]],
    );
    assert.deepEqual(
      config.groups[0].items.map((i) => [i.label, i.type, i.target, i.stored]),
      [
        ["This PC", "shell", "shell:MyComputerFolder", false],
        ["Recycle Bin", "shell", "shell:RecycleBinFolder", false],
        ["User Folder", "shell", "shell:Profile", false],
        ["Desktop", "shell", "shell:Desktop", false],
        ["Downloads", "shell", "shell:Downloads", false],
        ["Documents", "shell", "shell:Personal", false],
        ["Settings", "settings", "ms-settings:", false],
        ["Control Panel", "shell", "control", false],
      ],
    );
    const store = config.groups[3].items[0];
    assert.equal(store.label, "Brissom Store");
    assert.match(store.target, /^https:\/\/[^/]+\.example\//);
    assert.deepEqual(Object.keys(config), ["activeGroupId", "groups", "settings"]);
    assert.deepEqual(config.settings, {
      alwaysOnTop: false, viewMode: "details", storageDir: "", moveDroppedItemsToStorage: true,
      showSettings: false, showAbout: false,
    });
  });

  test("every copy carries the same built-in ids, and copies are independent", () => {
    const first = normalizeConfig(defaultConfig);
    const second = normalizeConfig({ groups: [] });
    const ids = (c) => c.groups.flatMap((g) => g.items.map((i) => i.id));
    assert.deepEqual(ids(first), ids(second));
    assert.ok(ids(first).every((id) => UUID.test(id)));
    assert.equal(new Set(ids(first)).size, 9);
    first.groups[0].items.pop();
    first.settings.viewMode = "icon";
    assert.equal(normalizeConfig(defaultConfig).groups[0].items.length, 8);
    assert.equal(defaultConfig.settings.viewMode, "details");
  });
});

describe("repair", () => {
  const cases = [
    {
      name: "an empty group list gets the built-in categories and keeps a valid active id",
      input: { activeGroupId: "web", groups: [] },
      check: (c) => {
        assert.equal(c.groups.length, 5);
        assert.equal(c.activeGroupId, "web");
      },
    },
    {
      name: "an unknown active id becomes the first category's",
      input: { activeGroupId: "gone", groups: [] },
      check: (c) => assert.equal(c.activeGroupId, "system"),
    },
    {
      name: "groups that are not a list are replaced",
      input: { groups: { a: 1 } },
      check: (c) => assert.equal(c.groups.length, 5),
    },
    {
      name: "compactMode without viewMode gives compact and stays",
      input: { settings: { compactMode: true } },
      check: (c) => {
        assert.equal(c.settings.viewMode, "compact");
        assert.equal(c.settings.compactMode, true);
      },
    },
    {
      name: "compactMode with an empty viewMode gives compact",
      input: { settings: { compactMode: true, viewMode: "" } },
      check: (c) => assert.equal(c.settings.viewMode, "compact"),
    },
    {
      name: "compactMode does not override icon",
      input: { settings: { compactMode: true, viewMode: "icon" } },
      check: (c) => assert.equal(c.settings.viewMode, "icon"),
    },
    {
      name: "a view mode in other case becomes details",
      input: { settings: { viewMode: "Icon" } },
      check: (c) => assert.equal(c.settings.viewMode, "details"),
    },
    {
      name: "panel flags are cleared",
      input: { settings: { showSettings: true, showAbout: true } },
      check: (c) => assert.deepEqual([c.settings.showSettings, c.settings.showAbout], [false, false]),
    },
    {
      name: "settings keys come first in their order, extras after in loaded order",
      input: { settings: { zeta: 1, storageDir: "/s", alpha: 2, alwaysOnTop: true } },
      check: (c) => {
        assert.deepEqual(Object.keys(c.settings), [
          "alwaysOnTop", "viewMode", "storageDir", "moveDroppedItemsToStorage", "showSettings", "showAbout", "zeta", "alpha",
        ]);
        assert.equal(c.settings.storageDir, "/s");
        assert.equal(c.settings.alwaysOnTop, true);
      },
    },
    {
      name: "extra top-level keys follow settings in loaded order",
      input: { later: 1, settings: {}, earlier: 2, groups: [] },
      check: (c) => assert.deepEqual(Object.keys(c), ["activeGroupId", "groups", "settings", "later", "earlier"]),
    },
    {
      name: "a top-level value that is not an object contributes nothing",
      input: null,
      check: (c) => assert.deepEqual(c, normalizeConfig(defaultConfig)),
    },
    {
      name: "items keep their key order; added keys go last; stored null stays",
      input: {
        groups: [{ name: "G", extra: "x", id: "g", items: [
          { label: "L", mine: 1, target: "C:\\Notes\\list.txt", type: "app" },
          { target: "C:\\Tools", stored: null, id: "" },
        ] }],
      },
      check: (c) => {
        const [first, second] = c.groups[0].items;
        assert.deepEqual(Object.keys(c.groups[0]), ["name", "extra", "id", "items"]);
        assert.deepEqual(Object.keys(first), ["label", "mine", "target", "type", "id", "stored"]);
        assert.equal(first.type, "file");
        assert.equal(first.stored, false);
        assert.match(first.id, UUID);
        assert.deepEqual(Object.keys(second), ["target", "stored", "id", "type"]);
        assert.equal(second.stored, null);
        assert.match(second.id, UUID);
        assert.equal(second.type, "folder");
      },
    },
    {
      name: "type comes from the label when the target is empty, and items that are not a list become empty",
      input: { groups: [{ id: "a", name: "A", items: [{ label: "https://x.example", target: "" }] }, { id: "b", items: "no" }] },
      check: (c) => {
        assert.equal(c.groups[0].items[0].type, "url");
        assert.deepEqual(c.groups[1].items, []);
        assert.deepEqual(Object.keys(c.groups[1]), ["id", "items"]);
      },
    },
    {
      name: "the built-in Control Panel item stays shell",
      input: { groups: [{ id: "s", name: "S", items: [{ id: "1", label: "Control Panel", type: "file", target: "control", stored: false }] }] },
      check: (c) => assert.equal(c.groups[0].items[0].type, "shell"),
    },
    {
      name: "a category without id or name keeps none",
      input: { groups: [{ items: [] }] },
      check: (c) => {
        assert.deepEqual(Object.keys(c.groups[0]), ["items"]);
        assert.equal(c.activeGroupId, undefined);
      },
    },
  ];
  for (const { name, input, check } of cases) test(name, () => check(repaired(input)));

  const broken = [
    ["a null category", { groups: [null] }],
    ["a text category", { groups: ["Files"] }],
    ["a number item", { groups: [{ id: "a", items: [3] }] }],
    ["a true item", { groups: [{ id: "a", items: [true] }] }],
    ["a list item", { groups: [{ id: "a", items: [[]] }] }],
  ];
  for (const [name, input] of broken) {
    test(`${name} fails the repair`, () => assert.throws(() => repaired(input)));
  }

  test("the given value is not changed", () => {
    const input = { groups: [{ id: "a", items: [{ target: "x" }] }] };
    const before = structuredClone(input);
    normalizeConfig(input);
    assert.deepEqual(input, before);
  });
});

describe("saved form", () => {
  test("two-space JSON, empty containers inline, non-ASCII as is, no final line break", () => {
    const config = {
      activeGroupId: "a",
      groups: [{ id: "a", name: "Caf\u00E9 \"q\" \\ \u0001", items: [] }],
      settings: { storageDir: "/s", extra: {} },
    };
    assert.equal(
      serializeConfig(config),
      [
        "{",
        '  "activeGroupId": "a",',
        '  "groups": [',
        "    {",
        '      "id": "a",',
        '      "name": "Caf\u00E9 \\"q\\" \\\\ \\u0001",',
        '      "items": []',
        "    }",
        "  ],",
        '  "settings": {',
        '    "storageDir": "/s",',
        '    "extra": {}',
        "  }",
        "}",
      ].join("\n"),
    );
  });

  test("a repaired document survives a save and a load unchanged", () => {
    const once = repaired({ groups: [{ name: "G", id: "g", items: [{ label: "a", target: "/x/a.txt", z: [1] }] }], top: true });
    const twice = normalizeConfig(JSON.parse(serializeConfig(once)));
    assert.equal(serializeConfig(twice), serializeConfig(once));
  });
});

test("findItemIn gives the category, the position and the item, or null", () => {
  const config = repaired({ groups: [{ id: "a", items: [{ id: "1" }] }, { id: "b", items: [{ id: "2" }, { id: "3" }] }] });
  const found = findItemIn(config, "3");
  assert.equal(found.group.id, "b");
  assert.equal(found.index, 1);
  assert.equal(found.item, config.groups[1].items[1]);
  assert.equal(findItemIn(config, "4"), null);
});
