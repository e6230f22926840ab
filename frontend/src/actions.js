// Category and item operations started by the user. Each one asks with the page's prompt,
// confirm and alert (the host shows them as its own dialogs), calls native commands, changes the
// document, saves it whole and redraws.
import {
  state,
  activeGroup,
  findItem,
  isUnderStorage,
  storageSetting,
  setStatus,
  persistConfig,
  render,
} from "./config.js";
import { classifyTarget, labelFromTarget, isLocalPath, newId, textOf } from "./rules.js";
import { invoke } from "./bridge.js";
import { withListChange } from "./storage.js";

export const specialItems = Object.freeze([
  { label: "This PC", target: "shell:MyComputerFolder", type: "shell" },
  { label: "Recycle Bin", target: "shell:RecycleBinFolder", type: "shell" },
  { label: "User Folder", target: "shell:Profile", type: "shell" },
  { label: "Desktop", target: "shell:Desktop", type: "shell" },
  { label: "Documents", target: "shell:Personal", type: "shell" },
  { label: "Downloads", target: "shell:Downloads", type: "shell" },
  { label: "Pictures", target: "shell:My Pictures", type: "shell" },
  { label: "Network", target: "shell:NetworkPlacesFolder", type: "shell" },
  { label: "Control Panel", target: "control", type: "shell" },
  { label: "Windows Settings", target: "ms-settings:", type: "settings" },
]);

const itemMenuEntries = [
  "1. Open / Run",
  "2. Rename",
  "3. Show in Explorer",
  "4. Move to Group",
  "5. Edit Target",
  "6. Export Copy",
  "7. Move Out",
  "8. Export Copy to Desktop",
  "9. Move Out to Desktop",
  "10. Remove",
];

function isBlank(answer) {
  return answer == null || String(answer).trim() === "";
}

function newUuid() {
  return newId();
}

export function makeItem(target, stored, label = labelFromTarget(target)) {
  return { id: newUuid(), label, type: classifyTarget(target), target, stored };
}

function groupById(groupId) {
  return state.config.groups.find((group) => group.id === groupId);
}

function groupFolderName(group) {
  return textOf(group?.name) || "General";
}

// A loaded label, name or target may be any JSON value: prompts, messages and commands take the
// same text of it that the window shows.
const nameOf = (group) => textOf(group.name);

// The name an item goes by in messages: its label, else its target.
const itemName = (item) => textOf(item.label) || textOf(item.target);

// A numbered menu answered by typing its number; anything but a whole number in 1..count is no
// choice at all.
function menuNumber(answer, count) {
  if (isBlank(answer)) return null;
  const text = String(answer).trim();
  if (!/^\d+$/.test(text)) return null;
  const number = Number(text);
  return number >= 1 && number <= count ? number : null;
}

function menuText(heading, lines) {
  return [heading, "", ...lines, "", "Enter number:"].join("\n");
}

// Saves, then redraws; a failed save leaves the change in memory, unshown, for the next save.
async function saveAndRender() {
  try {
    await persistConfig();
  } catch {
    return false;
  }
  render();
  return true;
}

// Takes exactly this item (by id) out of whichever category holds it now.
function takeOutItem(itemId) {
  const found = findItem(itemId);
  if (!found) return null;
  found.group.items.splice(found.index, 1);
  return found;
}

// ---- Categories ----

export async function addGroup() {
  const answer = window.prompt("New group name:", "New Group");
  if (isBlank(answer)) return;
  const group = { id: newUuid(), name: answer.trim(), items: [] };
  state.config.groups.push(group);
  state.config.activeGroupId = group.id;
  await saveAndRender();
}

export async function renameGroup(groupId) {
  const group = groupById(groupId);
  if (!group) return;
  const answer = window.prompt("Rename group:", nameOf(group));
  if (isBlank(answer)) return;
  group.name = answer.trim();
  await saveAndRender();
}

export async function deleteGroup(groupId) {
  const groups = state.config.groups;
  if (groups.length <= 1) {
    window.alert("Parvela needs at least one group.");
    return;
  }
  const group = groupById(groupId);
  if (!group) return;
  const question = `Delete group "${nameOf(group)}"? Items remain wherever they are stored on disk.`;
  if (!window.confirm(question)) return;
  const index = groups.indexOf(group);
  if (index < 0) return;
  groups.splice(index, 1);
  state.config.activeGroupId = groups[0].id;
  state.selectedItemId = null;
  await saveAndRender();
}

// ---- Adding items ----

export async function addItem(kind = "file") {
  if (kind === "special") return promptSpecialItem();
  if (kind === "file" || kind === "folder") return pickAndAdd(kind);
  const address = window.prompt("Website URL:", "https://");
  if (isBlank(address)) return;
  const target = address.trim();
  const name = window.prompt("Display name:", labelFromTarget(target));
  if (isBlank(name)) return;
  activeGroup().items.push(makeItem(target, false, name.trim()));
  await saveAndRender();
}

// Moves a local path into storage (when it is one) and appends the item to the category; the
// storage lock keeps this from overlapping a sync or a storage-folder change.
async function addTargetToGroup(text, group, linked = text) {
  return withListChange(async () => {
    let target = linked;
    let stored = false;
    // A path goes as it stands: a name may end in a blank, and the native side trims a text
    // that names nothing as it stands.
    if (isLocalPath(text)) {
      target = await moveIntoStorage(text, group);
      stored = true;
    }
    const item = makeItem(target, stored);
    group.items.push(item);
    return item;
  });
}

export async function quickAdd() {
  const text = String(state.quickAddText ?? "");
  if (!text.trim()) {
    setStatus("Paste a URL or local path into Quick Add first.");
    return;
  }
  const group = activeGroup();
  try {
    const item = await addTargetToGroup(text, group, text.trim());
    state.quickAddText = "";
    await persistConfig();
    render();
    setStatus(`Added ${item.label} to ${nameOf(group)}.`);
  } catch (error) {
    window.alert(`Could not add target:\n${error}`);
  }
}

export async function pickAndAdd(kind = "file") {
  const what = kind === "folder" ? "folder" : "file";
  try {
    const answer = await invoke(what === "folder" ? "pick_folder" : "pick_file");
    if (answer == null || answer === "") return;
    const group = activeGroup();
    const item = await addTargetToGroup(answer, group);
    await persistConfig();
    render();
    setStatus(`Added ${item.label} to ${nameOf(group)}.`);
  } catch (error) {
    window.alert(`Could not add ${what}:\n${error}`);
  }
}

export async function promptSpecialItem() {
  const lines = specialItems.map((entry, index) => `${index + 1}. ${entry.label}`);
  const answer = window.prompt(menuText("Add special item:", lines), "1");
  const number = menuNumber(answer, specialItems.length);
  if (number == null) return;
  const entry = specialItems[number - 1];
  await addSpecialItem(entry.label, entry.target, entry.type);
}

export async function addSpecialItem(label, target, type = "shell") {
  activeGroup().items.push({ id: newUuid(), label, type, target, stored: false });
  await saveAndRender();
}

// ---- Finding and moving ----

export async function moveIntoStorage(path, group = activeGroup()) {
  return invoke("move_to_storage", {
    source: path,
    storageDir: storageSetting(),
    groupName: groupFolderName(group),
  });
}

export async function moveItemToGroup(itemId, groupId) {
  const found = findItem(itemId);
  const group = groupById(groupId);
  if (!found || !group || found.group === group) return;
  const label = textOf(found.item.label);

  let moved;
  try {
    moved = await withListChange(async () => {
      // Look again after the wait: the item may have moved or gone meanwhile.
      const current = findItem(itemId);
      if (!current || current.group === group || !groupById(groupId)) return null;
      let target = current.item.target;
      let stored = current.item.stored;
      if (isLocalPath(target)) {
        target = await moveIntoStorage(textOf(target), group);
        stored = true;
      }
      // The item may have been re-arranged during the move: take out exactly this one.
      const taken = takeOutItem(itemId);
      if (!taken) return null;
      const item = { ...taken.item, target, type: classifyTarget(target), stored };
      if (groupById(groupId)) {
        group.items.push(item);
      } else {
        // The category went away while its file moved: keep the item where it was.
        taken.group.items.splice(Math.min(taken.index, taken.group.items.length), 0, item);
      }
      return item;
    });
  } catch (error) {
    window.alert(`Could not move "${label}" into ${nameOf(group)} storage:\n${error}`);
    return;
  }
  if (!moved) return;
  state.config.activeGroupId = group.id;
  state.selectedItemId = moved.id;
  if (await saveAndRender()) setStatus(`Moved ${textOf(moved.label)} to ${nameOf(group)}.`);
}

export async function promptMoveToGroup(itemId) {
  if (!findItem(itemId)) return;
  const groups = state.config.groups;
  const lines = groups.map((group, index) => `${index + 1}. ${nameOf(group)}`);
  const answer = window.prompt(menuText("Move to group:", lines), "1");
  const number = menuNumber(answer, groups.length);
  if (number == null) return;
  await moveItemToGroup(itemId, groups[number - 1].id);
}

// ---- Changing, opening and removing items ----

export async function renameItem(itemId) {
  const found = findItem(itemId);
  if (!found) return;
  const answer = window.prompt("Rename item:", textOf(found.item.label));
  if (isBlank(answer)) return;
  found.item.label = answer.trim();
  await saveAndRender();
}

export async function editTarget(itemId) {
  const found = findItem(itemId);
  if (!found) return;
  const current = textOf(found.item.target);
  const answer = window.prompt("Edit target:", current);
  if (isBlank(answer)) return;
  // The target given back unchanged keeps its own blanks: a stored name may end in one.
  const target = answer === current ? current : answer.trim();
  const item = found.item;
  item.target = target;
  item.type = classifyTarget(target);
  item.stored = item.stored === true || isUnderStorage(target);
  await saveAndRender();
}

export async function revealItem(itemId) {
  const found = findItem(itemId);
  if (!found) return;
  try {
    await invoke("reveal_target", { target: textOf(found.item.target) });
  } catch (error) {
    window.alert(`Could not reveal item:\n${error}`);
  }
}

export async function removeItem(itemId) {
  const found = findItem(itemId);
  if (!found) return;
  const question = `Remove "${textOf(found.item.label)}" from Parvela? This does not delete the stored file/folder.`;
  if (!window.confirm(question)) return;
  if (!takeOutItem(itemId)) return;
  state.selectedItemId = null;
  await saveAndRender();
}

export async function openItem(item) {
  const name = itemName(item);
  const target = textOf(item.target);
  state.statusLine = `Opening ${name}...`;
  render();
  try {
    await invoke("launch_target", { target });
  } catch (error) {
    state.statusLine = `Could not open ${name}.`;
    render();
    window.alert(`Could not open:\n${target}\n\n${error}`);
    return;
  }
  state.statusLine = `Opened ${name}.`;
  render();
}

export async function showConfigFolder() {
  try {
    await invoke("open_config_folder");
  } catch (error) {
    window.alert(String(error));
  }
}

export async function showStorageFolder() {
  try {
    await invoke("open_storage_folder", { storageDir: storageSetting() });
  } catch (error) {
    window.alert(String(error));
  }
}

// ---- Export and move out ----

export async function promptDestination(title = "place") {
  const answer = window.prompt(`${title}:\n1. Desktop\n2. Choose folder...\n\nEnter number:`, "1");
  if (answer == null) return null;
  const choice = answer.trim();
  if (choice === "1") return invoke("get_desktop_dir");
  if (choice === "2") return (await invoke("pick_folder_for_export")) || null;
  return null;
}

async function destinationFor(mode, title) {
  return mode === "desktop" ? invoke("get_desktop_dir") : promptDestination(title);
}

export async function exportCopy(itemId, mode = "ask") {
  const found = findItem(itemId);
  if (!found) return;
  const label = textOf(found.item.label);
  const target = textOf(found.item.target);
  try {
    const destination = await destinationFor(mode, "Export copy");
    if (!destination) return;
    const copy = await invoke("copy_to_folder", { source: target, destinationDir: destination });
    setStatus(`Exported ${label} to ${copy}`);
  } catch (error) {
    window.alert(`Could not export item:\n${error}`);
  }
}

export async function moveOut(itemId, mode = "ask") {
  const found = findItem(itemId);
  if (!found) return;
  const label = textOf(found.item.label);
  const target = textOf(found.item.target);
  try {
    const destination = await destinationFor(mode, "Move out");
    if (!destination) return;
    const moved = await withListChange(async () => {
      const answer = await invoke("move_out_of_storage", { source: target, destinationDir: destination });
      // The file has left: drop the entry that pointed at it, whichever category holds it now.
      takeOutItem(itemId);
      return answer;
    });
    state.selectedItemId = null;
    await persistConfig();
    render();
    setStatus(`Moved ${label} out to ${moved}`);
  } catch (error) {
    window.alert(`Could not move item out:\n${error}`);
  }
}

// ---- Window ----

export async function toggleAlwaysOnTop() {
  const settings = state.config.settings;
  settings.alwaysOnTop = !settings.alwaysOnTop;
  try {
    await invoke("set_always_on_top", { enabled: settings.alwaysOnTop });
  } catch {
    return;
  }
  await saveAndRender();
}

// ---- Item context menu ----

const itemMenuActions = {
  1: (itemId) => {
    const found = findItem(itemId);
    if (found) return openItem(found.item);
  },
  2: renameItem,
  3: revealItem,
  4: promptMoveToGroup,
  5: editTarget,
  6: (itemId) => exportCopy(itemId, "ask"),
  7: (itemId) => moveOut(itemId, "ask"),
  8: (itemId) => exportCopy(itemId, "desktop"),
  9: (itemId) => moveOut(itemId, "desktop"),
  10: removeItem,
};

export function itemContextMenu(event) {
  const card = event.target instanceof Element ? event.target.closest(".item") : null;
  if (!card) return;
  event.preventDefault();
  const itemId = card.getAttribute("data-item-id");
  state.selectedItemId = itemId;
  const answer = window.prompt(["Item menu:", ...itemMenuEntries, "", "Enter number:"].join("\n"), "1");
  // Compared as typed: " 1" or "01" is no entry.
  const action = answer != null && /^(?:[1-9]|10)$/.test(answer) ? itemMenuActions[answer] : null;
  if (!action) return;
  Promise.resolve(action(itemId)).catch((error) => console.error("Item menu action failed:", error));
}
