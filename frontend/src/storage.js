// Storage sync, storage-folder change and the settings panel's three ways into it.
import { state, isUnderStorage, isManagedItem, storageSetting, setStatus, persistConfig, render } from "./config.js";
import {
  targetKey,
  isLocalPath,
  labelFromTarget,
  classifyTarget,
  normalizePath,
  normalizeTargetPath,
  newId,
  textOf,
  liesInGroupFolder,
} from "./rules.js";
import { invoke } from "./bridge.js";

// ---- The storage lock ----
//
// Operations that move files in or out of storage and then change the lists (adds, drops, moves
// between categories, move out) share the lock; a sync or a storage-folder change holds it alone.
// So a sync never scans while a move is on its way into the lists, and an add that comes during a
// storage-folder change waits and then goes to the new folder. Waiters are served in arrival
// order, so a waiting sync is not starved by a stream of drops.
const lock = { shared: 0, exclusive: false, queue: [] };

function grantWaiters() {
  while (lock.queue.length) {
    const next = lock.queue[0];
    if (lock.exclusive) return;
    if (next.exclusive && lock.shared > 0) return;
    lock.queue.shift();
    if (next.exclusive) lock.exclusive = true;
    else lock.shared += 1;
    next.resolve();
  }
}

function acquire(exclusive) {
  return new Promise((resolve) => {
    lock.queue.push({ exclusive, resolve });
    grantWaiters();
  });
}

function release(exclusive) {
  if (exclusive) lock.exclusive = false;
  else lock.shared -= 1;
  grantWaiters();
}

async function holding(exclusive, work) {
  await acquire(exclusive);
  try {
    return await work();
  } finally {
    release(exclusive);
  }
}

export function withListChange(work) {
  return holding(false, work);
}

export function withStorageExclusive(work) {
  return holding(true, work);
}

// ---- Storage sync ----

function groupName(group) {
  return textOf(group.name) || "General";
}

export async function syncStorage(verbose = false) {
  if (state.scanRunning) return;
  state.scanRunning = true;
  try {
    await withStorageExclusive(() => runSync(verbose));
  } catch (error) {
    if (verbose) window.alert(`Could not scan storage:\n${error}`);
    else console.warn("Storage scan failed", error);
  } finally {
    state.scanRunning = false;
  }
}

async function runSync(verbose) {
  const storageDir = storageSetting();
  const entries = (await invoke("scan_storage", { storageDir })) ?? [];
  const scannedKeys = new Set(entries.map((entry) => targetKey({ target: entry.path })));
  const groups = state.config.groups;

  let removed = 0;
  for (const group of groups) {
    const kept = [];
    for (const item of group.items) {
      const key = targetKey(item);
      const missing =
        (item.stored === true || isUnderStorage(item.target, storageDir)) &&
        isLocalPath(item.target) &&
        key !== "" &&
        !scannedKeys.has(key);
      if (missing) {
        removed += 1;
        if (state.selectedItemId === item.id) state.selectedItemId = null;
      } else {
        kept.push(item);
      }
    }
    group.items.splice(0, group.items.length, ...kept);
  }

  const listedKeys = new Set();
  for (const group of groups) for (const item of group.items) listedKeys.add(targetKey(item));

  let added = 0;
  for (const entry of entries) {
    const folder = textOf(entry.group);
    let group = groups.find((candidate) => textOf(candidate.name).toLowerCase() === folder.toLowerCase());
    if (!group) {
      group = { id: newId(), name: folder || "General", items: [] };
      groups.push(group);
    }
    const key = targetKey({ target: entry.path });
    if (key === "" || listedKeys.has(key)) continue;
    group.items.push({
      id: newId(),
      label: entry.name ? entry.name : labelFromTarget(entry.path),
      type: entry.kind === "folder" ? "folder" : classifyTarget(entry.path),
      target: entry.path,
      stored: true,
    });
    listedKeys.add(key);
    added += 1;
  }

  if (added > 0 || removed > 0) {
    await persistConfig();
    render();
  }
  if (!verbose) return;
  const parts = [];
  if (added > 0) parts.push(`added ${added}`);
  if (removed > 0) parts.push(`removed ${removed} missing`);
  setStatus(parts.length ? `Storage sync complete: ${parts.join(", ")}.` : "Storage scan complete. No changes found.");
}

// ---- Storage-folder change ----

export async function changeStorageDir(text) {
  const next = String(text ?? "").trim();
  if (!next) return;
  await withStorageExclusive(() => runChange(next));
}

async function runChange(next) {
  const settings = state.config.settings;
  const previous = storageSetting();
  if (normalizePath(previous) === normalizePath(next)) {
    settings.storageDir = next;
    await persistConfig();
    render();
    setStatus(`Storage already set to ${next}`);
    return;
  }

  // A managed item whose file already lies in its category's folder of the new storage folder
  // (left there by a change whose moves failed) is not moved: a move would only rename it beside
  // itself. Whether its file is really there, the scan of the new folder tells, taken before any
  // move can bring another file under its name.
  const work = [];
  for (const group of state.config.groups) {
    // A copy of the list: the moves wait, and the list itself may be rebuilt meanwhile.
    for (const item of [...group.items]) {
      if (!isManagedItem(item, previous)) continue;
      work.push({ item, group, inPlace: liesInGroupFolder(item.target, next, groupName(group)) });
    }
  }
  const present = work.some((step) => step.inPlace) ? await scannedPaths(next) : null;

  let moved = 0;
  const failures = [];
  for (const { item, group, inPlace } of work) {
    const source = textOf(item.target);
    try {
      let answer;
      if (!inPlace) {
        answer = await invoke("move_to_storage", { source, storageDir: next, groupName: groupName(group) });
      } else if (present.error !== undefined) {
        throw present.error;
      } else if (present.paths.has(normalizeTargetPath(source))) {
        // As after a move that answered the item's own path.
        answer = source;
      } else {
        throw `Dropped path no longer exists: ${source}`;
      }
      item.target = answer;
      item.type = classifyTarget(answer);
      item.stored = true;
      moved += 1;
    } catch (error) {
      failures.push(`${textOf(item.label) || source}: ${error}`);
    }
  }

  settings.storageDir = next;
  await persistConfig();
  render();
  if (failures.length === 0) {
    setStatus(`Storage changed. Moved ${moved} managed item${moved === 1 ? "" : "s"}. Shell icons stayed in default cache.`);
    return;
  }
  setStatus(`Storage changed. Moved ${moved}; ${failures.length} item(s) need attention.`);
  window.alert(
    `Storage folder changed, but some managed items could not be moved:\n\n${failures.join("\n\n---\n\n")}`,
  );
}

// The stored entries of a storage folder, by the normalised form of their paths; a failed scan
// gives its error, which then stands for every item that it was to find.
async function scannedPaths(storageDir) {
  try {
    const entries = (await invoke("scan_storage", { storageDir })) ?? [];
    return { paths: new Set(entries.map((entry) => normalizeTargetPath(entry.path))) };
  } catch (error) {
    return { error };
  }
}

export async function browseStorageDir() {
  try {
    const chosen = await invoke("pick_storage_dir");
    if (chosen == null || chosen === "") return;
    await changeStorageDir(chosen);
  } catch (error) {
    window.alert(`Could not choose storage folder:\n${error}`);
  }
}

// The same alert as Browse: a change that could not be saved must not pass unnoticed.
async function changeReportingFailure(text) {
  try {
    await changeStorageDir(text);
  } catch (error) {
    window.alert(`Could not choose storage folder:\n${error}`);
  }
}

export async function saveSettings() {
  const field = document.getElementById("storageDirInput");
  const text = field ? field.value.trim() : storageSetting();
  state.config.settings.moveDroppedItemsToStorage = true;
  await changeReportingFailure(text);
}

export async function useDefaultStorageDir() {
  try {
    const folder = await invoke("get_default_storage_dir");
    await changeStorageDir(folder);
  } catch (error) {
    window.alert(`Could not choose storage folder:\n${error}`);
  }
}
