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
      name: "a category without id or name keeps none; the active id stays a text the save carries",
      input: { groups: [{ items: [] }] },
      check: (c) => {
        assert.deepEqual(Object.keys(c.groups[0]), ["items"]);
        assert.equal(c.activeGroupId, "");
      },
    },
    {
      name: "an active id that names no category, with a first category without id, is the empty text",
      text: '{"activeGroupId":"","groups":[{},{"id":"system"}]}',
      check: (c) => {
        assert.equal(c.activeGroupId, "");
        const saved = JSON.parse(serializeConfig(c));
        assert.deepEqual(Object.keys(saved), ["activeGroupId", "groups", "settings"]);
        // The next start still shows the first category, not the one named "system".
        assert.equal(normalizeConfig(saved).activeGroupId, "");
      },
    },
    {
      name: "values that cannot be turned into text count as missing",
      text: `{"groups":[{"id":"g","name":{"toString":1},"items":[
        {"label":"C:/Tools/run.exe","target":{"toString":1}},
        {"label":{"toString":1},"target":[{"toString":1}]},
        {"label":{"valueOf":{},"toString":"x"}}]}]}`,
      check: (c) => {
        assert.deepEqual(c.groups[0].items.map((i) => i.type), ["app", "folder", "folder"]);
        assert.deepEqual(c.groups[0].name, { toString: 1 });
        assert.deepEqual(c.groups[0].items[0].target, { toString: 1 });
      },
    },
    {
      name: "a number JSON cannot carry (1e400) counts as missing and is held as the save writes it",
      text: `{"activeGroupId":1e400,"groups":[{"id":"g","items":[
        {"id":1e400,"label":"C:/Tools/run.exe","target":-1e400,"stored":1e400,"extra":[1e400]}]}],
        "settings":{"storageDir":1e400}}`,
      check: (c) => {
        const [item] = c.groups[0].items;
        assert.match(item.id, UUID);
        assert.equal(item.type, "app");
        assert.equal(item.target, null);
        assert.equal(item.stored, null);
        assert.deepEqual(item.extra, [null]);
        assert.equal(c.settings.storageDir, null);
        assert.equal(c.activeGroupId, "g");
      },
    },
    {
      name: "an extra key nested 990 levels deep is kept and saved",
      text: `{"groups":[],"deep":${"[".repeat(990)}"end"${"]".repeat(990)}}`,
      check: (c) => {
        let value = c.deep;
        for (let level = 1; level < 990; level += 1) value = value[0];
        assert.deepEqual(value, ["end"]);
        assert.equal(serializeConfig(normalizeConfig(JSON.parse(serializeConfig(c)))), serializeConfig(c));
      },
    },
  ];
  for (const { name, input, text, check } of cases) {
    test(name, () => check(text === undefined ? repaired(input) : normalizeConfig(JSON.parse(text))));
  }

  const nested = (levels) => JSON.parse(`${"[".repeat(levels)}${"]".repeat(levels)}`);
  const broken = [
    ["a null category", { groups: [null] }, /category .* not an object/],
    ["a text category", { groups: ["Files"] }, /category .* not an object/],
    ["a number item", { groups: [{ id: "a", items: [3] }] }, /item .* not an object/],
    ["a true item", { groups: [{ id: "a", items: [true] }] }, /item .* not an object/],
    ["a list item", { groups: [{ id: "a", items: [[]] }] }, /item .* not an object/],
    ["an extra key nested 5,000 levels deep", { groups: [], deep: nested(5000) }, /nests deeper than/],
    ["a target nested 5,000 levels deep", { groups: [{ id: "a", items: [{ target: nested(5000) }] }] }, /nests deeper than/],
    ["a setting nested 1,200 levels deep", { settings: { extra: nested(1200) } }, /nests deeper than/],
  ];
  for (const [name, input, message] of broken) {
    // A plain Error with its reason: the start takes it as a document it must not rewrite.
    test(`${name} fails the repair`, () =>
      assert.throws(() => normalizeConfig(input), (error) => error.constructor === Error && message.test(error.message)));
  }

  test("the given value is not changed", () => {
    const input = { groups: [{ id: "a", items: [{ target: "x" }] }] };
    const before = structuredClone(input);
    normalizeConfig(input);
    assert.deepEqual(input, before);
  });
});

// Documents written as JSON text, so odd values arrive as a load gives them: 1e400 as Infinity,
// "__proto__" as an own key, objects whose own "toString" is no function.
function documentGenerator(seed) {
  let state = seed >>> 0;
  const random = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const pick = (list) => list[Math.floor(random() * list.length)];
  const chance = (p) => random() < p;
  const texts = ["", "system", "web", "g1", "C:\\Tools\\run.exe", "https://www.x.example/p", "/home/u/a.txt",
    "shell:Desktop", " control ", "Icon", "compact", "icon", "details", "caf\u00E9 \"q\"", "notes"];
  const odd = ['{"toString":1}', '{"valueOf":{},"toString":"x"}', '[{"toString":1}]', "1e400", "-1e400", "-0",
    "0", "7", "1.5", "true", "false", "null", '{"__proto__":{"id":"x"}}', "[]", "{}"];
  const object = (entries) => `{${entries.map(([key, value]) => `${JSON.stringify(key)}:${value}`).join(",")}}`;
  const list = (count, make) => `[${Array.from({ length: count }, make).join(",")}]`;
  const shuffled = (entries) => entries.map((e) => [random(), e]).sort((a, b) => a[0] - b[0]).map(([, e]) => e);
  const extraKeys = ["mine", "__proto__", "toString", "constructor", "zeta", "0"];
  const value = (depth = 0) => {
    const roll = random();
    if (roll < 0.45) return JSON.stringify(pick(texts));
    if (roll < 0.8 || depth > 2) return pick(odd);
    if (roll < 0.9) return list(Math.floor(random() * 3), () => value(depth + 1));
    return object(Array.from({ length: Math.floor(random() * 3) }, () => [pick(extraKeys), value(depth + 1)]));
  };
  const some = (keys, make) => shuffled(keys.filter(() => chance(0.6)).map((key) => [key, make(key)]));
  const item = () => (chance(0.01) ? pick(["null", "3", '"x"', "[]"]) :
    object(some(["id", "label", "type", "target", "stored", ...extraKeys], () => value())));
  const group = () => (chance(0.01) ? pick(["null", '"Files"', "true"]) :
    object(some(["id", "name", "items", "mine", "__proto__"], (key) =>
      key === "items" && chance(0.8) ? list(Math.floor(random() * 4), item) : value())));
  const settings = () => object(some(
    ["alwaysOnTop", "viewMode", "storageDir", "moveDroppedItemsToStorage", "showSettings", "showAbout", "compactMode", "mine"],
    () => value()));
  return () => object(some(["activeGroupId", "groups", "settings", "later", "__proto__"], (key) => {
    if (key === "groups" && chance(0.85)) return list(Math.floor(random() * 4), group);
    if (key === "settings" && chance(0.85)) return settings();
    return value();
  }));
}

describe("repair over generated documents", () => {
  const seed = Number(process.env.PARVELA_REPAIR_SEED ?? 20261216);
  const count = 4000;

  test(`${count} documents from seed ${seed}: repair twice = once; save, load and repair = repair`, () => {
    const next = documentGenerator(seed);
    let refused = 0;
    for (let index = 0; index < count; index += 1) {
      const source = next();
      const where = `document ${index} of seed ${seed}: ${source}`;
      let once;
      try {
        once = normalizeConfig(JSON.parse(source));
      } catch (error) {
        // Only a category or item that is not an object may fail the repair.
        assert.match(error.message, /^An? (category|item) in the configuration is not an object/, where);
        refused += 1;
        continue;
      }
      const saved = serializeConfig(once);
      assert.deepEqual(Object.keys(JSON.parse(saved)).slice(0, 3), ["activeGroupId", "groups", "settings"], where);
      const twice = normalizeConfig(once);
      assert.deepEqual(twice, once, where);
      assert.equal(serializeConfig(twice), saved, where);
      assert.equal(serializeConfig(normalizeConfig(JSON.parse(saved))), saved, where);
    }
    // The generator must reach both outcomes, or the property says little.
    assert.ok(refused > 0 && refused < count / 10, `refused ${refused} of ${count}`);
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
