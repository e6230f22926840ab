// Classification, labels, icons and the small text rules, as tables of cases.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  classifyTarget,
  labelFromTarget,
  itemIcon,
  isHttpUrl,
  isInternetShortcut,
  escapeHtml,
} from "../../src/rules.js";

describe("classifyTarget", () => {
  const cases = [
    ["https://example.com", "url"],
    ["HTTP://EXAMPLE.COM/x", "url"],
    ["C:\\Links\\site.URL", "url"],
    ["/home/me/notes.webloc", "url"],
    ["  C:\\Links\\site.url  ", "url"], // the shortcut test trims
    ["shell:Desktop", "shell"],
    ["control", "shell"],
    ["Control", "shell"],
    [" control", "folder"], // no trimming, no dot
    ["MS-SETTINGS:display", "settings"],
    ["ms-settings:", "settings"],
    ["D:\\Setup.EXE", "app"],
    ["C:\\a\\run.bat", "app"],
    ["x.lnk", "app"],
    ["tool.cmd", "app"],
    ["C:\\Tools\\", "folder"],
    ["C:\\Tools", "folder"],
    ["notes", "folder"],
    ["", "folder"],
    ["/home/me/a.b/", "folder"],
    ["C:\\Users\\a.b\\Docs", "file"],
    ["C:\\Notes\\list.txt", "file"],
    ["/home/me/photo.png", "file"],
    ["ftp://host/file.txt", "file"],
    ["ftp://host/file", "folder"], // no dot anywhere
  ];
  for (const [target, type] of cases) {
    test(JSON.stringify(target), () => assert.equal(classifyTarget(target), type));
  }
  test("absent counts as empty", () => assert.equal(classifyTarget(undefined), "folder"));
});

describe("labelFromTarget", () => {
  const cases = [
    ["", "New Item"],
    [undefined, "New Item"],
    ["C:\\Users\\me\\Desktop\\Report.docx", "Report.docx"],
    ["\\\\server\\share\\Projects\\", "Projects"],
    ["/home/me/Projects/", "Projects"],
    ["/", "/"],
    ["\\\\", "\\\\"],
    ["shell:Desktop", "shell:Desktop"],
    ["https://www.example.com/path?q=1", "example.com"],
    ["https://www.www.example.com", "www.example.com"], // only one leading www.
    ["http://Example.COM", "example.com"],
    ["https://bücher.example", "xn--bcher-kva.example"],
    ["http://", "http://"], // does not parse
    ["httpfoo", "httpfoo"],
    ["HTTPS://www.example.com", "www.example.com"], // not the URL rule: only lower-case "http" counts
    ["C:/Mixed\\slashes/file.txt", "file.txt"],
  ];
  for (const [target, label] of cases) {
    test(JSON.stringify(target), () => assert.equal(labelFromTarget(target), label));
  }
});

describe("itemIcon", () => {
  const cases = [
    ["url", "", "\u{1F310}"],
    ["file", "https://example.com/a.pdf", "\u{1F310}"],
    ["file", "C:\\links\\x.website", "\u{1F310}"],
    ["shell", "shell:RecycleBinFolder", "\u267B\uFE0F"],
    ["shell", "shell:MyComputerFolder", "\u{1F4BB}"],
    ["shell", "shell:Downloads", "\u2B07\uFE0F"],
    ["shell", "shell:Desktop", "\u{1F5A5}\uFE0F"],
    ["shell", "control", "\u2699\uFE0F"],
    ["settings", "ms-settings:", "\u2699\uFE0F"],
    ["app", "C:\\x.exe", "\u{1F680}"],
    ["folder", "C:\\Tools", "\u{1F4C1}"],
    ["file", "C:\\Doc.PDF", "\u{1F4D5}"],
    ["file", "/pics/a.jpeg", "\u{1F5BC}\uFE0F"],
    ["file", "/pics/a.webp", "\u{1F5BC}\uFE0F"],
    ["file", "/a/b.7z", "\u{1F5DC}\uFE0F"],
    ["file", "/a/run.cmd", "\u{1F680}"], // a file type with an app ending still gets the rocket
    ["file", "/a/notes.txt", "\u{1F4C4}"],
    ["file", undefined, "\u{1F4C4}"],
  ];
  for (const [type, target, icon] of cases) {
    test(`${type} ${JSON.stringify(target)}`, () => assert.equal(itemIcon(type, target), icon));
  }
});

describe("web address and shortcut tests", () => {
  const cases = [
    // text, isHttpUrl, isInternetShortcut
    ["  HtTpS://x  ", true, false],
    ["http:/x", false, false],
    ["mailto:a@b.example", false, false],
    ["C:\\a.URL ", false, true],
    ["a.webloc", false, true],
    ["a.url.txt", false, false],
    [null, false, false],
  ];
  for (const [value, http, shortcut] of cases) {
    test(JSON.stringify(value), () => {
      assert.equal(isHttpUrl(value), http);
      assert.equal(isInternetShortcut(value), shortcut);
    });
  }
});

describe("escapeHtml", () => {
  const cases = [
    [null, ""],
    [undefined, ""],
    [0, "0"],
    [false, "false"],
    [`<a href="x" title='y'>&amp;</a>`, "&lt;a href=&quot;x&quot; title=&#039;y&#039;&gt;&amp;amp;&lt;/a&gt;"],
    ["plain \u00E9 text", "plain \u00E9 text"],
    // A loaded label that cannot be turned into text draws as nothing instead of stopping the render.
    [{ toString: 1 }, ""],
    [["<a>", { toString: 1 }], ""],
  ];
  for (const [value, escaped] of cases) {
    test(JSON.stringify(value) ?? "undefined", () => assert.equal(escapeHtml(value), escaped));
  }
});
