// The benchmarks' document: two categories of `count` cards each, the same in both engines.
//   node bench/document.js COUNT > parvela.json
export function benchDocument(count) {
  const itemsOf = (prefix) =>
    Array.from({ length: count }, (_, i) => {
      const n = String(i).padStart(4, "0");
      return {
        id: `${prefix}-${n}`,
        label: `Quarterly report ${n}.pdf`,
        type: "file",
        target: `/home/u/archive/${prefix}/report-${n}.pdf`,
        stored: false,
      };
    });
  return JSON.stringify({
    activeGroupId: "big",
    groups: [
      { id: "big", name: "Big", items: itemsOf("big") },
      { id: "second", name: "Second", items: itemsOf("second") },
    ],
    settings: {},
  });
}

if (import.meta.url === `file://${process.argv[1]}`) {
  process.stdout.write(benchDocument(Number(process.argv[2] ?? 2000)));
}
