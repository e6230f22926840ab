// The document's pure rules: defaults, repair, classification, labels, icons and the path rules.
// Nothing here touches the DOM or the bridge, so node can test all of it.

export const appVersion = "0.1.18";
// The maker's addresses live under the reserved "example" domain.
export const storeUrl = "https://store.brissom.example/parvela";
export const supportEmail = "support@brissom.example";

export const VIEW_MODES = ["details", "compact", "icon"];

// Path rules follow the host's platform: Windows paths as written by the user there, plain
// POSIX paths on Linux. The page sets this once from the bridge; tests switch it per case.
let pathPlatform = "windows";

export function usePathPlatform(name) {
  pathPlatform = name === "linux" ? "linux" : "windows";
}

export function newId() {
  return globalThis.crypto.randomUUID();
}

// A loaded value as text, the one reading that every label, name, target and setting gets
// wherever the page shows, searches, compares or sends it. A value that cannot be turned into text
// (an object whose own "toString" is no function, or a list holding one) counts as missing.
export function textOf(value) {
  if (value === undefined || value === null) return "";
  if (typeof value === "string") return value;
  try {
    return String(value);
  } catch {
    return "";
  }
}

function isRecord(value) {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// Built-in item ids are drawn once per page run: every copy of the defaults carries the same ids.
function builtInItem(label, type, target) {
  return { id: newId(), label, type, target, stored: false };
}

export const defaultConfig = Object.freeze({
  activeGroupId: "system",
  groups: [
    {
      id: "system",
      name: "System",
      items: [
        builtInItem("This PC", "shell", "shell:MyComputerFolder"),
        builtInItem("Recycle Bin", "shell", "shell:RecycleBinFolder"),
        builtInItem("User Folder", "shell", "shell:Profile"),
        builtInItem("Desktop", "shell", "shell:Desktop"),
        builtInItem("Downloads", "shell", "shell:Downloads"),
        builtInItem("Documents", "shell", "shell:Personal"),
        builtInItem("Settings", "settings", "ms-settings:"),
        builtInItem("Control Panel", "shell", "control"),
      ],
    },
    { id: "files", name: "Files", items: [] },
    { id: "apps", name: "Apps", items: [] },
    { id: "web", name: "Web", items: [builtInItem("Brissom Store", "url", storeUrl)] },
    { id: "projects", name: "Projects", items: [] },
  ],
  settings: {
    alwaysOnTop: false,
    viewMode: "details",
    storageDir: "",
    moveDroppedItemsToStorage: true,
    showSettings: false,
    showAbout: false,
  },
});

// Deeper documents fail the repair like a category that is not an object: the engines' own
// copies and JSON.stringify give up a few thousand levels down, each at its own depth.
const MAX_DEPTH = 1000;

function setMember(holder, key, value) {
  // A defined member, so a loaded "__proto__" stays a key instead of becoming the prototype.
  Object.defineProperty(holder, key, { value, writable: true, enumerable: true, configurable: true });
}

// A copy of a parsed document that holds what a save writes and a load reads back: a number JSON
// cannot carry becomes null. Iterative, so the depth is a checked limit and not the stack's.
function loadedCopy(value) {
  const root = {};
  const pending = [[root, "value", value, 1]];
  while (pending.length > 0) {
    const [holder, key, source, depth] = pending.pop();
    if (typeof source === "number" && !Number.isFinite(source)) {
      setMember(holder, key, null);
    } else if (typeof source !== "object" || source === null) {
      setMember(holder, key, source);
    } else {
      if (depth > MAX_DEPTH) throw new Error(`The configuration nests deeper than ${MAX_DEPTH} levels`);
      const copy = Array.isArray(source) ? new Array(source.length) : {};
      setMember(holder, key, copy);
      for (const member of Object.keys(source)) {
        if (!Array.isArray(source)) setMember(copy, member, null);
        pending.push([copy, member, source[member], depth + 1]);
      }
    }
  }
  return root.value;
}

// Repairs a parsed document. Throws when a category or an item is not a record, or the document
// nests too deep: such a file is not ours to rewrite, and the caller falls back to the defaults
// without saving.
export function normalizeConfig(value) {
  const defaults = structuredClone(defaultConfig);
  const loaded = isRecord(value) ? loadedCopy(value) : {};
  const config = { ...defaults, ...loaded };

  config.groups = Array.isArray(loaded.groups) && loaded.groups.length > 0 ? loaded.groups : defaults.groups;

  const loadedSettings = isRecord(loaded.settings) ? loaded.settings : {};
  const settings = { ...defaults.settings, ...loadedSettings };
  settings.showSettings = false;
  settings.showAbout = false;
  const loadedMode = loadedSettings.viewMode;
  if (loadedSettings.compactMode === true && (loadedMode === undefined || loadedMode === null || loadedMode === "")) {
    settings.viewMode = "compact";
  }
  if (!VIEW_MODES.includes(settings.viewMode)) settings.viewMode = "details";
  config.settings = settings;

  for (const group of config.groups) {
    if (!isRecord(group)) throw new Error(`A category in the configuration is not an object: ${JSON.stringify(group)}`);
  }
  if (!config.groups.some((group) => group.id === config.activeGroupId)) {
    // A first category without an id gives the empty id: a save cannot carry a missing one, and
    // an id that names no category shows the first category as well.
    config.activeGroupId = config.groups[0].id ?? "";
  }

  for (const group of config.groups) {
    if (!Array.isArray(group.items)) group.items = [];
    for (const item of group.items) {
      if (!isRecord(item)) throw new Error(`An item in the configuration is not an object: ${JSON.stringify(item)}`);
      if (item.id === undefined || item.id === null || item.id === "") item.id = newId();
      const target = textOf(item.target);
      item.type = classifyTarget(target !== "" ? target : textOf(item.label));
      if (!("stored" in item)) item.stored = false;
    }
  }
  return config;
}

export function isHttpUrl(value) {
  return /^https?:\/\//i.test(textOf(value).trim());
}

export function isInternetShortcut(value) {
  const lower = textOf(value).trim().toLowerCase();
  return lower.endsWith(".url") || lower.endsWith(".website") || lower.endsWith(".webloc");
}

const APP_ENDINGS = [".exe", ".lnk", ".bat", ".cmd"];

export function classifyTarget(value) {
  const lower = textOf(value).toLowerCase();
  if (lower.startsWith("http://") || lower.startsWith("https://") || isInternetShortcut(lower)) return "url";
  if (lower.startsWith("shell:")) return "shell";
  if (lower.startsWith("ms-settings:")) return "settings";
  if (lower === "control") return "shell";
  if (APP_ENDINGS.some((ending) => lower.endsWith(ending))) return "app";
  if (!lower.includes(".") || lower.endsWith("\\") || lower.endsWith("/")) return "folder";
  return "file";
}

export function labelFromTarget(value) {
  const target = textOf(value);
  if (target === "") return "New Item";
  if (target.startsWith("http")) {
    try {
      return new URL(target).hostname.replace(/^www\./, "");
    } catch {
      return target;
    }
  }
  const pieces = target.replace(/[\\/]+$/, "").split(/[\\/]/);
  return pieces[pieces.length - 1] || target;
}

const ICON = {
  web: "\u{1F310}",
  recycle: "\u267B\uFE0F",
  computer: "\u{1F4BB}",
  downloads: "\u2B07\uFE0F",
  desktop: "\u{1F5A5}\uFE0F",
  gear: "\u2699\uFE0F",
  rocket: "\u{1F680}",
  folder: "\u{1F4C1}",
  pdf: "\u{1F4D5}",
  picture: "\u{1F5BC}\uFE0F",
  archive: "\u{1F5DC}\uFE0F",
  page: "\u{1F4C4}",
};

export function itemIcon(type, target = "") {
  const lower = textOf(target).toLowerCase();
  const endsWithAny = (...endings) => endings.some((ending) => lower.endsWith(ending));
  if (type === "url" || isHttpUrl(target) || isInternetShortcut(target)) return ICON.web;
  if (type === "shell") {
    if (lower.includes("recycle")) return ICON.recycle;
    if (lower.includes("mycomputer")) return ICON.computer;
    if (lower.includes("downloads")) return ICON.downloads;
    if (lower.includes("desktop")) return ICON.desktop;
    return ICON.gear;
  }
  if (type === "settings") return ICON.gear;
  if (type === "app") return ICON.rocket;
  if (type === "folder") return ICON.folder;
  if (endsWithAny(".pdf")) return ICON.pdf;
  if (endsWithAny(".png", ".jpg", ".jpeg", ".webp", ".gif")) return ICON.picture;
  if (endsWithAny(".zip", ".rar", ".7z")) return ICON.archive;
  if (endsWithAny(...APP_ENDINGS)) return ICON.rocket;
  return ICON.page;
}

export function isLocalPath(value) {
  const trimmed = textOf(value).trim();
  if (trimmed === "") return false;
  if (pathPlatform === "linux") return trimmed.startsWith("/");
  return /^[A-Za-z]:[\\/]/.test(trimmed) || trimmed.startsWith("\\\\");
}

// Throws URIError on a malformed percent escape; the drop handler treats that as a failed report.
// On Linux a plain path stays as it stands: a name may end in a blank, and the native side trims
// a text that names nothing as it stands. A blank inside an address is written %20, so an
// address's own surrounding white space is never part of a name.
export function fileUrlToPath(value) {
  const text = textOf(value);
  const trimmed = text.trim();
  if (!trimmed.startsWith("file:///")) return pathPlatform === "linux" ? text : trimmed;
  if (pathPlatform === "linux") return decodeURIComponent(trimmed.slice("file://".length));
  const decoded = decodeURIComponent(trimmed.slice("file:///".length));
  return /^[A-Za-z]:\//.test(decoded) ? decoded.replaceAll("/", "\\") : decoded;
}

// Unicode White_Space, what the native side trims from names and paths.
const WHITE_SPACE = "[\\t\\n\\v\\f\\r \\u0085\\u00A0\\u1680\\u2000-\\u200A\\u2028\\u2029\\u202F\\u205F\\u3000]";
const EDGE_WHITE_SPACE = new RegExp(`^${WHITE_SPACE}+|${WHITE_SPACE}+$`, "g");
const LEADING_WHITE_SPACE = new RegExp(`^${WHITE_SPACE}+`);

// On Linux `notes` and `notes ` are two files: a key keeps the end of the text as it stands.
// White space before the leading "/" belongs to no absolute path and goes.
export function targetKey(item) {
  const target = textOf(item?.target);
  return pathPlatform === "linux" ? target.replace(LEADING_WHITE_SPACE, "") : target.trim().toLowerCase();
}

export function normalizePath(value) {
  const trimmed = textOf(value).trim();
  if (pathPlatform === "linux") {
    const stripped = trimmed.replace(/\/+$/, "");
    return stripped === "" && trimmed.startsWith("/") ? "/" : stripped;
  }
  return trimmed.replaceAll("/", "\\").replace(/\\+$/, "").toLowerCase();
}

// The normalised form of an item's path. The storage folder is trimmed as the native side trims
// it, but on Linux the end of a target is kept: its last name may end in a blank.
export function normalizeTargetPath(value) {
  if (pathPlatform !== "linux") return normalizePath(value);
  const text = textOf(value).replace(LEADING_WHITE_SPACE, "");
  const stripped = text.replace(/\/+$/, "");
  return stripped === "" && text.startsWith("/") ? "/" : stripped;
}

// The storage test for many targets against one folder (a render's cards): the folder is
// normalised once.
export function underStorageTest(storageDir) {
  const root = normalizePath(storageDir);
  if (root === "") return () => false;
  const separator = pathPlatform === "linux" ? "/" : "\\";
  const prefix = root.endsWith(separator) ? root : root + separator;
  return (target) => {
    const path = normalizeTargetPath(target);
    return path === root || path.startsWith(prefix);
  };
}

export function isUnderStorage(target, storageDir) {
  return underStorageTest(storageDir)(target);
}

export function isManagedItem(item, storageDir) {
  if (!item || item.type === "shell" || item.type === "settings") return false;
  if (!isLocalPath(item.target)) return false;
  return item.stored === true || isUnderStorage(item.target, storageDir);
}

// The name of a category's folder in the storage folder, made as the native side makes it when it
// moves a file there.
export function groupFolderName(name) {
  const safe = textOf(name).replace(/["*/:<>?\\|]/g, "_").replace(EDGE_WHITE_SPACE, "");
  const trimmed = safe.replace(/^\.+|\.+$/g, "");
  return trimmed === "" ? "General" : trimmed;
}

// Whether a target lies directly in its category's folder of a storage folder: a move into that
// folder would only give it a numbered name beside itself.
export function liesInGroupFolder(target, storageDir, groupName) {
  const root = normalizePath(storageDir);
  if (root === "") return false;
  const separator = pathPlatform === "linux" ? "/" : "\\";
  const path = normalizeTargetPath(target);
  const cut = path.lastIndexOf(separator);
  if (cut < 0) return false;
  const parent = cut === 0 ? separator : path.slice(0, cut);
  const folder = normalizeTargetPath((root.endsWith(separator) ? root : root + separator) + groupFolderName(groupName));
  return parent === folder;
}

export function serializeConfig(config) {
  return JSON.stringify(config, null, 2);
}

export function findItemIn(config, itemId) {
  for (const group of config.groups) {
    const index = group.items.findIndex((item) => item.id === itemId);
    if (index >= 0) return { group, index, item: group.items[index] };
  }
  return null;
}

const HTML_ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#039;" };
const HTML_SPECIAL = /[&<>"']/;
const HTML_SPECIALS = /[&<>"']/g;

// Safe inside markup text and inside a double-quoted attribute value. One pass, so no entity it
// makes is escaped again; a render escapes thousands of values and most hold none of the five.
export function escapeHtml(value) {
  const plain = textOf(value);
  return HTML_SPECIAL.test(plain) ? plain.replace(HTML_SPECIALS, (c) => HTML_ESCAPES[c]) : plain;
}
