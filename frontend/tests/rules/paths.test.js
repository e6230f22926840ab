// The path rules on both platforms: Windows as written by users there, POSIX paths on Linux.
import assert from "node:assert/strict";
import { afterEach, describe, test } from "node:test";
import {
  usePathPlatform,
  isLocalPath,
  fileUrlToPath,
  targetKey,
  normalizePath,
  isUnderStorage,
  isManagedItem,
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
  ["  /tmp/x  ", "/tmp/x"],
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
  [" /tmp/A.txt ", "/tmp/A.txt"],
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
