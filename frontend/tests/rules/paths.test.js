// The path rules on both platforms: Windows as written by users there, POSIX paths on Linux.
import assert from "node:assert/strict";
import { afterEach, describe, test } from "node:test";
import {
  usePathPlatform,
  isLocalPath,
  fileUrlToPath,
  targetKey,
  normalizePath,
  normalizeTargetPath,
  isUnderStorage,
  isManagedItem,
  groupFolderName,
  liesInGroupFolder,
} from "../../src/rules.js";

afterEach(() => usePathPlatform("windows"));

function table(platform, name, fn, cases) {
  describe(`${platform} ${name}`, () => {
    for (const [input, expected] of cases) {
      test(JSON.stringify(input), () => {
        usePathPlatform(platform);
        assert.deepEqual(fn(...(Array.isArray(input) ? input : [input])), expected);
      });
    }
  });
}

table("windows", "isLocalPath", isLocalPath, [
  ["  C:\\Temp\\a.txt  ", true],
  ["C:/x", true],
  ["\\\\server\\share", true],
  ["shell:Desktop", false],
  ["C:x", false],
  ["/x", false],
  ["", false],
  ["1:\\x", false],
]);
table("linux", "isLocalPath", isLocalPath, [
  ["  /home/me/a.txt ", true],
  ["/", true],
  ["C:\\Temp", false],
  ["~/x", false],
  ["relative/x", false],
  ["", false],
]);

table("windows", "fileUrlToPath", fileUrlToPath, [
  ["file:///C:/My%20Files/a.txt", "C:\\My Files\\a.txt"],
  ["FILE:///C:/My%20Files/a.txt", "FILE:///C:/My%20Files/a.txt"],
  ["  C:\\a.txt  ", "C:\\a.txt"],
  ["file:///%E2%82%AC/x", "\u20AC/x"], // not a drive path: slashes stay
  ["", ""],
  [undefined, ""],
]);
table("linux", "fileUrlToPath", fileUrlToPath, [
  ["file:///home/me/My%20Files/a.txt", "/home/me/My Files/a.txt"],
  ["file:///tmp/%C3%A9t%C3%A9", "/tmp/\u00E9t\u00E9"],
  ["FILE:///tmp/x", "FILE:///tmp/x"],
  // A name may end in a blank here: a plain path stays as it stands (the native side trims a
  // text that names nothing); an address writes its blanks as %20.
  ["  /tmp/x  ", "  /tmp/x  "],
  ["/tmp/notes ", "/tmp/notes "],
  [" file:///tmp/notes%20 \r", "/tmp/notes "],
]);
test("a malformed escape fails the conversion on both platforms", () => {
  for (const platform of ["windows", "linux"]) {
    usePathPlatform(platform);
    assert.throws(() => fileUrlToPath("file:///C:/bad%zz"), URIError);
  }
});

table("windows", "targetKey", (target) => targetKey({ target }), [
  [" C:\\Temp\\A.txt ", "c:\\temp\\a.txt"],
  [undefined, ""],
]);
table("linux", "targetKey", (target) => targetKey({ target }), [
  // `notes` and `notes ` are two files: the end stays; a blank before the leading "/" goes.
  [" /tmp/A.txt", "/tmp/A.txt"],
  ["/tmp/notes ", "/tmp/notes "],
  ["\u3000/tmp/notes\t", "/tmp/notes\t"],
]);
test("targetKey of a missing item is empty", () => assert.equal(targetKey(undefined), ""));

table("windows", "normalizePath", normalizePath, [
  ["  C:/Data/Store/  ", "c:\\data\\store"],
  ["C:\\Data\\Store\\\\", "c:\\data\\store"],
  [undefined, ""],
]);
table("linux", "normalizePath", normalizePath, [
  ["  /data/Store/  ", "/data/Store"],
  ["/data//Store///", "/data//Store"],
  ["/", "/"],
  ["///", "/"],
  ["a\\b/", "a\\b"],
]);
// A target's form keeps its end on Linux: its last name may end in a blank.
table("linux", "normalizeTargetPath", normalizeTargetPath, [
  ["  /data/Store/", "/data/Store"],
  ["/data/notes ", "/data/notes "],
  ["/data/notes /", "/data/notes "],
  ["///", "/"],
]);
table("windows", "normalizeTargetPath", normalizeTargetPath, [[" C:/Data/Notes\\ ", "c:\\data\\notes"]]);

table("windows", "isUnderStorage", isUnderStorage, [
  [["c:\\data\\store", "C:/Data/Store/"], true],
  [["C:\\Data\\Store\\Files\\a.txt", "C:/Data/Store/"], true],
  [["C:\\Data\\Store2\\a.txt", "C:/Data/Store/"], false],
  [["C:\\Data", "C:/Data/Store/"], false],
  [["C:\\anything", ""], false],
  [["C:\\anything", "  "], false],
]);
table("linux", "isUnderStorage", isUnderStorage, [
  [["/data/store", "/data/store/"], true],
  [["/data/store/Files/a.txt", "/data/store"], true],
  [["/data/store2/a.txt", "/data/store"], false],
  [["/Data/Store/a.txt", "/data/store"], false], // Linux names differ by case
  [["/data/store\\a.txt", "/data/store"], false],
  [["/anywhere/x", "/"], true],
  [["/x", ""], false],
  [["/data/store ", "/data/store"], false], // a file beside the folder, whose name ends in a blank
  [["/data/store /a.txt", "/data/store"], false],
  [["/data/store/Files/notes ", " /data/store "], true], // the folder is trimmed as the native side trims it
]);

describe("isManagedItem", () => {
  const item = (type, target, stored = false) => ({ type, target, stored });
  const cases = [
    // platform, item, storage folder, managed
    ["windows", item("shell", "C:\\Store\\x", true), "C:\\Store", false],
    ["windows", item("settings", "ms-settings:", true), "C:\\Store", false],
    ["windows", item("url", "https://example.com", true), "C:\\Store", false],
    ["windows", item("file", "D:\\elsewhere\\a.txt", false), "C:\\Store", false],
    ["windows", item("file", "D:\\elsewhere\\a.txt", true), "C:\\Store", true],
    ["windows", item("file", "c:\\store\\Files\\a.txt", false), "C:\\Store\\", true],
    ["windows", null, "C:\\Store", false],
    ["linux", item("file", "/srv/store/Files/a.txt"), "/srv/store", true],
    ["linux", item("folder", "/elsewhere/dir"), "/srv/store", false],
    ["linux", item("folder", "/elsewhere/dir", true), "/srv/store", true],
    ["linux", item("file", "C:\\Store\\a.txt", true), "C:\\Store", false],
  ];
  for (const [platform, it, storage, managed] of cases) {
    test(`${platform} ${JSON.stringify(it)} in ${storage}`, () => {
      usePathPlatform(platform);
      assert.equal(isManagedItem(it, storage), managed);
    });
  }
});

// The folder that the native side makes for a category (its own tests hold the same cases).
table("windows", "groupFolderName", groupFolderName, [
  ["Docs: 2024/25", "Docs_ 2024_25"],
  ["  ..Photos..  ", "Photos"],
  ["???", "___"],
  ['a"*/:<>?\\|b', "a_________b"],
  ["", "General"],
  [" \u3000\u0085 ", "General"],
  ["...", "General"],
  [". .", " "],
  ["a\tb", "a\tb"],
  ["\uFEFFx", "\uFEFFx"], // no White_Space: it stays, as on the native side
  [undefined, "General"],
  [{ toString: 1 }, "General"],
  [7, "7"],
]);

// Directly in its category's folder of the storage folder, by each platform's path rules.
table("windows", "liesInGroupFolder", liesInGroupFolder, [
  [["C:\\Store\\Files\\a.txt", "C:\\Store", "Files"], true],
  [["c:/STORE/files/A.TXT", " C:\\Store\\ ", "Files"], true],
  [["C:\\Store\\Files\\Album\\", "C:\\Store", "Files"], true],
  [["C:\\Store\\Docs_ 2024\\r.pdf", "C:\\Store", " Docs: 2024 "], true],
  [["C:\\Store\\General\\a.txt", "C:\\Store", ""], true],
  [["C:\\Store\\Files\\sub\\a.txt", "C:\\Store", "Files"], false],
  [["C:\\Store\\Apps\\a.txt", "C:\\Store", "Files"], false],
  [["C:\\Store\\a.txt", "C:\\Store", "Files"], false],
  [["C:\\Store\\Files", "C:\\Store", "Files"], false],
  [["C:\\Other\\Files\\a.txt", "C:\\Store", "Files"], false],
  [["C:\\Files\\a.txt", "C:\\", "Files"], true],
  [["C:\\Store\\Files\\a.txt", "", "Files"], false],
]);
table("linux", "liesInGroupFolder", liesInGroupFolder, [
  [["/srv/store/Files/a.txt", "/srv/store", "Files"], true],
  [[" /srv/store/Files/Album/", "/srv/store/", "Files"], true],
  [["/srv/store/Files/notes ", "/srv/store", "Files"], true],
  [["/srv/store/Files/Album/ ", "/srv/store", "Files"], false], // the name " " inside Album
  [["/srv/store/files/a.txt", "/srv/store", "Files"], false], // Linux names differ by case
  [["/srv/Store/Files/a.txt", "/srv/store", "Files"], false],
  [["/srv/store\\Files/a.txt", "/srv/store", "Files"], false],
  [["/srv/store/Files/sub/a.txt", "/srv/store", "Files"], false],
  [["/srv/store/Docs_ 2024/r.pdf", "/srv/store", "Docs: 2024"], true],
  [["/Files/a.txt", "/", "Files"], true],
  [["/a.txt", "/", "Files"], false],
  [["relative/Files/a.txt", "relative", "Files"], true],
  [["/srv/store/Files/a.txt", "  ", "Files"], false],
]);
