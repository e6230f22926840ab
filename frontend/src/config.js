// The document in memory, the page's shared state, the status line, saving and the start-up load.
import { invoke, platform } from "./bridge.js";
import {
  defaultConfig,
  normalizeConfig,
  serializeConfig,
  usePathPlatform,
  findItemIn,
  textOf,
  isUnderStorage as isUnderStorageOf,
  isManagedItem as isManagedItemOf,
} from "./rules.js";

usePathPlatform(platform);

// The one shared state object: other modules read and assign its members.
export const state = {
  config: normalizeConfig(defaultConfig),
  selectedItemId: null,
  searchText: "",
  statusLine: "Ready.",
  quickAddText: "",
  scanRunning: false,
  lastDropKey: "",
  lastDropTime: 0,
  hoveredGroupId: "",
  lastPointer: { x: 0, y: 0 },
  itemDrag: null,
  clickSuppressUntil: 0,
  lastDraggedItemId: "",
  appRoot: typeof document !== "undefined" ? document.getElementById("app") : null,
};

// Set when the stored document could not be read at all (so no copy of it can be kept): the
// page then works on its document in memory and never saves over the file during this run. The
// short notice leads the status line, so it stays readable when a narrow window cuts the line;
// the whole explanation is in the line's tooltip.
let saveRefusal = "";
let saveRefusalDetail = "";

// While nothing is saved, every status text carries the notice that says so: operations set
// their own texts as usual, and the notice stays in view after each of them.
let statusText = state.statusLine;
Object.defineProperty(state, "statusLine", {
  enumerable: true,
  get: () => (saveRefusal ? [saveRefusal, statusText].filter(Boolean).join(" — ") : statusText),
  set: (text) => {
    statusText = text;
  },
});

export function activeGroup() {
  const groups = state.config.groups;
  return groups.find((group) => group.id === state.config.activeGroupId) ?? groups[0];
}

export function findItem(itemId) {
  return findItemIn(state.config, itemId);
}

// The storage folder setting as the commands get it: a folder that is no text is no folder (the
// start fills in the default for it), never "[object Object]" or "42" under the working folder.
export function storageSetting() {
  const folder = state.config.settings.storageDir;
  return typeof folder === "string" ? folder : "";
}

export function isUnderStorage(target, storageDir = storageSetting()) {
  return isUnderStorageOf(target, storageDir);
}

export function isManagedItem(item, storageDir = storageSetting()) {
  return isManagedItemOf(item, storageDir);
}

// The view module installs its redraw here when it loads, so the operations ask for one without
// importing the view module that binds them.
let redraw = () => {
  throw new Error("no view is installed to draw the page");
};

export function installRedraw(draw) {
  redraw = draw;
}

export function render() {
  redraw();
}

// The status line's tooltip: the whole line, which a narrow window may cut, and why nothing is
// saved when that is so.
export function statusTooltip() {
  return saveRefusal ? `${state.statusLine}\n\n${saveRefusalDetail}` : state.statusLine;
}

export function setStatus(text) {
  state.statusLine = text;
  const element = typeof document !== "undefined" ? document.getElementById("statusText") : null;
  if (element) {
    element.textContent = state.statusLine;
    element.title = statusTooltip();
  }
}

// With an unreadable stored file nothing is written, and the operation goes on as saved: its
// change stays in memory and is drawn, the status line says that nothing is saved.
export async function persistConfig() {
  if (saveRefusal) return;
  await invoke("save_config", { configJson: serializeConfig(state.config) });
}

// The key under which an unreadable stored document is kept inside the next saved one.
export function keptDocumentKey(date = new Date()) {
  return `parvela.json.bad-${date.toISOString()}`;
}

export async function initConfig() {
  let loaded = false;
  let storedText = "";
  try {
    const answer = await invoke("load_config");
    loaded = true;
    storedText = typeof answer === "string" ? answer : "";
    const text = storedText;
    const config = text.trim() !== "" ? normalizeConfig(JSON.parse(text)) : normalizeConfig(defaultConfig);
    // A folder that is no text (an object, a number) is as good as none.
    const folder = config.settings.storageDir;
    if (typeof folder !== "string" || folder === "") {
      config.settings.storageDir = await invoke("get_default_storage_dir");
    }
    state.config = config;
    await persistConfig();
  } catch (reason) {
    console.error("Could not load the Parvela configuration; starting from the defaults:", String(reason));
    const config = normalizeConfig(defaultConfig);
    if (storedText.trim() !== "") {
      // The first save replaces the stored file, so the stored text travels inside it.
      config[keptDocumentKey()] = storedText;
    } else if (!loaded) {
      saveRefusal = "Not saving: parvela.json unreadable";
      saveRefusalDetail =
        "The stored configuration file, parvela.json in the folder that Settings → Config Folder opens, " +
        "could not be read, so Parvela leaves it untouched and saves nothing until it is fixed or removed: " +
        String(reason);
      state.statusLine = "";
    }
    try {
      config.settings.storageDir = await invoke("get_default_storage_dir");
    } catch (storageReason) {
      console.error("Could not find the default storage folder:", String(storageReason));
    }
    state.config = config;
  }
}

// The window starts as configured, not on top; a saved "Top" is applied so that the window
// matches its button. A failure only costs the look, so it goes to the console.
export async function applySavedAlwaysOnTop() {
  if (state.config.settings.alwaysOnTop !== true) return;
  try {
    await invoke("set_always_on_top", { enabled: true });
  } catch (reason) {
    console.error("Could not keep the window on top:", String(reason));
  }
}
