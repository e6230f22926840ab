// Storage sync and storage-folder change.
import { state, persistConfig, setStatus } from "./config.js";
import { render } from "./views.js";
import { invoke } from "./bridge.js";

export async function syncStorage(verbose = false) {}
export async function changeStorageDir(text) {}
export async function browseStorageDir() {}
export async function saveSettings() {}
export async function useDefaultStorageDir() {}
