// The page's modules import one way: start → view → operations → shared state → rules and bridge.
// Read from the sources themselves, so a new import that closes a circle fails here.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

const sourceDir = path.join(path.dirname(new URL(import.meta.url).pathname), "..", "..", "src");

// Higher layers may import lower ones; within the operations layer only without a circle.
const LAYERS = {
  "main.js": 4,
  "views.js": 3,
  "actions.js": 2,
  "storage.js": 2,
  "dragdrop.js": 2,
  "config.js": 1,
  "rules.js": 0,
  "bridge.js": 0,
  "logo.js": 0,
};

function localImports(file) {
  const text = fs.readFileSync(path.join(sourceDir, file), "utf8");
  const found = new Set();
  for (const match of text.matchAll(/(?:^|\n)\s*(?:import|export)\b[^;]*?from\s*"\.\/([^"]+\.js)"|(?:^|\n)\s*import\s*"\.\/([^"]+\.js)"/g)) {
    found.add(match[1] ?? match[2]);
  }
  return [...found];
}

const modules = fs.readdirSync(sourceDir).filter((name) => name.endsWith(".js"));
const graph = Object.fromEntries(modules.map((name) => [name, localImports(name)]));

describe("the page's module imports", () => {
  test("every module has a layer and imports only known modules", () => {
    assert.deepEqual(modules.filter((name) => !(name in LAYERS)), []);
    const unknown = Object.entries(graph).flatMap(([from, to]) => to.filter((name) => !(name in LAYERS)).map((name) => `${from} → ${name}`));
    assert.deepEqual(unknown, []);
  });

  test("no module imports one of a higher layer", () => {
    const upward = Object.entries(graph).flatMap(([from, to]) =>
      to.filter((name) => LAYERS[name] > LAYERS[from] || (LAYERS[name] === LAYERS[from] && LAYERS[from] !== 2)).map((name) => `${from} → ${name}`),
    );
    assert.deepEqual(upward, []);
  });

  test("the imports form no circle", () => {
    const state = new Map();
    const circles = [];
    const visit = (name, trail) => {
      if (state.get(name) === "done") return;
      if (state.get(name) === "open") {
        circles.push([...trail.slice(trail.indexOf(name)), name].join(" → "));
        return;
      }
      state.set(name, "open");
      for (const next of graph[name] ?? []) visit(next, [...trail, name]);
      state.set(name, "done");
    };
    for (const name of modules) visit(name, []);
    assert.deepEqual(circles, []);
  });

  // Guards the checks above against a reader that finds nothing.
  test("the reader finds the imports it checks", () => {
    assert.deepEqual(graph["views.js"].sort(), ["actions.js", "bridge.js", "config.js", "dragdrop.js", "logo.js", "rules.js", "storage.js"]);
    assert.deepEqual(graph["config.js"].sort(), ["bridge.js", "rules.js"]);
  });
});
